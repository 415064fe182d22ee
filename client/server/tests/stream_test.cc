// Live picture streams over a real server: the frame format byte for byte, the sources, the zoom window,
// small-screen pictures, shared picture requests and the stream's life across requests and connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/server/sp_stream.h"
#include "client/server/tests/modes_fixture.h"
#include "settings/camera_types/camera_property.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::HeaderValue;
using testing::ReadOneFrame;

std::string Bytes(char tag, std::size_t size) {
  std::string bytes(size, tag);
  for (std::size_t i = 0; i < size; i += 97) bytes[i] = static_cast<char>(i);
  return bytes;
}

class StreamTest : public testing::ModesFixture {
 protected:
  DateTime At(int second, int millisecond = 0) { return DateTime::Encode(2007, 12, 20, 14, 5, second, millisecond); }
  std::vector<Event> Requests() {
    std::vector<Event> requests;
    for (Event& e : TakeEvents()) {
      if (e.GetName() == "kdm_inet_image") requests.push_back(e);
    }
    return requests;
  }
};

class FrameFormat : public StreamTest, public ::testing::WithParamInterface<int> {};

TEST_P(FrameFormat, HeaderLengthAndPictureExactly) {
  StartServer(GetParam());
  const std::string picture = Bytes('a', 41234);
  StorePicture(1, 2, At(9, 75), picture);
  auto client = LoggedIn("mode=stream&cam=2&wait=50");
  EXPECT_EQ(client->ReadLine().value_or(""),
            "TCP ?cam=2&day=20&hour=14&millisecond=75&minute=5&mode=stream&month=12&second=9&size=41234&year=2007&"
            "zoom=1");
  EXPECT_EQ(client->ReadBytes(4), std::string("\x00\x00\xA1\x12", 4));
  EXPECT_EQ(client->ReadBytes(picture.size()), picture);

  // "end=0" drops the length, and a later request without "end" keeps it dropped.
  client->Send("TCP ?mode=stream&cam=2&end=0&wait=50\r\n");
  // The next picture only once the processor has taken the line, or it could go out before the line is read.
  ASSERT_TRUE(Eventually([&] {
    TakeEvents();
    return std::any_of(prints_.begin(), prints_.end(), [](const std::string& p) { return p.find("end=0") != p.npos; });
  }));
  const std::string second = Bytes('b', 1000);
  StorePicture(1, 2, At(10), second);
  std::optional<testing::ReadFrame> frame = ReadOneFrame(*client, false);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->header,
            "TCP ?cam=2&day=20&hour=14&millisecond=0&minute=5&mode=stream&month=12&second=10&size=1000&year=2007&"
            "zoom=1");
  EXPECT_EQ(frame->picture, second);
  client->Send("TCP ?mode=stream&wait=50\r\n");
  const std::string third = Bytes('c', 500);
  StorePicture(1, 2, At(11), third);
  frame = ReadOneFrame(*client, false);
  ASSERT_TRUE(frame);
  EXPECT_EQ(HeaderValue(frame->header, "second"), "11");
  EXPECT_EQ(frame->picture, third);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FrameFormat, ::testing::Values(0, 1));

TEST_F(StreamTest, OnlyNewPicturesGoOut) {
  StartServer(0);
  StorePicture(1, 1, At(1), Bytes('a', 300));
  auto client = LoggedIn("mode=stream&cam=1&wait=50");
  ASSERT_TRUE(ReadOneFrame(*client));
  // Two passes without a new picture send nothing: each pass shows by its property line.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(Eventually([&] { return OfferPropertyUpdate() == 1; }));
    EXPECT_EQ(client->ReadLine().value_or(""), PropertyLine());
  }
  StorePicture(1, 1, At(2), Bytes('b', 400));
  const std::optional<testing::ReadFrame> frame = ReadOneFrame(*client);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->picture, Bytes('b', 400));
  EXPECT_EQ(frame->length, 400u);

  // A ping is answered and the stream goes on with its parameters.
  client->Send("TCP ?mode=ping\r\n");
  EXPECT_EQ(client->ReadLine().value_or(""), "TCP ?answer=ok&mode=ping");
  StorePicture(1, 1, At(3), Bytes('c', 500));
  const std::optional<testing::ReadFrame> after = ReadOneFrame(*client);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->picture, Bytes('c', 500));
  EXPECT_EQ(HeaderValue(after->header, "cam"), "1");
  // Counted right after each frame was written.
  EXPECT_TRUE(Eventually([&] { return statistic_.Get(STATISTIC{7}, 1) >= 3; }));

  // The next connection on the same processor starts with no camera.
  client.reset();
  ASSERT_TRUE(Eventually([&] { return statistic_.GetCommon(STATISTIC_COMMON{0}) == 0; }));
  auto next = LoggedIn("mode=stream&wait=50");
  EXPECT_EQ(next->ReadToEnd(), "");
  EXPECT_TRUE(next->SawEnd());
}

