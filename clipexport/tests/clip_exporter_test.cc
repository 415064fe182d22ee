/*
 * Runs ClipExporter over small archives made on the spot and judges it by the finished clip, the
 * status texts and the selection it reports. The recorded frames carry an id in their picture, so
 * a decoded clip shows which of them it took and in what order. A test first records its minutes
 * and sets the window's answers and the exporter's options, then calls Run and looks at the
 * results. SelectionTest covers which minutes and records are taken, RunTest the run with its
 * stops, failures and output file, and ClipStartTest the values read from settings and command
 * line.
 */
#include "clipexport/clip_exporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "adapters/avifile/tests/clip_check.h"
#include "clipexport/archive_selection.h"
#include "clipexport/tests/clip_fixture.h"
#include "settings/archive_index/image_lock.h"
#include "settings/archive_index/tests/archive_test_root.h"
#include "settings/setup2.h"
#include "testing/child_process.h"
#include "testing/planted_names.h"

namespace kd::clip_test {
namespace {

namespace fs = std::filesystem;

// The marker grows with `scale`, so the clip's picture shows it 16 pixels wide.
std::vector<RecordedFrame> Frames(int width, int height, std::initializer_list<int> seconds, int first_id = 0,
                                  int scale = 1) {
  // Ids run on from `first_id` in the order of `seconds`, not by their value: {10, 20, 40, 50}
  // from 0 gives the ids 0 to 3. A test that records several minutes passes the next free id to
  // keep them distinct.
  std::vector<RecordedFrame> frames;
  int id = first_id;
  for (const int s : seconds) frames.push_back({s, 0, MarkedJpeg(width, height, id++, false, 16 * scale)});
  return frames;
}

// Pixels of a strong red that the frame's own colour is not.
int RedPixels(const Decoded& clip, std::size_t frame, int from_row, int to_row) {
  // Counts in the rows from `from_row` up to but not including `to_row`, over the full width. The
  // caller keeps `to_row` within the clip's height, as nothing here checks it.
  int count = 0;
  for (int y = from_row; y < to_row; ++y)
    for (int x = 0; x < clip.width; ++x) {
      // The bytes of a pixel lie blue, green, red, so p[2] is the red one.
      const std::uint8_t* p = clip.Pixel(frame, x, y);
      if (p[2] > 150 && p[1] < 90 && p[0] < 90) ++count;
    }
  return count;
}

// One export and what the probe must say of it. `dialog` is the window's answer when a compressor
// is asked for; the rows that name their codec directly leave it empty and still succeed. `rate`
// is 1000 / `period` as a reduced fraction: 40 ms gives 25/1, 1000 ms gives 1/1 and 33 ms stays
// 1000/33.
struct ValidityRow {
  const char* name;
  CodecChoice codec;
  std::optional<FourCC> dialog;
  int width, height, scale, period;
  bool stamp;
  const char* codec_name;
  int clip_width, clip_height;
  const char* rate;
};

class ClipValidityTest : public ClipTest {};

TEST_F(ClipValidityTest, EveryCompressorGivesTheSelectedFramesInOrder) {
  // The clip's size is the recorded one divided by the scale, with one exception: 1600 by 1200 at
  // an eighth would be 200 by 150, but the MSVC clip has 152 rows, a multiple of its blocks of 4.
  // The xvid row keeps its odd height, 1944 / 8 = 243.
  const ValidityRow rows[] = {
      {"DIB", CodecChoice::kCodecsList, kFourCCUncompressed, 1600, 1200, 1, 40, true, "rawvideo", 1600, 1200, "25/1"},
      {"DIB odd", CodecChoice::kCodecsList, kFourCCUncompressed, 201, 151, 1, 1000, true, "rawvideo", 201, 151, "1/1"},
      {"MSVC half", CodecChoice::kMsvc, std::nullopt, 1600, 1200, 2, 40, true, "msvideo1", 800, 600, "25/1"},
      {"MSVC eighth", CodecChoice::kMsvc, std::nullopt, 1600, 1200, 8, 33, true, "msvideo1", 200, 152, "1000/33"},
      {"xvid", CodecChoice::kXvid, std::nullopt, 2592, 1944, 8, 40, true, "mpeg4", 324, 243, "25/1"},
      {"MJPG stamped", CodecChoice::kCodecsList, kFourCCMjpg, 1280, 1024, 1, 40, true, "mjpeg", 1280, 1024, "25/1"},
      {"MJPG as recorded", CodecChoice::kCodecsList, kFourCCMjpg, 1280, 1024, 1, 40, false, "mjpeg", 1280, 1024,
       "25/1"},
  };
  constexpr int kFrames = 3;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ::kd::testing::ArchiveTestRoot root(folder_.path() / row.name);
    // Each row has its own archive, window and exporter, so all of them can record into minute 7
    // and no answer or option carries over from the row before.
    RecordingWindow window;
    window.output = folder_ / (std::string(row.name) + ".avi");
    window.compressor = row.dialog;
    ClipExporter exporter(window, root.Drives(), settings_file_, clock_, QLocale::c());
    const auto frames = Frames(row.width, row.height, {1, 2, 3}, 0, row.scale);
    RecordMinute(7, frames, &root);
    auto choices = Choices(At(7, 0), At(7, 59), row.period);
    choices.codec = row.codec;
    choices.scale = row.scale;
    exporter.SetStamp(row.stamp);
    exporter.Run(choices);
    EXPECT_EQ(window.LastStatus(), (StatusText{"Processed frames", ": 3"}));
    const auto probe = ProbeClip(*window.output);
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.codec_name, row.codec_name);
    EXPECT_EQ(probe.width, row.clip_width);
    EXPECT_EQ(probe.height, row.clip_height);
    EXPECT_EQ(probe.frames, kFrames);
    EXPECT_EQ(probe.frame_rate, row.rate);
    // Three frames at 40 ms must last 0.12 s, and at 33 ms 0.099 s; the tolerance of 2 ms allows
    // for rounding in the reported duration.
    EXPECT_NEAR(probe.duration, kFrames * row.period / 1000.0, 0.002);
    const auto decoded = DecodeClip(*window.output, row.clip_width, row.clip_height);
    ASSERT_EQ(decoded.frames.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(IdentifyFrame(decoded, i), i);
      EXPECT_TRUE(MarkerTopLeft(decoded, i)) << "frame " << i;
      // The stamp is the only strong red in the picture, so red in the top 50 rows must be there
      // exactly when stamping is on. From row 56 down there must be none in either case; rows 50
      // to 55 are not judged.
      EXPECT_EQ(RedPixels(decoded, i, 0, 50) > 0, row.stamp) << "frame " << i;
      EXPECT_EQ(RedPixels(decoded, i, 56, row.clip_height), 0) << "frame " << i;
    }
    // Only the last row gets here: MJPG at full size without a stamp leaves nothing to change in
    // the picture.
    if (!row.stamp) {
      // Passed through: each chunk is the recorded frame as the camera made it.
      const auto chunks = WalkRiff(*window.output);
      const auto* movi = FindChunk(chunks, MakeFourCC("movi"));
      const auto* idx1 = FindChunk(chunks, MakeFourCC("idx1"));
      ASSERT_TRUE(movi != nullptr && idx1 != nullptr);
      const auto index = ReadAt(*window.output, idx1->offset + 8, idx1->size);
      for (int i = 0; i < kFrames; ++i) {
        // An idx1 entry has 16 bytes, with the chunk's offset at 8 and its size at 12. The offset
        // counts from the word 'movi', which lies 8 bytes into its list, and the chunk's own
        // header takes 8 more, hence the 16. An entry with offset 4 thus has its data 20 bytes
        // after the list's start.
        const auto chunk =
            ReadAt(*window.output, movi->offset + 16 + U32At(index, 16 * i + 8), U32At(index, 16 * i + 12));
        EXPECT_EQ(chunk, frames[i].bytes) << "frame " << i;
      }
    }
  }
}

