// The JPEG frame header of a camera's frame, walked to lower the QV0431's padded height. The patch changes
// only the height's low byte, only from 1088 or 544, and a second run finds nothing left to patch.

#include <vector>

#include "client/acquisition/jpeg_frame_height.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> original(data, data + size);
  std::vector<std::uint8_t> frame = original;
  const FrameHeightPatch result = PatchFrameHeight(frame);

  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < size; ++i) {
    if (frame[i] != original[i]) changed.push_back(i);
  }
  if (result != FrameHeightPatch::kPatched) {
    Check(changed.empty(), "nothing changes unless patched");
    return 0;
  }
  // 1088 -> 1080 and 544 -> 540 differ in the low byte only.
  Check(changed.size() == 1 && changed.front() > 0, "one height byte");
  const std::size_t high = changed.front() - 1;
  const int before = original[high] * 256 + original[high + 1];
  const int after = frame[high] * 256 + frame[high + 1];
  Check((before == 1088 && after == 1080) || (before == 544 && after == 540), "only the padded heights change");
  std::vector<std::uint8_t> again = frame;
  Check(PatchFrameHeight(again) == FrameHeightPatch::kUnchanged && again == frame, "a patched frame stays as it is");
  return 0;
}
