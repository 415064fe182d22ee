// Remote archive playback over a real server, reading minutes that the archive's own writer recorded into
// a temporary drive, through the indexes the settings build.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/archive/archive_places.h"
#include "client/archive/tests/minute_fixture.h"
#include "client/archive/thread_del_archive.h"
#include "client/server/tests/modes_fixture.h"
#include "clipexport/archive_selection.h"
#include "foundation/control_characters.h"
#include "foundation/conversions.h"
#include "platform/fd/make_folders.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/camera_types/camera_property.h"

namespace kd {
namespace {

using testing::HeaderValue;
using testing::ReadOneFrame;

std::string DiskLines() {
  const std::string key = KDSetup::PropertyIniConformity::GetKey(cmDISK);
  return "[camera1]\r\n" + key + "=D\r\n[camera2]\r\n" + key + "=D\r\n[camera3]\r\n" + key + "=D\r\n";
}

// Cameras 1 and 2 recorded minutes 10:00 to 10:09 of 5 March 2024, 10 frames each (frame i at second i,
// millisecond 10 × i); camera 2 also 10:10 with a first frame that is no JPEG; camera 3 nothing.
class ArchivePlaybackTest : public testing::ModesFixture {
 protected:
  // `drives_for`: the account whose rules the drive table keeps.
  explicit ArchivePlaybackTest(uid_t drives_for = ::geteuid()) : ModesFixture(DiskLines(), drives_for) {
    for (int cam = 1; cam <= 2; ++cam) {
      for (int m = 0; m < 10; ++m) Record(cam, m, false);
    }
    Record(2, 10, true);
    root_.Drives().SetFolder('D', archive_.DriveFolder());
    Rescan();
  }

  // New settings, so new indexes scanned from the drive (or left to a scan the test drives), and a new server
  // over them.
  void Rescan(IndexScan scan = IndexScan::kNow) {
    server_.reset();
    setup_.reset();
    setup_ = root_.Build(nullptr, scan);
    PutServerSettings(*setup_);
    StartServer(0);
  }
  // A connection playing `cam` forward over `range` sends exactly the frames `keys`, then nothing.
  void ExpectPlays(int cam, const std::string& range, const std::vector<std::string>& keys) {
    auto client = LoggedIn("mode=newstorage&cam=" + std::to_string(cam) + "&resolution=full&wait=50&rewind=-1" + range);
    for (const std::string& key : keys) ASSERT_EQ(NextKey(*client), key);
    ExpectQuietPass(*client);
    client.reset();
    AwaitProcessorsBack();
  }
  // "cam/minute:0" to "cam/minute:9" of each minute.
  static std::vector<std::string> Keys(int cam, std::initializer_list<int> minutes) {
    std::vector<std::string> keys;
    for (const int minute : minutes) {
      for (int second = 0; second < 10; ++second) keys.push_back(Key(cam, minute, second));
    }
    return keys;
  }

