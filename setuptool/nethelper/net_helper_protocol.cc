/*
 * Turns the helper's input bytes into checked requests, and requests back into lines.
 * RequestReader cuts the bytes into lines, ParseRequest accepts a line only in the exact spelling
 * FormatRequest produces, and RuleBreach then judges the values. Parsing bounds numbers just
 * enough to fit their fields, so a parsed request may still break the rules and has to pass
 * RuleBreach as well. Addresses stay in network byte order inside Request and are converted to
 * host order for comparing.
 */
#include "setuptool/nethelper/net_helper_protocol.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/netif/netif.h"

namespace kd::nethelper {

namespace {

struct VerbName {
  Verb verb;
  std::string_view name;
};
// Searched by name when parsing and by verb when formatting. Each Verb needs an entry, because
// FormatRequest dereferences the match without testing for the end.
constexpr std::array<VerbName, 5> kVerbs = {{{Verb::kRights, "rights"},
                                             {Verb::kAdd, "add"},
                                             {Verb::kDelete, "delete"},
                                             {Verb::kForget, "forget"},
                                             {Verb::kPing, "ping"}}};

// Cuts at single blanks and stops after four words, one more than the longest request has, so
// surplus words still fail the callers' count checks. Two blanks in a row give an empty word,
// which no reader accepts. The views point into the caller's text.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (words.size() <= 3) {
    const std::size_t blank = line.find(' ');
    words.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  return words;
}

// Decimal digits alone, no leading zero, within `limit`.
template <typename Number>
bool ReadNumber(std::string_view text, Number limit, Number& value) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  // from_chars would take a minus sign for a signed Number, so anything but digits is turned away
  // first.
  if (text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value <= limit;
}

// Four decimal octets as inet_ntop writes them.
bool ReadAddress(std::string_view text, std::uint32_t& address) {
  std::uint32_t host = 0;
  for (int octet = 0; octet < 4; ++octet) {
    // The last octet takes all the remaining text, so in "1.2.3.4.5" it is "4.5" and fails as a
    // number.
    const std::size_t dot = octet < 3 ? text.find('.') : text.size();
    unsigned value = 0;
    if (dot == std::string_view::npos || !ReadNumber(text.substr(0, dot), 255u, value)) return false;
    host = host << 8 | value;
    text.remove_prefix(octet < 3 ? dot + 1 : dot);
  }
  address = htonl(host);
  return true;
}

std::string Dotted(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr value{address};
  inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

}  // namespace

bool RequestReader::Take(std::size_t n, const Each& each) {
  used_ += n;
  std::size_t start = 0;
  for (std::size_t end = start; end < used_; ++end) {
    if (buffer_[end] != '\n') continue;
    const std::string_view line(buffer_.data() + start, end - start);
    start = end + 1;
    // This newline ends a line already reported as too long, so its tail is dropped and reading
    // resumes with the next line.
    if (std::exchange(skipping_, false)) continue;
    if (!each(line, false)) return false;
  }
  // The unfinished line moves to the front, where the next read continues it.
  std::memmove(buffer_.data(), buffer_.data() + start, used_ - start);
  used_ -= start;
  // A full buffer without a newline means 64 bytes already, at least 65 with the '\n'. Emptying it
  // keeps Space() from running out.
  if (used_ < buffer_.size()) return true;
  used_ = 0;
  if (std::exchange(skipping_, true)) return true;
  constexpr std::size_t kShown = 16;
  return each(std::string_view(buffer_.data(), kShown), true);
}

std::optional<Request> ParseRequest(std::string_view line) {
  const std::vector<std::string_view> words = Words(line);
  Request request;
  // Words returns at least one word, even for an empty line, so words[0] exists.
  const auto verb = std::find_if(kVerbs.begin(), kVerbs.end(), [&](const VerbName& v) { return v.name == words[0]; });
  if (verb == kVerbs.end()) return std::nullopt;
  request.verb = verb->verb;
  switch (request.verb) {
    case Verb::kRights:
      if (words.size() != 1) return std::nullopt;
      break;
    case Verb::kAdd:
    case Verb::kDelete: {
      if (words.size() != 3) return std::nullopt;
      const std::size_t slash = words[2].find('/');
      if (!ReadNumber(words[1], 0x7FFFFFFF, request.index) || slash == std::string_view::npos ||
          !ReadAddress(words[2].substr(0, slash), request.address) ||
          !ReadNumber(words[2].substr(slash + 1), 32, request.prefix_length)) {
        return std::nullopt;
      }
      break;
    }
    case Verb::kForget:
      if (words.size() != 3 || !ReadNumber(words[1], 0x7FFFFFFF, request.index) ||
          !ReadAddress(words[2], request.address)) {
        return std::nullopt;
      }
      break;
    case Verb::kPing: {
      unsigned wait = 0;
      if (words.size() != 3 || !ReadAddress(words[1], request.address) || !ReadNumber(words[2], 0xFFFFFFFFu, wait)) {
        return std::nullopt;
      }
      request.wait = std::chrono::milliseconds(wait);
      break;
    }
  }
  return request;
}

std::string FormatRequest(const Request& request) {
  const auto verb =
      std::find_if(kVerbs.begin(), kVerbs.end(), [&](const VerbName& v) { return v.verb == request.verb; });
  std::string line(verb->name);
  switch (request.verb) {
    case Verb::kRights:
      break;
    case Verb::kAdd:
    case Verb::kDelete:
      line += ' ' + std::to_string(request.index) + ' ' + Dotted(request.address) + '/' +
              std::to_string(request.prefix_length);
      break;
    case Verb::kForget:
      line += ' ' + std::to_string(request.index) + ' ' + Dotted(request.address);
      break;
    case Verb::kPing:
      line += ' ' + Dotted(request.address) + ' ' + std::to_string(request.wait.count());
      break;
  }
  return line;
}

std::string RuleBreach(const Request& request) {
  switch (request.verb) {
    case Verb::kRights:
      return {};
    case Verb::kAdd:
    case Verb::kDelete:
      if (request.index < 1) return "no such link";
      if (ntohl(request.address) <= kToolRangeLow || ntohl(request.address) >= kToolRangeHigh) {
        return "outside the tool's range";
      }
      if (request.prefix_length != kTemporaryPrefix) return "not a /24";
      return {};
    case Verb::kForget:
      if (request.index < 1) return "no such link";
      if (!netif::IsUsableUnicastAddress(request.address)) return "not a unicast host address";
      return {};
    case Verb::kPing:
      if (!netif::IsUsableUnicastAddress(request.address)) return "not a unicast host address";
      if (request.wait < std::chrono::milliseconds(1) || request.wait > kLongestPing) return "wait out of bounds";
      return {};
  }
  return "unknown request";
}

}  // namespace kd::nethelper
