#pragma once

#include <exception>

namespace kd {

// The library's own exception: a fixed-size message so that building one never allocates.
class GException : public std::exception {
 public:
  static constexpr int kMessageSize = 255;

  GException(int code, unsigned char flag) noexcept;
  explicit GException(const char* text) noexcept;
  GException(int code, const char* text, unsigned char flag) noexcept;

  const char* what() const noexcept override { return message_; }
  int GetCode() const noexcept { return code_; }
  unsigned char GetFlag() const noexcept { return flag_; }

 protected:
  void SetMessage(const char* text) noexcept;
  char* MessageBuffer() noexcept { return message_; }

 private:
  char message_[kMessageSize] = {};
  unsigned char flag_ = 0;
  int code_ = 0;
};

// Carries the errno of the failed call and its system text; build it right after the failing call.
class EWinException : public GException {
 public:
  EWinException() noexcept;
  // For callers that saved errno before other calls could change it.
  explicit EWinException(int error) noexcept;
};

}  // namespace kd
