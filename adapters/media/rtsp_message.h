#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kd::media {

// The bounds of what a camera's RTSP message may be: checked before any loop or allocation.
inline constexpr std::size_t kRtspMaxHead = 16 * 1024;  // the start line and the headers
inline constexpr std::size_t kRtspMaxHeaders = 64;
inline constexpr std::size_t kRtspMaxBody = 64 * 1024;  // an SDP or any other body

// One RTSP message from a camera: a reply ("RTSP/1.0 200 OK") or a request of its own ("OPTIONS * RTSP/1.0").
struct RtspMessage {
  int status = 0;      // a reply's status; 0 for a request
  std::string method;  // a request's method
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t length = 0;  // the bytes it took, head and body

  // The first header of that name (any case), trimmed; empty when none.
  std::string_view Header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<std::string_view> Headers(std::string_view name) const;
  int CSeq() const;  // -1 when none or not a number
};

enum class RtspMessageParse { kComplete, kIncomplete, kBad };

// Reads one message from the front of `bytes` (lines end in CRLF or LF). kIncomplete while more bytes may
// complete it within the bounds; kBad for what no more bytes would mend.
RtspMessageParse ParseRtspMessage(std::string_view bytes, RtspMessage& message);

// A request's text: its line, CSeq, then `headers` (each ending in CRLF), the blank line.
std::string RtspRequestText(std::string_view method, std::string_view uri, int cseq, std::string_view headers);

// A Session header's id and its timeout in seconds (60 when not said, bounded to 5 … 3600).
struct RtspSessionHeader {
  std::string id;
  int timeout_seconds = 60;
};
std::optional<RtspSessionHeader> ParseRtspSessionHeader(std::string_view value);

}  // namespace kd::media
