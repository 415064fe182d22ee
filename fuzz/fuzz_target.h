#pragma once

// The entry every fuzz target defines; libFuzzer calls it, and so does the replay main of the normal
// build. It returns 0; a fault shows as a sanitizer report, an uncaught exception or a failed Check.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace kd::fuzz {

// A property the target asserts: its failure aborts, which both libFuzzer and the replay report.
inline void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace kd::fuzz