  // Frames at the given seconds, appended in that order.
  void Record(int cam, int minute, bool broken_first, const std::vector<int>& seconds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
              int hour = 10) {
    std::vector<testing::TestFrame> frames;
    for (const int i : seconds) {
      testing::TestFrame frame;
      frame.time = DateTime::Encode(2024, 3, 5, hour, minute, i, 10 * i);
      const std::string jpeg = Jpeg(320, 240, minute * 60'000 + i * 1000, cam);
      frame.bytes.assign(jpeg.begin(), jpeg.end());
      if (broken_first && i == 0) frame.bytes.assign(5000, 0x55);
      recorded_[Key(cam, minute, i)] = std::string(frame.bytes.begin(), frame.bytes.end());
      frames.push_back(std::move(frame));
    }
    ASSERT_TRUE(testing::WriteMinute(archive_, cam, MakeTm(2024, 3, 5, hour, minute, 0), frames));
  }
  static std::string Key(int cam, int minute, int second) {
    return std::to_string(cam) + "/" + std::to_string(minute) + ":" + std::to_string(second);
  }
  // "cam/minute:second" of a frame header.
  static std::string KeyOf(const std::string& header) {
    return HeaderValue(header, "cam") + "/" + HeaderValue(header, "minute") + ":" + HeaderValue(header, "second");
  }
  std::string NextKey(TestClient& client) {
    const std::optional<testing::ReadFrame> frame = ReadOneFrame(client);
    if (!frame) return "<nothing>";
    EXPECT_EQ(HeaderValue(frame->header, "zoom"), "");
    EXPECT_EQ(HeaderValue(frame->header, "mode"), "newstorage");
    EXPECT_EQ(HeaderValue(frame->header, "size"), std::to_string(frame->picture.size()));
    last_ = frame->picture;
    return KeyOf(frame->header);
  }
  // One pass of the processor shown by its property line: nothing was sent before it.
  void ExpectQuietPass(TestClient& client) {
    ASSERT_TRUE(testing::Eventually([&] { return OfferPropertyUpdate() >= 1; }));
    EXPECT_EQ(client.ReadLine().value_or(""), PropertyLine());
  }
  // Pauses a playing connection and reads the frames it sent before the pause was taken: the answer to a
  // ping that follows the pause comes after the last of them, and the paused playback then sends nothing.
  void PauseAndDrain(TestClient& client) {
    client.Send("TCP ?mode=newstorage&pause=1&wait=50\r\nTCP ?mode=ping\r\n");
    // At most the range's frames can be on their way.
    for (int frame = 0; frame < 1000; ++frame) {
      const std::optional<std::string> line = client.ReadLine();
      ASSERT_TRUE(line.has_value()) << "no answer to the ping";
      if (*line == "TCP ?answer=ok&mode=ping") return;
      ASSERT_EQ(HeaderValue(*line, "mode"), "newstorage") << *line;
      ASSERT_EQ(client.ReadBytes(4).size(), 4u);
      const std::string size = HeaderValue(*line, "size");
      ASSERT_EQ(client.ReadBytes(std::stoul(size)).size(), std::stoul(size));
    }
    FAIL() << "the playback went on after the pause";
  }

  // After a client closed: its processor is back in the pool (last in, first out, so the next connection
  // gets it), its navigators where the connection left them.
  void AwaitProcessorsBack() {
    ASSERT_TRUE(testing::Eventually([&] { return statistic_.GetCommon(STATISTIC_COMMON{0}) == 0; }));
  }

  // A line sent on a connection that is placed, or as the first line of the processor's next connection,
  // and the frame it sends first.
  struct LineRow {
    const char* what;
    bool new_connection;
    std::string line;
    const char* next;
  };
  // Each row on a fresh connection placed by `place`: its first query, then steering lines, each with the
  // frame it sends.
  void ExpectRows(const std::vector<std::pair<std::string, std::string>>& place, std::span<const LineRow> rows) {
    for (const LineRow& row : rows) {
      SCOPED_TRACE(row.what);
      auto client = LoggedIn("mode=newstorage&" + place.front().first);
      ASSERT_EQ(NextKey(*client), place.front().second);
      for (auto it = std::next(place.begin()); it != place.end(); ++it) {
        client->Send("TCP ?mode=newstorage&wait=50&" + it->first + "\r\n");
        ASSERT_EQ(NextKey(*client), it->second);
      }
      if (row.new_connection) {
        client.reset();
        AwaitProcessorsBack();
        client = LoggedIn("mode=newstorage&cam=1&resolution=full&wait=50&" + row.line);
      } else {
        client->Send("TCP ?mode=newstorage&wait=50&" + row.line + "\r\n");
      }
      EXPECT_EQ(NextKey(*client), row.next);
      client.reset();
      AwaitProcessorsBack();
    }
  }

  testing::ArchiveTestRoot archive_;
  std::map<std::string, std::string> recorded_;
  std::string last_;
};

constexpr const char* kRange = "&time1=20240305100000000&time2=20240305100500000";

TEST_F(ArchivePlaybackTest, PlaysTheRecordedBytesOneFramePerPass) {
  auto client = LoggedIn(std::string("mode=newstorage&cam=1&resolution=full&wait=50&rewind=-1") + kRange);
  EXPECT_EQ(NextKey(*client), "1/0:0");
  EXPECT_EQ(last_, recorded_[Key(1, 0, 0)]) << "the recorded bytes unchanged";
  EXPECT_EQ(NextKey(*client), "1/0:1");
  EXPECT_EQ(last_, recorded_[Key(1, 0, 1)]);
  EXPECT_EQ(NextKey(*client), "1/0:2");

  // Backward, whatever the size of the step.
  client->Send("TCP ?mode=newstorage&step=-3&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/0:1");
  EXPECT_EQ(NextKey(*client), "1/0:0");

  // Paused: a seek moves one frame, then nothing until the next line.
  client->Send("TCP ?mode=newstorage&pause=1&seek=5&step=1&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/0:1");
  ExpectQuietPass(*client);
  // Five minutes forward, then one frame further; five minutes back, then one frame back.
  client->Send("TCP ?mode=newstorage&pause=1&shift=1&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/5:0");
  client->Send("TCP ?mode=newstorage&pause=1&shift=-2&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/0:9") << "the minute 10:00, then one frame back";
  ExpectQuietPass(*client);
  // The range's first frame once, then quiet; then play from there.
  client->Send("TCP ?mode=newstorage&rewind=-1&pause=1&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/0:0");
  ExpectQuietPass(*client);
  client->Send("TCP ?mode=newstorage&pause=0&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/0:1");
}

// Frames that reached the recorder late lie after later ones in img.dat, their records last: played forward
// and backward, the minute comes out in time order, each frame its own recorded bytes.
TEST_F(ArchivePlaybackTest, AMinuteRecordedOutOfTimeOrderPlaysInTimeOrder) {
  Record(1, 20, false, {0, 1, 2, 5, 6, 3, 7, 8, 9, 4});
  setup_->GetArchiveService('D')->Add(1, MakeTm(2024, 3, 5, 10, 20, 0));
  auto client = LoggedIn(
      "mode=newstorage&cam=1&resolution=full&wait=50&rewind=-1&time1=20240305102000000&time2=20240305102100000");
  for (int second = 0; second < 10; ++second) {
    EXPECT_EQ(NextKey(*client), "1/20:" + std::to_string(second));
    EXPECT_EQ(last_, recorded_[Key(1, 20, second)]);
  }
  ExpectQuietPass(*client);
  // Backward from where the forward pass stopped (the same range resumes).
  client->Send("TCP ?mode=newstorage&pause=0&step=-1&time1=20240305102000000&time2=20240305102100000&wait=50\r\n");
  for (int second = 8; second >= 0; --second) {
    EXPECT_EQ(NextKey(*client), "1/20:" + std::to_string(second));
    EXPECT_EQ(last_, recorded_[Key(1, 20, second)]);
  }
}

TEST_F(ArchivePlaybackTest, StopsAtTheRangesEndKeepsTheConnectionAndALateStartChangesNoRange) {
  // The range's minutes 10:00 and 10:01, then nothing.
  auto client = LoggedIn(
      "mode=newstorage&cam=1&resolution=full&wait=50&rewind=-1&time1=20240305100000000&time2=20240305100100000");
  for (int minute = 0; minute <= 1; ++minute) {
    for (int second = 0; second < 10; ++second) {
      EXPECT_EQ(NextKey(*client), "1/" + std::to_string(minute) + ":" + std::to_string(second));
    }
  }
  ExpectQuietPass(*client);
  client->Send("TCP ?mode=ping\r\n");
  EXPECT_EQ(client->ReadLine().value_or(""), "TCP ?answer=ok&mode=ping");

  // A start after the range's end leaves the range as it was: rewinding finds its first frame.
  client->Send("TCP ?mode=newstorage&time1=20240305100800000&rewind=-1&pause=1&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/0:0");
  ExpectQuietPass(*client);
}

// While the drive is still being read, a playing connection waits where its unread part begins, sends nothing
// meanwhile (nothing ends the range, nor the processors' idle limit of 300 s however long the read takes) and
// plays on by itself once the scan has read past it.
TEST_F(ArchivePlaybackTest, APlaybackWaitsWhereTheDriveIsStillBeingRead) {
  Record(1, 0, false, {0, 1}, 11);
  Rescan(IndexScan::kBeside);
  ArchiveServiceThreadSafety& index = *setup_->GetArchiveService('D');
  // Oldest first alone, so the newest hours stay unread.
  ArchiveScan scan(root_.Drives(), 'D', setup_->GetArchiveFolder(), nullptr, std::nullopt, 0);
  while (!index.Frontier(1).HoldsBefore(MakeTm(2024, 3, 5, 11, 0, 0))) index.TakeScanned(scan.Next());
  auto client = LoggedIn(
      "mode=newstorage&cam=1&resolution=full&wait=50&rewind=-1&time1=20240305100900000&time2=20240305113000000");
  for (int second = 0; second < 10; ++second) EXPECT_EQ(NextKey(*client), Key(1, 9, second));
  // The first pass may still be the one that sent 10:09:09; the second follows a step that found the unread
  // part, so the clock moves only once the connection waits.
  ExpectQuietPass(*client);
  ExpectQuietPass(*client);
  clock_.Advance(std::chrono::seconds(301));
  ExpectQuietPass(*client);
  ExpectQuietPass(*client);
  while (index.ScanRunning()) index.TakeScanned(scan.Next());
  EXPECT_EQ(NextKey(*client), Key(1, 0, 0)) << "11:00";
  EXPECT_EQ(last_, recorded_[Key(1, 0, 0)]);
  EXPECT_EQ(NextKey(*client), Key(1, 0, 1));
}

TEST_F(ArchivePlaybackTest, ReencodesAtTheAskedSize) {
  // Paused, so that no frame of the old size can be on its way when the next line changes the size.
  auto client = LoggedIn(std::string("mode=newstorage&cam=1&resolution=quarter&rewind=-1&pause=1&wait=50") + kRange);
  EXPECT_EQ(NextKey(*client), "1/0:0");
  EXPECT_EQ(testing::JpegSize(last_), std::make_pair(80, 60));
  ExpectQuietPass(*client);
  client->Send("TCP ?mode=newstorage&resolution=zoom&pause=0&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/0:1");
  EXPECT_EQ(testing::JpegSize(last_), std::make_pair(160, 120));
  // A recorded frame that is no JPEG is skipped; the next one follows. Camera 1's frames sent before the
  // line was taken may still come first.
  client->Send(
      "TCP ?mode=newstorage&cam=2&resolution=half&rewind=-1&time1=20240305101000000&time2=20240305101100000&wait=50"
      "\r\n");
  std::string key = NextKey(*client);
  while (key.starts_with("1/")) key = NextKey(*client);
  EXPECT_EQ(key, "2/10:1");
}

TEST_F(ArchivePlaybackTest, AllCamerasLetTheOnesBehindCatchUp) {
  // Camera 1 at 10:05, camera 2 at 10:01: camera 2 is behind and moves until it passes camera 1.
  auto client = LoggedIn(
      "mode=newstorage&cam=1&pause=1&rewind=1&time1=20240305100000000&time2=20240305100500000&wait=50&"
      "resolution=full");
  const std::string first = NextKey(*client);
  EXPECT_EQ(first.substr(0, 4), "1/5:");
  client->Send(
      "TCP ?mode=newstorage&cam=2&pause=1&rewind=1&time1=20240305100000000&time2=20240305100100000&wait=50\r\n");
  EXPECT_EQ(NextKey(*client).substr(0, 4), "2/1:");
  client->Send("TCP ?mode=newstorage&cam=0&pause=0&time2=20240305100900000&wait=50\r\n");
  EXPECT_EQ(NextKey(*client).substr(0, 2), "2/");
  EXPECT_EQ(NextKey(*client).substr(0, 2), "2/");
}

TEST_F(ArchivePlaybackTest, BadTimesAndCamerasEndTheConnectionOnesWithoutRecordingsPlayNothing) {
  for (const char* query : {"mode=newstorage&cam=1&time1=20240305100000", "mode=newstorage&cam=7&wait=50"}) {
    SCOPED_TRACE(query);
    auto client = LoggedIn(query);
    EXPECT_EQ(client->ReadToEnd(), "");
    EXPECT_TRUE(client->SawEnd());
  }
  // The ended connections' processors take property updates until they are reset, after the client saw
  // the end: the quiet pass below must be the next connection's own.
  AwaitProcessorsBack();
  // Camera 3 recorded nothing: no frame, the connection stays.
  auto client = LoggedIn(std::string("mode=newstorage&cam=3&rewind=-1&wait=50") + kRange);
  ExpectQuietPass(*client);
  client->Send("TCP ?mode=ping\r\n");
  EXPECT_EQ(client->ReadLine().value_or(""), "TCP ?answer=ok&mode=ping");
}

// Descriptors of this process open on the file of that device and inode, also once it is deleted.
int DescriptorsOn(const struct stat& file) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat open {};
    if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino) ++count;
  }
  return count;
}

