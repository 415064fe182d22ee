// HalveBitmap of a decode-sized frame against a plain copy of the source rows it reads (every second row).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "foundation/halve_bitmap.h"

namespace kd {
namespace {

// Compares halving a 24-bit picture to 1296 x 972 with copying 972 of its rows at full width.
constexpr int kWidth = 2592;
constexpr int kHeight = 1944;

void BM_HalveBitmap(benchmark::State& state) {
  WinBitmap source(nullptr, kWidth, kHeight, 24);
  source.Fill(10, 20, 30);
  WinBitmap half(nullptr, kWidth / 2, kHeight / 2, 24);
  for (auto _ : state) {
    benchmark::DoNotOptimize(HalveBitmap(&source, &half));
    benchmark::ClobberMemory();
  }
  // Counts the source bytes of the rows read, 972 * 2592 * 3 = 7558272, not the smaller output;
  // the copy reports the same figure, so the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kHeight / 2) * kWidth * 3);
}
BENCHMARK(BM_HalveBitmap);

void BM_MemcpyHalvedRows(benchmark::State& state) {
  WinBitmap source(nullptr, kWidth, kHeight, 24);
  source.Fill(10, 20, 30);
  std::vector<std::uint8_t> target(static_cast<std::size_t>(kHeight / 2) * kWidth * 3);
  for (auto _ : state) {
    for (int r = 0; r < kHeight / 2; ++r) {
      // Target rows are packed while source rows are skipped in pairs: r = 971 reads row 1942.
      std::memcpy(target.data() + static_cast<std::size_t>(r) * kWidth * 3, source.ScanLine(2 * r), kWidth * 3);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kHeight / 2) * kWidth * 3);
}
BENCHMARK(BM_MemcpyHalvedRows);

}  // namespace
}  // namespace kd
