#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kd::media {

// What a camera's SDP says of its first video stream, as the client's own reader needs it.
struct SdpVideo {
  enum class Kind { kH264, kH265, kOther };  // kOther: MJPEG or anything left to libavformat
  Kind kind = Kind::kOther;
  int payload_type = -1;
  std::string control;          // the stream's a=control (may be relative, "*" or absent)
  std::string session_control;  // the session's a=control, before any m= line
  // The parameter sets of the fmtp line (sprop-parameter-sets; sprop-vps, -sps, -pps), in Annex B form with
  // 4-byte start codes, VPS, SPS, PPS in that order.
  std::vector<std::uint8_t> parameter_sets;
  bool decoding_order_numbers = false;  // H.265's sprop-max-don-diff > 0: units carry a DONL field
};

// The first m=video of an SDP of at most kRtspMaxBody bytes; nothing when there is none.
std::optional<SdpVideo> ParseSdpVideo(std::string_view sdp);

// The control URL of a stream: `control` as is when absolute, else joined to `base` (the Content-Base, the
// Content-Location or the request's URL); `base` itself for "*" or none.
std::string ResolveControl(std::string_view base, std::string_view control);

}  // namespace kd::media
