/*
 * Converts between slider positions and displayed values; each ToPosition inverts its ToValue and
 * leaves the rounding to Truncate.
 */
#include "client/forms/camera/slider_converters.h"

#include <cstdint>

#include "client/core/types/numeric_helpers.h"

namespace kd {

// The added half turns truncation into rounding for positive input: 4.6 becomes 5.1 and gives 5.
int ConvValue::Truncate(long double scaled) {
  return static_cast<int>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled + 0.5L))));
}

long double ConvValue::ToValue(int position) const { return position; }
int ConvValue::ToPosition(double value) const { return Truncate(static_cast<long double>(value)); }
long double ConvValue::Round(double value) const { return RoundToStep(value, step, digits); }

long double ConvGain::ToValue(int position) const { return position * 0.125L; }
int ConvGain::ToPosition(double value) const { return Truncate(value * 8.0L); }

long double ConvFStop::ToValue(int position) const { return (position + 1) * 0.5L; }
// For example 2.8 becomes 4.6 and lands on position 5, which ToValue shows as 3.0.
int ConvFStop::ToPosition(double value) const { return Truncate(value * 2.0L - 1.0L); }

long double ConvPeriod::ToValue(int position) const { return position * 0.05L; }
int ConvPeriod::ToPosition(double value) const { return Truncate(value * 20.0L); }

}  // namespace kd
