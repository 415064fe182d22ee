#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kd {

// The lines waiting for the message window, process-wide: any thread adds, with or without a window; the
// window takes them all at its next event. At most kLimit lines wait: a line offered while that many wait
// is refused, so a flood of status lines cannot grow the client's memory while the window is away. The
// refusals are counted, so the window can say that lines are missing.
class MessageLines {
 public:
  static constexpr std::size_t kLimit = 1024;

  // What one drain hands over: the waiting lines in arrival order and the lines refused since the last one.
  struct Taken {
    std::vector<std::string> lines;
    std::size_t dropped = 0;
  };

  // The window's AddMessage. False when the line was refused.
  static bool AddMessage(std::string text);
  // Every waiting line and the refusal count; both are then empty.
  static Taken TakeAll();
  static std::size_t Size();
};

}  // namespace kd