TEST_F(StreamTest, SourcesByCameraRegimeAndZoom) {
  StartServer(0);
  for (int cam = 1; cam <= 3; ++cam) {
    StorePicture(0, cam, At(cam), Bytes(static_cast<char>('F' + cam), 200 + cam));
    StorePicture(1, cam, At(cam), Bytes(static_cast<char>('h' + cam), 300 + cam));
  }
  // All cameras: half size, but camera 3 (model 1) from the full store; the zoom factor in every header.
  auto all = LoggedIn("mode=stream&cam=0&resolution=full&zoom=3&wait=50");
  for (int cam = 1; cam <= 3; ++cam) {
    const std::optional<testing::ReadFrame> frame = ReadOneFrame(*all);
    ASSERT_TRUE(frame);
    EXPECT_EQ(HeaderValue(frame->header, "cam"), std::to_string(cam));
    EXPECT_EQ(HeaderValue(frame->header, "zoom"), "3");
    EXPECT_EQ(frame->picture, cam == 3 ? Bytes('F' + 3, 203) : Bytes(static_cast<char>('h' + cam), 300 + cam));
  }
  // A model-1 camera takes the full store also when zoomed.
  auto model1 = LoggedIn("mode=stream&cam=3&zoom=2&wait=50");
  std::optional<testing::ReadFrame> frame = ReadOneFrame(*model1);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->picture, Bytes('F' + 3, 203));

  // A zoom window: dx outside -50..50 is 0, dy is stored negated.
  LoaderInfo window;
  window.camera = 1;
  window.time = At(20);
  window.zoom.zoom = 2;
  window.zoom.dx = 0;
  window.zoom.dy = -10;
  const std::string zoomed = Bytes('z', 777);
  window.stream = KdStream(1000);
  window.stream.GetStream()->GetStream()->Write(zoomed.data(), static_cast<std::uint32_t>(zoomed.size()));
  zoomStore_.Set(window);
  TakeEvents();
  auto zoom = LoggedIn("mode=stream&cam=1&zoom=2&dx=60&dy=10&wait=50");
  frame = ReadOneFrame(*zoom);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->picture, zoomed);
  EXPECT_EQ(HeaderValue(frame->header, "zoom"), "2");
  // The other clients still stream and ask for their own kinds.
  std::optional<Event> ask;
  ASSERT_TRUE(Eventually([&] {
    ask = AwaitEvent("kdm_inet_image");
    return !ask || ask->Get("cam") == "1";
  }));
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->ToString(), "cam=1&dx=0&dy=-10&id=0&resolution=zoom&zoom=2");
  EXPECT_EQ(ask->GetPriority(), 4);
  EXPECT_NE(ask->GetFlags() & Event::kOneQueued, 0);
  zoom->Send("TCP ?mode=stream&zoom=5&wait=50\r\n");
  StorePicture(1, 1, At(30), Bytes('n', 100));
  frame = ReadOneFrame(*zoom);
  ASSERT_TRUE(frame);
  EXPECT_EQ(HeaderValue(frame->header, "zoom"), "1");
  EXPECT_EQ(frame->picture, Bytes('n', 100));
}

TEST_F(StreamTest, FastRecordingCamerasStreamFullSize) {
  StartServer(0);
  setup_->PutServer(spSEND_FULL_RESOLUTION_IF_SPEEDLY_ARCHIVE, "1", true);
  StorePicture(0, 1, At(1), Bytes('F', 100));
  StorePicture(1, 1, At(1), Bytes('h', 100));
  for (const auto& [interval, expected] : std::vector<std::pair<const char*, char>>{{"50", 'F'}, {"200", 'h'}}) {
    SCOPED_TRACE(interval);
    setup_->SetCameraProperty(1, cmSAVE_INTERVAL, interval);
    auto client = LoggedIn("mode=stream&cam=1&resolution=half&wait=50");
    const std::optional<testing::ReadFrame> frame = ReadOneFrame(*client);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->picture, Bytes(expected, 100));
  }
}