// Tests of which minutes and records an export takes. Most record 64 by 64 frames and compare the
// count the selection reports with the frames found in the clip, since the two may rightly differ
// when an index is damaged.
class SelectionTest : public ClipTest {
 protected:
  static constexpr int kSize = 64;
  // Minutes 0, 1, 2 and 5 with frames at seconds 0, 10, ..., 50.
  void RecordHour() {
    // Ids run through the hour: minute 0 has 0 to 5, minute 1 has 6 to 11, minute 2 has 12 to 17
    // and minute 5 has 18 to 23, which makes 24 frames.
    int id = 0;
    for (const int minute : {0, 1, 2, 5}) {
      RecordMinute(minute, Frames(kSize, kSize / 2 * 2, {0, 10, 20, 30, 40, 50}, id));
      id += 6;
    }
  }
  fs::path MinuteFolder(int minute) {
    tm time;
    // This must be the same date and hour that RecordMinute and At use, or the tests that edit a
    // minute's files would miss the recorded ones. The year and month are plain numbers here, not
    // counted from 1900 and 0.
    time.year = 2007, time.month = 12, time.day = 5, time.hour = 10, time.minute = minute, time.second = 0;
    return root_.MinuteFolder(1, time);
  }
  // Appends raw records to a minute's index.
  void AppendRecords(int minute, const std::vector<FileDescriptorRead::Record>& records) {
    auto bytes = ::kd::testing::ReadFile(MinuteFolder(minute) / "descriptor2.dat");
    const auto extra = FileDescriptorRead::BuildDescriptor(0, records);
    // BuildDescriptor puts a header byte before its records. The index already has one, and a
    // second in the middle would shift the records after it by a byte, so it is skipped.
    bytes.insert(bytes.end(), extra.begin() + 1, extra.end());
    ::kd::testing::WriteFile(MinuteFolder(minute) / "descriptor2.dat", bytes);
  }
  // A missing file counts as 0 frames, so a test can compare runs that write no clip in the same
  // way.
  int ClipFrames() { return fs::exists(Clip()) ? static_cast<int>(ProbeClip(Clip()).frames) : 0; }
  // A clip of the range with the frames as they are: no stamp, no compression.
  void RunUnstampedUncompressed(const QDateTime& begin, const QDateTime& end) {
    // Raw frames keep their colours exactly, which lets IdentifyFrame read the ids. The stamp
    // setting and the window's compressor stay in force for later runs of the same test.
    exporter_->SetStamp(false);
    auto choices = Choices(begin, end);
    choices.codec = CodecChoice::kCodecsList;
    window_.compressor = kFourCCUncompressed;
    exporter_->Run(choices);
  }
};

