#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

namespace kd {

// The exception of the camera library binding: a code and a message of at most 255 characters in a fixed
// buffer, so that it copies without allocating.
class EDll : public std::exception {
 public:
  EDll(std::string_view text, std::int32_t code) noexcept;
  const char* what() const noexcept override { return message_; }
  std::int32_t Code() const noexcept { return code_; }

 private:
  std::int32_t code_ = 0;
  char message_[256] = {};
};

}  // namespace kd
