/*
 * Walks the JPEG's segments up to the first frame header or the scan and lowers a height of 1088
 * or 544 in place.
 */
#include "client/acquisition/jpeg_frame_height.h"

#include <cstddef>

namespace kd {

FrameHeightPatch PatchFrameHeight(std::span<std::uint8_t> jpeg) {
  const std::size_t size = jpeg.size();
  if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return FrameHeightPatch::kNoFrameHeader;
  std::size_t at = 2;
  while (at + 4 <= size && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = jpeg[at + 2] * 256u + jpeg[at + 3];
    if (marker >= 0xC0 && marker <= 0xC3) {
      if (length < 7 || at + 7 > size) break;
      const int height = jpeg[at + 5] * 256 + jpeg[at + 6];
      if (height != 1088 && height != 544) return FrameHeightPatch::kUnchanged;
      const int fixed = height == 1088 ? 1080 : 540;
      // High byte first: 1088 is 04 40 and 1080 is 04 38.
      jpeg[at + 5] = static_cast<std::uint8_t>(fixed >> 8);
      jpeg[at + 6] = static_cast<std::uint8_t>(fixed & 0xFF);
      return FrameHeightPatch::kPatched;
    }
    if (marker == 0xDA || length < 2) break;
    // The length counts its own two bytes but not the marker's two, hence the extra 2.
    at += 2 + length;
  }
  return FrameHeightPatch::kNoFrameHeader;
}

}  // namespace kd
