#pragma once

// The loader fixture for tests that drive a camera through its properties: one loader on its own emulated
// camera, property events sent and awaited, and the camera's traffic since a mark.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "client/acquisition/tests/camera_traffic.h"
#include "client/acquisition/tests/loader_rig.h"

namespace kd::testing {

class PropertyTest : public LoaderTest {
 protected:
  // Camera `first` (and the next three for a four-sensor spec) on its own emulated camera, configured with
  // `keys` and attached.
  Owned Attach(int first, const std::string& spec, int sensors, const std::string& keys = "",
               const std::function<void(camsim::CameraState&)>& before = nullptr) {
    Collect();
    {
      std::lock_guard hold(collectedLock_);
      events_.clear();
    }
    camera_ = &AddCamera(first, spec);
    if (before)
      camera_->With([&](camsim::CameraState& s) {
        before(s);
        return 0;
      });
    address_ = camsim::TestAddress(first);
    Configure(first + sensors - 1, keys);
    Owned loader = StartLoader(first, sensors);
    EXPECT_TRUE(camsim::WaitUntil([&] { return CountEvents("kdm_camera_accessible") >= sensors; })) << LogText();
    EXPECT_TRUE(Transcript().AwaitSettled(camsim::kSettlePatience));
    return loader;
  }

  camsim::Transcript& Transcript() { return emulator_->GetTranscript(); }
  std::size_t Mark() { return Transcript().EntriesOf(address_).size(); }

  // Runs the loader's clock past the brightness dips of the attach's lighting and of the lighting refresh
  // after it (dimmed to 25 twice, back at 130).
  bool PastTheAttachDips() {
    return camsim::WaitUntil([&] {
      loaderClock_.Advance(std::chrono::milliseconds(200));
      const std::vector<int> values = CameraTraffic(Transcript(), address_).WritesOf(3, 2);
      return std::count(values.begin(), values.end(), 25) >= 2 && values.back() == 130;
    });
  }

  int Announcements(int camera, int property) {
    int count = 0;
    for (const Event& event : EventsNamed("kdm_camera_property_updated")) {
      if (event.Get("cam") == std::to_string(camera) && event.Get("property") == std::to_string(property)) ++count;
    }
    return count;
  }

  // Sends the property and waits for its announcement and the camera's answers.
  void Set(int camera, int property, const std::string& value) {
    const int before = Announcements(camera, property);
    Offer(
        "kdm_set_camera_property",
        {{"cam", std::to_string(camera)}, {"property", std::to_string(property)}, {"value", value}, {"version", "1"}});
    ASSERT_TRUE(camsim::WaitUntil([&] { return Announcements(camera, property) > before; }))
        << "property " << property << " of camera " << camera << "\n"
        << LogText();
    ASSERT_TRUE(Transcript().AwaitSettled(camsim::kSettlePatience));
  }

  CameraTraffic Since(std::size_t mark) { return CameraTraffic(Transcript(), address_, mark); }
  std::string Stored(int camera, CAMERA_PROPERTY property) { return settings_->GetCameraProperty(camera, property); }

  camsim::EmulatedCamera* camera_ = nullptr;
  std::string address_;
};

}  // namespace kd::testing
