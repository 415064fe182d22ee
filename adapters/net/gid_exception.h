#pragma once

#include <string_view>

#include "foundation/gexception.h"

namespace kd {

// Every failure of the socket layer and of the TFTP client; callers that only need "the camera cannot be
// reached now" catch this one class.
class GIdException : public GException {
 public:
  GIdException(std::string_view text, int code, unsigned char flag = 0) noexcept;
};

// Nothing arrived within the time allowed; layers above name what timed out.
class GIdETimeout : public GIdException {
 public:
  explicit GIdETimeout(std::string_view text = "timeout") noexcept : GIdException(text, 0, 1) {}
};

class GIdEBroadcast : public GIdException {
 public:
  explicit GIdEBroadcast(int error) noexcept : GIdException("broadcast failed", error) {}
};

// A datagram of no bytes.
class GIdEClosedGracefully : public GIdException {
 public:
  explicit GIdEClosedGracefully(int error) noexcept : GIdException("closed gracefully", error) {}
};

}  // namespace kd
