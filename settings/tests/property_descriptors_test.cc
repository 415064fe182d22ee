/*
 * Checks the settings' property descriptors through three calls: IsValid for a text, GetRange for
 * the numeric bounds and GetDefault for the starting text. Most descriptors are built on the spot
 * and asked with a default-constructed camera, since their rules come from constructor arguments
 * alone. The night trigger differs: it reads the camera's low_light_mode from a KDSetup at each
 * question, so its tests share a fixture that stores that mode first. Refused texts give false,
 * while a missing range or an unusable setting is an EKDSetupException told apart by its code.
 */
#include "settings/property_descriptors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/kdexception.h"
#include "settings/kd_setup.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

// The length goes into the upper 16 bits and the start into the lower 16: length 320 with start 0
// gives 20971520.
std::string PackedWindow(std::uint32_t length, std::uint32_t start) { return std::to_string(length * 65536u + start); }

// Gives -1 when GetRange returns normally, so expecting 5 fails both for another code and for no
// exception.
int RangeCode(const KDSetup::Property& property) {
  try {
    property.GetRange(KDSetup::Camera());
  } catch (const EKDSetupException& e) {
    return e.code;
  }
  return -1;
}

TEST(PropertyDescriptorTest, AcceptAndRefuseTextsWithoutRaising) {
  struct Case {
    const char* name;
    std::shared_ptr<KDSetup::Property> property;
    std::vector<std::string> valid;
    std::vector<std::string> invalid;
  };
  // For the image line, appending "0" to 20971520 gives 209715200, a length of 3200, and 320 *
  // 65536 - 1 unpacks to length 319 with start 65535. Start 641 is refused although the packed
  // number lies between the smallest and largest valid ones, so each half needs its own check. The
  // explicit size 3 keeps the NUL inside the string, where a plain literal would end at "a".
  const Case cases[] = {
      {"number 0..255",
       std::make_shared<PropertyNumber>(0, 255, "0"),
       {"0", "255", "+7", "-0", "007"},
       {"-1", "256", "abc", "", "5x", " 5", "5 ", "2147483648", "-2147483649", "0x10", "1.0", "+-1", "--1"}},
      {"number -75..75", std::make_shared<PropertyNumber>(-75, 75, "5"), {"-75", "75", "0"}, {"-76", "76"}},
      {"iris status", std::make_shared<PropertyIrisStatus>(), {"0", "8", "256", "264"}, {"9", "-1", "255", "x"}},
      {"lighting", std::make_shared<PropertyLighting>(0), {"0", "1"}, {"2", "-1", ""}},
      {"roll", std::make_shared<PropertyRoll>(0, 180, "0"), {"0", "180"}, {"90", "1", "", "abc"}},
      {"string",
       std::make_shared<PropertyString>("c"),
       {"", "any text", "14:00;", "\xff"},
       {"a\r\nb", "a\nb", "a\rb", std::string("a\0b", 3)}},
      {"lens {0, 3}", std::make_shared<PropertyLens>(std::set<std::int32_t>{0, 3}), {"0", "3"}, {"2", "-3", "", "x"}},
      {"image line 0..640 / 320..1280",
       std::make_shared<PropertyImageLineSize>(0, 640, 0, 320, 1280, 1280),
       {PackedWindow(1280, 0), PackedWindow(320, 0), PackedWindow(320, 640), PackedWindow(1280, 640)},
       {PackedWindow(320, 0) + "0", std::to_string(320 * 65536 - 1), PackedWindow(1281, 0), PackedWindow(320, 641), "x",
        "", "-1"}},
  };
  for (const auto& c : cases) {
    for (const auto& text : c.valid) {
      EXPECT_TRUE(c.property->IsValid(KDSetup::Camera(), text)) << c.name << ": " << text;
    }
    for (const auto& text : c.invalid) {
      EXPECT_FALSE(c.property->IsValid(KDSetup::Camera(), text)) << c.name << ": " << text;
    }
  }
}

TEST(PropertyDescriptorTest, RangesAndDefaults) {
  const KDSetup::Camera camera;
  EXPECT_EQ(PropertyNumber(-20, 20, "0").GetRange(camera), (std::pair<std::int32_t, std::int32_t>(-20, 20)));
  // This range does not decide validity: the cases above refuse 9 and accept 256.
  EXPECT_EQ(PropertyIrisStatus().GetRange(camera), (std::pair<std::int32_t, std::int32_t>(0, 9)));
  EXPECT_EQ(PropertyIrisStatus().GetDefault(), "0");
  EXPECT_EQ(PropertyLighting(std::nullopt).GetRange(camera), (std::pair<std::int32_t, std::int32_t>(0, 1)));
  const PropertyImageLineSize line(0, 1280, 0, 320, 1280, 1280);
  // The bounds are packed too: 320 * 65536 + 0 and 1280 * 65536 + 1280.
  EXPECT_EQ(line.GetRange(camera), (std::pair<std::int32_t, std::int32_t>(20971520, 83887360)));
  EXPECT_EQ(line.GetDefault(), "83886080");
  // The third and sixth arguments are the default start and length: 2560 * 65536 + 16 = 167772176.
  EXPECT_EQ(PropertyImageLineSize(0, 2592, 16, 320, 2592, 2560).GetDefault(), "167772176");
  EXPECT_EQ(PropertyLens({0, 3}).GetDefault(), "0");
  EXPECT_EQ(PropertyString("14:00;").GetDefault(), "14:00;");
  // Code 5 is the answer of descriptors whose values form no continuous range: free text, a set of
  // lenses, and a roll of either 0 or 180.
  EXPECT_EQ(RangeCode(PropertyString("")), 5);
  EXPECT_EQ(RangeCode(PropertyLens({0})), 5);
  EXPECT_EQ(RangeCode(PropertyRoll(0, 180, "0")), 5);
}

