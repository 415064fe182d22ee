/*
 * Turns a camera's SDP text into one SdpVideo and builds the URL of a stream's control. The parser
 * walks the lines once: an m= line sets the section and the payload type, and the a= lines after
 * it are taken or skipped by those two. The rtpmap and fmtp texts are only stored on the way and
 * read after the loop, since the codec decides which fmtp keys count and either line may come
 * first.
 */
#include "adapters/media/sdp_description.h"

#include <algorithm>
#include <charconv>

extern "C" {
#include <libavutil/base64.h>
}

namespace kd::media {
namespace {

// A parameter set is at most this long (decoded); a field of more such sets than the bound is cut there.
constexpr std::size_t kSdpMostParameterBytes = 4096;

std::string_view SdpTrimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The whole text must be a number: "96x" fails, though value then already holds 96, so it counts
// only on true. A minus sign is accepted, hence the range check on the payload type.
bool SdpNumber(std::string_view text, int& value) {
  text = SdpTrimmed(text);
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Setting bit 0x20 makes 'H' (0x48) and 'h' (0x68) equal. The sizes are compared first because
// std::equal reads as many characters of b as a has.
bool SdpSameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// Base64 values separated by commas, each appended with a 4-byte start code; a value that does not decode
// is left out.
void AppendParameterSets(std::string_view values, std::vector<std::uint8_t>& out) {
  while (!values.empty()) {
    const std::size_t comma = values.find(',');
    const std::string_view value = SdpTrimmed(values.substr(0, comma));
    values = comma == std::string_view::npos ? std::string_view() : values.substr(comma + 1);
    // 4096 bytes take 5464 base64 characters and the bound is 5461 + 4 = 5465, so a longer value
    // is dropped before anything is allocated for it.
    if (value.empty() || value.size() > kSdpMostParameterBytes * 4 / 3 + 4) continue;
    // av_base64_decode reads up to a terminating zero, which a view into the SDP need not have.
    const std::string text(value);
    std::vector<std::uint8_t> decoded(AV_BASE64_DECODE_SIZE(text.size()) + 1);
    const int size = av_base64_decode(decoded.data(), text.c_str(), static_cast<int>(decoded.size()));
    // The limit of 16384 bytes includes what earlier calls put into out. A set that does not fit
    // is skipped, and a shorter one after it may still go in.
    if (size <= 0 || out.size() + 4 + static_cast<std::size_t>(size) > 4 * kSdpMostParameterBytes) continue;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), decoded.begin(), decoded.begin() + size);
  }
}

}  // namespace

std::optional<SdpVideo> ParseSdpVideo(std::string_view sdp) {
  SdpVideo video;
  enum class Section { kSession, kVideo, kOther } section = Section::kSession;
  bool found = false;
  std::string fmtp;
  std::string encoding;
  while (!sdp.empty()) {
    const std::size_t end = sdp.find('\n');
    const std::string_view line = SdpTrimmed(sdp.substr(0, end));
    sdp = end == std::string_view::npos ? std::string_view() : sdp.substr(end + 1);
    if (line.size() < 2 || line[1] != '=') continue;
    const std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      if (found) break;  // the first video stream only
      if (value.rfind("video ", 0) != 0) {
        section = Section::kOther;
        continue;
      }
      // m=video PORT PROTO FMT...: the first format is the stream's.
      std::string_view rest = value;
      // Each pass cuts one field: "video 0 RTP/AVP 96 97" ends as "96 97", and the number up to
      // the next blank is 96.
      for (int field = 0; field < 3 && !rest.empty(); ++field) {
        const std::size_t blank = rest.find(' ');
        rest = blank == std::string_view::npos ? std::string_view() : SdpTrimmed(rest.substr(blank + 1));
      }
      int type = -1;
      // After a malformed line found stays false, so a later m=video can still be taken.
      if (!SdpNumber(rest.substr(0, rest.find(' ')), type) || type < 0 || type > 127) {
        section = Section::kOther;
        continue;
      }
      video.payload_type = type;
      section = Section::kVideo;
      found = true;
      continue;
    }
    if (line[0] != 'a') continue;
    if (value.rfind("control:", 0) == 0) {
      if (section == Section::kSession) video.session_control.assign(SdpTrimmed(value.substr(8)));
      if (section == Section::kVideo) video.control.assign(SdpTrimmed(value.substr(8)));
      continue;
    }
    if (section != Section::kVideo) continue;
    const bool rtpmap = value.rfind("rtpmap:", 0) == 0;
    const bool format = value.rfind("fmtp:", 0) == 0;
    if (!rtpmap && !format) continue;
    const std::string_view rest = value.substr(rtpmap ? 7 : 5);
    const std::size_t blank = rest.find(' ');
    int type = -1;
    // An m= line may list several formats; attributes of those other than the first are passed
    // over here.
    if (blank == std::string_view::npos || !SdpNumber(rest.substr(0, blank), type) || type != video.payload_type)
      continue;
    if (rtpmap) {
      encoding.assign(SdpTrimmed(rest.substr(blank + 1)));
      encoding = encoding.substr(0, encoding.find('/'));
    } else {
      fmtp.assign(rest.substr(blank + 1));
    }
  }
  if (!found) return std::nullopt;
  if (SdpSameWord(encoding, "H264"))
    video.kind = SdpVideo::Kind::kH264;
  else if (SdpSameWord(encoding, "H265") || SdpSameWord(encoding, "HEVC"))
    video.kind = SdpVideo::Kind::kH265;
  // The fmtp line may name these in any order; they wait here so that the output is VPS, SPS, PPS.
  std::string vps, sps, pps;
  std::string_view parameters = fmtp;
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view pair = SdpTrimmed(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    // Only the first '=' splits the pair, so base64 padding at the end stays in the value.
    const std::string_view key = SdpTrimmed(pair.substr(0, equals));
    const std::string_view text = SdpTrimmed(pair.substr(equals + 1));
    if (video.kind == SdpVideo::Kind::kH264 && SdpSameWord(key, "sprop-parameter-sets"))
      AppendParameterSets(text, video.parameter_sets);
    if (video.kind != SdpVideo::Kind::kH265) continue;
    if (SdpSameWord(key, "sprop-vps")) vps.assign(text);
    if (SdpSameWord(key, "sprop-sps")) sps.assign(text);
    if (SdpSameWord(key, "sprop-pps")) pps.assign(text);
    int difference = 0;
    // A value that is not a number counts as non-zero too.
    if (SdpSameWord(key, "sprop-max-don-diff") && (!SdpNumber(text, difference) || difference != 0))
      video.decoding_order_numbers = true;
  }
  for (const std::string* sets : {&vps, &sps, &pps}) AppendParameterSets(*sets, video.parameter_sets);
  return video;
}

std::string ResolveControl(std::string_view base, std::string_view control) {
  if (control.empty() || control == "*") return std::string(base);
  if (control.size() > 7 && SdpSameWord(control.substr(0, 7), "rtsp://")) return std::string(control);
  std::string url(base);
  // Exactly one slash joins the two: a base ending in "/live" gives "/live/track1" for both
  // "track1" and "/track1".
  if (url.empty() || url.back() != '/') url += '/';
  if (control.front() == '/') control.remove_prefix(1);
  return url.append(control);
}

}  // namespace kd::media
