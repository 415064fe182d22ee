// The line protocol's live stream of standard cameras that camsim serves on loopback, read by their real loaders:
// a zoom window cut from the main stream's picture as a maker's camera cuts it, and the stream of all cameras for
// more standard cameras than there are live decodes, beside a viewer of one camera.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "camsim/standard_camera.h"
#include "client/acquisition/standard_loader.h"
#include "client/core/frame_queues.h"
#include "client/core/kd_statistic.h"
#include "client/core/zoom_window.h"
#include "client/server/coded_live_pictures.h"
#include "client/server/tests/modes_fixture.h"
#include "foundation/imcodec_import.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

using testing::HeaderValue;
using testing::ReadOneFrame;

constexpr int kStandardCameras = CodedLiveViewer::kLiveDecodes + 2;
// Cameras 1 .. kWithSubStream send a sub-stream of kSub; every main stream is kMain.
constexpr int kWithSubStream = 3;
constexpr std::pair<int, int> kMain{352, 288};
constexpr std::pair<int, int> kSub{160, 120};

// kStandardCameras standard cameras, each a camsim camera of its own (H.264, a key frame a second) read by a
// StandardLoader that publishes to the servers' feed.
class StandardCamerasStreamTest : public testing::ModesFixture {
 protected:
  StandardCamerasStreamTest() : ModesFixture("", ::geteuid(), kStandardCameras) {
    CodedLivePictureCache::ForServers().Clear();
    for (int k = 1; k <= kStandardCameras; ++k) {
      camsim::StandardCameraConfig config;
      config.port = 0;
      config.width = kMain.first;
      config.height = kMain.second;
      // Camera 1 sends one picture over and over (a frame, a key frame, a second), so that its pictures can be
      // compared whatever time lies between them; the others move.
      config.fps = k == 1 ? 1 : 10;
      config.key_interval = k == 1 ? 1 : 10;
      config.sub_width = k <= kWithSubStream ? kSub.first : 0;
      config.sub_height = k <= kWithSubStream ? kSub.second : 0;
      config.loop_seconds = k == 1 ? 1 : 2;
      config.user = "viewer";
      config.password = "pa:ss";
      cameras_.push_back(std::make_unique<camsim::StandardCamera>(config, k, 0));
      cameras_.back()->Start();
      const std::string address = "rtsp://127.0.0.1:" + std::to_string(cameras_.back()->Port());
      const std::string section = "camera" + std::to_string(k);
      setup_->Put(section, "url", address + "/main", true);
      if (k <= kWithSubStream) setup_->Put(section, "substream_url", address + "/sub", true);
      setup_->Put(section, "user", "viewer", true);
      setup_->Put(section, "password", "pa:ss", true);
    }
    for (int k = 1; k <= kStandardCameras; ++k) {
      std::string why;
      const std::optional<StandardSource> source = setup_->StandardSourceOf(k, &why);
      EXPECT_TRUE(source) << why;
      if (!source) continue;
      loaders_.push_back(KDBaseThread::Create<StandardLoader>(
          log_.get(), setup_.get(), &statistic_, k, *source, fifos_[static_cast<std::size_t>(k - 1)], fifosLock_, 4u,
          zoomQueue_, nullptr, RealClock::Instance(), Unqueued(), codedLive_.get()));
      loaders_.back()->Activate();
    }
    StartServer(0);
  }
  ~StandardCamerasStreamTest() override {
    server_.reset();
    loaders_.clear();
  }

  // Nothing takes the frame queues here: they may hold every frame of the test, so that every frame goes live.
  static StandardLimits Unqueued() {
    StandardLimits limits;
    limits.maxWaitingFrames = 100'000;
    limits.maxWaitingBytes = std::size_t{1} << 30;
    return limits;
  }
  // Every camera's streams have frames for live viewers.
  bool AllPublishing() const {
    for (int k = 1; k <= kStandardCameras; ++k) {
      if (codedLive_->Newest(k) == 0 || (k <= kWithSubStream && codedLive_->Newest(k, true) == 0)) return false;
    }
    return true;
  }

  KDStatistic statistic_{kStandardCameras};
  std::array<FrameFifo, kStandardCameras> fifos_;
  GSysCriticalSection fifosLock_;
  PrimaryQueueZoom zoomQueue_;
  std::vector<std::unique_ptr<camsim::StandardCamera>> cameras_;
  std::vector<KDBaseThread::Owned<StandardLoader>> loaders_;
};

