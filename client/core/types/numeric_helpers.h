#pragma once

#include "foundation/rect.h"

namespace kd {

// Both ends belong to the range.
struct IntRange {
  int from = 0;
  int to = 0;

  bool operator==(const IntRange&) const = default;
};

struct IntSize {
  int width = 0;
  int height = 0;

  bool operator==(const IntSize&) const = default;
};

constexpr IntRange MakeRange(int from, int to) { return {from, to}; }
constexpr IntSize MakeSize(int width, int height) { return {width, height}; }

// The multiple of the step nearest to the value, keeping its sign; exactly half an even step goes toward
// zero. A step below 1 counts as 1.
int RoundIntToStep(int value, int step);

// The value rounded to a multiple of step / 10^decimals: its magnitude is scaled, rounded half up to a
// whole number (saturated at the 32-bit range) and that rounded to the step. A step below 1 counts as 1.
double RoundToStep(double value, int step, int decimals);

// Fits the segment (start, length) into 0 .. limit and then aligns it as AlignWindowSegment does.
void FitWindowSegment(int& start, int& length, int step, int limit);
// An even start, a length rounded to the step (one step less when that passes the limit), and the start
// moved back to an even value when the segment passes the limit. A step below 1 counts as 1.
void AlignWindowSegment(int& start, int& length, int step, int limit);

bool RangeContains(IntRange range, int value);
// Each end taken from whichever range contains the other's end; {0, 0} where neither does.
IntRange IntersectRanges(IntRange a, IntRange b);

// These read a rectangle's edges as inclusive ranges {left, right} and {top, bottom}.
TRect IntersectRects(const TRect& a, const TRect& b);
TRect UnionRects(const TRect& a, const TRect& b);
bool RectContains(const TRect& outer, const TRect& inner);

// The inner range moved up by half the outer range's free space, rounded half up; unchanged unless both
// ranges are ascending and the inner one lies in the outer one.
IntRange CenterRange(IntRange outer, IntRange inner);

}  // namespace kd
