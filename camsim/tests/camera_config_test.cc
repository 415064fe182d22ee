#include "camsim/camera_config.h"

#include <gtest/gtest.h>

#include "settings/camera_types/camera_model.h"
#include "settings/capability_rows.h"

namespace kd::camsim {
namespace {

TEST(CameraConfigTest, CommandLineTextsGiveTheirCameras) {
  struct Case {
    const char* text;
    std::uint16_t model;
    std::uint32_t firmware;
    bool mini;
    bool auto_iris;
    const char* mac;  // "" for the derived one
    std::uint16_t second = 1;
    std::uint16_t third = 2;
  };
  const Case cases[] = {
      {"127.0.1.1=430/51600", 430, 51600, false, false, ""},
      {"127.0.1.2=860,mini", 860, 61708, true, false, ""},
      {"127.0.1.3=420,autoiris,mac=02-00-00-00-00-03", 420, 61705, false, true, "02-00-00-00-00-03"},
      {"10.0.0.4=410/50411,mini,autoiris", 410, 50411, true, true, ""},
      {"127.0.1.5=999", 999, 41229, false, false, ""},
      {"127.0.1.6=410/51617/7/9,mini", 410, 51617, true, false, "", 7, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto config = ParseCameraConfig(c.text);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->model_number, c.model);
    EXPECT_EQ(config->firmware, c.firmware);
    EXPECT_EQ(config->mini, c.mini);
    EXPECT_EQ(config->auto_iris, c.auto_iris);
    EXPECT_EQ(config->mac == camproto::Mac{} ? std::string() : MacText(config->mac), c.mac);
    EXPECT_EQ(config->second_version, c.second);
    EXPECT_EQ(config->third_version, c.third);
  }
  for (const char* bad :
       {"127.0.1.1", "127.0.1=420", "127.0.1.256=420", "127.0.1.1=", "127.0.1.1=4x0", "127.0.1.1=420/",
        "127.0.1.1=420/51617/7", "127.0.1.1=420/51617/7/", "127.0.1.1=420/51617/7/9/1", "127.0.1.1=420/51617/70000/9",
        "127.0.1.1=420,bright", "127.0.1.1=420,mac=02-00", "=420"}) {
    EXPECT_FALSE(ParseCameraConfig(bad)) << bad;
  }
}

// The emulator's table and the client's are written apart; each catches a wrong row in the other.
TEST(CameraConfigTest, ModelTableAgreesWithTheClientsSensorSizes) {
  const auto client_sizes = CapabilitySensorSizes();
  for (const std::uint16_t number : {400, 410, 420, 430, 431, 450, 860, 880}) {
    SCOPED_TRACE(number);
    const CameraModel model = ModelOf(number);
    EXPECT_EQ(model.number, number);
    const CAMERA_MODEL code = ModelFromNumber(number);
    ASSERT_TRUE(client_sizes.contains(code));
    EXPECT_EQ(model.width, client_sizes.at(code).width);
    EXPECT_EQ(model.height, client_sizes.at(code).height);
    EXPECT_EQ(model.sensors, SensorCount(code));
    EXPECT_GT(model.firmware, 0u);
  }
  // A number no camera carries: the QV0400's sensor, as the client assumes.
  const CameraModel unknown = ModelOf(999);
  EXPECT_EQ(unknown.number, 999);
  EXPECT_EQ(unknown.width, ModelOf(400).width);
  EXPECT_EQ(unknown.height, ModelOf(400).height);
  EXPECT_EQ(unknown.sensors, 1);
}

}  // namespace
}  // namespace kd::camsim
