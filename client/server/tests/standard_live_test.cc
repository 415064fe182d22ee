// A standard camera's live pictures through the servers: JPEG pictures decoded from the newest frames its loader
// published, for the browser's picture and stream and the line protocol's "live" and "stream", within the servers'
// bound on live decodes and each account's bound on live streams.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/media/media_types.h"
#include "client/archive/tests/stream_fixture.h"
#include "client/server/coded_live_pictures.h"
#include "client/server/tests/loader_frames.h"
#include "client/server/tests/modes_fixture.h"
#include "client/server/tests/web_reply.h"

namespace kd {
namespace {

using testing::HeaderValue;
using testing::ReadOneFrame;

// Camera 1 a standard camera whose loader publishes real coded frames (StreamEncoder, 96 x 64, a key frame every 5,
// each picture telling its number); camera 2 a maker's camera with a picture in its stores.
class StandardLiveTest : public testing::ModesFixture, public ::testing::WithParamInterface<media::Codec> {
 protected:
  static constexpr int kFrames = 40;

  StandardLiveTest() {
    main_ = testing::EncodeNumbered(GetParam(), kFrames, 5, DateTime::Now(clock_), 40);
    stretch_ = testing::StretchOf(main_.format);
    // Single pictures kept by an earlier test of this process (its clock stood where this one's stands) go.
    CodedLivePictureCache::ForServers().Clear();
    StartServer(0);
  }
  // Frames [from, to) of the stream as camera 1's loader publishes them.
  void Publish(const testing::NumberedStream& stream, const std::shared_ptr<const StreamStretch>& stretch, int from,
               int to, bool substream = false) {
    for (int n = from; n < to; ++n) {
      const testing::NumberedFrame& frame = stream.frames[static_cast<std::size_t>(n)];
      codedLive_->Publish(testing::LoaderFrame(1, frame.time, frame.frame.bytes, frame.frame.key, stretch, substream));
    }
  }
  void Publish(int from, int to) { Publish(main_, stretch_, from, to); }

