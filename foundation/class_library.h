/*
 * Gives the exception types one base that carries a message and a help context number. The derived
 * types differ only in identity: each inherits the base constructor, so a handler can pick one
 * kind or take them all as Exception.
 */
#pragma once

#include <exception>
#include <string>

namespace kd {

// Stand-ins for the class library's exception family, which the system raises and catches by name.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message, int help_context = 0)
      : message_(std::move(message)), help_context_(help_context) {}

  // The pointer leads into message_, so it is good only while this exception object lives.
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  int HelpContext() const noexcept { return help_context_; }

 private:
  std::string message_;
  int help_context_;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

class EAccessViolation : public Exception {
 public:
  using Exception::Exception;
};

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace kd