TEST_F(StreamTest, SmallScreenPictures) {
  StartServer(0);
  StorePicture(1, 1, At(1), Jpeg(640, 480, 1000));
  struct Row {
    const char* resolution;
    std::pair<int, int> size;
  };
  for (const Row& row : {Row{"pda1", {188, 142}}, Row{"pda2", {240, 180}}, Row{"PDA1", {640, 480}}}) {
    SCOPED_TRACE(row.resolution);
    auto client = LoggedIn(std::string("mode=stream&cam=1&wait=50&resolution=") + row.resolution);
    const std::optional<testing::ReadFrame> frame = ReadOneFrame(*client);
    ASSERT_TRUE(frame);
    EXPECT_EQ(testing::JpegSize(frame->picture), row.size);
    EXPECT_EQ(HeaderValue(frame->header, "size"), std::to_string(frame->picture.size()));
  }
}

// Ten clients of one camera share its picture requests: one per 16 ms of the clock, not one per client.
TEST_F(StreamTest, PictureRequestsAreSharedByKind) {
  ServerLimits limits = ShortLimits();
  limits.per_account = 64;
  StartServer(0, limits);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 10; ++i) clients.push_back(LoggedIn("mode=stream&cam=1&wait=0"));
  for (int round = 1; round <= 3; ++round) {
    StorePicture(1, 1, At(round), Bytes('a', 100 + round));
    // Every client received the picture: each made at least one pass since.
    for (auto& client : clients) ASSERT_TRUE(ReadOneFrame(*client));
    clock_.Advance(17ms);
  }
  // The clock moved three times, so at most four requests (the first, then one per move).
  const std::vector<Event> requests = Requests();
  EXPECT_GE(requests.size(), 1u);
  EXPECT_LE(requests.size(), 4u);
  for (const Event& e : requests) EXPECT_EQ(e.ToString(), "cam=1&resolution=half");
}

// Sixteen clients on two cameras while pictures keep coming and the server is switched off and on.
TEST_F(StreamTest, ClientsWhilePicturesComeAndTheServerSwitches) {
  ServerLimits limits = ShortLimits();
  limits.per_address = 64;
  limits.per_account = 64;
  StartServer(0, limits);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (int n = 1; !stop.load(); ++n) {
      StorePicture(1, 1 + n % 2, DateTime(At(0).Value() + n / 86'400'000.0), Bytes('p', 200 + n % 50));
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 16; ++i) clients.push_back(LoggedIn("mode=stream&wait=0&cam=" + std::to_string(1 + i % 2)));
    for (int i = 0; i < 16; ++i) {
      const std::optional<testing::ReadFrame> frame = ReadOneFrame(*clients[static_cast<std::size_t>(i)]);
      ASSERT_TRUE(frame);
      EXPECT_EQ(HeaderValue(frame->header, "cam"), std::to_string(1 + i % 2));
    }
    server_->SetActive(false);
    for (auto& client : clients) {
      client->ReadToEnd();
      EXPECT_TRUE(client->SawEnd());
    }
    server_->SetActive(true);
    TakeEvents();
  }
  stop = true;
  producer.join();
}

TEST(PictureRequestTable, OnePerKindPer16Milliseconds) {
  PictureRequestTable table;
  const PictureRequestTable::Key one{1, 2, {}};
  const PictureRequestTable::Key zoomed{1, 5, {2, 0, -10}};
  EXPECT_TRUE(table.Claim(one, Clock::Ticks{100}));
  EXPECT_FALSE(table.Claim(one, Clock::Ticks{116}));
  EXPECT_TRUE(table.Claim(zoomed, Clock::Ticks{116}));
  EXPECT_TRUE(table.Claim(one, Clock::Ticks{117}));
  EXPECT_FALSE(table.Claim(one, Clock::Ticks{120}));
}

}  // namespace
}  // namespace kd
