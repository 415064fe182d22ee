#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "client/acquisition/qv_loader.h"
#include "client/acquisition/tests/camera_traffic.h"
#include "client/acquisition/tests/property_rig.h"

namespace kd::testing {
namespace {

using camsim::WaitUntil;

class LiveTest : public PropertyTest {
 protected:
  std::vector<LoaderInfo> TakeZoomFrames() {
    std::vector<LoaderInfo> frames;
    PrimaryQueueZoom::Guard hold(zoom_);
    while (!zoom_.Empty()) frames.push_back(zoom_.Pop());
    return frames;
  }
  std::size_t ZoomWaiting() {
    PrimaryQueueZoom::Guard hold(zoom_);
    return zoom_.Size();
  }
  int Low(std::uint8_t reg) {
    return camera_->With([&](camsim::CameraState& s) { return s.RegisterOnPage(3, reg) & 0x0F; });
  }
  // Whether the loader has handled everything offered so far: it handles events in the order offered.
  bool AwaitHandled(int camera) {
    const int before = CountEvents("kdm_ack_sensor_property");
    Offer("kdm_request_sensor_size", {{"cam", std::to_string(camera)}});
    return WaitUntil([&] { return CountEvents("kdm_ack_sensor_property") > before; });
  }
  // Waits until the loader has handled everything offered so far and the camera has answered.
  void Settle(int camera) {
    ASSERT_TRUE(AwaitHandled(camera));
    ASSERT_TRUE(Transcript().AwaitSettled(camsim::kSettlePatience));
  }
  void ShowAll(std::initializer_list<int> visible) {
    std::vector<std::pair<std::string, std::string>> cameras;
    for (const int camera : visible) cameras.emplace_back("cam" + std::to_string(camera), "1");
    Offer("kdm_camera_change_visible", cameras);
    Offer("kdm_idle", {{"value", "0"}});
    Offer("show_change", {{"regime", "all"}});
  }
};

TEST_F(LiveTest, ZoomWindowsRotateWithTheHalfPictureAndAreRemovedById) {
  Owned loader = Attach(1, "410/61705", 1,
                        "save_enabled=0\r\nspeed=20\r\nimage_width_size=" + std::to_string(1280 * 65536) +
                            "\r\nimage_height_size=" + std::to_string(1024 * 65536) + "\r\n");
  ShowAll({1});
  Offer("kdm_zoom", {{"cam", "1"}, {"enabled", "1"}, {"zoom", "2"}, {"dx", "0"}, {"dy", "0"}, {"id", "7"}});
  std::vector<LoaderInfo> zooms;
  std::vector<LoaderInfo> halves;
  ASSERT_TRUE(WaitUntil([&] {
    for (LoaderInfo& frame : Drain(1)) halves.push_back(std::move(frame));
    for (LoaderInfo& frame : TakeZoomFrames()) zooms.push_back(std::move(frame));
    return zooms.size() >= 3 && halves.size() >= 3;
  }));
  for (const LoaderInfo& frame : halves) EXPECT_EQ(frame.regime, 2);
  const LoaderInfo& zoom = zooms.back();
  EXPECT_EQ(zoom.regime, 5);
  EXPECT_EQ(zoom.zoom.id, 7);
  // Half of the full window, centred, at full resolution.
  EXPECT_EQ(zoom.left, 320);
  EXPECT_EQ(zoom.top, 256);
  EXPECT_EQ(zoom.left % 32, 0);

  // The same id moves the window: +50 to the left edge, -50 to the right one.
  for (const auto& [dx, left] : {std::pair{"50", 0}, std::pair{"-50", 640}}) {
    Offer("kdm_zoom", {{"cam", "1"}, {"enabled", "1"}, {"zoom", "2"}, {"dx", dx}, {"dy", "0"}, {"id", "7"}});
    ASSERT_TRUE(WaitUntil([&] {
      Drain(1);
      for (const LoaderInfo& frame : TakeZoomFrames()) {
        if (frame.left == left) return true;
      }
      return false;
    })) << dx;
  }

  // Nobody takes the zoom frames: the queue keeps 16, the rest are dropped but still numbered. That is 40
  // pictures of 1280 x 1024, over which an instrumented build on two loaded cores may take a minute or more.
  std::vector<LoaderInfo> later;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (LoaderInfo& frame : Drain(1)) later.push_back(std::move(frame));
        return ZoomWaiting() == 16 && later.size() >= 24;
      },
      6 * camsim::kPatience));
  EXPECT_EQ(ZoomWaiting(), 16u);
  for (std::size_t i = 1; i < later.size(); ++i) EXPECT_EQ(later[i].sequence, later[i - 1].sequence + 2);

  Offer("kdm_zoom", {{"cam", "1"}, {"enabled", "0"}, {"id", "9"}});
  Offer("kdm_zoom", {{"cam", "1"}, {"enabled", "0"}, {"id", "7"}});
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_zoom_removed") == 1; }));
  Settle(1);
  EXPECT_EQ(EventsNamed("kdm_zoom_removed").front().Get("id"), "7");
  EXPECT_EQ(CountEvents("kdm_zoom_removed"), 1);
}

