// Remote archive playback over a real server, reading minutes that the archive's own writer recorded into
// a temporary drive, through the indexes the settings build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/archive/tests/minute_fixture.h"
#include "client/server/tests/modes_fixture.h"
#include "foundation/conversions.h"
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
  ArchivePlaybackTest() : ModesFixture(DiskLines()) {
    for (int cam = 1; cam <= 2; ++cam) {
      for (int m = 0; m < 10; ++m) Record(cam, m, false);
    }
    Record(2, 10, true);
    root_.Drives().SetFolder('D', archive_.DriveFolder());
    setup_.reset();
    setup_ = root_.Build();
    PutServerSettings(*setup_);
    StartServer(0);
  }

  // Frames at the given seconds, appended in that order.
  void Record(int cam, int minute, bool broken_first,
              const std::vector<int>& seconds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    std::vector<testing::TestFrame> frames;
    for (const int i : seconds) {
      testing::TestFrame frame;
      frame.time = DateTime::Encode(2024, 3, 5, 10, minute, i, 10 * i);
      const std::string jpeg = Jpeg(320, 240, minute * 60'000 + i * 1000, cam);
      frame.bytes.assign(jpeg.begin(), jpeg.end());
      if (broken_first && i == 0) frame.bytes.assign(5000, 0x55);
      recorded_[Key(cam, minute, i)] = std::string(frame.bytes.begin(), frame.bytes.end());
      frames.push_back(std::move(frame));
    }
    ASSERT_TRUE(testing::WriteMinute(archive_, cam, MakeTm(2024, 3, 5, 10, minute, 0), frames));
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
  client->Send("TCP ?mode=newstorage&pause=0&step=-1&time1=20240305102000000&time2=20240305102100000&wait=50\r\n");
  for (int second = 9; second >= 0; --second) EXPECT_EQ(NextKey(*client), "1/20:" + std::to_string(second));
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
  ASSERT_TRUE(testing::Eventually([&] { return statistic_.GetCommon(STATISTIC_COMMON{0}) == 0; }));
  // Retention deletes the minute: no descriptor keeps its space.
  std::filesystem::remove_all(minute);
  EXPECT_EQ(DescriptorsOn(image), 0);

  // The processor's position stays: the next connection plays on from the next minute.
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
  ASSERT_TRUE(testing::Eventually([&] { return statistic_.GetCommon(STATISTIC_COMMON{0}) == 0; }));
  ArchiveServiceThreadSafety& index = *setup_->GetArchiveService('D');
  for (int minute = 0; minute < 7; ++minute) EXPECT_GT(index.Remove(1, MakeTm(2024, 3, 5, 10, minute, 0)), 0);

  // The same processor, a range a minute later: its start.
  auto client =
      LoggedIn("mode=newstorage&cam=1&resolution=full&wait=50&time1=20240305100800000&time2=20240305101000000");
  EXPECT_EQ(NextKey(*client), "1/8:0");
  EXPECT_EQ(NextKey(*client), "1/8:1");
  // A range over deleted minutes starts at its first recorded one; backward play starts at the range's end.
  client->Send("TCP ?mode=newstorage&time1=20240305100500000&time2=20240305100900000&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/7:0");
  client->Send("TCP ?mode=newstorage&step=-1&time1=20240305100500000&time2=20240305100800000&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/8:9");
  EXPECT_EQ(NextKey(*client), "1/8:8");
  // A line without a range goes on from where the playback is.
  client->Send("TCP ?mode=newstorage&step=1&wait=50\r\n");
  EXPECT_EQ(NextKey(*client), "1/8:9");
}

}  // namespace
}  // namespace kd
