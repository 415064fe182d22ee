/*
 * Turns received bytes into RTSP messages and builds request text, without touching a socket. The
 * parser takes everything from the front of the caller's buffer, reads the start line, then the
 * headers, then a body sized by Content-Length, and reports how many bytes the message took so the
 * caller can drop them. It keeps no state between calls: an incomplete message is parsed again
 * from its first byte once more has arrived.
 */
#include "adapters/media/rtsp_message.h"

#include <algorithm>
#include <charconv>

namespace kd::media {
namespace {

// Setting bit 0x20 maps ASCII capitals to small letters, so header names match in any case without
// a locale.
bool MessageSameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

std::string_view MessageTrimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

template <typename Number>
bool MessageNumber(std::string_view text, Number& value) {
  if (text.empty()) return false;
  // The whole text must be the number: "12x" writes 12 but returns false, and an overflow is
  // refused too, so callers use the value only on true.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The start line: a reply's status or a request's method; false when it is neither.
bool ReadStartLine(std::string_view line, RtspMessage& message) {
  if (line.rfind("RTSP/1.", 0) == 0) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    std::string_view rest = line.substr(blank + 1);
    const std::string_view code = rest.substr(0, rest.find(' '));
    int status = 0;
    // The length alone would let "-10" or "099" through; the lower limit refuses both.
    if (code.size() != 3 || !MessageNumber(code, status) || status < 100) return false;
    message.status = status;
    return true;
  }
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  // Two separate blanks are needed: in "OPTIONS * RTSP/1.0" they stand at 7 and 9, while a line
  // with a single blank has first equal to last.
  if (first == std::string_view::npos || first == 0 || last == first || line.substr(last + 1).rfind("RTSP/1.", 0) != 0)
    return false;
  const std::string_view method = line.substr(0, first);
  if (!std::all_of(method.begin(), method.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }))
    return false;
  message.method.assign(method);
  return true;
}

}  // namespace

// The view points into this message's headers and is good only while they are unchanged.
std::string_view RtspMessage::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (MessageSameWord(key, name)) return value;
  return {};
}

std::vector<std::string_view> RtspMessage::Headers(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const auto& [key, value] : headers)
    if (MessageSameWord(key, name)) found.emplace_back(value);
  return found;
}

int RtspMessage::CSeq() const {
  int cseq = -1;
  return MessageNumber(Header("CSeq"), cseq) && cseq >= 0 ? cseq : -1;
}

RtspMessageParse ParseRtspMessage(std::string_view bytes, RtspMessage& message) {
  message = RtspMessage{};
  const std::string_view window = bytes.substr(0, kRtspMaxHead);
  std::size_t at = 0;
  bool started = false;
  for (;;) {
    const std::size_t end = window.find('\n', at);
    // No line end within the window is final once the head's bound is reached; below it, more
    // bytes may still bring one.
    if (end == std::string_view::npos)
      return bytes.size() >= kRtspMaxHead ? RtspMessageParse::kBad : RtspMessageParse::kIncomplete;
    std::string_view line = window.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    if (!started) {
      if (!ReadStartLine(line, message)) return RtspMessageParse::kBad;
      started = true;
      continue;
    }
    if (line.empty()) break;
    if (message.headers.size() >= kRtspMaxHeaders) return RtspMessageParse::kBad;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return RtspMessageParse::kBad;
    message.headers.emplace_back(std::string(MessageTrimmed(line.substr(0, colon))),
                                 std::string(MessageTrimmed(line.substr(colon + 1))));
  }
  std::size_t body = 0;
  if (const std::string_view length = message.Header("Content-Length"); !length.empty()) {
    if (!MessageNumber(length, body) || body > kRtspMaxBody) return RtspMessageParse::kBad;
  }
  // The position never passes the end of the bytes, so the subtraction cannot wrap.
  if (bytes.size() - at < body) return RtspMessageParse::kIncomplete;
  message.body.assign(bytes.substr(at, body));
  // A 17-byte status line, a 19-byte "Content-Length: 4" line and the 2-byte blank line, CRLFs
  // counted, put the body at 38 and make the length 42.
  message.length = at + body;
  return RtspMessageParse::kComplete;
}

std::string RtspRequestText(std::string_view method, std::string_view uri, int cseq, std::string_view headers) {
  std::string text;
  // The fixed text takes 44 bytes and an int at most 11, so 64 spares a second allocation.
  text.reserve(method.size() + uri.size() + headers.size() + 64);
  text.append(method).append(" ").append(uri).append(" RTSP/1.0\r\nCSeq: ").append(std::to_string(cseq));
  text.append("\r\nUser-Agent: Kaleidan\r\n").append(headers).append("\r\n");
  return text;
}

std::optional<RtspSessionHeader> ParseRtspSessionHeader(std::string_view value) {
  RtspSessionHeader session;
  const std::size_t semicolon = value.find(';');
  const std::string_view id = MessageTrimmed(value.substr(0, semicolon));
  if (id.empty() || id.size() > 256) return std::nullopt;
  if (!std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 127 && c != ';'; })) return std::nullopt;
  session.id.assign(id);
  if (semicolon != std::string_view::npos) {
    std::string_view rest = MessageTrimmed(value.substr(semicolon + 1));
    if (rest.rfind("timeout=", 0) == 0) {
      int seconds = 0;
      // In "timeout=30;x" the semicolon is at 10, which leaves 2 characters after the 8 of the
      // prefix.
      const std::string_view number =
          rest.substr(8, rest.find(';') == std::string_view::npos ? rest.npos : rest.find(';') - 8);
      // A value of 1 becomes 5 and 7200 becomes 3600, but one that is no int keeps the default of
      // 60.
      if (MessageNumber(MessageTrimmed(number), seconds)) session.timeout_seconds = std::clamp(seconds, 5, 3600);
    }
  }
  return session;
}

}  // namespace kd::media