TEST_F(LiveTest, FourSensorModesFollowTheLiveViewRecordingAndZooms) {
  Owned loader = Attach(1, "860/61708", 4, "save_enabled=0\r\n", nullptr);
  // At the attach, with nothing to clear, register 210 is written once at most.
  EXPECT_LE(CameraTraffic(Transcript(), address_).WritesOf(3, 210).size(), 1u);
  // Idle, camera 2 recording: only its sensor is active, at full resolution.
  Set(2, cmSAVE_ENABLED, "1");
  Settle(1);
  EXPECT_EQ(Low(208), 2);
  EXPECT_EQ(Low(209), 2);

  // A viewer that leaves without having come changes nothing.
  Offer("kdm_disconnect_from_server", {});
  Settle(1);
  EXPECT_EQ(Low(208), 2);
  EXPECT_EQ(CountInLog("disconnect without a connected viewer"), 1);

  // The grid with cameras 1 and 2 visible, every frame of every camera recorded: the hidden ones record too.
  for (int camera = 1; camera <= 4; ++camera) {
    Set(camera, cmSAVE_INTERVAL, "0");
    Set(camera, cmSAVE_ENABLED, "1");
  }
  ShowAll({1, 2});
  Settle(1);
  EXPECT_EQ(Low(208), 15);
  EXPECT_EQ(Low(209), 15);
  EXPECT_EQ(camera_->With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 240); }), 0);
  const Event full = EventsNamed("kdm_0860_full_res_enabled_on_all_cameras_mode").back();
  EXPECT_EQ(full.Get("cam"), "1");
  EXPECT_EQ(full.Get("enabled"), "1");

  // A zoom on camera 2: its hardware window, then zoom frames of that sensor.
  const std::size_t mark = Mark();
  Offer("kdm_zoom", {{"cam", "2"}, {"enabled", "1"}, {"zoom", "2"}, {"dx", "0"}, {"dy", "0"}, {"id", "4"}});
  Settle(1);
  std::vector<int> order;
  for (const RegisterAccess& write : Since(mark).Writes()) {
    if (write.page == 3 && write.reg >= 210) order.push_back(write.reg);
  }
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 5), (std::vector<int>{221, 229, 225, 233, 210}));
  EXPECT_NE(camera_->With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 210); }) & 2, 0);
  ASSERT_TRUE(WaitUntil([&] {
    for (int camera = 1; camera <= 4; ++camera) Drain(camera);
    for (const LoaderInfo& frame : TakeZoomFrames()) {
      if (frame.camera == 2 && frame.regime == 5 && frame.zoom.id == 4) return true;
    }
    return false;
  }));

  // Camera 3 alone: its sensor active at full resolution, the other zoom windows cleared.
  for (int camera = 1; camera <= 4; ++camera) Set(camera, cmSAVE_ENABLED, "0");
  Offer("show_change", {{"regime", "single"}, {"big_cam", "3"}});
  Settle(1);
  EXPECT_EQ(Low(208), 4);
  EXPECT_EQ(Low(209), 4);
  EXPECT_EQ(camera_->With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 210); }) & 0x0F, 0);
  EXPECT_EQ(EventsNamed("kdm_zoom_removed").back().Get("id"), "4");
}

