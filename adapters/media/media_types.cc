#include "adapters/media/media_types.h"

#include <cstddef>
#include <cstring>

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

std::vector<std::span<const std::uint8_t>> NalUnitsOf(std::span<const std::uint8_t> unit) {
  // The start of every NAL unit's header (just past its 3-byte start code). Found from the start codes' 1s by
  // memchr, which passes over a coded slice's bytes many at a time: every frame a camera sends comes here.
  std::vector<std::size_t> starts;
  const std::uint8_t* const data = unit.data();
  std::size_t i = 2;  // where a start code's 1 may be: after its two zeros
  while (i < unit.size()) {
    const void* one = std::memchr(data + i, 1, unit.size() - i);
    if (one == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(one) - data);
    if (data[i - 1] == 0 && data[i - 2] == 0) {
      starts.push_back(i + 1);
      i += 3;  // the next start code's zeros begin past this one
    } else {
      ++i;
    }
  }
  std::vector<std::span<const std::uint8_t>> units;
  units.reserve(starts.size());
  for (std::size_t n = 0; n < starts.size(); ++n) {
    const std::size_t begin = starts[n];
    std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : unit.size();
    while (end > begin && unit[end - 1] == 0) --end;  // the leading zero of a 4-byte start code
    if (begin < end) units.push_back(unit.subspan(begin, end - begin));
  }
  return units;
}

bool ContinuesPicture(Codec codec, std::span<const std::uint8_t> unit) {
  if (codec == Codec::kMjpeg) return false;
  for (const std::span<const std::uint8_t> nal : NalUnitsOf(unit)) {
    // The flag, or first_mb_in_slice's ue(v) code (a lone 1 for 0), is the first bit after the NAL header.
    if (codec == Codec::kH264) {
      const int type = nal[0] & 0x1f;
      if (type >= 1 && type <= 5) return nal.size() >= 2 && (nal[1] & 0x80) == 0;
    } else {
      const int type = (nal[0] >> 1) & 0x3f;
      if (type <= 31) return nal.size() >= 3 && (nal[2] & 0x80) == 0;
    }
  }
  return false;
}

bool IsParameterSet(Codec codec, std::span<const std::uint8_t> nal) {
  if (nal.empty()) return false;
  switch (codec) {
    case Codec::kH264: {
      const int type = nal[0] & 0x1f;
      return type == 7 || type == 8;
    }
    case Codec::kH265: {
      const int type = (nal[0] >> 1) & 0x3f;
      return type >= 32 && type <= 34;
    }
    case Codec::kMjpeg:
      return false;
  }
  return false;
}

std::vector<std::uint8_t> ParameterSetsOf(Codec codec, const std::vector<std::uint8_t>& unit) {
  std::vector<std::uint8_t> sets;
  for (const std::span<const std::uint8_t> nal : NalUnitsOf(unit)) {
    if (!IsParameterSet(codec, nal)) continue;
    sets.insert(sets.end(), {0, 0, 0, 1});
    sets.insert(sets.end(), nal.begin(), nal.end());
  }
  return sets;
}

}  // namespace kd::media
