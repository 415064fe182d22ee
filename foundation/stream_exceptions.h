#pragma once

#include "foundation/gexception.h"

namespace kd {

// Errors of the memory streams and file views; every one carries code 0 and flag 1.
class EStreamException : public GException {
 public:
  explicit EStreamException(const char* text) noexcept : GException(0, text, 1) {}
};

class EStreamOutOfRange : public EStreamException {
 public:
  using EStreamException::EStreamException;
};

class EStreamSome : public EStreamException {
 public:
  using EStreamException::EStreamException;
};

}  // namespace kd
