#pragma once

#include <functional>

namespace kd {

// Whether the operator now logged in has administrator rights. The settings windows ask it in their
// actions too, since disabled widgets are not the only way in; the form factory makes the program's one.
using AdminCheck = std::function<bool()>;

}  // namespace kd
