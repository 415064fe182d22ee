#pragma once

#include <optional>

namespace kd {

// Standard (not daylight-saving) offset of the local time zone in minutes west of UTC, so that
// UTC = local time + bias: 300 in New York, -60 in Berlin, whatever the date. Reads TZ, else
// /etc/localtime, afresh at every call. The C library has no failed query (a zone it cannot read counts
// as UTC), so the answer is always there on Linux; callers still keep their rule for a missing one.
std::optional<int> StandardBiasMinutes();

}  // namespace kd
