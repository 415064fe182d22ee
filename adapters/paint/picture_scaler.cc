#include "adapters/paint/picture_scaler.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kd {

namespace {

// Weights are 8-bit fractions, as fine as Qt's own bilinear ones: a vertically weighted sum of a byte
// (at most 255 << 8) fits 16 bits, so the vertical pass works on many bytes an instruction.
constexpr int kWeightBits = 8;
constexpr std::uint32_t kWholeWeight = 1u << kWeightBits;
constexpr float kRoundingHalf = 1u << (2 * kWeightBits - 1);
// A grid shows one geometry for all its tiles and one for the placeholders; a window being resized, a few.
constexpr std::size_t kPlansKept = 8;

// A pixel's channels side by side; a 24-bit pixel's fourth lane holds the next pixel's blue, unused. The
// horizontal pass weighs them in floats: whole weights times 16-bit sums stay below 2^24, so exactly.
using Floats = float __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

// The source positions [first, first + count) under one target position, their weights at weights_at.
struct Run {
  int first = 0;
  int count = 0;
  std::size_t weights_at = 0;
};

// Loops over blocks of a fixed length, so that the compiler uses vector instructions.
constexpr std::size_t kBlock = 16;

// sums = weight x row, for span bytes: the first row of a sum, so the sums need no clearing before.
void SetWeightedRow(std::uint16_t* __restrict sums, const std::uint8_t* __restrict row, std::size_t span,
                    std::uint16_t weight) {
  std::size_t b = 0;
  for (; b + kBlock <= span; b += kBlock) {
    for (std::size_t k = 0; k < kBlock; ++k) sums[b + k] = static_cast<std::uint16_t>(weight * row[b + k]);
  }
  for (; b < span; ++b) sums[b] = static_cast<std::uint16_t>(weight * row[b]);
}

// sums += weight x row, for span bytes.
void AddWeightedRow(std::uint16_t* __restrict sums, const std::uint8_t* __restrict row, std::size_t span,
                    std::uint16_t weight) {
  std::size_t b = 0;
  for (; b + kBlock <= span; b += kBlock) {
    for (std::size_t k = 0; k < kBlock; ++k) {
      sums[b + k] = static_cast<std::uint16_t>(sums[b + k] + weight * row[b + k]);
    }
  }
  for (; b < span; ++b) sums[b] = static_cast<std::uint16_t>(sums[b] + weight * row[b]);
}

void ToFloats(float* __restrict out, const std::uint16_t* __restrict sums, std::size_t span) {
  std::size_t b = 0;
  for (; b + kBlock <= span; b += kBlock) {
    for (std::size_t k = 0; k < kBlock; ++k) out[b + k] = static_cast<float>(sums[b + k]);
  }
  for (; b < span; ++b) out[b] = static_cast<float>(sums[b]);
}

// A weighted sum's channels, 2^16 times too large plus the rounding half, as one target pixel (blue, green,
// red, 0xFF).
inline std::uint32_t ScalerPixel(Floats sum) {
  sum *= 1.0f / (1 << (2 * kWeightBits));
#if defined(__SSE2__)
  const __m128i value = _mm_cvttps_epi32(reinterpret_cast<__m128>(sum));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(value, value), value);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes)) | 0xFF000000u;
#else
  using Lanes32 = std::int32_t __attribute__((vector_size(16)));
  const Lanes32 value = __builtin_convertvector(sum, Lanes32);
  return static_cast<std::uint32_t>(value[0]) | static_cast<std::uint32_t>(value[1]) << 8 |
         static_cast<std::uint32_t>(value[2]) << 16 | 0xFF000000u;
#endif
}

