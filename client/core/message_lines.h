#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kd {

// The lines waiting for the message window, process-wide: any thread adds, with or without a window; the
// window takes them all at its next event. At most kLimit lines wait: a line offered while that many wait
// is dropped, so a flood of status lines cannot grow the client's memory while the window is away.
class MessageLines {
 public:
  static constexpr std::size_t kLimit = 1024;

  // The window's AddMessage. False when the line was dropped.
  static bool AddMessage(std::string text);
  // Every waiting line in arrival order; the list is then empty.
  static std::vector<std::string> TakeAll();
  static std::size_t Size();
};

}  // namespace kd
