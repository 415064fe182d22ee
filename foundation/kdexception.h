#pragma once

#include <string>

#include "foundation/class_library.h"

namespace kd {

// The client's own exception: the class library's message plus a code that handlers read directly.
class EKDException : public Exception {
 public:
  explicit EKDException(std::string text) : Exception(std::move(text)) {}
  EKDException(std::string text, int code_value) : Exception(std::move(text)), code(code_value) {}

  int code = 0;
};

class EMOPException : public EKDException {
 public:
  explicit EMOPException(std::string text) : EKDException(std::move(text), 0) {}
};

class EAAException : public EKDException {
 public:
  explicit EAAException(std::string text) : EKDException(std::move(text), 0) {}
};

class ESETException : public EKDException {
 public:
  using EKDException::EKDException;
};

class EKDSetupException : public ESETException {
 public:
  using ESETException::ESETException;
};

}  // namespace kd
