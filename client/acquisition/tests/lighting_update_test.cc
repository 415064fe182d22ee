/*
 * Checks how UpdateLowLightAndLighting turns a camera's stored properties into sensor register
 * writes. Each test stores properties in real settings, hands a RecordingLoader to the function
 * and compares the recorded calls: the forced selection of page 3, then the values for the
 * camera's model. The loader can also replace a property's text, refuse a property or fail on one
 * register, which shows what has been written by the time an exception leaves.
 */
#include "client/acquisition/lighting_update.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/gexception.h"
#include "foundation/kdexception.h"
#include "settings/kd_setup.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

constexpr CAMERA_PROPERTY kShortExposures{66};

// A loader as the lighting update sees it: property reads answered by real settings unless a text is
// given directly, page and register calls recorded in order, prints kept.
class RecordingLoader : public LightingContext {
 public:
  explicit RecordingLoader(KDSetup& settings) : settings_(settings) {}

  // A text in direct wins over the settings, so a test can supply one without storing it, such as
  // "abc" or "1.9".
  std::string GetCameraProperty(std::int32_t camera, CAMERA_PROPERTY property) override {
    if (const auto found = direct.find(property); found != direct.end()) {
      if (!found->second) throw EKDSetupException("not supported", 1);
      return *found->second;
    }
    return settings_.GetCameraProperty(camera, property);
  }
  void SetRegisterPage(int page, bool force) override {
    calls.push_back("page " + std::to_string(page) + (force ? " forced" : ""));
  }
  void SetRegister(int reg, std::int32_t value, bool force) override {
    // Throws before recording, so calls holds only the writes that succeeded.
    if (reg == failing_register) throw GException("register not written");
    calls.push_back(std::to_string(reg) + " = " + std::to_string(value) + (force ? " forced" : ""));
  }
  void Print(const std::string& text) override { prints.push_back(text); }
  CAMERA_MODEL Model() const override { return model; }
  std::int32_t FirstCamera() const override { return first; }
  std::int32_t CurrentCamera() const override { return current; }
  std::int32_t SensorRectWidth() const override { return width; }
  std::int32_t LastWindowWidth() const override { return last_width; }
  int Roll() const override { return roll; }
  bool Verbose() const override { return verbose; }

  CAMERA_MODEL model{};
  std::int32_t first = 1;
  std::int32_t current = 1;
  std::int32_t width = 1280;
  std::int32_t last_width = 1280;
  int roll = 0;
  bool verbose = false;
  int failing_register = -1;
  // nullopt: the read raises EKDSetupException code 1, as for a property the camera's kind lacks.
  std::map<CAMERA_PROPERTY, std::optional<std::string>> direct;
  std::vector<std::string> calls;
  std::vector<std::string> prints;

 private:
  KDSetup& settings_;
};

// One row of the table: loader state and stored properties going in, register writes coming out.
// The sensor's place follows from first and current: 5 and 7 mean the third sensor.
struct Case {
  const char* name;
  int model;
  int first;
  int current;
  // Stored low-light mode, lighting, correction and short exposures.
  const char* low_light;
  const char* lighting;
  const char* fix;
  const char* short_exposures;
  std::int32_t width;
  // Enters the value of register 88: 550000/(267+640) is 606, where a width of 1280 gives 356.
  std::int32_t last_width;
  int roll;
  std::vector<std::string> calls;  // after the forced page selection
};

class LightingUpdateTest : public ::testing::Test {
 protected:
  RecordingLoader LoaderFor(int model, int first, int current, const char* low_light, const char* lighting,
                            const char* fix, const char* short_exposures) {
    // The camera's kind is set before its properties because the settings judge a property by it.
    // The loader keeps a reference to settings_, so changes made after this call still reach its
    // reads.
    settings_.SetCamera(current, KDSetup::Camera(CAMERA_MODEL(model), false, 41229, current));
    const std::pair<CAMERA_PROPERTY, const char*> stored[] = {
        {cmLOW_LIGHT, low_light}, {cmLIGHTING, lighting}, {cmLIGHTFIX, fix}, {kShortExposures, short_exposures}};
    for (const auto& [property, text] : stored) settings_.SetCameraProperty(current, property, text);
    RecordingLoader loader(settings_);
    loader.model = CAMERA_MODEL(model);
    loader.first = first;
    loader.current = current;
    return loader;
  }

  TempFolder folder_;
  KDSetup settings_{folder_ / "Kaleidan.ini", {}};
};