TEST_F(SelectionTest, TheRuleTakesTheRangeOverTheRecordedMinutes) {
  RecordHour();
  struct Case {
    const char* name;
    QDateTime begin, end;
    int count;
  };
  // The first case takes seconds 30, 40 and 50 of minute 0, minutes 1 and 2 whole, and seconds 0,
  // 10 and 20 of minute 5. In the last two cases a limit lies in a minute without a recording, and
  // its seconds must not cut the neighbouring one: a begin of 3:30 still takes seconds 0 and 10 of
  // minute 5, and an end of 4:10 still takes 30, 40 and 50 of minute 2.
  const Case cases[] = {
      {"from second 30 to second 20 inclusive", At(0, 30), At(5, 20), 3 + 6 + 6 + 3},
      {"both limits on one folder", At(0, 15), At(0, 45), 3},
      {"whole minute", At(0, 0), At(0, 59), 6},
      {"begin minute not recorded", At(3, 30), At(5, 10), 2},
      {"end minute not recorded", At(2, 30), At(4, 10), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunUnstampedUncompressed(c.begin, c.end);
    EXPECT_EQ(exporter_->Selection().totalFrames, c.count);
    EXPECT_EQ(window_.LastStatus(), (StatusText{"Processed frames", ": " + std::to_string(c.count)}));
    EXPECT_EQ(ClipFrames(), c.count);
  }
}

TEST_F(SelectionTest, NothingToTakeIsReportedWithoutAFile) {
  RecordHour();
  // Equal limits are refused as well, although minute 0 has a frame at exactly second 30.
  exporter_->Run(Choices(At(0, 30), At(0, 30)));
  EXPECT_EQ(window_.LastStatus(), (StatusText{"Begin datetime must be ealier than end datetime", ""}));
  EXPECT_FALSE(fs::exists(Clip()));
  exporter_->Run(Choices(At(10, 0), At(20, 0)));
  EXPECT_EQ(window_.LastStatus(), (StatusText{"Archive for given time not found", ""}));

  // Recordings on E while the camera's disk is D; then D,E with the minutes split over both drives.
  const fs::path e = folder_ / "E";
  // Drive E exists for the exporter from here on, but the camera's settings still name D alone, so
  // minute 1 is out of its reach once it has moved.
  ASSERT_TRUE(root_.Drives().SetFolder('E', e));
  const auto relative = fs::relative(MinuteFolder(1), root_.DriveFolder());
  fs::create_directories((e / relative).parent_path());
  fs::rename(MinuteFolder(1), e / relative);
  // The run before ended with the same text. Without clearing the list, a run that reported
  // nothing would pass the check below on the old status.
  window_.statuses.clear();
  auto choices = Choices(At(1, 0), At(1, 59));
  exporter_->Run(choices);
  EXPECT_EQ(window_.LastStatus(), (StatusText{"Archive for given time not found", ""}));
  // The same exporter is used again, so this also shows that a run picks up settings changed since
  // the last one.
  WriteSettings("[camera1]\r\ndisk=D,E\r\n");
  exporter_->SetStamp(false);
  choices = Choices(At(0, 0), At(5, 59));
  exporter_->Run(choices);
  EXPECT_EQ(exporter_->Selection().minuteFolders.size(), 4u);
  // Minute 1 stands second although it lies on the other drive: the folders are ordered by time,
  // not drive by drive.
  EXPECT_TRUE(fs::equivalent(exporter_->Selection().minuteFolders[1], e / relative));
  EXPECT_EQ(ClipFrames(), 24);
}

// A frame that reached the recorder late lies after later ones in img.dat, its record last: the clip takes
// the frames in time order, and the end limit still finds the late one (frame n has colour n).
TEST_F(SelectionTest, FramesRecordedOutOfTimeOrderGoIntoTheClipInTimeOrder) {
  // The ids by second are 10:0, 20:1, 40:2, 50:3, and then the late ones, 30:4 and 5:5. Minute 1
  // continues with 5:6 and 15:7.
  auto minute0 = Frames(kSize, kSize, {10, 20, 40, 50}, 0);
  minute0.push_back({30, 0, MarkedJpeg(kSize, kSize, 4)});
  minute0.push_back({5, 0, MarkedJpeg(kSize, kSize, 5)});
  RecordMinute(0, minute0);
  RecordMinute(1, Frames(kSize, kSize, {5, 15}, 6));
  struct Case {
    const char* name;
    QDateTime begin, end;
    std::vector<int> frames;
  };
  // The second case is the one that catches a search ending at the first record past the limit:
  // with the end at second 35 it would stop at the record of second 40 and lose the late frame of
  // second 30, id 4. In the third, ids 4, 2 and 3 come from seconds 30, 40 and 50, and id 6 from
  // second 5 of the next minute.
  const Case cases[] = {
      {"both minutes whole", At(0, 0), At(1, 59), {5, 0, 1, 4, 2, 3, 6, 7}},
      {"both limits on the minute", At(0, 15), At(0, 35), {1, 4}},
      {"from second 25 on", At(0, 25), At(1, 10), {4, 2, 3, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunUnstampedUncompressed(c.begin, c.end);
    EXPECT_EQ(exporter_->Selection().totalFrames, static_cast<int>(c.frames.size()));
    const auto decoded = DecodeClip(Clip(), kSize, kSize);
    std::vector<int> taken;
    for (std::size_t i = 0; i < decoded.frames.size(); ++i) taken.push_back(IdentifyFrame(decoded, i));
    EXPECT_EQ(taken, c.frames);
  }
}

// Names another account plants in the middle minute of three: the export passes over it and takes the
// other two, reading nothing through a link and waiting on nothing. A descriptor longer than any minute's is
// damaged and passed over the same way. So is a minute whose folder, or the hour's above it, another account
// could have made (as root only): the search names that folder once.
TEST_F(SelectionTest, APlantedNameInAMinuteIsPassedOverAtOnce) {
  const fs::path elsewhere = folder_.path() / "elsewhere";
  // Sets owner and mode together. The mode comes second, and a failed ASSERT leaves only this
  // lambda, not the test.
  const auto give = [](const fs::path& folder, uid_t owner, mode_t mode) {
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
  };
  const struct {
    const char* name;
    std::function<void(const fs::path& minute)> plant;
    const char* refused = nullptr;  // the folder the search names, below the minute's camera folder
    uid_t owner = 0;
    // Five is minute 0 with three frames and minute 2 with two. The case on the hour's folder
    // expects 0 instead, because all three minutes lie below it.
    int frames = 5;
  } cases[] = {
      {"img.dat a FIFO",
       [](const fs::path& minute) {
         fs::remove(minute / "img.dat");
         PlantName(minute / "img.dat", Planted::kFifo, {});
       }},
      {"descriptor2.dat a link to /dev/zero",
       [](const fs::path& minute) {
         fs::remove(minute / "descriptor2.dat");
         fs::create_symlink("/dev/zero", minute / "descriptor2.dat");
       }},
      {"the minute's folder a link to a folder",
       [&](const fs::path& minute) {
         // The real minute is moved away and a link left in its place, so its files are whole and
         // readable through the link: only the refusal to follow it keeps the four frames out.
         fs::rename(minute, elsewhere);
         PlantName(minute, Planted::kLink, elsewhere);
       }},
      {"a descriptor longer than any minute's",
       [](const fs::path& minute) {
         std::vector<std::uint8_t> bytes = ::kd::testing::ReadFile(minute / "descriptor2.dat");
         // One byte over the limit. The records at the front stay as they were, so it is the
         // length alone that makes the index unacceptable.
         bytes.resize(FileDescriptorRead::kMaxDescriptorBytes + 1, 0);
         ::kd::testing::WriteFile(minute / "descriptor2.dat", bytes);
       }},
      {"the minute's folder another account's", [&](const fs::path& minute) { give(minute, 4244, 0755); },
       "2007/12/05/10/01", 4244},
      {"the minute's folder others may write, another account's",
       [&](const fs::path& minute) { give(minute, 4244, 0777); }, "2007/12/05/10/01", 4244},
      {"the hour's folder another account's", [&](const fs::path& minute) { give(minute.parent_path(), 4244, 0755); },
       "2007/12/05/10", 4244, 0},
  };
  RecordMinute(0, Frames(kSize, kSize, {0, 10, 20}));
  RecordMinute(2, Frames(kSize, kSize, {0, 10}));
  exporter_->SetStamp(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused != nullptr && ::geteuid() != 0) continue;  // only root can give a folder to another account
    // With a trailing separator the path would name what lies behind a link, and parent_path()
    // would give the minute itself, not the hour's folder.
    const fs::path minute = MinuteFolder(1).parent_path();   // without its trailing separator
    fs::remove_all(minute);
    // The folder moved aside by the link case must go before another case can move one there, as a
    // rename onto a folder with files in it fails.
    fs::remove_all(elsewhere);
    fs::remove(Clip());  // a run that finds nothing writes none
    // Minute 1 gets four frames, a number that would show at once: if it were taken, the total
    // would be 9 and not 5.
    RecordMinute(1, Frames(kSize, kSize, {0, 10, 20, 30}));
    c.plant(minute);
    const std::vector<fs::path> fifos{minute / "img.dat"};
    // The run is wrapped with the FIFO's path so that an exporter that opened it and waited would
    // fail the test, not hang it.
    ASSERT_TRUE(EndsWithoutWaitingOnFifos([&] { exporter_->Run(Choices(At(0, 0), At(2, 59))); }, fifos));
    if (c.frames > 0) {
      EXPECT_EQ(exporter_->Selection().totalFrames, c.frames);
      EXPECT_EQ(window_.LastStatus(), (StatusText{"Processed frames", ": " + std::to_string(c.frames)}));
    } else {
      EXPECT_EQ(window_.LastStatus(), (StatusText{"Archive for given time not found", ""}));
    }
    EXPECT_EQ(ClipFrames(), c.frames);
    // The search is made again by itself, because its list of folders passed over is not among
    // what the run shows. A case without `refused` must leave that list empty even though its
    // minute gave no frames.
    const CollectResult found = CollectMinutes(root_.Drives(), "D", 1, At(0, 0), At(2, 59));
    if (c.refused == nullptr) {
      EXPECT_TRUE(found.passedOver.empty());
      continue;
    }
    std::string folder = "D:\\Video Storage\\3D91B6E27F044C5A8E3B19A6D0F47C25\\camera\\1\\" + std::string(c.refused);
    // Messages name folders in the archive's own form, from the drive letter with backslashes, so
    // the end taken from the table is turned to match: 2007/12/05/10/01 becomes 2007\12\05\10\01.
    std::replace(folder.begin(), folder.end(), '/', '\\');
    // In the hour's case three recorded minutes lie below the refused folder, and still it may be
    // named just once.
    ASSERT_EQ(found.passedOver.size(), 1u) << "each folder named once";
    EXPECT_TRUE(
        found.passedOver.front().starts_with("passes over " + folder + " of uid " + std::to_string(c.owner) + ":"))
        << found.passedOver.front();
    // The hour's folder outlives a case, since only the minute is removed at the start of the
    // next. It goes back to root here, or later cases would be refused at the hour.
    give(minute.parent_path(), 0, 0755);
  }
}

TEST_F(SelectionTest, DamagedIndexesGiveWhatTheyHold) {
  RecordMinute(0, Frames(kSize, kSize, {1, 2, 3}));
  // A record whose milliseconds are past the minute ends it; the three before count.
  AppendRecords(0, {{60000, 0, 100, 0}, {5000, 0, 100, 0}});
  exporter_->SetStamp(false);
  exporter_->Run(Choices(At(0, 0), At(0, 59)));
  EXPECT_EQ(exporter_->Selection().totalFrames, 3);
  EXPECT_EQ(ClipFrames(), 3);

  // A record reaching past the end of img.dat is counted and left out of the clip.
  RecordMinute(1, Frames(kSize, kSize, {1, 2}));
  const auto image_size = static_cast<std::uint32_t>(fs::file_size(MinuteFolder(1) / "img.dat"));
  // The record starts 10 bytes before the end of img.dat and claims 4096, so the index looks sound
  // and the fault shows only when the frame is read: 3 are selected and processed, 2 reach the
  // clip.
  AppendRecords(1, {{9000, image_size - 10, 4096, 0}});
  exporter_->Run(Choices(At(1, 0), At(1, 59)));
  EXPECT_EQ(exporter_->Selection().totalFrames, 3);
  EXPECT_EQ(window_.LastStatus(), (StatusText{"Processed frames", ": 3"}));
  EXPECT_EQ(ClipFrames(), 2);

  // A minute being deleted is counted and passed over.
  RecordMinute(2, Frames(kSize, kSize, {1, 2}));
  {
    // The lock is held for this block only and stands for a removal in progress. The selection
    // counts 3 records of minute 1 and 2 of minute 2, 5 in all, but the locked minute is not
    // processed: the status stays at 3 and the clip at 2.
    ImageLock removal;
    ASSERT_EQ(removal.AcquireForTesting(MinuteFolder(2) / "img.dat", true), ImageLock::Result::kLocked);
    exporter_->Run(Choices(At(1, 0), At(2, 59)));
    EXPECT_EQ(exporter_->Selection().totalFrames, 5);
    EXPECT_EQ(window_.LastStatus(), (StatusText{"Processed frames", ": 3"}));
    EXPECT_EQ(ClipFrames(), 2);
  }

  // An index of its header byte alone holds nothing.
  fs::create_directories(MinuteFolder(9));
  ::kd::testing::WriteFile(MinuteFolder(9) / "descriptor2.dat", std::string(1, '\0'));
  ::kd::testing::WriteFile(MinuteFolder(9) / "img.dat", std::string(100, 'x'));
  // The folder and both files exist, yet the minute counts as not recorded, because its index has
  // no record.
  exporter_->Run(Choices(At(9, 0), At(9, 59)));
  EXPECT_EQ(window_.LastStatus(), (StatusText{"Archive for given time not found", ""}));
}

class RunTest : public ClipTest {};

TEST_F(RunTest, StopHalfWayLeavesAPlayableClipOfTheFramesWritten) {
  std::vector<RecordedFrame> frames;
  for (int s = 0; s < 20; ++s) frames.push_back({s, 0, MarkedJpeg(96, 64, s)});
  RecordMinute(0, frames);
  // The hook is called from inside Run, so the stop comes at a known frame. Five of twenty
  // processed gives the last progress of 25 below.
  exporter_->SetFrameHook([&](std::uint32_t processed) {
    if (processed == 5) exporter_->Stop();
  });
  exporter_->Run(Choices(At(0, 0), At(0, 59)));
  EXPECT_EQ(window_.LastStatus(), (StatusText{"Processed frames", ": 5"}));
  EXPECT_EQ(window_.progress.back(), 25);
  // An empty error text means the stopped run still closed its file properly, with header and
  // index for the five frames.
  const auto probe = ProbeClip(Clip());
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.frames, 5);
}

// A stop asked while the output file is being chosen (a signal as the dialog returns) writes no frame, and the
// empty file goes.
TEST_F(RunTest, AStopAskedWhileTheFileIsChosenWritesNothing) {
  RecordMinute(0, {{1, 0, MarkedJpeg(96, 64, 0)}, {2, 0, MarkedJpeg(96, 64, 1)}});
  // The window calls this while the exporter waits for the name, so the stop is already set when
  // the frames would begin. A run that cleared the request after the dialog would write both
  // frames.
  window_.on_choose = [this] { exporter_->Stop(); };
  exporter_->Run(Choices(At(0, 0), At(0, 59)));
  EXPECT_EQ(window_.LastStatus(), (StatusText{"Processed frames", ": 0"}));
  EXPECT_FALSE(fs::exists(Clip()));
  EXPECT_FALSE(exporter_->Running());
}

// The save dialog opens where an operator may write: the folder of the clip chosen last in this run while it is
// one, else the video folder, else the home folder; never the program's folder.
TEST_F(RunTest, TheSaveDialogOpensInTheLastFolderUsedElseTheVideosElseTheHomeFolder) {
  const fs::path home = folder_ / "home";
  const fs::path clips = folder_ / "clips";
  fs::create_directories(home);
  fs::create_directories(clips);
  fs::create_directories(folder_ / "gone");
  // Both variables point into the test's folder, so neither the home folder nor the video folder
  // set up for the user who runs the tests can decide the outcome. They are restored at the end of
  // the test.
  const ScopedVariable home_variable("HOME", home.string());
  const ScopedVariable config_variable("XDG_CONFIG_HOME", (home / ".config").string());
  RecordMinute(0, {{1, 0, MarkedJpeg(96, 64, 0)}, {2, 0, MarkedJpeg(96, 64, 1)}});
  // The runs build on each other and their order matters: each one opens in the folder that the
  // output of the run before it chose, unless `before` has removed that folder.
  const struct {
    const char* name;
    std::function<void()> before;
    fs::path output;
    fs::path opened_in;
  } runs[] = {
      {"no video folder: the home folder", [] {}, clips / "first.avi", home},
      {"then the folder chosen", [] {}, folder_ / "gone" / "clip.avi", clips},
      {"a chosen folder gone: the video folder",
       [&] {
         // The folder remembered from the second run disappears and a video folder appears, so the
         // third run has to pass over the first choice and finds the second.
         fs::remove_all(folder_ / "gone");
         fs::create_directories(home / "Videos");
       },
       Clip(), home / "Videos"},
      {"then the folder chosen again", [] {}, Clip(), folder_.path()},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    run.before();
    window_.output = run.output;
    exporter_->Run(Choices(At(0, 0), At(0, 59)));
    ASSERT_FALSE(window_.opened_in.empty());
    EXPECT_EQ(window_.opened_in.back(), run.opened_in);
  }
}

TEST_F(RunTest, BadFramesAreLeftOutAndOtherSizesAndGreyJoinTheClip) {
  std::vector<RecordedFrame> frames = {{0, 0, MarkedJpeg(160, 120, 0)},
                                       {1, 0, std::vector<std::uint8_t>(5000, 0x5A)},
                                       {2, 0, MarkedJpeg(320, 240, 2)},
                                       {3, 0, MarkedJpeg(160, 120, 3, true)},
                                       {4, 0, MarkedJpeg(160, 120, 4)}};
  RecordMinute(0, frames);
  exporter_->SetStamp(false);
  auto choices = Choices(At(0, 0), At(0, 59));
  choices.codec = CodecChoice::kCodecsList;
  window_.compressor = kFourCCUncompressed;
  // The first frame fixes the clip at 160 by 120, and the others are fitted to it.
  exporter_->Run(choices);
  EXPECT_EQ(window_.LastStatus(), (StatusText{"Processed frames", ": 5"}));
  const auto decoded = DecodeClip(Clip(), 160, 120);
  EXPECT_EQ(decoded.errors, "");
  // Five frames are processed but the one that is no JPEG is missing, so positions shift after it:
  // clip frames 0, 1, 2 and 3 are the recorded 0, 2, 3 and 4.
  ASSERT_EQ(decoded.frames.size(), 4u);
  EXPECT_EQ(IdentifyFrame(decoded, 0), 0);
  EXPECT_EQ(IdentifyFrame(decoded, 1), 2);
  EXPECT_TRUE(MarkerTopLeft(decoded, 1)) << "the larger frame's marker is scaled into the corner";
  // The grey frame has no colour to tell its id by, so it is recognised by three equal channels in
  // the middle of the picture and by its marker.
  const std::uint8_t* grey = decoded.Pixel(2, 80, 60);
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(grey[1], grey[2]);
  EXPECT_TRUE(MarkerTopLeft(decoded, 2));
  EXPECT_EQ(IdentifyFrame(decoded, 3), 4);
}

TEST_F(RunTest, FreeSpaceIsCheckedAfterTheFirstFrame) {
  RecordMinute(0, Frames(64, 48, {0, 1, 2}));
  struct Case {
    CodecChoice codec;
    std::optional<FourCC> dialog;
    std::uint64_t factor;
  };
  // The space asked for is the size of the selected archive times a factor that depends on the
  // compressor, 25 for uncompressed and 10 for MSVC. One byte less is refused; exactly that much
  // is enough.
  for (const Case& c : {Case{CodecChoice::kCodecsList, kFourCCUncompressed, 25}, Case{CodecChoice::kMsvc, {}, 10}}) {
    for (const std::int64_t margin : {-1, 0}) {
      SCOPED_TRACE(std::to_string(c.factor) + " margin " + std::to_string(margin));
      window_.compressor = c.dialog;
      // The lambda reads ArchiveBytes() when the exporter asks, during the run, so the answer sits
      // right at the limit for the selection just made.
      exporter_->SetFreeSpaceQuery(
          [&](const fs::path&) { return static_cast<std::int64_t>(exporter_->ArchiveBytes() * c.factor) + margin; });
      auto choices = Choices(At(0, 0), At(0, 59));
      choices.codec = c.codec;
      exporter_->Run(choices);
      if (margin < 0) {
        EXPECT_EQ(window_.LastStatus(), (StatusText{"Not enough free space on selected drive", ""}));
        EXPECT_FALSE(fs::exists(Clip()));
      } else {
        EXPECT_EQ(window_.LastStatus(), (StatusText{"Processed frames", ": 3"}));
        EXPECT_EQ(ProbeClip(Clip()).frames, 3);
      }
    }
  }
}

// Told to replace a name, under a umask of 000: a link another account planted there is replaced, its
// target never written, and the clip is readable by all and writable by its owner only.
TEST_F(RunTest, AClipReplacesTheNameItIsGivenAndNeverALinksTarget) {
  RecordMinute(0, Frames(64, 48, {0, 1, 2}));
  // With nothing masked, the 0644 checked below has to come from the exporter and not from the
  // umask of whoever runs the tests.
  const ScopedUmask umask(0);
  const fs::path victim = folder_ / "victim";
  const struct {
    const char* name;
    Planted planted;
    mode_t before;  // of a clip in its place, 0 for none
  } cases[] = {{"a new clip", Planted::kNothing, 0},
               {"a link to another file", Planted::kLink, 0},
               {"a FIFO", Planted::kFifo, 0},
               {"an old clip of 0666", Planted::kNothing, 0666}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Clip());
    ::kd::testing::WriteFile(victim, "victim");
    // The old name is gone by now, and the victim is written afresh for every case, so its size
    // tells about this case alone.
    PlantName(Clip(), c.planted, victim);
    if (c.before != 0) {
      ::kd::testing::WriteFile(Clip(), "old clip");
      ASSERT_EQ(::chmod(Clip().c_str(), c.before), 0);
    }
    exporter_->Run(Choices(At(0, 0), At(0, 59)));
    EXPECT_EQ(window_.LastStatus(), (StatusText{"Processed frames", ": 3"}));
    // symlink_status looks at the name itself. A status that followed links would report a regular
    // file even if the planted link were still there.
    const fs::file_status clip = fs::symlink_status(Clip());
    EXPECT_EQ(clip.type(), fs::file_type::regular);
    // An old clip of 0666 must come out as 0644 too, which a writer that truncated the file in
    // place would not give, as it keeps the old mode.
    EXPECT_EQ(clip.permissions(), fs::perms(0644));
    EXPECT_EQ(ProbeClip(Clip()).frames, 3);
    // "victim" has 6 bytes; any clip written through the link would change that.
    EXPECT_EQ(fs::file_size(victim), 6u);
  }
}

