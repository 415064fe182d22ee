/*
 * Cuts pieces off the front of a stored text, which shrinks with each successful Next until no
 * separator is left.
 */
#include "foundation/parser.h"

namespace kd {

Parser::Parser(std::string text, std::string separator) : text_(std::move(text)), separator_(std::move(separator)) {}

bool Parser::Next(std::string& token, std::string& rest) {
  if (separator_.empty()) return false;
  const std::size_t at = text_.find(separator_);
  if (at == std::string::npos) return false;
  token = text_.substr(0, at);
  rest = text_.substr(at + 1);
  text_ = rest;
  return true;
}

}  // namespace kd
