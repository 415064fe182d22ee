/*
 * Turns the bytes at the start of a buffer into one RTSP request, and splits the parameters of an
 * Authorization header into names and values. ParseRtspRequest keeps no state between calls: on
 * kIncomplete the caller comes back with a longer buffer and parsing starts over. On kComplete the
 * request's length tells how many bytes it took, so that what follows can be parsed next. Sizes
 * and counts are held to fixed limits, and input past them is refused.
 */
#include "camsim/rtsp_request.h"

#include <charconv>

namespace kd::camsim {
namespace {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool Token(std::string_view text) {
  if (text.empty()) return false;
  // Where char is signed, bytes from 128 up are negative and fail the first test; where it is
  // unsigned they fail the second.
  for (char c : text)
    if (c <= ' ' || c >= 127) return false;
  return true;
}

}  // namespace

// The first header of that name counts. The view points into headers and holds only while they are
// unchanged; a missing header and an empty one look the same.
std::string_view RtspRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (SameText(key, name)) return value;
  return {};
}

RtspParse ParseRtspRequest(std::string_view buffer, RtspRequest& request) {
  const std::size_t end = buffer.find("\r\n\r\n");
  // A buffer already at the limit with no blank line can't become a valid request, so it is bad
  // instead of waiting for more.
  if (end == std::string_view::npos) return buffer.size() >= kRtspMaxRequest ? RtspParse::kBad : RtspParse::kIncomplete;
  if (end + 4 > kRtspMaxRequest) return RtspParse::kBad;
  // Clears what an earlier parse left, since headers are appended below.
  request = RtspRequest{};
  std::string_view head = buffer.substr(0, end);
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The head was cut before its last line break, so finding none means that this is the last line.
  head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  // METHOD URI RTSP/1.0
  std::size_t first = line.find(' ');
  std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return RtspParse::kBad;
  std::string_view method = line.substr(0, first), uri = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  // The line is split at its first two spaces, so a third one ends up in the version and fails the
  // comparison.
  if (!Token(method) || !Token(uri) || version != "RTSP/1.0") return RtspParse::kBad;
  request.method = std::string(method);
  request.uri = std::string(uri);
  while (!head.empty()) {
    line_end = head.find("\r\n");
    line = head.substr(0, line_end);
    head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return RtspParse::kBad;
    if (request.headers.size() == kRtspMaxHeaders) return RtspParse::kBad;
    std::string_view name = line.substr(0, colon);
    // A space before the colon, or a line that begins with one, is refused here.
    if (!Token(name)) return RtspParse::kBad;
    request.headers.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  std::size_t body = 0;
  if (std::string_view length = request.Header("Content-Length"); !length.empty()) {
    auto [at, error] = std::from_chars(length.data(), length.data() + length.size(), body);
    // The whole value must be digits: "12x" stops early and a number too large for size_t gives an
    // error.
    if (error != std::errc{} || at != length.data() + length.size()) return RtspParse::kBad;
    // The subtraction can't wrap, as the head was held to the limit above, and testing body first
    // keeps the sums below from overflowing.
    if (body > kRtspMaxRequest - (end + 4)) return RtspParse::kBad;
  }
  if (buffer.size() < end + 4 + body) return RtspParse::kIncomplete;
  request.body = std::string(buffer.substr(end + 4, body));
  // With a head of 120 bytes, blank line included, and Content-Length 30, the buffer must hold 150
  // bytes and length becomes 150.
  request.length = end + 4 + body;
  if (std::string_view cseq = request.Header("CSeq"); !cseq.empty()) {
    int number = -1;
    auto [at, error] = std::from_chars(cseq.data(), cseq.data() + cseq.size(), number);
    // An unreadable or negative CSeq doesn't fail the request; cseq just keeps its initial value.
    if (error == std::errc{} && at == cseq.data() + cseq.size() && number >= 0) request.cseq = number;
  }
  return RtspParse::kComplete;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ParseAuthParameters(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> parameters;
  for (;;) {
    while (!text.empty() && (text.front() == ' ' || text.front() == ',' || text.front() == '\t')) text.remove_prefix(1);
    // Text that is empty or only separators gives an empty list, not nullopt.
    if (text.empty()) return parameters;
    if (parameters.size() == kRtspMaxAuthParameters) return std::nullopt;
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view name = Trim(text.substr(0, equals));
    if (!Token(name)) return std::nullopt;
    text.remove_prefix(equals + 1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    std::string value;
    if (!text.empty() && text.front() == '"') {
      text.remove_prefix(1);
      for (;;) {
        if (text.empty()) return std::nullopt;  // an unclosed quote
        char c = text.front();
        text.remove_prefix(1);
        if (c == '"') break;
        // A backslash takes the next character as it is, so an escaped quote doesn't end the
        // value.
        if (c == '\\') {
          if (text.empty()) return std::nullopt;
          c = text.front();
          text.remove_prefix(1);
        }
        value += c;
      }
    } else {
      std::size_t comma = text.find(',');
      value = std::string(Trim(text.substr(0, comma)));
      // The comma stays in front of the rest and is skipped at the top of the loop: "nc=00000001,
      // qop=auth" leaves ", qop=auth".
      text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma);
    }
    parameters.emplace_back(std::string(name), std::move(value));
  }
}

}  // namespace kd::camsim