TEST_F(RunTest, CompressorChoicesAndTheirFailures) {
  RecordMinute(0, Frames(64, 48, {0, 1}));
  {
    // The encoder is out of the catalogue as long as `removal` lives. The block ends that before
    // the later runs, and the check after the next block shows the same for xvid.
    const auto removal = EncoderCatalogue::RemoveForTesting(kFourCCMsvc);
    exporter_->Run(Choices(At(0, 0), At(0, 59)));
    EXPECT_EQ(window_.LastStatus(), (StatusText{"a suitable compressor could not be found", "", false}));
    EXPECT_FALSE(fs::exists(Clip()));
  }
  {
    const auto removal = EncoderCatalogue::RemoveForTesting(kFourCCXvid);
    EXPECT_FALSE(IsXvidInstalled());
  }
  EXPECT_TRUE(IsXvidInstalled());
  auto choices = Choices(At(0, 0), At(0, 59));
  choices.codec = CodecChoice::kCodecsList;
  // An empty answer is the operator closing the dialog without a choice. It ends with its own
  // status and leaves no file, like a missing encoder.
  window_.compressor.reset();
  exporter_->Run(choices);
  EXPECT_EQ(window_.LastStatus(), (StatusText{"user aborted", "", false}));
  EXPECT_FALSE(fs::exists(Clip()));
  ASSERT_FALSE(window_.offered.empty());
  EXPECT_EQ(window_.offered.back().size(), 4u);
}