// One target row from the vertically weighted row: each target pixel weighs kTaps source pixels, a number
// fixed at compile time, so the products add up side by side rather than one after the other. The sums
// are whole numbers below 2^24, so every order of adding gives the same, exact result.
template <std::size_t kTaps>
void WeighAcross(const float* __restrict row, const int* firsts, std::size_t count, int read_first, int bytes,
                 const float* __restrict weights, std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < count; ++i, weights += kTaps * kLanes, out += 4) {
    const float* at = row + static_cast<std::ptrdiff_t>(firsts[i] - read_first) * bytes;
    Floats terms[kTaps];
    for (std::size_t t = 0; t < kTaps; ++t) {
      Floats pixel;
      Floats weight;
      std::memcpy(&pixel, at + static_cast<std::ptrdiff_t>(t) * bytes, sizeof pixel);
      std::memcpy(&weight, weights + t * kLanes, sizeof weight);
      terms[t] = pixel * weight;
    }
    Floats sum = {kRoundingHalf, kRoundingHalf, kRoundingHalf, kRoundingHalf};
    for (std::size_t t = 0; t < kTaps; ++t) sum += terms[t];
    const std::uint32_t pixel = ScalerPixel(sum);
    std::memcpy(out, &pixel, sizeof pixel);
  }
}

// The same for any number of taps.
void WeighAcrossAny(const float* __restrict row, const int* firsts, std::size_t count, int read_first, int bytes,
                    std::size_t taps, const float* __restrict weights, std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < count; ++i, out += 4) {
    const float* at = row + static_cast<std::ptrdiff_t>(firsts[i] - read_first) * bytes;
    Floats sum = {kRoundingHalf, kRoundingHalf, kRoundingHalf, kRoundingHalf};
    for (std::size_t t = 0; t < taps; ++t, at += bytes, weights += kLanes) {
      Floats pixel;
      Floats weight;
      std::memcpy(&pixel, at, sizeof pixel);
      std::memcpy(&weight, weights, sizeof weight);
      sum += pixel * weight;
    }
    const std::uint32_t pixel = ScalerPixel(sum);
    std::memcpy(out, &pixel, sizeof pixel);
  }
}

// A picture drawn at its own size: each target pixel is the source pixel, as the weighing would give it.
void CopyUpright(const PixelSurface& source, std::int64_t first_row, std::int64_t first_column, int rows, int columns,
                 std::uint8_t* out, std::ptrdiff_t out_stride) {
  const int bytes = source.bits_per_pixel / 8;
  for (int j = 0; j < rows; ++j, out += out_stride) {
    const std::uint8_t* in = source.bits + (first_row - j) * source.stride + first_column * bytes;
    std::uint8_t* to = out;
    for (int i = 0; i < columns; ++i, in += bytes, to += 4) {
      const std::uint32_t pixel = static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
                                  static_cast<std::uint32_t>(in[2]) << 16 | 0xFF000000u;
      std::memcpy(to, &pixel, sizeof pixel);
    }
  }
}

}  // namespace

PictureScaler::PictureScaler() { plans_.reserve(kPlansKept); }

bool PictureScaler::Takes(const PixelSurface& source) {
  return source.bits_per_pixel == 24 || source.bits_per_pixel == 32;
}

