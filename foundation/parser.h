#pragma once

#include <string>

namespace kd {

// Splits a text at a separator one piece at a time ("a&b&c" at '&' gives "a", then "b"; "c" stays as the text).
// Only one character is skipped after a separator found, so separators are one character long.
class Parser {
 public:
  Parser(std::string text, std::string separator);

  void SetText(std::string text) { text_ = std::move(text); }
  void SetSeparator(std::string separator) { separator_ = std::move(separator); }
  // The text still to be split: the last piece once Next has returned false.
  const std::string& Text() const { return text_; }

  // With a separator in the text: token = what stands before it, rest = what follows, the text becomes the rest,
  // true. Without one (or with an empty separator): false, and nothing changes.
  bool Next(std::string& token, std::string& rest);

 private:
  std::string text_;
  std::string separator_;
};

}  // namespace kd