TEST_F(RunTest, OneWriterMakesClipsInARowEachWithItsOwnSizeAndCompressor) {
  std::optional<FourCC> pick = kFourCCUncompressed;
  // The callback reads `pick` by reference, so changing the variable between the clips changes the
  // answer. SetCompressor is called once, and the second clip asks the callback again.
  AVIFile avi([&](const auto&) { return pick; });
  avi.SetCompressor(0, true);
  avi.Open(folder_ / "first.avi", 40);
  EXPECT_EQ(avi.AddFrame(MarkedJpeg(64, 48, 0), 1, "x"), kFourCCUncompressed);
  // AddFrame returns the compressor for the frame that settles it, the first of a clip, and 0 for
  // those after it.
  EXPECT_EQ(avi.AddFrame(MarkedJpeg(64, 48, 1), 1, "x"), 0u);
  EXPECT_EQ(avi.Close(), kMovieDone);
  pick = kFourCCMjpg;
  avi.Open(folder_ / "second.avi", 40);
  // At scale 2 the 320 pixels become 160. Neither the size nor the compressor of the first clip
  // may remain in the writer.
  EXPECT_EQ(avi.AddFrame(MarkedJpeg(320, 240, 0), 2, "x"), kFourCCMjpg);
  EXPECT_EQ(avi.Close(), kMovieDone);
  EXPECT_EQ(ProbeClip(folder_ / "first.avi").codec_name, "rawvideo");
  const auto second = ProbeClip(folder_ / "second.avi");
  EXPECT_EQ(second.codec_name, "mjpeg");
  EXPECT_EQ(second.width, 160);
  EXPECT_EQ(second.frames, 1);
}