TEST_F(LightingUpdateTest, WritesTheRegistersOfEveryKind) {
  // The QV0410 values at 50 Hz fit 550000/(332+width): 341.2 becomes 341 at width 1280, and 312.5
  // becomes 313 at 1428, halves going up. 60 Hz divides by 1.2 (341 to 284), and the correction
  // puts 252 in place of the quotient. With low light 0 the rounded coefficient is multiplied by
  // short exposures / 10: 341 * 5 / 10 is 170.5, written as 171, and 341 * 80 / 10 is 2728.
  const Case cases[] = {
      {"QV0410 50 Hz", 2, 1, 1, "1", "0", "0", "1", 1280, 1280, 0, {"4 = 341"}},
      {"QV0410 60 Hz", 2, 1, 1, "1", "1", "0", "1", 1280, 1280, 0, {"4 = 284"}},
      {"QV0410 corrected", 2, 1, 1, "1", "0", "1", "1", 1280, 1280, 0, {"4 = 252"}},
      {"QV0410 wider window: 312.5 up", 2, 1, 1, "1", "0", "0", "1", 1428, 1280, 0, {"4 = 313"}},
      {"high speed, short exposures 10", 2, 1, 1, "0", "0", "0", "10", 1280, 1280, 0, {"4 = 341"}},
      {"high speed, short exposures 5: 170.5 up", 2, 1, 1, "0", "0", "0", "5", 1280, 1280, 0, {"4 = 171"}},
      {"high speed, short exposures 1", 2, 1, 1, "0", "0", "0", "1", 1280, 1280, 0, {"4 = 34"}},
      {"high speed, short exposures 80", 2, 1, 1, "0", "0", "0", "80", 1280, 1280, 0, {"4 = 2728"}},
      {"QV0431: register 4 then 88, each with its window",
       6,
       1,
       1,
       "1",
       "0",
       "0",
       "1",
       1280,
       1280,
       0,
       {"4 = 325", "88 = 356"}},
      {"QV0431 second window narrower", 6, 1, 1, "1", "0", "0", "1", 1280, 640, 0, {"4 = 325", "88 = 606"}},
      {"QV0450 at full width", 7, 1, 1, "1", "0", "0", "1", 2592, 1280, 0, {"4 = 248"}},
      {"QV0400 fixed whatever the width", 3, 1, 1, "1", "0", "0", "1", 4000, 1280, 0, {"4 = 270"}},
      {"QV0400 fixed, no width", 3, 1, 1, "1", "0", "0", "1", 0, 0, 0, {"4 = 270"}},
      {"QV0400 high speed 3", 3, 1, 1, "0", "0", "0", "3", 1280, 1280, 0, {"4 = 81"}},
      {"QV0400 high speed 1", 3, 1, 1, "0", "0", "0", "1", 1280, 1280, 0, {"4 = 27"}},
      {"QV0860 third sensor, high speed 5", 8, 5, 7, "0", "0", "0", "5", 1280, 1280, 0, {"7 = 136"}},
      {"QV0860 third sensor 60 Hz", 8, 5, 7, "1", "1", "0", "1", 1280, 1280, 0, {"7 = 227"}},
      {"QV0880 roll 0 sensor 2", 9, 1, 2, "1", "0", "0", "1", 1280, 1280, 0, {"8 = 272"}},
      {"QV0880 roll 0 sensor 3", 9, 1, 3, "1", "0", "0", "1", 1280, 1280, 0, {"6 = 272"}},
      {"QV0880 roll 1 sensor 1", 9, 1, 1, "1", "0", "0", "1", 1280, 1280, 1, {"7 = 272"}},
      {"QV0880 roll 1 sensor 4", 9, 1, 4, "1", "0", "0", "1", 1280, 1280, 1, {"5 = 272"}},
  };
  for (const Case& c : cases) {
    // A new loader for each row starts with empty calls, while the shared settings are overwritten
    // by LoaderFor.
    RecordingLoader loader = LoaderFor(c.model, c.first, c.current, c.low_light, c.lighting, c.fix, c.short_exposures);
    loader.width = c.width;
    loader.last_width = c.last_width;
    loader.roll = c.roll;
    UpdateLowLightAndLighting(loader);
    std::vector<std::string> expected = {"page 3 forced"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(loader.calls, expected) << c.name;
    EXPECT_TRUE(loader.prints.empty()) << c.name;
  }
}

TEST_F(LightingUpdateTest, VerboseLinesCarryThePairsOwnOffsetEvenWhenCorrected) {
  struct Verbose {
    const char* fix;
    std::vector<std::string> prints;
  };
  // Each quotient has its register's own offset: 550000/(414+1280) is 324.7, printed as 325, and
  // 550000/(267+1280) is 355.5, printed as 356. The correction changes the coefficient to 252 but
  // leaves the text after it alone.
  const Verbose cases[] = {
      {"0",
       {"UpdateLowLightAndLighting() coef 325 = 550000/(414+1280)",
        "UpdateLowLightAndLighting() coef 356 = 550000/(267+1280)"}},
      {"1",
       {"UpdateLowLightAndLighting() coef 252 = 550000/(414+1280)",
        "UpdateLowLightAndLighting() coef 252 = 550000/(267+1280)"}},
  };
  for (const Verbose& c : cases) {
    RecordingLoader loader = LoaderFor(6, 1, 1, "1", "0", c.fix, "1");
    loader.verbose = true;
    UpdateLowLightAndLighting(loader);
    EXPECT_EQ(loader.prints, c.prints) << c.fix;
  }
  // Model 3 has a fixed coefficient, so its line shows no quotient: 270 at 50 Hz becomes 270/1.2 =
  // 225 at 60 Hz.
  RecordingLoader fixed = LoaderFor(3, 1, 1, "1", "1", "0", "1");
  fixed.verbose = true;
  UpdateLowLightAndLighting(fixed);
  EXPECT_EQ(fixed.prints, std::vector<std::string>{"UpdateLowLightAndLighting() coef 225"});
}

TEST_F(LightingUpdateTest, ValuesAreTruncatedRealsAndAnUnknownLevelWritesOnlyThePage) {
  RecordingLoader level2 = LoaderFor(2, 1, 1, "1", "0", "0", "1");
  // Level 2 is neither 50 Hz (0) nor 60 Hz (1), so no coefficient is chosen.
  level2.direct[cmLIGHTING] = "2";
  UpdateLowLightAndLighting(level2);
  EXPECT_EQ(level2.calls, std::vector<std::string>{"page 3 forced"});

  RecordingLoader reals = LoaderFor(2, 1, 1, "0", "0", "0", "1");
  // 1.9 counts as 1 and gives 341 * 1 / 10 = 34.1, written as 34; untruncated it would give 65.
  // 0.99 counts as 0, so the correction stays off.
  reals.direct[kShortExposures] = "1.9";
  reals.direct[cmLIGHTFIX] = "0.99";
  UpdateLowLightAndLighting(reals);
  EXPECT_EQ(reals.calls, (std::vector<std::string>{"page 3 forced", "4 = 34"}));

  for (const int model : {0, 1, 10, 12}) {
    RecordingLoader other = LoaderFor(2, 1, 1, "1", "0", "0", "1");
    // The stored camera stays model 2, so the property reads succeed and the loader's model alone
    // leads to no register.
    other.model = CAMERA_MODEL(model);
    UpdateLowLightAndLighting(other);
    EXPECT_EQ(other.calls, std::vector<std::string>{"page 3 forced"}) << model;
  }
}

TEST_F(LightingUpdateTest, APropertyThatCannotBeReadWritesNothing) {
  // With low light on, the expected values are not scaled by short exposures, yet refusing that
  // property still ends the run: it is read in this mode too, ahead of the page selection.
  RecordingLoader unsupported = LoaderFor(2, 1, 1, "1", "0", "0", "1");
  unsupported.direct[kShortExposures] = std::nullopt;
  try {
    UpdateLowLightAndLighting(unsupported);
    ADD_FAILURE() << "no exception";
  } catch (const EKDSetupException& e) {
    EXPECT_EQ(e.code, 1);
  }
  EXPECT_TRUE(unsupported.calls.empty());

  // The settings themselves refuse the low-light mode of a kind that has none.
  RecordingLoader generic = LoaderFor(2, 1, 1, "1", "0", "0", "1");
  // Changes the kind in the settings only; the loader still reports model 2, so the exception
  // comes from the property read.
  settings_.SetCamera(1, KDSetup::Camera(CAMERA_MODEL{1}, false, 0, 1));
  EXPECT_THROW(UpdateLowLightAndLighting(generic), EKDSetupException);
  EXPECT_TRUE(generic.calls.empty());

  // 1e30 and nan are floating-point spellings without an integer value to truncate to, so they are
  // refused with the same code and message as plain text.
  for (const char* text : {"abc", "", "1e30", "nan"}) {
    RecordingLoader bad = LoaderFor(2, 1, 1, "1", "0", "0", "1");
    bad.current = 1;
    bad.direct[cmLIGHTING] = text;
    try {
      UpdateLowLightAndLighting(bad);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const EKDSetupException& e) {
      EXPECT_EQ(e.code, 2) << text;
      EXPECT_STREQ(e.what(), ("camera 1 property 20 (lighting): '" + std::string(text) + "' is not a number").c_str());
    }
    EXPECT_TRUE(bad.calls.empty()) << text;
  }
}

TEST_F(LightingUpdateTest, ARegisterThatFailsEndsTheRunWithTheFirstWritten) {
  // Model 6 writes register 4 before 88, so failing on 88 leaves the page and the first write in
  // place; nothing is rolled back.
  RecordingLoader loader = LoaderFor(6, 1, 1, "1", "0", "0", "1");
  loader.failing_register = 88;
  EXPECT_THROW(UpdateLowLightAndLighting(loader), GException);
  EXPECT_EQ(loader.calls, (std::vector<std::string>{"page 3 forced", "4 = 325"}));
}

}  // namespace
}  // namespace kd
