// A standard camera's recorded minutes through the servers: the line protocol's playback and the browser player's
// frames send JPEG pictures of the decoded frame, the right one for each time, and past the servers' bound on decodes
// the asker gets the busy answer while a maker's camera plays on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/media/media_types.h"
#include "client/archive/stream_pictures.h"
#include "client/archive/tests/minute_fixture.h"
#include "client/archive/tests/stream_fixture.h"
#include "client/server/tests/modes_fixture.h"
#include "client/server/tests/web_reply.h"
#include "foundation/sanitizers.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/camera_types/camera_property.h"

#if KD_ADDRESS_SANITIZER
// libx265 keeps buffers of every encoder it opened until the process ends: its own, not this tree's to free.
// One definition for the whole test program (the standard cameras' live tests encode H.265 too).
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace kd {
namespace {

using testing::HeaderValue;
using testing::ReadOneFrame;

// Camera 1 a standard camera: 90 frames 1.5 s apart from 10:00:00 of 5 March 2024, a key frame every 7, over the
// minutes 10:00 (frames 0 .. 41, 40 and 41 past its end), 10:01 (42 .. 83) and 10:02 (84 .. 89); camera 2 a maker's
// camera with one JPEG frame at each second 0 .. 9 of 10:00.
class StreamArchiveTest : public testing::ModesFixture, public ::testing::WithParamInterface<media::Codec> {
 protected:
  static constexpr int kFrames = 90;

  StreamArchiveTest() : ModesFixture(DiskLines()) {
    stream_ = testing::EncodeNumbered(GetParam(), kFrames, 7, DateTime::Encode(2024, 3, 5, 10, 0, 0, 0), 1500);
    for (int m = 0; m < 3; ++m) testing::WriteStreamMinute(archive_, 1, MakeTm(2024, 3, 5, 10, m, 0), stream_);
    std::vector<testing::TestFrame> jpegs;
    for (int i = 0; i < 10; ++i) {
      testing::TestFrame frame;
      frame.time = DateTime::Encode(2024, 3, 5, 10, 0, i, 0);
      const std::string jpeg = Jpeg(160, 120, i * 1000, 2);
      frame.bytes.assign(jpeg.begin(), jpeg.end());
      jpegs.push_back(std::move(frame));
    }
    EXPECT_TRUE(testing::WriteMinute(archive_, 2, MakeTm(2024, 3, 5, 10, 0, 0), jpegs));
    root_.Drives().SetFolder('D', archive_.DriveFolder());
    setup_ = root_.Build(nullptr, IndexScan::kNow);
    PutServerSettings(*setup_);
    StartServer(0);
  }
  static std::string DiskLines() {
    const std::string key = KDSetup::PropertyIniConformity::GetKey(cmDISK);
    return "[camera1]\r\n" + key + "=D\r\n[camera2]\r\n" + key + "=D\r\n";
  }
  // Local milliseconds of frame n (2024-03-05 is day 19787).
  static std::int64_t MillisOf(int number) { return 19'787LL * 86'400'000 + 10LL * 3'600'000 + number * 1500LL; }
  // The number of the next frame a playback connection sends, checked against its header's time; -1 for none.
  int NextNumber(TestClient& client) {
    const std::optional<testing::ReadFrame> frame = ReadOneFrame(client);
    if (!frame) return -1;
    const std::vector<std::uint8_t> bytes(frame->picture.begin(), frame->picture.end());
    const std::optional<int> number = testing::NumberOfJpeg(bytes);
    if (!number) return -2;
    const std::int64_t at = MillisOf(*number) % 3'600'000;
    EXPECT_EQ(HeaderValue(frame->header, "minute"), std::to_string(at / 60'000)) << *number;
    EXPECT_EQ(HeaderValue(frame->header, "second"), std::to_string(at / 1000 % 60)) << *number;
    return *number;
  }
  WebReply Exchange(const std::string& request) {
    auto client = Connect();
    std::string text = request;
    for (std::size_t at = text.find("HOST"); at != std::string::npos; at = text.find("HOST", at))
      text.replace(at, 4, "127.0.0.1:" + std::to_string(Port()));
    EXPECT_TRUE(client->Send(text));
    return ReadWebReply(*client).value_or(WebReply{});
  }
  // A session's cookie and secret headers, of a granted login.
  std::string LoginHeaders() {
    const std::string body = std::string("name=u&password=") + kPassword;
    const WebReply reply = Exchange(
        "POST /api/login HTTP/1.1\r\nHost: HOST\r\nOrigin: http://HOST\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::string cookie = reply.SessionCookie();
    return "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\nX-KD-Session-Secret: " + reply.SessionSecret() +
           "\r\n";
  }
  WebReply Frame(const std::string& headers, int camera, std::int64_t t, const char* dir) {
    return Exchange("GET /api/archive/" + std::to_string(camera) + "/frame?t=" + std::to_string(t) + "&dir=" + dir +
                    " HTTP/1.1\r\nHost: HOST\r\n" + headers + "\r\n");
  }

  testing::ArchiveTestRoot archive_;
  testing::NumberedStream stream_;
};

TEST_P(StreamArchiveTest, TheLineProtocolPlaysEachFrameAsAJpegOfItsPictureBothWays) {
  auto client = LoggedIn(
      "mode=newstorage&cam=1&resolution=full&wait=50&rewind=-1&time1=20240305100000000&time2=20240305100200000");
  std::vector<int> forward, expected;
  for (int n = 0; n < kFrames; ++n) {
    expected.push_back(n);
    forward.push_back(NextNumber(*client));
  }
  EXPECT_EQ(forward, expected);
  // Backward from the end (its last frame was sent already), over 10:02's first frame and 10:01's frames past its end.
  client->Send("TCP ?mode=newstorage&rewind=1&pause=0&step=-1&wait=50\r\n");
  std::vector<int> backward, back_expected;
  for (int n = kFrames - 2; n >= kFrames - 12; --n) {
    back_expected.push_back(n);
    backward.push_back(NextNumber(*client));
  }
  EXPECT_EQ(backward, back_expected);
}

TEST_P(StreamArchiveTest, APlaybackAtHalfSizeSendsHalfSizedPicturesOfTheRightFrame) {
  auto client = LoggedIn(
      "mode=newstorage&cam=1&resolution=half&wait=50&rewind=-1&time1=20240305100100000&time2=20240305100100000");
  const std::optional<testing::ReadFrame> frame = ReadOneFrame(*client);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(testing::JpegSize(frame->picture), std::make_pair(48, 32));
  EXPECT_EQ(testing::NumberOfJpeg(std::vector<std::uint8_t>(frame->picture.begin(), frame->picture.end())), 42);
}

TEST_P(StreamArchiveTest, ThePlayersFramesAreJpegsOfTheFrameAtAfterOrBeforeATime) {
  const std::string session = LoginHeaders();
  struct Case {
    std::int64_t t;
    const char* dir;
    int number;
  };
  const Case cases[] = {
      {MillisOf(0), "at", 0},         {MillisOf(6) + 1, "at", 7},   {MillisOf(39) + 1, "at", 40},
      {MillisOf(40), "at", 40},       {MillisOf(41) + 1, "at", 42}, {MillisOf(42), "prev", 41},
      {MillisOf(40), "prev", 39},     {MillisOf(41), "next", 42},   {MillisOf(83), "next", 84},
      {MillisOf(84) - 1, "prev", 83}, {MillisOf(89), "prev", 88},
  };
  for (const Case& c : cases) {
    const WebReply reply = Frame(session, 1, c.t, c.dir);
    ASSERT_EQ(reply.status, 200) << c.t << c.dir << reply.body;
    EXPECT_EQ(reply.Header("content-type"), "image/jpeg");
    EXPECT_EQ(reply.Header("x-frame-time"), std::to_string(MillisOf(c.number))) << c.t << c.dir;
    EXPECT_EQ(testing::NumberOfJpeg(std::vector<std::uint8_t>(reply.body.begin(), reply.body.end())), c.number)
        << c.t << c.dir;
  }
  EXPECT_EQ(Frame(session, 1, MillisOf(89), "next").status, 404);
}

TEST_P(StreamArchiveTest, PastTheBoundOnDecodesTheAnswerIsBusyAndAMakersCameraPlaysOn) {
  StreamDecodeSlots& decode_slots = StreamDecodeSlots::ForServers();
  std::vector<std::unique_ptr<StreamDecodeSlots::Slot>> held;
  for (int i = 0; i < StreamDecodeSlots::kServers; ++i) {
    held.push_back(decode_slots.Take());
    ASSERT_NE(held.back(), nullptr);
  }
  const std::string session = LoginHeaders();
  const WebReply busy = Frame(session, 1, MillisOf(10), "at");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(
      busy.body,
      "{\"error\":\"busy\",\"text\":\"The client decodes as many recorded pictures as it can. Please try again in "
      "a moment.\"}");
  EXPECT_EQ(busy.Header("retry-after"), "10");
  EXPECT_EQ(Frame(session, 2, MillisOf(0), "at").status, 200) << "a JPEG frame needs no decode";

  auto refused = LoggedIn(
      "mode=newstorage&cam=1&resolution=full&wait=50&rewind=-1&time1=20240305100000000&time2=20240305100200000");
  EXPECT_EQ(refused->ReadLine().value_or(""), "TCP ?mode=busy");
  auto jpeg = LoggedIn(
      "mode=newstorage&cam=2&resolution=full&wait=50&rewind=-1&time1=20240305100000000&time2=20240305100000000");
  const std::optional<testing::ReadFrame> frame = ReadOneFrame(*jpeg);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(HeaderValue(frame->header, "cam"), "2");

  held.pop_back();
  const WebReply after = Frame(session, 1, MillisOf(10), "at");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(testing::NumberOfJpeg(std::vector<std::uint8_t>(after.body.begin(), after.body.end())), 10);
  // The slot of a request goes back with its answer.
  EXPECT_EQ(decode_slots.Held(), StreamDecodeSlots::kServers - 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamArchiveTest, ::testing::Values(media::Codec::kH264, media::Codec::kH265),
                         [](const auto& info) { return std::string(media::CodecName(info.param)); });

}  // namespace
}  // namespace kd
