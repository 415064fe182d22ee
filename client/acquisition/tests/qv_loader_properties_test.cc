#include <gtest/gtest.h>

#include "client/acquisition/qv_loader.h"
#include "client/acquisition/tests/camera_traffic.h"
#include "client/acquisition/tests/loader_rig.h"

namespace kd::testing {
namespace {

using camsim::WaitUntil;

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
    EXPECT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") >= sensors; })) << LogText();
    EXPECT_TRUE(Transcript().AwaitSettled());
    return loader;
  }

  camsim::Transcript& Transcript() { return emulator_->GetTranscript(); }
  std::size_t Mark() { return Transcript().EntriesOf(address_).size(); }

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
    ASSERT_TRUE(WaitUntil([&] { return Announcements(camera, property) > before; }))
        << "property " << property << " of camera " << camera << "\n"
        << LogText();
    ASSERT_TRUE(Transcript().AwaitSettled());
  }

  CameraTraffic Since(std::size_t mark) { return CameraTraffic(Transcript(), address_, mark); }
  std::string Stored(int camera, CAMERA_PROPERTY property) { return settings_->GetCameraProperty(camera, property); }

  camsim::EmulatedCamera* camera_ = nullptr;
  std::string address_;
};

void OnPage3(camsim::CameraState& s, std::uint8_t reg, std::uint16_t value) {
  const int page = s.Page();
  s.WriteRegister(127, 3);
  s.WriteRegister(reg, value);
  s.WriteRegister(127, static_cast<std::uint16_t>(page));
}

struct SetterRow {
  const char* name;
  const char* spec;
  int sensors;
  const char* keys;                                 // the camera sections' stored values before the attach
  int camera;                                       // offset from the first camera
  std::vector<std::pair<int, std::string>> values;  // property, value, in order
  std::vector<RegisterAccess> writes;               // in this order among the camera's writes
  std::function<void(camsim::CameraState&)> before = nullptr;
};

TEST_F(PropertyTest, SettersWriteTheCameraRegistersOfTheirModelAndFirmware) {
  const std::vector<SetterRow> rows = {
      {"brightness",
       "410/61705",
       1,
       "brightness=10\r\n",
       0,
       {{12, "0"}, {12, "75"}, {12, "-75"}},
       {{3, 2, 100}, {3, 2, 175}, {3, 2, 25}}},
      {"brightness after roll", "880/61708", 4, "roll=180\r\n", 0, {{12, "10"}}, {{3, 134, 110}}},
      {"brightness without roll", "880/61708", 4, "roll=0\r\n", 0, {{12, "10"}}, {{3, 132, 110}}},
      {"sharpness new", "410/50412", 1, "sharpness=1\r\n", 0, {{14, "3"}}, {{3, 16, 3}}},
      {"sharpness old", "410/50411", 1, "sharpness=1\r\n", 0, {{14, "3"}}, {{1, 2, 115}}},
      {"saturation old", "410/50411", 1, "saturation=3\r\n", 0, {{15, "1"}}, {{2, 15, 117}}},
      {"saturation new", "410/50412", 1, "saturation=3\r\n", 0, {{15, "1"}}, {{3, 15, 0}}},
      {"colours of a second sensor", "860/61708", 4, "", 1, {{16, "-20"}, {17, "20"}}, {{3, 82, 108}, {3, 78, 148}}},
      {"low light of a second sensor",
       "860/61708",
       4,
       "low_light_mode=1\r\n",
       1,
       {{28, "3"}},
       {{3, 18, 20}, {3, 30, 4}, {3, 38, 5}}},
      {"low light of the QV0431",
       "431",
       1,
       "low_light_mode=0\r\n",
       0,
       {{28, "2"}},
       {{3, 7, 8}, {3, 90, 8}, {3, 11, 4}, {3, 89, 2}}},
      {"low light then lighting and dip",
       "410/61705",
       1,
       "low_light_mode=1\r\n",
       0,
       {{28, "4"}},
       {{3, 7, 50}, {3, 11, 4}, {3, 13, 5}, {3, 127, 3}}},
      {"roll of the QV0880", "880/61708", 4, "roll=0\r\n", 0, {{31, "180"}}, {{3, 236, 12}, {3, 86, 1}}},
      {"roll of old firmware", "410/50411", 1, "roll=0\r\n", 0, {{31, "180"}}, {{4, 32, 49152}, {1, 1, 0}}},
      {"roll of a QV0420 with a new sensor",
       "420/51718",
       1,
       "roll=0\r\n",
       0,
       {{31, "180"}},
       {{3, 17, 1}, {1, 1, 0}, {4, 30, 32832}, {4, 5, 35}, {2, 24, 16}, {4, 32, 53509}},
       [](camsim::CameraState& s) { OnPage3(s, 120, 50614); }},
      {"day and night of the QV0431",
       "431",
       1,
       "day_night_trigger_night=2\r\nday_night_trigger_day=2\r\n",
       0,
       {{50, "3"}, {51, "4"}},
       {{3, 85, 23}, {3, 96, 32}}},
      {"day and night of others",
       "410/62304,mini",
       1,
       "day_night_mode=0\r\nday_night_trigger_night=192\r\nday_night_trigger_day=2\r\n",
       0,
       {{49, "1"}, {50, "300"}, {51, "4"}},
       {{3, 64, 1}, {3, 62, 300}, {3, 63, 4}}},
      {"motion matrix",
       "410/61705",
       1,
       "md_device=0\r\nmd_matrix=0001000000000000\r\n",
       0,
       {{54, "1"}},
       {{3, 33, 0x8000}, {3, 34, 0}, {3, 35, 0}, {3, 36, 0}}},
      {"top sensitivity",
       "410/61705",
       1,
       "md_top_sensitivity=2\r\n",
       0,
       {{58, "10"}},
       {{3, 111, 0x0A07}},
       [](camsim::CameraState& s) { OnPage3(s, 111, 0x0307); }},
      {"repeat settings",
       "410/61705",
       1,
       "repeat_timeout=100\r\nrepeat_packets=1\r\n",
       0,
       {{64, "250"}, {65, "3"}},
       {{3, 79, 4096 + 25}, {3, 79, 12313}}},
      {"repeat settings of four sensors",
       "860/61708",
       4,
       "repeat_timeout=100\r\nrepeat_packets=1\r\n",
       0,
       {{64, "250"}, {65, "3"}},
       {{3, 96, 12313}}},
      {"quality of four sensors", "860/61708", 4, "quality_full=1\r\n", 0, {{22, "5"}}, {{3, 237, 5}}},
      {"auto exposure",
       "410/61705",
       1,
       "auto_exposition=0\r\nbrightness=30\r\n",
       0,
       {{13, "1"}},
       {{3, 1, 0x00F9}},
       [](camsim::CameraState& s) { OnPage3(s, 1, 0x00F0); }},
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const SetterRow& row = rows[r];
    SCOPED_TRACE(row.name);
    const int first = static_cast<int>(r) * 4 + 1;
    Owned loader = Attach(first, row.spec, row.sensors, row.keys, row.before);
    const std::size_t mark = Mark();
    for (const auto& [property, value] : row.values) Set(first + row.camera, property, value);
    const CameraTraffic traffic = Since(mark);
    EXPECT_TRUE(ContainsInOrder(traffic.Writes(), row.writes)) << ::testing::PrintToString(traffic.Writes());
  }
}

}  // namespace
}  // namespace kd::testing