TEST_F(ArchivePlaybackTest, AConnectionsEndClosesTheMinutesItPlayed) {
  const std::filesystem::path minute = archive_.MinuteFolder(1, MakeTm(2024, 3, 5, 10, 0, 0));
  struct stat image {};
  ASSERT_EQ(::stat((minute / "img.dat").c_str(), &image), 0);
  {
    // Paused after a move inside the minute, whose img.dat stays open for the next move.
    auto client = LoggedIn(std::string("mode=newstorage&cam=1&resolution=full&rewind=-1&pause=1&wait=50") + kRange);
    EXPECT_EQ(NextKey(*client), "1/0:0");
    client->Send("TCP ?mode=newstorage&pause=1&seek=1&wait=50\r\n");
    EXPECT_EQ(NextKey(*client), "1/0:1");
    EXPECT_GE(DescriptorsOn(image), 1) << "played from the open minute";
  }
  AwaitProcessorsBack();
  // Retention deletes the minute: no descriptor keeps its space.
  std::filesystem::remove_all(minute);
  EXPECT_EQ(DescriptorsOn(image), 0);

  // The processor's range stays: the next connection plays it from its start, past the deleted minute.
  auto client = LoggedIn("mode=newstorage&cam=1&resolution=full&pause=0&wait=50");
  EXPECT_EQ(NextKey(*client), "1/1:0");
}