TEST_F(RunTest, PeriodTexts) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"", std::nullopt}, {"0", std::nullopt}, {"40", 40}, {"x", 1000}, {"0x10", 16}};
  // Empty text and zero give no period, text that is no number gives 1000, and a 0x prefix is read
  // as hexadecimal, 0x10 being 16. MakeAvi turns a missing period into a status and does not start
  // a run.
  for (const auto& [text, period] : cases) EXPECT_EQ(ClipExporter::PeriodOf(text), period) << text;
  EXPECT_FALSE(exporter_->MakeAvi("0", Choices(At(0, 0), At(0, 59))));
  EXPECT_EQ(window_.LastStatus(), (StatusText{"Enter frame period", ""}));
}

TEST_F(RunTest, TheEstimateFollowsTheMeasuredRate) {
  // Frames of exactly 100 KiB (zero padding after the end marker, as the recorder pads), taken one second
  // apart on the settable clock.
  std::vector<RecordedFrame> frames;
  for (int s = 0; s < 40; ++s) {
    frames.push_back({s, 0, MarkedJpeg(64, 48, s)});
    frames.back().bytes.resize(100 * 1024, 0);
  }
  RecordMinute(0, frames);
  // One second passes per frame of 100 KiB, so the measured rate is the same at every estimate and
  // the expected times are exact.
  exporter_->SetFrameHook([&](std::uint32_t) { clock_.Advance(std::chrono::seconds(1)); });
  exporter_->SetStamp(false);
  struct Case {
    QDateTime end;
    std::vector<std::string> estimates;
  };
  // Remaining 39 frames' bytes; an estimate after every 11 frames (1 MiB) measured over 11 s: 39 s for the
  // whole run each time, less the 11, 22 and 33 s measured so far.
  const Case cases[] = {{At(0, 4), {"??:??:??"}}, {At(0, 59), {"??:??:??", "00:00:28", "00:00:17", "00:00:06"}}};
  // The short range has 5 frames, about half a MiB, so no measurement is completed and the unknown
  // time is the only text shown.
  for (const auto& c : cases) {
    window_.estimates.clear();
    exporter_->Run(Choices(At(0, 0), c.end));
    EXPECT_EQ(window_.estimates, c.estimates);
  }
}