// A decoded JPEG, 24 bits, rows top-down through ScanLine.
std::unique_ptr<WinBitmap> DecodedJpeg(const std::string& jpeg) {
  GMemoryStream stream;
  stream.Write(jpeg.data(), static_cast<std::uint32_t>(jpeg.size()));
  stream.SetPosition(0);
  auto bitmap = std::make_unique<WinBitmap>(nullptr, 1, 1, 24);
  ImcodecImport codec;
  codec.Decompress(stream, bitmap.get(), 1, 2, 0, 0);
  return bitmap;
}

// The mean difference of each colour byte between `part` and the window (left, top) of `whole` of its size.
double MeanDifference(const WinBitmap& part, const WinBitmap& whole, int left, int top) {
  double sum = 0;
  for (int row = 0; row < part.Height(); ++row) {
    const std::uint8_t* a = part.ScanLine(row);
    const std::uint8_t* b = whole.ScanLine(top + row) + 3 * left;
    for (int i = 0; i < 3 * part.Width(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  }
  return sum / (3.0 * part.Width() * part.Height());
}

TEST_F(StandardCamerasStreamTest, AZoomWindowIsThePartOfTheMainStreamsPictureAMakersCameraWouldSend) {
  ASSERT_TRUE(WaitUntilTrue([&] { return AllPublishing(); })) << LogText();
  struct Case {
    int zoom, dx, dy;  // as the request gives them (dy then stored negated)
  };
  for (const Case c : {Case{2, 0, 0}, Case{2, 50, 50}, Case{3, -50, 0}, Case{4, 0, -50}}) {
    SCOPED_TRACE(::testing::Message() << "zoom " << c.zoom << " dx " << c.dx << " dy " << c.dy);
    auto stream = LoggedIn("mode=stream&cam=1&zoom=" + std::to_string(c.zoom) + "&dx=" + std::to_string(c.dx) +
                           "&dy=" + std::to_string(c.dy) + "&wait=50");
    const std::optional<testing::ReadFrame> frame = ReadOneFrame(*stream);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(HeaderValue(frame->header, "cam"), "1");
    EXPECT_EQ(HeaderValue(frame->header, "zoom"), std::to_string(c.zoom));
    EXPECT_EQ(CodedLiveViewer::Slots().Held(), 1) << "the zoom holds one live decode";
    // The whole picture of the same moment: the full view's, decoded from the same key frame on.
    auto full = LoggedIn("mode=live&cam=1&resolution=full");
    const std::unique_ptr<WinBitmap> whole = DecodedJpeg(full->ReadToEnd());
    ASSERT_EQ(std::make_pair(whole->Width(), whole->Height()), kMain);
    const std::unique_ptr<WinBitmap> part = DecodedJpeg(frame->picture);
    const auto window = [&](int dx, int dy) {
      return ZoomWindow(KDZoomInfo{c.zoom, dx, -dy}, {0, 0, kMain.first, kMain.second}, 0, 0);
    };
    const std::array<int, 4> asked = window(c.dx, c.dy);
    ASSERT_EQ(part->Width(), asked[2] - asked[0]);
    ASSERT_EQ(part->Height(), asked[3] - asked[1]);
    // Of the windows of that size at the middle and the edges, the one asked for is the part shown, as near as two
    // JPEGs of one picture are.
    std::array<int, 4> best{};
    double least = std::numeric_limits<double>::max();
    for (int dx = -50; dx <= 50; dx += 50) {
      for (int dy = -50; dy <= 50; dy += 50) {
        const std::array<int, 4> candidate = window(dx, dy);
        const double difference = MeanDifference(*part, *whole, candidate[0], candidate[1]);
        if (difference < least) {
          least = difference;
          best = candidate;
        }
      }
    }
    EXPECT_EQ(best, asked) << "closest window differs by " << least;
    EXPECT_LT(least, 3.0);
    stream.reset();
    EXPECT_TRUE(WaitUntilTrue([] { return CodedLiveViewer::Slots().Held() == 0; }));
  }
}

TEST_F(StandardCamerasStreamTest, TheStreamOfAllCamerasShowsEveryStandardCameraOnOneDecodeBesideAViewerOfOne) {
  ASSERT_TRUE(WaitUntilTrue([&] { return AllPublishing(); })) << LogText();
  auto all = LoggedIn("mode=stream&cam=0&wait=50", "v");
  auto again = LoggedIn("mode=stream&cam=0&wait=50", "l");
  // Each camera's pictures: their times (never twice, never back) and sizes, the grid's: the sub-stream's own, else
  // the main stream halved.
  std::map<int, std::set<double>> times;
  const auto read_all = [&](TestClient& client, int each) {
    std::map<int, int> seen;
    const auto enough = [&] {
      for (int k = 1; k <= kStandardCameras; ++k)
        if (seen[k] < each) return false;
      return true;
    };
    std::map<int, double> last;
    while (!enough()) {
      const std::optional<testing::ReadFrame> frame = ReadOneFrame(client);
      if (!frame) return false;
      const int k = std::stoi(HeaderValue(frame->header, "cam"));
      const std::pair<int, int> size = testing::JpegSize(frame->picture);
      EXPECT_EQ(size, k <= kWithSubStream ? kSub : std::make_pair(kMain.first / 2, kMain.second / 2)) << k;
      const double time = std::stod(HeaderValue(frame->header, "hour")) * 3'600'000 +
                          std::stod(HeaderValue(frame->header, "minute")) * 60'000 +
                          std::stod(HeaderValue(frame->header, "second")) * 1'000 +
                          std::stod(HeaderValue(frame->header, "millisecond"));
      EXPECT_GT(time, last[k]) << "camera " << k << " sent a picture again or went back";
      last[k] = time;
      times[k].insert(time);
      ++seen[k];
    }
    return true;
  };
  ASSERT_TRUE(read_all(*all, 3)) << "every camera's pictures keep coming";
  EXPECT_EQ(CodedLiveViewer::Slots().Held(), 1) << "the viewers of all cameras share one live decode";
  EXPECT_TRUE(CodedGridPictures::ForServers().Joined());

  // A viewer of one camera gets a live decode of its own and its pictures, beside those of all cameras.
  auto one = LoggedIn("mode=stream&cam=" + std::to_string(kStandardCameras) + "&resolution=full&wait=50");
  const std::optional<testing::ReadFrame> single = ReadOneFrame(*one);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(HeaderValue(single->header, "cam"), std::to_string(kStandardCameras));
  EXPECT_EQ(testing::JpegSize(single->picture), kMain);
  EXPECT_EQ(CodedLiveViewer::Slots().Held(), 2);
  ASSERT_TRUE(read_all(*again, 2)) << "the second viewer of all cameras is served the same pictures";
  ASSERT_TRUE(read_all(*all, 2)) << "and the first goes on";
  for (int k = 1; k <= kStandardCameras; ++k) EXPECT_GE(times[k].size(), 3u) << "camera " << k;

  all.reset();
  again.reset();
  one.reset();
  EXPECT_TRUE(WaitUntilTrue([] { return CodedLiveViewer::Slots().Held() == 0; }));
  EXPECT_FALSE(CodedGridPictures::ForServers().Joined());
}

TEST_F(StandardCamerasStreamTest, TheStreamOfAllCamerasFindingEveryDecodeHeldIsAnsweredBusy) {
  ASSERT_TRUE(WaitUntilTrue([&] { return AllPublishing(); })) << LogText();
  std::vector<std::unique_ptr<TestClient>> held;
  for (int k = 1; k <= CodedLiveViewer::kLiveDecodes; ++k) {
    held.push_back(LoggedIn("mode=stream&cam=" + std::to_string(k) + "&wait=50", k % 2 == 0 ? "u" : "v"));
    ASSERT_TRUE(ReadOneFrame(*held.back()).has_value()) << k;
  }
  ASSERT_EQ(CodedLiveViewer::Slots().Held(), CodedLiveViewer::kLiveDecodes);
  auto refused = LoggedIn("mode=stream&cam=0&wait=50", "l");
  EXPECT_EQ(refused->ReadLine().value_or(""), "TCP ?mode=busy");
  EXPECT_FALSE(CodedGridPictures::ForServers().Joined());
  // A decode given back is the next viewer's.
  held.pop_back();
  ASSERT_TRUE(WaitUntilTrue([] { return CodedLiveViewer::Slots().Held() == CodedLiveViewer::kLiveDecodes - 1; }));
  auto all = LoggedIn("mode=stream&cam=0&wait=50", "l");
  const std::optional<testing::ReadFrame> frame = ReadOneFrame(*all);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(CodedLiveViewer::Slots().Held(), CodedLiveViewer::kLiveDecodes);
}

}  // namespace
}  // namespace kd