// A viewer's next request names a range: it plays from the range's start, not from where the processor's
// earlier playback ended. Here that playback ended at the camera's last recording (the camera then dropped
// out), and the keeper deleted the older minutes meanwhile; resuming would send nothing at all.
TEST_F(ArchivePlaybackTest, ARangeStartPlaysFromThereWhereverAnEarlierPlaybackEnded) {
  {
    auto client =
        LoggedIn("mode=newstorage&cam=1&resolution=full&wait=50&time1=20240305100700000&time2=20240305100900000");
    for (int minute = 7; minute <= 9; ++minute) {
      for (int second = 0; second < 10; ++second) {
        EXPECT_EQ(NextKey(*client), "1/" + std::to_string(minute) + ":" + std::to_string(second));
      }
    }
    ExpectQuietPass(*client);
  }
  AwaitProcessorsBack();
  ArchiveServiceThreadSafety& index = *setup_->GetArchiveService('D');
  for (int minute = 0; minute < 7; ++minute) EXPECT_GT(index.Remove(1, MakeTm(2024, 3, 5, 10, minute, 0)), 0);

  // The same processor, a range a minute later: its start.
  auto client =
      LoggedIn("mode=newstorage&cam=1&resolution=full&wait=50&time1=20240305100800000&time2=20240305101000000");
  EXPECT_EQ(NextKey(*client), "1/8:0");
  EXPECT_EQ(NextKey(*client), "1/8:1");
  PauseAndDrain(*client);
  // A range over deleted minutes starts at its first recorded one; backward play starts at the range's end.
  client->Send("TCP ?mode=newstorage&pause=1&seek=1&time1=20240305100500000&time2=20240305100900000&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/7:0");
  client->Send(
      "TCP ?mode=newstorage&pause=1&seek=-1&step=-1&time1=20240305100400000&time2=20240305100800000&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/8:9");
  client->Send("TCP ?mode=newstorage&pause=1&seek=-1&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/8:8");
  // A line without a range goes on from where the playback is.
  client->Send("TCP ?mode=newstorage&pause=0&step=1&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/8:9");
}