TEST(ClipStartTest, CameraItemsCommandLinesAndStamps) {
  TempFolder folder;
  ::kd::testing::WriteFile(folder / "a.ini",
                           "[camera2]\r\n[common]\r\n[camera10]\r\n[camera1]\r\n[camera]\r\n[camera0]\r\n"
                           "[camera05]\r\n[camera0x1A]\r\n[camera1a]\r\n");
  Setup2 settings(folder / "a.ini");
  const std::vector<std::string> items = CameraItems(settings);
  // The order is that of the file, not of the numbers. A leading zero and a hexadecimal number are
  // read by value, 05 as 5 and 0x1A as 26; a section without a number, with 0 or with a letter
  // after its digits gives no item.
  EXPECT_EQ(items, (std::vector<std::string>{"2", "10", "1", "5", "26"}));

  const QLocale german("de_DE");
  SettableClock clock(std::chrono::system_clock::from_time_t(1200000000));
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1200000000);
  // `item` is a position in the list of cameras and not a camera number: "10" stands second and
  // gives 1, and "7" is not listed and gives -1 while its times are kept. An incomplete line, or
  // one with an impossible date such as 31.02., falls back as a whole to the first camera and the
  // last half hour, even though it names camera 10.
  struct Case {
    std::vector<std::string> args;
    int item;
    QDateTime begin, end;
  };
  const QDate day(2007, 12, 5);
  const Case cases[] = {
      {{"10", "05.12.2007", "09:03:00", "05.12.2007", "09:13:00"},
       1,
       QDateTime(day, QTime(9, 3)),
       QDateTime(day, QTime(9, 13))},
      {{"10", "05.12.07", "9:03", "2007-12-05", "09:13:00"},
       1,
       QDateTime(day, QTime(9, 3)),
       QDateTime(day, QTime(9, 13))},
      {{"3"}, 0, now.addSecs(-1800), now},
      {{"7", "05.12.2007", "09:03:00", "05.12.2007", "09:13:00"},
       -1,
       QDateTime(day, QTime(9, 3)),
       QDateTime(day, QTime(9, 13))},
      {{"10", "31.02.2007", "09:03:00", "05.12.2007", "09:13:00"}, 0, now.addSecs(-1800), now},
  };
  for (const auto& c : cases) {
    const auto range = ReadCommandLine(c.args, items, german, clock);
    EXPECT_EQ(range.camera_item, c.item) << c.args[0] << " " << c.args.size();
    EXPECT_EQ(range.begin, c.begin) << c.args.size();
    EXPECT_EQ(range.end, c.end) << c.args.size();
  }
  // The locale decides the form. At exactly midnight the time is left out and the date stands
  // alone.
  EXPECT_EQ(StampText(QDateTime(day, QTime(9, 3, 7)), german), "05.12.07 09:03:07");
  EXPECT_EQ(StampText(QDateTime(day, QTime(0, 0)), german), "05.12.07");
}

