#include "platform/timezone/time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kd {
namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(StandardBiasMinutesTest, GivesTheStandardOffsetWestOfUtc) {
  struct Case {
    const char* zone;
    int bias;
  };
  // Zones with daylight-saving time give their standard offset, so the answer does not follow the season.
  const Case cases[] = {
      {"America/New_York", 300}, {"Europe/Berlin", -60},  {"UTC", 0},
      {"Asia/Kolkata", -330},    {"America/Denver", 420}, {"EST5EDT,M3.2.0,M11.1.0", 300},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.zone);
    EXPECT_EQ(StandardBiasMinutes(), c.bias) << c.zone;
  }
}

TEST(StandardBiasMinutesTest, FollowsAChangeOfTzWithinOneProcess) {
  {
    ScopedTz tz("Asia/Tokyo");
    EXPECT_EQ(StandardBiasMinutes(), -540);
  }
  ScopedTz tz("America/Los_Angeles");
  EXPECT_EQ(StandardBiasMinutes(), 480);
}

}  // namespace
}  // namespace kd
