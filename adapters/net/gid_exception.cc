/*
 * Copies the text, cut to the fixed buffer and terminated, so that even an overlong message needs
 * no allocation.
 */
#include "adapters/net/gid_exception.h"

#include <string>

namespace kd {

GIdException::GIdException(std::string_view text, int code, unsigned char flag) noexcept : GException(code, flag) {
  char buffer[kMessageSize];
  const std::size_t n = text.copy(buffer, kMessageSize - 1);
  buffer[n] = '\0';
  SetMessage(buffer);
}

}  // namespace kd
