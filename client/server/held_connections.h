#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "platform/fd/unique_fd.h"

namespace kd {

// Accepted connections kept open unread instead of being served or closed: those of a network that already holds
// more of the places before a login than the one a newcomer would take. A peer that opens each connection again as
// soon as it is closed then waits, so its churn costs nothing meanwhile. At most `capacity`, each until its deadline
// (taken in order, so the earliest deadline is the longest held); a new one in a full set closes the longest held.
// Not thread-safe: only the server's leading thread uses it.
class HeldConnections {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit HeldConnections(std::size_t capacity) : capacity_(capacity) {}
  void Hold(UniqueFd socket, Time until);
  // Closes those whose deadline has come.
  void CloseDue(Time now);
  std::optional<Time> NextDeadline() const;
  void CloseAll() { held_.clear(); }
  std::size_t Size() const { return held_.size(); }

 private:
  std::size_t capacity_;
  std::deque<std::pair<Time, UniqueFd>> held_;
};

}  // namespace kd