// Paused at 1/0:1 of the range 10:00 to 10:05, then one line: a range restarts the playback only on a
// connection's first line or when its start differs from the one playing, so a viewer that repeats its range
// with every steering line still steps on.
TEST_F(ArchivePlaybackTest, ARepeatedRangeResumesAnotherOneOrANewConnectionRestarts) {
  const std::string same(kRange);
  const LineRow rows[] = {
      {"the same range, a step forward", false, "pause=1&seek=1" + same, "1/0:2"},
      {"the same range, playing on", false, "pause=0" + same, "1/0:2"},
      {"the same range, a step backward", false, "pause=1&seek=-1&step=-1" + same, "1/0:0"},
      {"the same start, another end", false, "pause=1&seek=1&time1=20240305100000000&time2=20240305100600000", "1/0:2"},
      {"a later start", false, "pause=1&seek=1&time1=20240305100200000&time2=20240305100500000", "1/2:0"},
      {"a start the range does not take", false, "pause=1&seek=1&time1=20240305100800000", "1/0:2"},
      {"the same range backward on a new connection", true, "pause=1&seek=-1&step=-1" + same, "1/5:9"},
      {"the same range on a new connection", true, "pause=1&seek=1" + same, "1/0:0"},
  };
  ExpectRows({{"cam=1&resolution=full&rewind=-1&pause=1&wait=50" + same, "1/0:0"}, {"pause=1&seek=1", "1/0:1"}}, rows);
}

