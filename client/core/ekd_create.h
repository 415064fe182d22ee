#pragma once

#include <string>

#include "foundation/class_library.h"
#include "foundation/start_failure.h"

namespace kd {

// A start-up refusal the client expects (a second copy, no settings file): shown in a warning box that
// closes itself, never followed by a restart. The process then ends with `status`.
class EKDCreate : public Exception {
 public:
  explicit EKDCreate(std::string text, int status = kStartFailed) : Exception(std::move(text)), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

}  // namespace kd
