/*
 * Integer and decimal rounding to steps, plus range and rectangle arithmetic for placing windows
 * and image sections. Signed rounding works on the magnitude and puts the sign back, so positive
 * and negative values behave alike. The rectangle functions, apart from the union, treat each axis
 * as a separate inclusive range.
 */
#include "client/core/types/numeric_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/conversions.h"

namespace kd {

namespace {

// Steps come from settings and remote requests; a step of 0 would divide by zero.
int ValidStep(int step) { return std::max(step, 1); }

// The nearest multiple of the step for a magnitude; exactly half an even step goes down.
std::int64_t RoundMagnitudeToStep(std::int64_t magnitude, std::int64_t step) {
  const std::int64_t quotient = magnitude / step;
  const std::int64_t remainder = magnitude % step;
  // With a step of 10, 15 goes down to 10 and 16 up to 20. With a step of 5, 12 gives 10 and 13
  // gives 15.
  return (remainder <= step / 2 ? quotient : quotient + 1) * step;
}

std::int64_t RoundSignedToStep(std::int64_t value, int step) {
  // In 64 bits even the lowest int can be negated without overflow.
  const std::int64_t rounded = RoundMagnitudeToStep(value < 0 ? -value : value, ValidStep(step));
  return value < 0 ? -rounded : rounded;
}

// Truncated toward zero; out of the 32-bit range it saturates, and a value that is no number gives 0.
std::int32_t SaturateToInt32(double value) {
  if (std::isnan(value)) return 0;
  // The limits are tested before the cast, because converting an out-of-range double to an integer
  // is undefined.
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

int RoundIntToStep(int value, int step) { return static_cast<int>(RoundSignedToStep(value, step)); }

double RoundToStep(double value, int step, int decimals) {
  const double magnitude_scale = std::pow(10.0, decimals);
  // A negative scale makes the product positive, and dividing by it restores the sign. For -1.26
  // with step 5 and one decimal: 12.6 + 0.5 is cut to 13, goes to 15 and returns as -1.5.
  const double scale = value >= 0 ? magnitude_scale : -magnitude_scale;
  const std::int32_t scaled = SaturateToInt32(value * scale + 0.5);
  return static_cast<double>(RoundSignedToStep(scaled, step)) / scale;
}

void FitWindowSegment(int& start, int& length, int step, int limit) {
  if (length >= limit) {
    length = limit;
  } else if (std::int64_t{start} + length > limit) {
    start = limit - length;
  }
  AlignWindowSegment(start, length, step, limit);
}

void AlignWindowSegment(int& start, int& length, int step, int limit) {
  step = ValidStep(step);
  start = RoundToMultiple(start, 2);
  length = RoundToMultiple(length, step);
  // Rounding up can pass the limit: with limit 90 and step 16, a length of 90 becomes 96 and then
  // 80. A start of 20 would then end at 100, so it moves back to 10.
  if (length > limit) length -= step;
  if (std::int64_t{start} + length > limit) start = RoundDownToMultiple(limit - length, 2);
}

bool RangeContains(IntRange range, int value) { return range.from <= value && value <= range.to; }

IntRange IntersectRanges(IntRange a, IntRange b) {
  const auto end = [&](int a_end, int b_end) {
    // {0, 10} and {5, 20} give {5, 10}. Ranges that meet only at 0 give {0, 0} as well, so that
    // result alone does not prove them disjoint.
    if (RangeContains(a, b_end)) return b_end;
    if (RangeContains(b, a_end)) return a_end;
    return 0;
  };
  return {end(a.from, b.from), end(a.to, b.to)};
}

TRect IntersectRects(const TRect& a, const TRect& b) {
  const IntRange x = IntersectRanges({a.left, a.right}, {b.left, b.right});
  const IntRange y = IntersectRanges({a.top, a.bottom}, {b.top, b.bottom});
  return {x.from, y.from, x.to, y.to};
}

TRect UnionRects(const TRect& a, const TRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

bool RectContains(const TRect& outer, const TRect& inner) {
  const IntRange x{outer.left, outer.right};
  const IntRange y{outer.top, outer.bottom};
  return RangeContains(x, inner.left) && RangeContains(x, inner.right) && RangeContains(y, inner.top) &&
         RangeContains(y, inner.bottom);
}

IntRange CenterRange(IntRange outer, IntRange inner) {
  if (!(outer.from < outer.to && inner.from < inner.to && RangeContains(outer, inner.from) &&
        RangeContains(outer, inner.to))) {
    return inner;
  }
  const std::int64_t free_space = (std::int64_t{outer.to} - outer.from) - (std::int64_t{inner.to} - inner.from);
  // {0, 25} in {0, 100} leaves 75 free, so the shift is 38 and the result {38, 63}.
  const auto shift = static_cast<int>(static_cast<double>(free_space) * 0.5 + 0.5);
  return {inner.from + shift, inner.to + shift};
}

}  // namespace kd
