#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kd::media {

enum class Codec { kH264, kH265, kMjpeg };

// "h264", "h265", "mjpeg": the names the emulator's options and the logs use.
std::string_view CodecName(Codec codec);

// A frame's time where its stream gave none (libavformat leaves the first frames of a session without one
// until it has seen the stream's times).
inline constexpr std::int64_t kNoTime = INT64_MIN;

// One coded picture as it travels: H.264 and H.265 in Annex B form (start codes), MJPEG as one JPEG.
struct Frame {
  std::vector<std::uint8_t> bytes;
  bool key = false;
  std::int64_t pts = 0;  // or kNoTime; in the time base of whoever made it (an encoder: frames; a session: 1/90000 s)
  // Its decoding time where its maker knows it (an encoder; below pts where B-frames come before it in
  // presentation), else kNoTime: an RTP stream carries presentation times only.
  std::int64_t dts = kNoTime;
};

// What a decoder or a packetizer needs to know of a stream.
struct StreamFormat {
  Codec codec = Codec::kH264;
  int width = 0;  // 0 where not known yet
  int height = 0;
  // H.264 SPS and PPS, H.265 VPS, SPS and PPS, in Annex B form; empty for MJPEG or where none were given.
  std::vector<std::uint8_t> parameter_sets;
};

// The parameter sets among the NAL units of an Annex B access unit, in Annex B form (empty for MJPEG).
std::vector<std::uint8_t> ParameterSetsOf(Codec codec, const std::vector<std::uint8_t>& access_unit);

// The NAL units of an Annex B access unit, each without its start code (3 or 4 bytes); bytes before the first
// start code are no unit.
std::vector<std::span<const std::uint8_t>> NalUnitsOf(std::span<const std::uint8_t> access_unit);
// Whether the first coded slice among an Annex B unit's NAL units is not the first of its picture (H.264
// first_mb_in_slice > 0, H.265 first_slice_segment_in_pic_flag 0): the rest of a picture a parser cut off
// before it. False where the unit has no slice, and for MJPEG.
bool ContinuesPicture(Codec codec, std::span<const std::uint8_t> access_unit);
// A NAL unit (not empty) that is a parameter set: H.264 SPS or PPS, H.265 VPS, SPS or PPS.
bool IsParameterSet(Codec codec, std::span<const std::uint8_t> nal_unit);

}  // namespace kd::media
