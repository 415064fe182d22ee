#include "platform/timezone/time_zone.h"

#include <ctime>

namespace kd {

std::optional<int> StandardBiasMinutes() {
  tzset();
  // `timezone` is the standard offset in seconds west of UTC, the same sign as the bias.
  return static_cast<int>(timezone / 60);
}

}  // namespace kd
