#include "client/server/request.h"

namespace kd {

Request& Request::operator=(const Request& other) {
  AssociativeArray::operator=(other);
  return *this;
}

void Request::Clear() {
  AssociativeArray::Clear();
  line_.clear();
  path_.clear();
  method_.clear();
}

void Request::Parse(std::string_view text) {
  Clear();
  line_ = text;
  const std::size_t question = text.find('?');
  if (question == std::string_view::npos) return;
  ParseParameters(text.substr(question + 1));
  ParseHead(text.substr(0, question));
}

void Request::ParseHead(std::string_view head) {
  const std::size_t blank = head.find(' ');
  if (blank == std::string_view::npos) return;
  std::string_view path = head.substr(blank + 1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.size() >= 2) path_ = path;
  if (blank > 0) method_ = head.substr(0, blank);
}

void Request::ParseParameters(std::string_view text) {
  // A blank right after the '?' cuts nothing; any later one drops the rest (" HTTP/1.0").
  const std::size_t blank = text.find(' ');
  if (blank != std::string_view::npos && blank > 0) text = text.substr(0, blank);
  // Splitting stops at an '&' that starts or ends the rest: that rest is one pair as it stands.
  for (std::size_t amp = text.find('&'); amp != std::string_view::npos && amp > 0 && amp + 1 < text.size();
       amp = text.find('&')) {
    ParsePair(text.substr(0, amp));
    text = text.substr(amp + 1);
  }
  ParsePair(text);
}

void Request::ParsePair(std::string_view pair) {
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos || equals == 0) return;
  (*this)[pair.substr(0, equals)] = std::string(pair.substr(equals + 1));
}

std::string Request::ToText() const {
  std::string text = method_ + " " + path_;
  if (IsEmpty()) return text;
  text += '?';
  bool ampersand = false;
  bool blank = false;
  ForEachPair([&](const std::string& name, const std::string& value) {
    ampersand = ampersand || name.find('&') != std::string::npos || value.find('&') != std::string::npos;
    blank = blank || name.find(' ') != std::string::npos || value.find(' ') != std::string::npos;
  });
  if (!ampersand && !blank) return text + ToString();
  // Written so that Parse reads the same pairs back. The reader takes an '&' only in the rest where its
  // splitting stopped, so pairs holding one come last. It cuts the text at a first blank anywhere but at
  // its start, so with a blank about the pairs start with a blank: a name's own, or else the piece " ",
  // which the reader passes over.
  std::string pairs;
  const auto append = [&](bool with_ampersand) {
    ForEachPair([&](const std::string& name, const std::string& value) {
      if ((name.find('&') != std::string::npos || value.find('&') != std::string::npos) != with_ampersand) return;
      if (!pairs.empty()) pairs += '&';
      pairs.append(name).append("=").append(value);
    });
  };
  append(false);
  append(true);
  if (blank && pairs.front() != ' ') text += " &";
  return text + pairs;
}

}  // namespace kd
