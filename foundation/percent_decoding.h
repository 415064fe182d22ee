#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kd {

// Percent-decoding once (RFC 3986: "%" and two hex digits of either case give that byte), '+' as a blank where
// `plus_is_blank` (a form's or a query's values); nullopt for a malformed escape. The result is never longer than
// the text, so a bound on the text bounds it too.
std::optional<std::string> PercentDecoded(std::string_view text, bool plus_is_blank = false);

}  // namespace kd
