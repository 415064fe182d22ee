#include "foundation/pixel_stretch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kd {

namespace {

// The source pixels that feed one destination column or row: [first, last), in source coordinates.
struct Span {
  int first = 0;
  int last = 0;
};

// For each of count destination positions, the source positions under it within [0, limit): the nearest
// one, or for the halftone mode every one its area covers. An empty span marks a position with no source.
std::vector<Span> MapPositions(int count, int source_start, int source_count, int limit, bool average) {
  std::vector<Span> spans(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::int64_t from = static_cast<std::int64_t>(i) * source_count / count;
    std::int64_t to = from + 1;
    if (average) {
      to = (static_cast<std::int64_t>(i + 1) * source_count + count - 1) / count;
      to = std::max(to, from + 1);
    }
    const std::int64_t first = std::clamp<std::int64_t>(source_start + from, 0, limit);
    const std::int64_t last = std::clamp<std::int64_t>(source_start + to, 0, limit);
    spans[static_cast<std::size_t>(i)] = Span{static_cast<int>(first), static_cast<int>(last)};
  }
  return spans;
}

class PixelCopier {
 public:
  PixelCopier(const PixelSurface& target, const PixelSurface& source)
      : table_(source.bits_per_pixel == 8 && target.bits_per_pixel > 8 ? source.colour_table : nullptr),
        source_bytes_(source.bits_per_pixel / 8),
        target_bytes_(target.bits_per_pixel / 8) {}

  void Nearest(std::uint8_t* out, const std::uint8_t* in) const {
    if (table_ == nullptr) {
      std::memcpy(out, in, static_cast<std::size_t>(target_bytes_));
      return;
    }
    std::uint8_t channels[4];
    Fetch(in, channels);
    std::memcpy(out, channels, static_cast<std::size_t>(target_bytes_));
  }

  // Averages the source pixels of the rows [rows.first, rows.last) and the columns of the span.
  void Average(std::uint8_t* out, const PixelSurface& source, const Span& rows, const Span& columns) const {
    unsigned sums[4] = {0, 0, 0, 0};
    std::uint8_t channels[4];
    for (int y = rows.first; y < rows.last; ++y) {
      const std::uint8_t* row = source.bits + static_cast<std::ptrdiff_t>(y) * source.stride;
      for (int x = columns.first; x < columns.last; ++x) {
        Fetch(row + static_cast<std::ptrdiff_t>(x) * source_bytes_, channels);
        for (int c = 0; c < target_bytes_; ++c) sums[c] += channels[c];
      }
    }
    const unsigned count =
        static_cast<unsigned>(rows.last - rows.first) * static_cast<unsigned>(columns.last - columns.first);
    for (int c = 0; c < target_bytes_; ++c) out[c] = static_cast<std::uint8_t>((sums[c] + count / 2) / count);
  }

  int SourceBytes() const { return source_bytes_; }
  int TargetBytes() const { return target_bytes_; }

 private:
  void Fetch(const std::uint8_t* in, std::uint8_t* channels) const {
    if (table_ != nullptr) {
      const RgbQuad& entry = table_[*in];
      channels[0] = entry.blue;
      channels[1] = entry.green;
      channels[2] = entry.red;
      channels[3] = 0;
      return;
    }
    std::memcpy(channels, in, static_cast<std::size_t>(source_bytes_));
  }

  const RgbQuad* table_;
  int source_bytes_;
  int target_bytes_;
};

bool DepthsFit(int target, int source) {
  if (target == source) return target == 8 || target == 24 || target == 32;
  return source == 8 && (target == 24 || target == 32);
}

}  // namespace

bool StretchPixels(const PixelSurface& target, const PixelArea& destination, const PixelSurface& source,
                   const PixelArea& source_area, int mode) {
  if (target.Empty() || source.Empty()) return false;
  if (!DepthsFit(target.bits_per_pixel, source.bits_per_pixel)) return false;
  if (source.bits_per_pixel == 8 && target.bits_per_pixel > 8 && source.colour_table == nullptr) return false;
  if (destination.width <= 0 || destination.height <= 0 || source_area.width <= 0 || source_area.height <= 0) {
    return true;
  }
  const bool average = mode == kStretchHalftone;
  const PixelCopier copier(target, source);

  // Destination row j (counted from the area's top) is fed by the part's picture rows from its top; the
  // part's top row is the memory row source_area.y + height - 1, so map in flipped memory terms.
  const std::vector<Span> columns =
      MapPositions(destination.width, source_area.x, source_area.width, source.width, average);
  const std::vector<Span> picture_rows =
      MapPositions(destination.height, 0, source_area.height, source_area.height, average);
  const std::int64_t part_top_memory_row = static_cast<std::int64_t>(source_area.y) + source_area.height - 1;

  for (int j = 0; j < destination.height; ++j) {
    const std::int64_t target_row = static_cast<std::int64_t>(destination.y) + j;
    if (target_row < 0 || target_row >= target.height) continue;
    const Span& part = picture_rows[static_cast<std::size_t>(j)];
    // Picture rows [first, last) of the part are the memory rows (top - last, top - first].
    const Span rows{static_cast<int>(std::clamp<std::int64_t>(part_top_memory_row - part.last + 1, 0, source.height)),
                    static_cast<int>(std::clamp<std::int64_t>(part_top_memory_row - part.first + 1, 0, source.height))};
    if (rows.first >= rows.last) continue;
    // Nearest: the part's picture row part.first is the memory row rows.last - 1.
    const std::uint8_t* nearest_row = source.bits + static_cast<std::ptrdiff_t>(rows.last - 1) * source.stride;
    std::uint8_t* out_row = target.bits + static_cast<std::ptrdiff_t>(target.height - 1 - target_row) * target.stride;
    for (int i = 0; i < destination.width; ++i) {
      const std::int64_t target_column = static_cast<std::int64_t>(destination.x) + i;
      if (target_column < 0 || target_column >= target.width) continue;
      const Span& span = columns[static_cast<std::size_t>(i)];
      if (span.first >= span.last) continue;
      std::uint8_t* out = out_row + target_column * copier.TargetBytes();
      if (average) {
        copier.Average(out, source, rows, span);
      } else {
        copier.Nearest(out, nearest_row + static_cast<std::ptrdiff_t>(span.first) * copier.SourceBytes());
      }
    }
  }
  return true;
}

}  // namespace kd