// A connection's lines against the range 10:00 to 10:08 that the first connection left paused at 1/5:0: a
// new connection starts at its range whatever the processor's last connection did, a range inside one minute
// is that minute, and a line that keeps the start keeps the position while the new end does not lie before it.
TEST_F(ArchivePlaybackTest, APlaybackBelongsToItsConnection) {
  const std::string start = "&time1=20240305100000000";
  const LineRow rows[] = {
      {"no range on a new connection", true, "pause=1&seek=1", "1/0:0"},
      {"no range backward on a new connection", true, "pause=1&seek=-1&step=-1", "1/8:9"},
      {"a range inside one minute on a new connection", true,
       "pause=1&seek=1&time1=20240305100310000&time2=20240305100315000", "1/3:0"},
      {"a range inside one minute", false, "pause=1&seek=1&time1=20240305100310000&time2=20240305100315000", "1/3:0"},
      {"a range inside the position's minute", false, "pause=1&seek=1&time1=20240305100510000&time2=20240305100515000",
       "1/5:0"},
      {"the same start, a later end", false, "pause=1&seek=1" + start + "&time2=20240305100900000", "1/5:1"},
      {"the same start, an earlier end after the position", false,
       "pause=1&seek=1" + start + "&time2=20240305100600000", "1/5:1"},
      {"the same start, an end in the position's minute", false, "pause=1&seek=1" + start + "&time2=20240305100530000",
       "1/5:1"},
      {"the same start, an end before the position", false, "pause=1&seek=1" + start + "&time2=20240305100300000",
       "1/0:0"},
      {"an end alone before the position", false, "pause=1&seek=1&time2=20240305100300000", "1/0:0"},
      {"an end alone after the position", false, "pause=1&seek=1&time2=20240305100900000", "1/5:1"},
      {"backward, the same start, a later end", false, "pause=1&seek=-1&step=-1" + start + "&time2=20240305100900000",
       "1/4:9"},
      {"backward, the same start, an end before the position", false,
       "pause=1&seek=-1&step=-1" + start + "&time2=20240305100300000", "1/3:9"},
  };
  ExpectRows({{"cam=1&resolution=full&rewind=-1&pause=1&wait=50" + start + "&time2=20240305100800000", "1/0:0"},
              {"pause=1&shift=1", "1/5:0"}},
             rows);
}

// A viewer asking for five seconds got either nothing or the frames after where the processor's previous
// viewer had stopped. Ranges are whole minutes: it gets that minute, then nothing.
TEST_F(ArchivePlaybackTest, ARangeInsideOneMinutePlaysThatMinuteOnly) {
  {
    auto client = LoggedIn(std::string("mode=newstorage&cam=1&resolution=full&wait=50") + kRange);
    EXPECT_EQ(NextKey(*client), "1/0:0");
    PauseAndDrain(*client);
  }
  AwaitProcessorsBack();
  auto client =
      LoggedIn("mode=newstorage&cam=1&resolution=full&wait=50&time1=20240305100310000&time2=20240305100315000");
  for (int second = 0; second < 10; ++second) EXPECT_EQ(NextKey(*client), "1/3:" + std::to_string(second));
  ExpectQuietPass(*client);
}