TEST_F(RunTest, AFullDiskEndsTheRunWithTheWritersText) {
  std::vector<RecordedFrame> frames;
  for (int s = 0; s < 10; ++s) frames.push_back({s, 0, MarkedJpeg(160, 120, s)});
  RecordMinute(0, frames);
  // Three bytes for each pixel and the 8 of the chunk's header: 57600 + 8 = 57608.
  constexpr std::uint64_t kFrameBytes = 160 * 120 * 3 + 8;
  struct Case {
    std::uint64_t limit;
    const char* status;
  };
  // Inside the frames; and after the tenth frame, where only the indexes no longer fit.
  const Case cases[] = {{4096 + 4 * kFrameBytes, "error writing file"},
                        {4096 + 12 + 10 * kFrameBytes + 8, "error writing file"}};
  for (const auto& c : cases) {
    // The limit on file size applies to a whole process, so it is set in a child and ends with it.
    // What the run does to the window and the exporter stays in the child as well, so the checks
    // are made there and come back as the exit code: 1 for a wrong status, 2 for a file that is
    // too short.
    const int status = RunInChildProcess([&] {
      LimitFileSize(static_cast<off_t>(c.limit));
      exporter_->SetStamp(false);
      auto choices = Choices(At(0, 0), At(0, 59));
      choices.codec = CodecChoice::kCodecsList;
      window_.compressor = kFourCCUncompressed;
      exporter_->Run(choices);
      if (window_.LastStatus() != StatusText{c.status, "", false}) return 1;
      // The frames that fit stay in the file (without an index when only the index no longer fits).
      return fs::file_size(Clip()) >= c.limit - kFrameBytes ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << c.limit;
  }
}

}  // namespace
}  // namespace kd::clip_test
