#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kd::camsim {

// Bounds of what a client may send in one request: past them the request is refused and the connection
// closed, never buffered further.
inline constexpr std::size_t kRtspMaxRequest = 8192;  // request line, headers and body together
inline constexpr std::size_t kRtspMaxHeaders = 32;
inline constexpr std::size_t kRtspMaxAuthParameters = 16;

// One RTSP/1.0 request as a camera reads it.
struct RtspRequest {
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed
  std::string body;
  std::size_t length = 0;  // bytes the request took at the front of the buffer
  int cseq = -1;           // -1: none or not a number

  // The first header of this name (any case), empty when missing.
  std::string_view Header(std::string_view name) const;
};

enum class RtspParse {
  kIncomplete,  // more bytes needed (and the bounds still allow them)
  kComplete,
  kBad,  // malformed or past a bound: answered 400 and the connection closed
};

// Reads the request at the front of `buffer` (which starts with a request, not interleaved data).
RtspParse ParseRtspRequest(std::string_view buffer, RtspRequest& request);

// The parameters of an Authorization or WWW-Authenticate value after its scheme: `a="x", b=y` → pairs,
// at most kRtspMaxAuthParameters; nothing when malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseAuthParameters(std::string_view text);

}  // namespace kd::camsim