// Only full images are recorded, so the grid's decimated pictures must not leave a four-sensor camera's
// numbers without their archive frames, nor may a template that hides some of them.
TEST_F(LiveTest, FourSensorCameraInTheGridRecordsEverySensorShownOrNot) {
  Owned loader = Attach(1, "860/61708", 4);
  Set(4, cmSAVE_ENABLED, "0");
  ShowAll({1, 2});
  Settle(1);
  // Cameras 1 to 3 record (3 not shown), 4 neither records nor shows: 1 to 3 rotate, all at full resolution.
  EXPECT_EQ(Low(208), 7);
  EXPECT_EQ(Low(209), 15);
  EXPECT_EQ(camera_->With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 240); }), 0);
  EXPECT_EQ(EventsNamed("kdm_0860_full_res_enabled_on_all_cameras_mode").back().Get("enabled"), "1");
  // Frames fetched between the attach and the change of camera 4 were rightly marked for its recording.
  Drain(1);

  // Each recording camera's archive timer (a frame a second) is met by a full image of its own sensor. Nine
  // full four-sensor images and the grid's between them, each rendered in this process, may each take seconds
  // on a loaded machine under the sanitizers.
  std::map<int, int> recorded;
  ASSERT_TRUE(WaitUntil(
      [&] {
        loaderClock_.Advance(std::chrono::milliseconds(250));
        for (const LoaderInfo& frame : Drain(1)) {
          // A fetch that failed leaves a not-available placeholder for every sensor: no image, nothing recorded.
          if ((frame.flags & kFrameForRecording) == 0 || frame.status != kFrameHasPicture) continue;
          EXPECT_EQ(frame.regime, 1) << "camera " << frame.camera;
          ++recorded[frame.camera];
        }
        return recorded[1] >= 3 && recorded[2] >= 3 && recorded[3] >= 3;
      },
      3 * camsim::kPatience))
      << recorded[1] << " " << recorded[2] << " " << recorded[3];
  EXPECT_EQ(recorded[4], 0);

  // Nothing records: the grid's cameras alone, decimated.
  for (int camera = 1; camera <= 3; ++camera) Set(camera, cmSAVE_ENABLED, "0");
  Settle(1);
  EXPECT_EQ(Low(208), 3);
  EXPECT_EQ(Low(209), 0);
  EXPECT_EQ(EventsNamed("kdm_0860_full_res_enabled_on_all_cameras_mode").back().Get("enabled"), "0");
}

TEST_F(LiveTest, RemoteRequestsFetchWithinTheirRatesAndLeaveTheLoaderAsTheyFoundIt) {
  Owned loader = Attach(1, "410/61705", 1, "save_enabled=0\r\n");
  AddCamera(2, "410/61705");
  const auto request = [&](std::vector<std::pair<std::string, std::string>> parameters) {
    Offer("kdm_inet_image", std::move(parameters));
    Settle(1);
  };
  // Nothing live: quarter is a half picture marked for a quarter; zoom fetches the remote window.
  request({{"cam", "1"}, {"resolution", "quarter"}});
  std::vector<LoaderInfo> frames = Drain(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].regime, 2);
  EXPECT_NE(frames[0].flags & kFrameQuarterScale, 0);
  request({{"cam", "0"}, {"resolution", "zoom"}, {"zoom", "2"}, {"dx", "50"}, {"dy", "50"}, {"id", "3"}});
  std::vector<LoaderInfo> zooms = TakeZoomFrames();
  ASSERT_EQ(zooms.size(), 1u);
  EXPECT_EQ(zooms[0].regime, 5);
  EXPECT_EQ(zooms[0].left, 0);
  EXPECT_EQ(zooms[0].zoom.zoom, 2);
  // Without a window of its own a zoom request takes the previous one.
  request({{"cam", "1"}, {"resolution", "zoom"}});
  zooms = TakeZoomFrames();
  ASSERT_EQ(zooms.size(), 1u);
  EXPECT_EQ(zooms[0].zoom.dx, 50);

  // A request that is no number is refused, and the loader stays idle: nothing more is fetched.
  request({{"cam", "1"}, {"resolution", "half"}, {"zoom", "x"}, {"dx", "0"}, {"dy", "0"}});
  Settle(1);
  EXPECT_EQ(QueueSize(1), 0u);
  EXPECT_TRUE(PrintsContain("'x' is not a valid"));

  // Over the queue's capacity requests are dropped.
  for (int i = 0; i < 7; ++i) request({{"cam", "1"}, {"resolution", "full"}});
  EXPECT_EQ(QueueSize(1), 5u);
  frames = Drain(1);
  for (const LoaderInfo& frame : frames) EXPECT_EQ(frame.regime, 1);
}

