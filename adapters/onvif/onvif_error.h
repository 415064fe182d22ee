#pragma once

#include <string_view>

#include "foundation/gexception.h"

namespace kd::onvif {

// What went wrong with a camera's discovery or SOAP call, so that the tool says it as what it is.
enum class OnvifFailure {
  kOther,
  kTimeout,       // no answer before the call's deadline
  kUnauthorized,  // the camera refused the user or the password (every way of giving them)
  kBadAnswer,     // malformed XML, a DTD, too deep, or not the answer asked for
  kTooLarge,      // an answer past its bound
  kFault,         // a SOAP fault other than a refused login
};

class OnvifError : public GException {
 public:
  OnvifError(OnvifFailure failure, std::string_view text) noexcept;
  OnvifFailure What() const noexcept { return failure_; }

 private:
  OnvifFailure failure_;
};

}  // namespace kd::onvif
