/*
 * Parses the text a web request carries (form pairs, cookies, the host, accepted languages, dates
 * and numbers) into plain values. Each parser works alone and keeps no state, cutting pieces off
 * the front of a string view and copying only what it returns. Most refuse malformed or oversized
 * input as a whole by returning nullopt; the language list instead skips the entries it can't
 * read. The small helpers at the top check digits before any number is computed, so conversion
 * itself has no failure path.
 */
#include "client/server/web_input.h"

#include <algorithm>
#include <cctype>

#include "foundation/percent_decoding.h"

namespace kd::web_input {

namespace {

// Strips only spaces and tabs; any other control character stays in the text for the caller's own
// checks to meet.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// False for empty text, so callers need no separate check for a missing number. A sign is not a
// digit, so negative numbers fail here too.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs text that passed AllDigits and is short enough for 64 bits: neither is checked here.
std::int64_t DigitsValue(std::string_view text) {
  std::int64_t value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

// A q-value "0", "1", "0.5", ... in thousandths; nullopt for anything else.
std::optional<int> QValue(std::string_view text) {
  // Five characters allow at most three decimals, so `scale` is still at least 1 for every digit:
  // "0.75" gives 0 + 7 * 100 + 5 * 10 = 750.
  if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  if (text[1] != '.') return std::nullopt;
  int scale = 100;
  for (const char c : text.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  // A leading 1 with non-zero decimals, such as "1.5" (1500), is beyond the range and refused.
  return value > 1000 ? std::nullopt : std::optional<int>(value);
}

}  // namespace

std::optional<std::map<std::string, std::string>> ParseForm(std::string_view text) {
  if (text.size() > kMostBody) return std::nullopt;
  std::map<std::string, std::string> pairs;
  std::size_t count = 0;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Empty pieces, as in "a=1&&b=2", are skipped before the count and don't use up the limit.
    if (piece.empty()) continue;
    if (++count > kMostPairs) return std::nullopt;
    const std::size_t equals = piece.find('=');
    // Splitting comes before decoding, so an encoded "&" or "=" stays part of its name or value.
    // Without "=" the whole piece is the name and the value is empty.
    const auto name = PercentDecoded(piece.substr(0, equals), true);
    const auto value =
        PercentDecoded(equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1), true);
    if (!name || !value) return std::nullopt;
    // The first of several pairs with the same name wins; try_emplace leaves it untouched.
    pairs.try_emplace(*name, *value);
  }
  return pairs;
}

// Gives the value of every cookie of that name, in header order, so the caller sees duplicates. An
// empty list means there was none; nullopt means too many pieces, whatever their names.
std::optional<std::vector<std::string>> CookieValues(std::string_view header, std::string_view name) {
  std::vector<std::string> values;
  for (std::size_t count = 0; !header.empty(); ++count) {
    if (count == kMostCookies) return std::nullopt;
    const std::size_t semicolon = header.find(';');
    const std::string_view piece = Trim(header.substr(0, semicolon));
    header = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos || Trim(piece.substr(0, equals)) != name) continue;
    std::string_view value = Trim(piece.substr(equals + 1));
    // The size check keeps a lone quote, which is both front and back, from being taken for a
    // pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    values.emplace_back(value);
  }
  return values;
}

std::optional<std::string> HostName(std::string_view header) {
  header = Trim(header);
  if (header.empty() || header.size() > kMostHost) return std::nullopt;
  std::string_view name = header;
  std::string_view port;
  bool address6 = false;
  // An IPv6 address has colons of its own, so only brackets can tell them from the port's:
  // "[::1]:443" gives "::1".
  if (header.front() == '[') {
    const std::size_t close = header.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = header.substr(1, close - 1);
    const std::string_view rest = header.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
    address6 = true;
  } else if (const std::size_t colon = header.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so an unbracketed "::1" leaves ":1" as its port and fails the
    // digit check.
    name = header.substr(0, colon);
    port = header.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  if (!port.empty() && (port.size() > 5 || !AllDigits(port))) return std::nullopt;
  // "example.com." and "example.com" name the same host, so both give the same result.
  if (!address6 && !name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  std::string out;
  for (const char c : name) {
    // The character functions are undefined for negative values, which a plain char may hold.
    const auto u = static_cast<unsigned char>(c);
    const bool good =
        address6 ? std::isxdigit(u) || c == ':' || c == '.' : std::isalnum(u) || c == '-' || c == '.' || c == '_';
    if (!good) return std::nullopt;
    out += static_cast<char>(std::tolower(u));
  }
  return out;
}

std::vector<std::string> AcceptedLanguages(std::string_view header) {
  struct Range {
    std::string tag;
    int q;
    std::size_t order;
  };
  std::vector<Range> ranges;
  // Skipped entries count too, which bounds the work; entries past the limit are ignored rather
  // than refused.
  for (std::size_t count = 0; !header.empty() && count < kMostLanguages; ++count) {
    const std::size_t comma = header.find(',');
    const std::string_view piece = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const std::size_t semicolon = piece.find(';');
    const std::string_view tag = Trim(piece.substr(0, semicolon));
    if (tag.empty() || tag.size() > 35) continue;
    if (!std::all_of(tag.begin(), tag.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '*'; })) {
      continue;
    }
    int q = 1000;
    if (semicolon != std::string_view::npos) {
      const std::string_view parameter = Trim(piece.substr(semicolon + 1));
      if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') continue;
      const std::optional<int> value = QValue(Trim(parameter.substr(2)));
      if (!value) continue;
      q = *value;
    }
    // A weight of 0 means the language is not acceptable.
    if (q == 0) continue;
    std::string lower(tag);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    ranges.push_back({std::move(lower), q, ranges.size()});
  }
  // Stable, so equal weights keep the header's order: "de;q=0.5, en, fr" gives en, fr, de.
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.q > b.q; });
  std::vector<std::string> tags;
  for (Range& range : ranges) tags.push_back(std::move(range.tag));
  return tags;
}

std::optional<std::chrono::year_month_day> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!AllDigits(y) || !AllDigits(m) || !AllDigits(d)) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(DigitsValue(y))),
                                         std::chrono::month(static_cast<unsigned>(DigitsValue(m))),
                                         std::chrono::day(static_cast<unsigned>(DigitsValue(d)))};
  // Refuses days the calendar lacks, such as 2023-02-29.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<std::int64_t> ParseMillis(std::string_view text) {
  // Fifteen digits stay below 10^15, well within 64 bits.
  if (text.size() > 15 || !AllDigits(text)) return std::nullopt;
  return DigitsValue(text);
}

std::optional<int> ParseCamera(std::string_view text) {
  if (text.size() > 4 || !AllDigits(text)) return std::nullopt;
  return static_cast<int>(DigitsValue(text));
}

}  // namespace kd::web_input
