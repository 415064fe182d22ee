/*
 * Cuts an error's text to at most kMessageSize - 1 bytes in a zeroed stack buffer, so that it
 * always ends in NUL.
 */
#include "adapters/onvif/onvif_error.h"

#include <algorithm>
#include <array>

namespace kd::onvif {

OnvifError::OnvifError(OnvifFailure failure, std::string_view text) noexcept : GException(""), failure_(failure) {
  std::array<char, kMessageSize> message{};
  const std::size_t size = std::min(text.size(), message.size() - 1);
  std::copy_n(text.data(), size, message.data());
  SetMessage(message.data());
}

}  // namespace kd::onvif
