#pragma once

#include <string>
#include <string_view>

#include "foundation/associative_array.h"

namespace kd {

// One line of the line protocol ("TCP ?mode=live&cam=1"), parsed, and the builder of the answer lines.
// Texts are taken byte for byte: nothing is decoded, trimmed or escaped in either direction.
class Request : public AssociativeArray {
 public:
  Request() = default;
  Request(const Request& other) = default;
  // Copies the parameters only; line, path and method of this request stay as they were.
  Request& operator=(const Request& other);

  // Never fails: a line that does not fit the form leaves the parts it lacks empty.
  void Parse(std::string_view text);
  // Method, a blank, path, then "?" and the pairs when there is at least one.
  std::string ToText() const;
  void SetMethod(std::string method) { method_ = std::move(method); }
  void Clear();

  const std::string& Line() const { return line_; }
  const std::string& Path() const { return path_; }
  const std::string& Method() const { return method_; }

 private:
  void ParseHead(std::string_view head);
  void ParseParameters(std::string_view text);
  void ParsePair(std::string_view pair);

  std::string line_;
  std::string path_;
  std::string method_;
};

}  // namespace kd