void PictureScaler::Fill(AxisPlan& plan) {
  const Geometry& g = plan.geometry;
  const std::int64_t s = g.source_count;
  const std::int64_t n = g.target_count;
  const auto clamp = [&](std::int64_t p) {
    return static_cast<int>(std::clamp<std::int64_t>(p, g.readable_first, g.readable_last - 1));
  };
  std::vector<Run> runs;
  std::vector<std::uint16_t> weights;
  for (std::int64_t i = g.drawn_first; i < g.drawn_last; ++i) {
    Run run;
    run.weights_at = weights.size();
    if (g.smooth && s > n) {
      // Target pixel i covers the source interval [i s / n, (i + 1) s / n); in units of 1 / n a source
      // pixel p covers [p n, (p + 1) n). Pixels outside the bitmap lend their share to the edge pixel.
      // Each weight is the rounded share up to the pixel's end less that up to its start, so a run's
      // weights add up to exactly one however many pixels it averages.
      const std::int64_t from = i * s;
      const std::int64_t to = (i + 1) * s;
      const std::int64_t first = from / n;
      const std::int64_t last = (to + n - 1) / n;
      run.first = clamp(first);
      run.count = clamp(last - 1) - run.first + 1;
      weights.resize(weights.size() + static_cast<std::size_t>(run.count), 0);
      const auto share = [&](std::int64_t at) { return (at * kWholeWeight + s / 2) / s; };
      for (std::int64_t p = first; p < last; ++p) {
        const std::int64_t start = std::max(from, p * n) - from;
        const std::int64_t end = std::min(to, (p + 1) * n) - from;
        weights[run.weights_at + static_cast<std::size_t>(clamp(p) - run.first)] +=
            static_cast<std::uint16_t>(share(end) - share(start));
      }
    } else if (g.smooth) {
      // The target pixel's centre in source pixels, c = (i + 1/2) s / n - 1/2, taken times 2n.
      const std::int64_t centre = (2 * i + 1) * s - n;
      const std::int64_t below = centre >= 0 ? centre / (2 * n) : -((-centre + 2 * n - 1) / (2 * n));
      const auto upper = static_cast<std::uint16_t>(((centre - below * 2 * n) * kWholeWeight + n) / (2 * n));
      run.first = clamp(below);
      if (clamp(below + 1) == run.first || upper == 0 || upper == kWholeWeight) {
        if (upper == kWholeWeight) run.first = clamp(below + 1);
        run.count = 1;
        weights.push_back(static_cast<std::uint16_t>(kWholeWeight));
      } else {
        run.count = 2;
        weights.push_back(static_cast<std::uint16_t>(kWholeWeight - upper));
        weights.push_back(upper);
      }
    } else {
      run.first = clamp((2 * i + 1) * s / (2 * n));
      run.count = 1;
      weights.push_back(static_cast<std::uint16_t>(kWholeWeight));
    }
    runs.push_back(run);
  }

  // Pad every run to the longest; a run near the end starts earlier instead of reading past the bitmap
  // (no run is longer than the readable positions).
  plan.taps = 0;
  for (const Run& run : runs) plan.taps = std::max(plan.taps, run.count);
  plan.firsts.assign(runs.size(), 0);
  plan.weights.assign(runs.size() * static_cast<std::size_t>(plan.taps), 0);
  plan.read_first = g.readable_last;
  plan.read_last = g.readable_first;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    const int first = std::min(run.first, g.readable_last - plan.taps);
    plan.firsts[i] = first;
    std::copy_n(weights.begin() + static_cast<std::ptrdiff_t>(run.weights_at), run.count,
                plan.weights.begin() + static_cast<std::ptrdiff_t>(i * plan.taps + (run.first - first)));
    plan.read_first = std::min(plan.read_first, first);
    plan.read_last = std::max(plan.read_last, first + plan.taps);
  }
  plan.lane_weights.clear();
  for (const std::uint16_t weight : plan.weights) plan.lane_weights.insert(plan.lane_weights.end(), kLanes, weight);
}

const PictureScaler::AxisPlan& PictureScaler::Plan(const Geometry& geometry) {
  ++uses_;
  for (AxisPlan& plan : plans_) {
    if (plan.geometry == geometry) {
      plan.last_use = uses_;
      return plan;
    }
  }
  // A new geometry takes the place of the one unused longest, keeping its tables' room.
  AxisPlan* plan = nullptr;
  if (plans_.size() < kPlansKept) {
    plan = &plans_.emplace_back();
  } else {
    plan = &*std::min_element(plans_.begin(), plans_.end(),
                              [](const AxisPlan& a, const AxisPlan& b) { return a.last_use < b.last_use; });
  }
  plan->geometry = geometry;
  plan->last_use = uses_;
  Fill(*plan);
  return *plan;
}