// A camera that records at every step meets each remote request with an archive image: the half or quarter
// picture asked for is marked on it, for the decoder to cut, so the remote client gets one all the same.
TEST_F(LiveTest, ARemoteRequestMetByAnArchiveImageIsCutFromIt) {
  Owned loader = Attach(1, "410/61705", 1, "save_enabled=1\r\nsave_interval=0\r\n");
  const struct {
    const char* resolution;
    std::uint16_t wanted;
  } rows[] = {{"half", kFrameHalfScale}, {"quarter", kFrameQuarterScale}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.resolution);
    LoaderInfo met;
    // One request at a time, asked again only once the loader has handled it (one that finds the queue over
    // its capacity is dropped): a request each poll piles up faster than a slow build fetches, and the next
    // row would wait out that backlog.
    ASSERT_TRUE(WaitUntil([&] {
      Drain(1);
      Offer("kdm_inet_image", {{"cam", "1"}, {"resolution", row.resolution}});
      if (!AwaitHandled(1)) return false;
      for (const LoaderInfo& frame : Drain(1)) {
        if ((frame.flags & row.wanted) != 0 && (frame.flags & kFrameForRecording) != 0) {
          met = frame;
          return true;
        }
      }
      return false;
    }));
    EXPECT_EQ(met.regime, 1) << "the archive's full image";
  }
}

TEST_F(LiveTest, RemoteRequestsShareTheLivePictureAndHonourTheFullRate) {
  Owned loader = Attach(1, "410/61705", 1, "save_enabled=0\r\nspeed=20\r\n");
  settings_->Put("camera", "max_inet_full_freq", "-3", true);
  ShowAll({1});
  Offer("show_change", {{"regime", "single"}, {"big_cam", "1"}});
  // Shown alone, the camera is fetched in full: a half picture is cut from it.
  Offer("kdm_inet_image", {{"cam", "1"}, {"resolution", "half"}});
  ASSERT_TRUE(WaitUntil([&] {
    for (const LoaderInfo& frame : Drain(1)) {
      if ((frame.flags & kFrameHalfScale) != 0) return frame.regime == 1;
    }
    return false;
  }));

  // In the grid a full picture is taken at most twice a second: a rate of -3 counts as the default 2. The rate
  // is kept on the loader's clock, held from here so that only the test moves it; the full pictures of the
  // camera shown alone are taken out once the grid has been taken up, and the next one comes 600 ms on.
  ShowAll({1});
  Settle(1);
  loaderClock_.Hold();
  Drain(1);
  loaderClock_.Advance(std::chrono::milliseconds(600));
  Offer("kdm_inet_image", {{"cam", "1"}, {"resolution", "full"}});
  Settle(1);
  ASSERT_TRUE(WaitUntil([&] {
    for (const LoaderInfo& frame : Drain(1)) {
      if (frame.regime == 1) return true;
    }
    return false;
  }));
  EXPECT_EQ(CountInLog("max_inet_full_freq \"-3\" is no positive number"), 1);
  const auto fulls_after = [&](std::chrono::milliseconds wait) {
    loaderClock_.Advance(wait);
    Drain(1);
    Offer("kdm_inet_image", {{"cam", "1"}, {"resolution", "full"}});
    Settle(1);
    int count = 0;
    for (const LoaderInfo& frame : Drain(1)) count += frame.regime == 1 ? 1 : 0;
    return count;
  };
  EXPECT_EQ(fulls_after(std::chrono::milliseconds(0)), 0);
  EXPECT_EQ(fulls_after(std::chrono::milliseconds(600)), 1);
  EXPECT_EQ(CountInLog("max_inet_full_freq \"-3\" is no positive number"), 1);
}

}  // namespace
}  // namespace kd::testing
