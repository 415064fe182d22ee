#include "adapters/media/media_types.h"

#include <cstddef>

namespace kd::media {

std::string_view CodecName(Codec codec) {
  switch (codec) {
    case Codec::kH264:
      return "h264";
    case Codec::kH265:
      return "h265";
    case Codec::kMjpeg:
      return "mjpeg";
  }
  return "unknown";
}

std::vector<std::uint8_t> ParameterSetsOf(Codec codec, const std::vector<std::uint8_t>& unit) {
  std::vector<std::uint8_t> sets;
  if (codec == Codec::kMjpeg) return sets;
  // The start of every NAL unit's header (just past its 3-byte start code).
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= unit.size(); ++i)
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  for (std::size_t n = 0; n < starts.size(); ++n) {
    std::size_t begin = starts[n];
    std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : unit.size();
    while (end > begin && unit[end - 1] == 0) --end;  // the leading zero of a 4-byte start code
    if (begin >= end) continue;
    int type = codec == Codec::kH264 ? unit[begin] & 0x1f : (unit[begin] >> 1) & 0x3f;
    bool parameter_set = codec == Codec::kH264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
    if (!parameter_set) continue;
    sets.insert(sets.end(), {0, 0, 0, 1});
    sets.insert(sets.end(), unit.begin() + static_cast<std::ptrdiff_t>(begin),
                unit.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return sets;
}

}  // namespace kd::media