TEST(PropertyDescriptorTest, LightingDefaultFollowsTheBias) {
  struct Case {
    std::optional<int> bias;
    const char* expected;
  };
  // The default turns to "1" at exactly 120. The sign counts, so -480 stays "0", as does an
  // unknown bias.
  const Case cases[] = {{60, "0"}, {119, "0"}, {120, "1"}, {300, "1"}, {-480, "0"}, {-120, "0"}, {std::nullopt, "0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(PropertyLighting(c.bias).GetDefault(), c.expected) << c.bias.value_or(-1);
  }
}

// The settings choose the lighting default from the machine's real zone when they build the table.
TEST(PropertyDescriptorTest, LightingDefaultOfARealTimeZone) {
  TempFolder folder;
  const char* old = std::getenv("TZ");
  // Copied before the loop, because a later setenv may invalidate the text getenv points to.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const auto& [zone, expected] : {std::pair{"America/New_York", "1"}, std::pair{"Europe/Berlin", "0"}}) {
    setenv("TZ", zone, 1);
    KDSetup settings(folder / "Kaleidan.ini", {0});
    // EXPECT rather than ASSERT, so a mismatch still reaches the code below that puts TZ back for
    // later tests.
    EXPECT_EQ(settings.GetPropertyDefault(cmLIGHTING, KDSetup::Camera()), expected) << zone;
  }
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    // An empty TZ would not be the same as none: unset means the system's local zone.
    unsetenv("TZ");
  }
}

// The member order matters: the settings path comes from folder_, and trigger_ holds a pointer to
// settings_, so each must be built after the one it uses.
class NightTriggerTest : public ::testing::Test {
 protected:
  NightTriggerTest() { settings_.SetCamera(1, camera_); }

  void SetLowLight(const std::string& text) { settings_.Put("camera1", "low_light_mode", text, true); }

  TempFolder folder_;
  KDSetup settings_{folder_ / "Kaleidan.ini", {0}};
  KDSetup::Camera camera_{CAMERA_MODEL{6}, false, 0, 1};
  PropertyDNNightTrigger trigger_{&settings_};
};

TEST_F(NightTriggerTest, MaximumFollowsTheLowLightMode) {
  struct Case {
    const char* low_light;
    std::int32_t maximum;
  };
  // The fraction is dropped, not rounded: "2.9" counts as 2 and gives 14, where rounding to 3
  // would give 17. Modes other than 1, 2 and 3 fall back to 11.
  const Case cases[] = {{"2.9", 14}, {"3", 17}, {"1", 18}, {"1.99", 18}, {"0", 11}, {"4", 11}, {"-1", 11}, {"2", 14}};
  for (const auto& c : cases) {
    SetLowLight(c.low_light);
    EXPECT_EQ(trigger_.GetRange(camera_), (std::pair<std::int32_t, std::int32_t>(0, c.maximum))) << c.low_light;
    EXPECT_TRUE(trigger_.IsValid(camera_, std::to_string(c.maximum))) << c.low_light;
    EXPECT_FALSE(trigger_.IsValid(camera_, std::to_string(c.maximum + 1))) << c.low_light;
    EXPECT_TRUE(trigger_.IsValid(camera_, "0")) << c.low_light;
    EXPECT_FALSE(trigger_.IsValid(camera_, "-1")) << c.low_light;
  }
  EXPECT_EQ(trigger_.GetDefault(), "14");
}

TEST_F(NightTriggerTest, ALowLightTextThatIsNoNumberIsCodeTwo) {
  // "nan" and "inf" are here because common floating-point parsers accept them, though neither can
  // be turned into a mode.
  for (const char* text : {"abc", "", "1,5", "nan", "inf"}) {
    SetLowLight(text);
    try {
      trigger_.IsValid(camera_, "5");
      ADD_FAILURE() << text;
    } catch (const EKDSetupException& e) {
      EXPECT_EQ(e.code, 2) << text;
    }
  }
  SetLowLight("1");
  // With a usable mode stored, a bad trigger text is merely invalid; only a bad mode raises.
  EXPECT_FALSE(trigger_.IsValid(camera_, "abc"));
}

// The lookup of the mode itself fails here, and its code 1 must come through unchanged rather than
// become the 2 of an unreadable mode.
TEST_F(NightTriggerTest, ACameraWithoutLowLightPassesTheSettingsError) {
  const KDSetup::Camera undetected(CAMERA_MODEL{0}, false, 0, 2);
  try {
    trigger_.IsValid(undetected, "5");
    ADD_FAILURE();
  } catch (const EKDSetupException& e) {
    EXPECT_EQ(e.code, 1);
  }
}

}  // namespace
}  // namespace kd
