/*
 * Cuts the message to 255 characters; copy adds no terminator itself.
 */
#include "adapters/camlib/edll.h"

namespace kd {

EDll::EDll(std::string_view text, std::int32_t code) noexcept : code_(code) {
  const std::size_t n = text.copy(message_, sizeof message_ - 1);
  message_[n] = '\0';
}

}  // namespace kd
