#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

// The parsers of what a browser sends the web interface: form bodies, query values, the Cookie and
// Accept-Language headers, dates and times. Each is bounded before it loops or allocates; none throws.
namespace web_input {

inline constexpr std::size_t kMostBody = 4096;  // a form body
inline constexpr std::size_t kMostPairs = 32;   // of a form or a query
inline constexpr std::size_t kMostCookies = 64;
inline constexpr std::size_t kMostLanguages = 32;
inline constexpr std::size_t kMostHost = 255;

// The pairs of an application/x-www-form-urlencoded text (a body or a query), decoded; nullopt when longer
// than kMostBody, with more than kMostPairs pairs, or with a malformed escape. A name given twice keeps its
// first value.
std::optional<std::map<std::string, std::string>> ParseForm(std::string_view text);
// The values of every cookie `name` in a Cookie header, in their order (none when it is missing); nullopt for a
// header of more than kMostCookies cookies, whose later ones are not looked at.
std::optional<std::vector<std::string>> CookieValues(std::string_view header, std::string_view name);
// The host of a Host header in lower case, without a trailing dot, an IPv6 address's brackets and the port;
// nullopt when empty, longer than kMostHost, with a port that is not 1 to 5 digits, or with a character that
// no host name or address holds.
std::optional<std::string> HostName(std::string_view header);
// The language ranges of an Accept-Language header in lower case, best first (q-values honoured, equal ones in
// their order, q=0 left out); at most kMostLanguages ranges are looked at.
std::vector<std::string> AcceptedLanguages(std::string_view header);
// "YYYY-MM-DD" of a real date; nullopt otherwise.
std::optional<std::chrono::year_month_day> ParseDate(std::string_view text);
// Milliseconds: 1 to 15 decimal digits, nothing else; nullopt otherwise.
std::optional<std::int64_t> ParseMillis(std::string_view text);
// A camera number: 1 to 4 decimal digits; nullopt otherwise.
std::optional<int> ParseCamera(std::string_view text);

}  // namespace web_input
}  // namespace kd
