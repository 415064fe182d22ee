#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kd {

// The refusals a writer has logged already, so that one that recurs at every event (a photo at each motion in
// a refused folder) is said once per file, or folder, and cause. Bounded: past 1,024 it forgets them all and
// starts again. Not locked: each writer (one thread) keeps its own.
class SaidRefusals {
 public:
  // True the first time `what` is given with `error`.
  bool First(std::string_view what, int error);

 private:
  std::set<std::pair<std::string, int>> said_;
};

}  // namespace kd