// A camera that a later line of the connection names for the first time starts at its range too, not where
// an earlier connection of the processor left it.
TEST_F(ArchivePlaybackTest, ACameraNamedLaterStartsAtItsRange) {
  {
    auto client = LoggedIn(std::string("mode=newstorage&cam=2&resolution=full&rewind=-1&pause=1&wait=50") + kRange);
    EXPECT_EQ(NextKey(*client), "2/0:0");
    client->Send("TCP ?mode=newstorage&pause=1&shift=1&wait=50\r\n");
    EXPECT_EQ(NextKey(*client), "2/5:0");
  }
  AwaitProcessorsBack();
  auto client = LoggedIn(std::string("mode=newstorage&cam=1&resolution=full&rewind=-1&pause=1&wait=50") + kRange);
  EXPECT_EQ(NextKey(*client), "1/0:0");
  client->Send("TCP ?mode=newstorage&cam=2&pause=1&seek=1&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "2/0:0");
}

// The number of lines of `log` that hold `text`.
int LinesWith(const std::string& log, const std::string& text) {
  int lines = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++lines;
  return lines;
}

// The same where the drive table keeps the rules of an account of its own, as the service's: the test, run as root
// to give folders to other accounts, tries drives of other accounts, which the programs refuse when run as root.
class ArchivePlaybackTestForAnAccount : public ArchivePlaybackTest {
 protected:
  ArchivePlaybackTestForAnAccount() : ArchivePlaybackTest(4300) {}
};

// A folder on a minute's way that an account the drive's folder does not trust could have made holds no
// minute the recorder wrote: passed over whether the index scan finds it so (a folder above the minutes: one
// line in the settings' log) or the playback meets it (one line in the server's log: a minute folder, which the
// scan takes by its hour's listing, or any folder made so after the scan), and the minutes around it play.
TEST_F(ArchivePlaybackTestForAnAccount, FoldersAnotherAccountCouldHaveMadeAreNotPlayed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  constexpr const char* kMinutes = "&time1=20240305100100000&time2=20240305100300000";
  const struct Row {
    const char* what;
    const char* folder;  // below the archive base folder
    uid_t owner;
    mode_t mode;
    uid_t drive_owner;  // of the drive's folder (0: this account's)
    int cam;
    std::vector<std::string> plays;
    bool scan_judges;  // a folder above the minutes
  } rows[] = {
      {"a minute folder of another account", "1/2024/03/05/10/02", 4244, 0755, 0, 1, Keys(1, {1, 3}), false},
      {"the hour folder above the minutes", "2/2024/03/05/10", 4244, 0755, 0, 2, {}, true},
      {"a minute folder others may write, of another account", "1/2024/03/05/10/02", 4244, 0777, 0, 1, Keys(1, {1, 3}),
       false},
      {"a minute folder others may write, of the drive's owner", "1/2024/03/05/10/02", 4245, 0777, 4245, 1,
       Keys(1, {1, 3}), false},
  };
  const std::filesystem::path drive = archive_.DriveFolder();
  for (const Row& row : rows) {
    for (const bool after_scan : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (after_scan ? ", made after the scan" : ", found by the scan"));
      const int by_scan = !after_scan && row.scan_judges ? 1 : 0;
      const std::filesystem::path folder = archive_.ArchiveRoot() / row.folder;
      std::string text = "D:\\" + std::string(testing::ArchiveTestRoot::kBase) + row.folder;
      std::replace(text.begin(), text.end(), '/', '\\');
      text += " of uid " + std::to_string(row.owner) + ":";
      text = EscapeControls(text);  // as the log writes it
      const auto refuse = [&] {
        ASSERT_EQ(::chown(drive.c_str(), row.drive_owner, row.drive_owner), 0);
        ASSERT_EQ(::chown(folder.c_str(), row.owner, row.owner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
      };
      const std::string index_log = root_.LogText();
      const std::string server_log = LogText();
      if (!after_scan) refuse();
      Rescan();
      if (after_scan) refuse();
      ExpectPlays(row.cam, kMinutes, row.plays);
      EXPECT_EQ(LinesWith(root_.LogText(), "passes over"), LinesWith(index_log, "passes over") + by_scan);
      EXPECT_EQ(LinesWith(root_.LogText(), "Archive index of drive D: passes over " + text),
                LinesWith(index_log, "Archive index of drive D: passes over " + text) + by_scan);
      // Played a second time: the playback names the folder once.
      ExpectPlays(row.cam, kMinutes, row.plays);
      EXPECT_EQ(LinesWith(LogText(), "passes over"), LinesWith(server_log, "passes over") + 1 - by_scan);
      const std::string played = "Server playback of camera " + std::to_string(row.cam) + ": passes over " + text;
      EXPECT_EQ(LinesWith(LogText(), played), LinesWith(server_log, played) + 1 - by_scan);
      // Given back: the next scan takes the minutes again.
      ASSERT_EQ(::chown(drive.c_str(), 0, 0), 0);
      ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
  }
  Rescan();
  ExpectPlays(1, kMinutes, Keys(1, {1, 2, 3}));
  ExpectPlays(2, kMinutes, Keys(2, {1, 2, 3}));
}

// A minute folder of this account's own that others may write (left 0777 by an older build or a chmod -R)
// is no minute the recorder would write into as it is: each reader that opens it passes over it with one line
// saying why (the server's playback over loopback and the free-space keeper in the client's log, the clip
// export in its list), and none plays, exports or deletes it; the minutes around it are taken. The index scan
// takes it by its hour's listing, saying nothing: whoever opens it judges it.
TEST_F(ArchivePlaybackTest, OwnMinuteFoldersOthersMayWriteArePassedOverByEveryReader) {
  const std::string below = "1/2024/03/05/10/02";
  const std::filesystem::path open = archive_.ArchiveRoot() / below;
  std::string text = "passes over D:\\" + std::string(testing::ArchiveTestRoot::kBase) + below;
  std::replace(text.begin(), text.end(), '/', '\\');
  text += " of " + OwnerText(::geteuid()) + ": it is more open than the drive's folder allows";
  const std::string logged = EscapeControls(text);  // as the log writes it
  const tm minute2 = MakeTm(2024, 3, 5, 10, 2, 0);
  const struct Reader {
    const char* name;
    bool scanned_open;         // the folder is 0777 when the index is scanned, else only after
    std::function<int()> run;  // reads; the lines it wrote that hold the text
    int lines;                 // that many
  } readers[] = {
      {"the index scan", true,
       [&] {
         ArchiveServiceThreadSafety* const index = setup_->GetArchiveService('D');
         EXPECT_TRUE(index->Contains(1, minute2));
         EXPECT_TRUE(index->Contains(1, MakeTm(2024, 3, 5, 10, 1, 0)));
         EXPECT_TRUE(index->Contains(1, MakeTm(2024, 3, 5, 10, 3, 0)));
         return LinesWith(root_.LogText(), "Archive index of drive D: " + logged);
       },
       0},
      {"the server's playback", false,
       [&] {
         const int before = LinesWith(LogText(), "Server playback of camera 1: " + logged);
         ExpectPlays(1, "&time1=20240305100100000&time2=20240305100300000", Keys(1, {1, 3}));
         return LinesWith(LogText(), "Server playback of camera 1: " + logged) - before;
       },
       1},
      {"the clip export", false,
       [&] {
         const QDate day(2024, 3, 5);
         const CollectResult found =
             CollectMinutes(root_.Drives(), "D", 1, QDateTime(day, QTime(10, 1)), QDateTime(day, QTime(10, 3, 59)));
         std::vector<std::string> minutes;
         if (found.selection) {
           for (const std::filesystem::path& folder : found.selection->minuteFolders) {
             minutes.push_back(folder.parent_path().filename().string());  // the path ends in a separator
           }
         }
         EXPECT_EQ(minutes, (std::vector<std::string>{"01", "03"})) << found.failure;
         return static_cast<int>(std::ranges::count(found.passedOver, text));
       },
       1},
      {"the free-space keeper", false,
       [&] {
         const int before = LinesWith(LogText(), "Free-space keeper of drive D: " + logged);
         // Short of every byte of its reserve: it deletes all it may.
         ArchivePlaces places{root_.Drives(), messages_, clock_};
         places.free_space = [](char) { return std::int64_t{0}; };
         auto keeper = KDBaseThread::Create<ThreadDelArchive>(log_.get(), true, setup_->GetArchiveService('D'),
                                                              setup_.get(), places);
         keeper->StepForTesting();
         EXPECT_FALSE(std::filesystem::exists(archive_.ArchiveRoot() / "1/2024/03/05/10/01"));
         EXPECT_FALSE(std::filesystem::exists(archive_.ArchiveRoot() / "1/2024/03/05/10/03"));
         return LinesWith(LogText(), "Free-space keeper of drive D: " + logged) - before;
       },
       1},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    ASSERT_EQ(::chmod(open.c_str(), reader.scanned_open ? 0777 : 0755), 0);
    Rescan();
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    EXPECT_EQ(reader.run(), reader.lines);
    for (const char* file : {"img.dat", "descriptor2.dat"}) EXPECT_TRUE(std::filesystem::exists(open / file)) << file;
    EXPECT_EQ(std::filesystem::status(open).permissions(), std::filesystem::perms::all) << "a reader changes nothing";
  }
}

// A drive mounted for its desktop user shows its folders and files as that user's ("nobody" here) to the
// client running as an account of its own: the drive's folder is the anchor, so everything below it of the same owner
// is the archive, indexed and played.
TEST_F(ArchivePlaybackTestForAnAccount, ADriveOfAnotherAccountPlaysAsItsOwnersArchive) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  constexpr uid_t kNobody = 65534;
  const std::filesystem::path drive = archive_.DriveFolder();
  ASSERT_EQ(::chown(drive.c_str(), kNobody, kNobody), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
  }
  Rescan();
  EXPECT_TRUE(setup_->GetArchiveService('D')->Contains(1, MakeTm(2024, 3, 5, 10, 5, 0)));
  ExpectPlays(1, kRange, Keys(1, {0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(LinesWith(root_.LogText(), "passes over"), 0);
  EXPECT_EQ(LinesWith(LogText(), "passes over"), 0);
}

}  // namespace
}  // namespace kd