  WebReply Exchange(const std::string& request) {
    auto client = Connect();
    EXPECT_TRUE(client->Send(WithHost(request)));
    return ReadWebReply(*client).value_or(WebReply{});
  }
  std::string WithHost(std::string text) const {
    for (std::size_t at = text.find("HOST"); at != std::string::npos; at = text.find("HOST", at))
      text.replace(at, 4, "127.0.0.1:" + std::to_string(Port()));
    return text;
  }
  // A session's cookie and secret headers, of a granted login.
  std::string LoginHeaders(const std::string& user = "u") {
    const std::string body = "name=" + user + "&password=" + kPassword;
    const WebReply reply = Exchange(
        "POST /api/login HTTP/1.1\r\nHost: HOST\r\nOrigin: http://HOST\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::string cookie = reply.SessionCookie();
    return "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\nX-KD-Session-Secret: " + reply.SessionSecret() +
           "\r\n";
  }
  WebReply Picture(const std::string& session, int camera, const char* size) {
    return Exchange("GET /api/live/" + std::to_string(camera) + ".jpg?size=" + size + " HTTP/1.1\r\nHost: HOST\r\n" +
                    session + "\r\n");
  }
  // A multipart stream's connection, its head read: the status, 0 when none came.
  std::unique_ptr<TestClient> Stream(const std::string& session, const char* size, int& status) {
    auto client = Connect();
    client->Send(
        WithHost("GET /api/live/1.mjpeg?size=" + std::string(size) + " HTTP/1.1\r\nHost: HOST\r\n" + session + "\r\n"));
    const std::string first = client->ReadLine().value_or("");
    status = first.size() > 12 ? std::stoi(first.substr(9, 3)) : 0;
    while (const std::optional<std::string> line = client->ReadLine()) {
      if (line->empty()) break;
    }
    return client;
  }
  // The next part of a multipart stream: its picture's number, -1 when none came.
  static int NextPart(TestClient& client, std::pair<int, int>* size = nullptr) {
    if (client.ReadLine().value_or("") != "--kdframe") return -1;
    std::size_t length = 0;
    for (std::optional<std::string> line = client.ReadLine(); line && !line->empty(); line = client.ReadLine()) {
      if (line->rfind("Content-Length: ", 0) == 0) length = std::stoul(line->substr(16));
    }
    const std::string jpeg = client.ReadBytes(length);
    client.ReadLine();
    if (size != nullptr) *size = testing::JpegSize(jpeg);
    return testing::NumberOfJpeg(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()))
        .value_or(-2);
  }
  static std::optional<int> NumberOf(const std::string& jpeg) {
    return testing::NumberOfJpeg(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
  }

  testing::NumberedStream main_;
  std::shared_ptr<const StreamStretch> stretch_;
};

TEST_P(StandardLiveTest, ALivePictureIsAJpegOfTheNewestFrameAtTheRequestedSize) {
  const std::string session = LoginHeaders("l");
  Publish(0, 8);
  const WebReply full = Picture(session, 1, "full");
  ASSERT_EQ(full.status, 200) << full.body;
  EXPECT_EQ(full.Header("content-type"), "image/jpeg");
  EXPECT_EQ(full.Header("cache-control"), "no-store");
  EXPECT_EQ(testing::JpegSize(full.body), std::make_pair(96, 64));
  EXPECT_EQ(NumberOf(full.body), 7) << "decoded from the group's key frame (5) to the newest frame";
  // Viewers polling share a picture made less than the reuse time before; after it, a new one is decoded.
  Publish(8, 13);
  EXPECT_EQ(NumberOf(Picture(session, 1, "full").body), 7);
  clock_.Advance(CodedLivePictureCache::kReuse);
  EXPECT_EQ(NumberOf(Picture(session, 1, "full").body), 12);
  // The grid's is half the main stream without a sub-stream.
  const WebReply half = Picture(session, 1, "half");
  ASSERT_EQ(half.status, 200) << half.body;
  EXPECT_EQ(testing::JpegSize(half.body), std::make_pair(48, 32));
  EXPECT_EQ(NumberOf(half.body), 12);
  EXPECT_GT(std::stoll(half.Header("x-frame-time")), std::stoll(full.Header("x-frame-time")));
  // With a sub-stream, the grid's picture is the sub-stream's own; the full view stays the main stream's.
  const testing::NumberedStream sub = testing::EncodeNumbered(GetParam(), 6, 5, DateTime::Now(clock_), 40, 64, 48);
  Publish(sub, testing::StretchOf(sub.format), 0, 4, true);
  const WebReply grid = Picture(session, 1, "half");
  EXPECT_EQ(testing::JpegSize(grid.body), std::make_pair(64, 48));
  EXPECT_EQ(NumberOf(grid.body), 3);
  EXPECT_EQ(testing::JpegSize(Picture(session, 1, "full").body), std::make_pair(96, 64));

  // The line protocol's "live" of each size, sharing the browser's pictures.
  clock_.Advance(CodedLivePictureCache::kReuse);
  struct Case {
    const char* resolution;
    std::pair<int, int> size;
    int number;
  };
  for (const Case& c : {Case{"full", {96, 64}, 12}, Case{"half", {64, 48}, 3}, Case{"quarter", {32, 24}, 3}}) {
    auto client = LoggedIn(std::string("mode=live&cam=1&resolution=") + c.resolution);
    const std::string jpeg = client->ReadToEnd();
    EXPECT_EQ(testing::JpegSize(jpeg), c.size) << c.resolution;
    EXPECT_EQ(NumberOf(jpeg), c.number) << c.resolution;
  }
  // Every decode's slot goes back once its answer is sent.
  EXPECT_TRUE(WaitUntilTrue([] { return CodedLiveViewer::Slots().Held() == 0; }));
}

TEST_P(StandardLiveTest, APictureOlderThanTheLiveBoundIsNoLivePicture) {
  const std::string session = LoginHeaders("l");
  main_ = testing::EncodeNumbered(GetParam(), 6, 5, DateTime(DateTime::Now(clock_).Value() - 60.0 / 86'400), 40);
  stretch_ = testing::StretchOf(main_.format);
  Publish(0, 6);
  const WebReply old = Picture(session, 1, "full");
  EXPECT_EQ(old.status, 404);
  EXPECT_EQ(old.body, "{\"error\":\"no_picture\"}");
  auto client = LoggedIn("mode=live&cam=1&resolution=full");
  EXPECT_EQ(client->ReadToEnd(), "TCP ?cam=1&error=no_picture&mode=live\r\n");
}

TEST_P(StandardLiveTest, StreamsFollowTheCameraFrameByFrame) {
  const std::string session = LoginHeaders("v");
  Publish(0, 3);
  int status = 0;
  auto web = Stream(session, "full", status);
  ASSERT_EQ(status, 200);
  std::pair<int, int> size;
  EXPECT_EQ(NextPart(*web, &size), 2);
  EXPECT_EQ(size, std::make_pair(96, 64));
  auto line = LoggedIn("mode=stream&cam=1&resolution=half&wait=50");
  const std::optional<testing::ReadFrame> first = ReadOneFrame(*line);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(HeaderValue(first->header, "cam"), "1");
  EXPECT_EQ(testing::JpegSize(first->picture), std::make_pair(48, 32));
  EXPECT_EQ(NumberOf(first->picture), 2);
  // Each viewer's decoder goes on with the frames as they come, over key frames; pictures may be skipped, never
  // sent out of order, and the newest comes.
  for (int n = 3; n < kFrames; ++n) Publish(n, n + 1);
  for (const bool on_web : {true, false}) {
    SCOPED_TRACE(on_web ? "web" : "line protocol");
    int last = 2;
    while (last != kFrames - 1) {
      int number = -1;
      if (on_web) {
        number = NextPart(*web);
      } else {
        const std::optional<testing::ReadFrame> frame = ReadOneFrame(*line);
        number = frame ? NumberOf(frame->picture).value_or(-2) : -1;
      }
      ASSERT_GT(number, last);
      last = number;
    }
  }
  EXPECT_EQ(CodedLiveViewer::Slots().Held(), 2) << "a slot for each stream while it lasts";
  web.reset();
  line.reset();
  EXPECT_TRUE(WaitUntilTrue([] { return CodedLiveViewer::Slots().Held() == 0; }));
}

TEST_P(StandardLiveTest, PastTheLiveDecodesTheAnswerIsBusyAndAnAccountsStreamsStayWithinItsBound) {
  ServerLimits limits = ShortLimits();
  limits.streams_per_account = 2;
  StartServer(0, limits);
  StorePicture(0, 2, DateTime::Now(clock_), Jpeg(160, 120, 0, 2));
  Publish(0, 8);
  const std::string live = LoginHeaders("l");
  const std::string viewer = LoginHeaders("v");
  // One account's streams: its bound first, whatever slots are free.
  std::vector<std::unique_ptr<TestClient>> held;
  int status = 0;
  for (int i = 0; i < 2; ++i) {
    held.push_back(Stream(live, "full", status));
    ASSERT_EQ(status, 200);
    EXPECT_EQ(NextPart(*held.back()), 7);
  }
  auto refused = Stream(live, "full", status);
  EXPECT_EQ(status, 429);
  EXPECT_EQ(CodedLiveViewer::Slots().Held(), 2) << "a refused stream holds no decode";
  for (int i = 0; i < CodedLiveViewer::kLiveDecodes - 2; ++i) {
    held.push_back(Stream(viewer, "half", status));
    ASSERT_EQ(status, 200);
  }
  ASSERT_EQ(CodedLiveViewer::Slots().Held(), CodedLiveViewer::kLiveDecodes);
  // Every live decode held: the busy answer on both servers' ways, while a maker's camera is served.
  const std::string admin = LoginHeaders("u");
  const WebReply busy = Picture(admin, 1, "full");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body,
            "{\"error\":\"busy\",\"text\":\"The client decodes as many live pictures as it can. Please try again in a "
            "moment.\"}");
  EXPECT_EQ(busy.Header("retry-after"), "10");
  Stream(admin, "full", status);
  EXPECT_EQ(status, 503);
  for (const char* query : {"mode=live&cam=1&resolution=full", "mode=stream&cam=1&resolution=full"}) {
    auto line = LoggedIn(query);
    EXPECT_EQ(line->ReadLine().value_or(""), "TCP ?mode=busy") << query;
  }
  const WebReply maker = Picture(admin, 2, "full");
  EXPECT_EQ(maker.status, 200);
  EXPECT_EQ(maker.body, Jpeg(160, 120, 0, 2));
  // A stream that ends gives its decode back.
  held.pop_back();
  ASSERT_TRUE(WaitUntilTrue([] { return CodedLiveViewer::Slots().Held() == CodedLiveViewer::kLiveDecodes - 1; }));
  clock_.Advance(CodedLivePictureCache::kReuse);
  const WebReply after = Picture(admin, 1, "full");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(NumberOf(after.body), 7);
}

INSTANTIATE_TEST_SUITE_P(Codecs, StandardLiveTest, ::testing::Values(media::Codec::kH264, media::Codec::kH265),
                         [](const auto& info) { return std::string(media::CodecName(info.param)); });

}  // namespace
}  // namespace kd
