#pragma once

#include <cstdint>
#include <span>

namespace kd {

enum class FrameHeightPatch {
  kNoFrameHeader,  // no frame header (SOF0 to SOF3) before the scan, or the bytes are no JPEG
  kUnchanged,      // the header holds another height
  kPatched,        // 1088 became 1080, or 544 became 540
};

// The QV0431 sends 1088 (or, halved, 544) rows of which the last eight are no picture: the height in the
// JPEG's frame header is lowered so that decoders drop them. The header is found by walking the segments,
// since its offset depends on the encoder's tables. Only the two height bytes ever change.
FrameHeightPatch PatchFrameHeight(std::span<std::uint8_t> jpeg);

}  // namespace kd
