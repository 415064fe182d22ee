#pragma once

#include <string>

#include "foundation/class_library.h"

namespace kd {

// A start-up refusal the client expects (a second copy, no settings file): shown in a warning box that
// closes itself, never followed by a restart.
class EKDCreate : public Exception {
 public:
  explicit EKDCreate(std::string text) : Exception(std::move(text)) {}
};

}  // namespace kd