void PictureScaler::Scale(const PixelSurface& source, const PixelArea& source_area, const Target& target,
                          const PixelArea& destination, bool smooth) {
  if (!Takes(source) || source.Empty() || target.bits == nullptr) return;
  if (source_area.width <= 0 || source_area.height <= 0 || destination.width <= 0 || destination.height <= 0) return;
  const std::int64_t area_x = source_area.x;
  const std::int64_t area_top = static_cast<std::int64_t>(source_area.y) + source_area.height - 1;
  const auto within = [](std::int64_t value, int count) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, count));
  };
  // Columns count from the area's left, rows from its top picture row (the memory row area_top).
  const Geometry across{source_area.width,
                        within(-area_x, source_area.width),
                        within(source.width - area_x, source_area.width),
                        destination.width,
                        within(-static_cast<std::int64_t>(destination.x), destination.width),
                        within(static_cast<std::int64_t>(target.width) - destination.x, destination.width),
                        smooth};
  const Geometry down{source_area.height,
                      within(area_top - (source.height - 1), source_area.height),
                      within(area_top + 1, source_area.height),
                      destination.height,
                      within(-static_cast<std::int64_t>(destination.y), destination.height),
                      within(static_cast<std::int64_t>(target.height) - destination.y, destination.height),
                      smooth};
  if (across.readable_first >= across.readable_last || down.readable_first >= down.readable_last) return;
  if (across.drawn_first >= across.drawn_last || down.drawn_first >= down.drawn_last) return;
  const int bytes = source.bits_per_pixel / 8;
  // At its own size, with every drawn pixel inside the bitmap, a picture is copied: no weighing changes it.
  const auto one_to_one = [](const Geometry& g) {
    return g.source_count == g.target_count && g.readable_first <= g.drawn_first && g.drawn_last <= g.readable_last;
  };
  if (one_to_one(across) && one_to_one(down)) {
    CopyUpright(source, area_top - down.drawn_first, area_x + across.drawn_first, down.drawn_last - down.drawn_first,
                across.drawn_last - across.drawn_first,
                target.bits + (static_cast<std::ptrdiff_t>(destination.y) + down.drawn_first) * target.stride +
                    (static_cast<std::ptrdiff_t>(destination.x) + across.drawn_first) * 4,
                target.stride);
    return;
  }
  const AxisPlan& columns = Plan(across);
  const AxisPlan& rows = Plan(down);

  const std::size_t span = static_cast<std::size_t>(columns.read_last - columns.read_first) * bytes;
  // One element more: the last 24-bit pixel's fourth lane.
  if (sums_.size() < span) sums_.resize(span);
  if (row_.size() < span + 1) row_.resize(span + 1, 0.0f);
  std::uint16_t* const sums = sums_.data();
  const std::ptrdiff_t read_offset = static_cast<std::ptrdiff_t>(area_x + columns.read_first) * bytes;
  const auto taps = static_cast<std::size_t>(columns.taps);

  for (int j = down.drawn_first; j < down.drawn_last; ++j) {
    const std::size_t row = static_cast<std::size_t>(j - down.drawn_first);
    bool started = false;
    for (int t = 0; t < rows.taps; ++t) {
      const std::uint16_t weight =
          rows.weights[row * static_cast<std::size_t>(rows.taps) + static_cast<std::size_t>(t)];
      if (weight == 0) continue;
      const std::int64_t memory_row = area_top - rows.firsts[row] - t;
      const std::uint8_t* line = source.bits + memory_row * source.stride + read_offset;
      if (started) {
        AddWeightedRow(sums, line, span, weight);
      } else {
        SetWeightedRow(sums, line, span, weight);
        started = true;
      }
    }
    if (!started) std::fill_n(sums, span, std::uint16_t{0});
    std::uint8_t* out = target.bits + (static_cast<std::ptrdiff_t>(destination.y) + j) * target.stride +
                        (static_cast<std::ptrdiff_t>(destination.x) + across.drawn_first) * 4;
    ToFloats(row_.data(), sums, span);
    const float* weights = columns.lane_weights.data();
    const int* firsts = columns.firsts.data();
    const std::size_t count = columns.firsts.size();
    switch (taps) {
      case 1:
        WeighAcross<1>(row_.data(), firsts, count, columns.read_first, bytes, weights, out);
        break;
      case 2:
        WeighAcross<2>(row_.data(), firsts, count, columns.read_first, bytes, weights, out);
        break;
      case 3:
        WeighAcross<3>(row_.data(), firsts, count, columns.read_first, bytes, weights, out);
        break;
      case 4:
        WeighAcross<4>(row_.data(), firsts, count, columns.read_first, bytes, weights, out);
        break;
      default:
        WeighAcrossAny(row_.data(), firsts, count, columns.read_first, bytes, taps, weights, out);
        break;
    }
  }
}

}  // namespace kd
