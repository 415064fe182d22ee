/*
 * Fills the library's exceptions with a code, a flag and a message copied into the object's fixed
 * array. Text is cut after 254 characters to leave room for the terminator, and a null text gives
 * an empty message.
 */
#include "foundation/gexception.h"

#include <cerrno>
#include <cstring>

namespace kd {

GException::GException(int code, unsigned char flag) noexcept : flag_(flag), code_(code) {}

GException::GException(const char* text) noexcept { SetMessage(text); }

GException::GException(int code, const char* text, unsigned char flag) noexcept : flag_(flag), code_(code) {
  SetMessage(text);
}

void GException::SetMessage(const char* text) noexcept {
  std::size_t n = 0;
  if (text != nullptr) {
    while (n < kMessageSize - 1 && text[n] != '\0') ++n;
    std::memcpy(message_, text, n);
  }
  message_[n] = '\0';
}

EWinException::EWinException() noexcept : EWinException(errno) {}

EWinException::EWinException(int error) noexcept : GException(error, 0) {
  char buffer[kMessageSize];
  // GNU strerror_r returns either the buffer or a static text.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  // The copy is needed because text may point into the local buffer.
  SetMessage(text);
}

}  // namespace kd
