// The line protocol's live stream of standard cameras that camsim serves on loopback, read by their real loaders:
// a zoom window cut from the main stream's picture as a maker's camera cuts it, and the stream of all cameras for
// more standard cameras than there are live decodes, beside a maker's camera and a viewer of one camera.
#include <gtest/gtest.h>

#include <algorithm>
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
// The camera after the standard ones is a maker's camera, whose pictures the test stores.
constexpr int kMakersCamera = kStandardCameras + 1;
// Cameras 1 .. kWithSubStream send a sub-stream of kSub; every main stream is kMain.
constexpr int kWithSubStream = 3;
constexpr std::pair<int, int> kMain{352, 288};
constexpr std::pair<int, int> kSub{160, 120};

// kStandardCameras standard cameras, each a camsim camera of its own (H.264, a key frame a second) read by a
// StandardLoader that publishes to the servers' feed, and a maker's camera.
class StandardCamerasStreamTest : public testing::ModesFixture {
 protected:
  StandardCamerasStreamTest() : ModesFixture("", ::geteuid(), kMakersCamera) {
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

  KDStatistic statistic_{kMakersCamera};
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

// A picture's frame time from its header, in milliseconds of its day.
double FrameMilliseconds(const std::string& header) {
  return std::stod(HeaderValue(header, "hour")) * 3'600'000 + std::stod(HeaderValue(header, "minute")) * 60'000 +
         std::stod(HeaderValue(header, "second")) * 1'000 + std::stod(HeaderValue(header, "millisecond"));
}

// What a viewer of all cameras got of each camera.
struct AllCamerasSeen {
  std::map<int, std::vector<double>> times;       // each camera's pictures' frame times, as they came
  std::map<int, std::vector<std::string>> jpegs;  // and the pictures
  // The most pictures of the camera within one second of its frame times.
  std::size_t MostInASecond(int camera) const {
    const std::vector<double>& seen = times.at(camera);
    std::size_t most = 0;
    for (std::size_t first = 0, last = 0; last < seen.size(); ++last) {
      while (seen[last] - seen[first] >= 1'000) ++first;
      most = std::max(most, last - first + 1);
    }
    return most;
  }
};

TEST_F(StandardCamerasStreamTest, TheStreamOfAllCamerasFollowsEveryStandardCameraOnOneDecodeBesideAViewerOfOne) {
  ASSERT_TRUE(WaitUntilTrue([&] { return AllPublishing(); })) << LogText();
  auto all = LoggedIn("mode=stream&cam=0&wait=50", "v");
  auto again = LoggedIn("mode=stream&cam=0&wait=50", "l");
  const DateTime start = DateTime::Now(clock_);
  int stored = 0;
  // The maker's camera's next picture, as its loader would store it.
  const auto store_makers = [&] {
    ++stored;
    StorePicture(1, kMakersCamera, DateTime(start.Value() + stored / 86'400'000.0),
                 Jpeg(176, 144, stored * 40, kMakersCamera));
  };
  store_makers();
  // Reads until every moving standard camera showed `per_second` pictures within one second of its frame times and
  // every camera `each` pictures (until a camera gave kMostRead), checking each picture: a JPEG of the grid's size
  // (the sub-stream's own, else the main stream halved), of a frame later than the camera's last one, and another
  // picture than that one where the camera moved.
  constexpr std::size_t kMostRead = 200;
  const auto read_all = [&](TestClient& client, std::size_t each, std::size_t per_second) {
    AllCamerasSeen seen;
    const auto enough = [&] {
      for (int k = 1; k <= kMakersCamera; ++k)
        if (seen.times[k].size() >= kMostRead) return true;
      for (int k = 1; k <= kMakersCamera; ++k) {
        if (seen.times[k].size() < each || (k > 1 && k <= kStandardCameras && seen.MostInASecond(k) < per_second))
          return false;
      }
      return true;
    };
    while (!enough()) {
      const std::optional<testing::ReadFrame> frame = ReadOneFrame(client);
      if (!frame) return seen;
      store_makers();
      const int k = std::stoi(HeaderValue(frame->header, "cam"));
      const std::pair<int, int> size = testing::JpegSize(frame->picture);
      const std::pair<int, int> grid = k == kMakersCamera    ? std::make_pair(176, 144)
                                       : k <= kWithSubStream ? kSub
                                                             : std::make_pair(kMain.first / 2, kMain.second / 2);
      EXPECT_EQ(size, grid) << "camera " << k;
      const double time = FrameMilliseconds(frame->header);
      std::vector<double>& times = seen.times[k];
      if (!times.empty()) {
        EXPECT_GT(time, times.back()) << "camera " << k << " sent a picture again or went back";
        // Camera 1 shows one picture over and over; the others' scenes repeat only every two seconds.
        if (k > 1 && time - times.back() < 1'000) {
          EXPECT_NE(frame->picture, seen.jpegs[k].back()) << "camera " << k << " sent the same picture";
        }
      }
      times.push_back(time);
      seen.jpegs[k].push_back(frame->picture);
    }
    return seen;
  };
  // Two pictures of a moving camera less than a second apart in its frame times show a frame between its key frames,
  // which come a second apart; how many more a second a loaded machine decodes is not asked.
  const AllCamerasSeen first = read_all(*all, 6, 2);
  for (int k = 1; k <= kMakersCamera; ++k) {
    EXPECT_GE(first.times.at(k).size(), 6u) << "camera " << k;
    if (k > 1 && k <= kStandardCameras) {
      EXPECT_GE(first.MostInASecond(k), 2u) << "camera " << k;
    }
  }
  EXPECT_EQ(CodedLiveViewer::Slots().Held(), 1) << "the viewers of all cameras share one live decode";
  EXPECT_TRUE(CodedGridPictures::ForServers().Joined());
  EXPECT_EQ(CodedGridPictures::ForServers().Following(), static_cast<std::size_t>(kStandardCameras))
      << "one decoder a standard camera for all viewers";

  // A viewer of one camera gets a live decode of its own and its pictures, beside those of all cameras.
  auto one = LoggedIn("mode=stream&cam=" + std::to_string(kStandardCameras) + "&resolution=full&wait=50");
  const std::optional<testing::ReadFrame> single = ReadOneFrame(*one);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(HeaderValue(single->header, "cam"), std::to_string(kStandardCameras));
  EXPECT_EQ(testing::JpegSize(single->picture), kMain);
  EXPECT_EQ(CodedLiveViewer::Slots().Held(), 2);
  const AllCamerasSeen second = read_all(*again, 3, 2);
  const AllCamerasSeen more = read_all(*all, 3, 2);
  for (int k = 1; k <= kMakersCamera; ++k) {
    EXPECT_GE(second.times.at(k).size(), 3u) << "the second viewer of all cameras is served camera " << k;
    EXPECT_GE(more.times.at(k).size(), 3u) << "and the first goes on with camera " << k;
  }
  EXPECT_EQ(CodedGridPictures::ForServers().Following(), static_cast<std::size_t>(kStandardCameras));

  all.reset();
  again.reset();
  one.reset();
  EXPECT_TRUE(WaitUntilTrue([] { return CodedLiveViewer::Slots().Held() == 0; }));
  EXPECT_FALSE(CodedGridPictures::ForServers().Joined());
  EXPECT_EQ(CodedGridPictures::ForServers().Following(), 0u) << "nothing is decoded for nobody";
}

// An account's streams of all cameras stay within its bound: past it the busy answer, while another account's viewer
// of all cameras shares the decode.
TEST_F(StandardCamerasStreamTest, AnAccountsStreamOfAllCamerasPastItsBoundIsAnsweredBusy) {
  ServerLimits limits = ShortLimits();
  limits.per_account = 1;
  StartServer(0, limits);
  ASSERT_TRUE(WaitUntilTrue([&] { return AllPublishing(); })) << LogText();
  auto all = LoggedIn("mode=stream&cam=0&wait=50", "v");
  ASSERT_TRUE(ReadOneFrame(*all).has_value());
  auto refused = Connect();
  refused->Send("TCP ?mode=stream&cam=0&wait=50&login=v&pwd=" + std::string(kPassword) + "\r\n");
  // The login is answered, then the stream refused as every line of an account past its bound is.
  EXPECT_EQ(refused->ReadLine().value_or(""), "TCP ?mode=auth&regime=3");
  EXPECT_EQ(refused->ReadLine().value_or(""), "TCP ?mode=busy");
  EXPECT_EQ(refused->ReadToEnd(), "");
  EXPECT_TRUE(refused->SawEnd());
  auto other = LoggedIn("mode=stream&cam=0&wait=50", "l");
  const std::optional<testing::ReadFrame> frame = ReadOneFrame(*other);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(CodedLiveViewer::Slots().Held(), 1);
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
