#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd/unique_fd.h"

namespace kd {

// Accepted connections kept open unread instead of being served or closed: those of a network that already holds
// more of the places before a login than the one a newcomer would take, and any newcomer while some are held. A
// peer that opens each connection again as soon as it is closed then waits, so its churn costs nothing meanwhile;
// when a place frees, one of them is taken out and served. At most `capacity`, each until its deadline (taken in
// order, so the earliest deadline is the longest held); a new one in a full set closes the longest held.
// Not thread-safe: only the server's leading thread uses it.
class HeldConnections {
 public:
  using Time = std::chrono::steady_clock::time_point;
  struct Entry {
    Time until;
    UniqueFd socket;
    std::string address;  // the peer's
  };

  explicit HeldConnections(std::size_t capacity) : capacity_(capacity) {}
  void Hold(UniqueFd socket, Time until, std::string address = {});
  // Closes those whose deadline has come.
  void CloseDue(Time now);
  std::optional<Time> NextDeadline() const;
  void CloseAll() { held_.clear(); }
  std::size_t Size() const { return held_.size(); }
  bool Empty() const { return held_.empty(); }
  // The peers' addresses, longest held first.
  std::vector<std::string> Addresses() const;
  // Takes the `index`th (in the order of Addresses) out of the set, still open, for its connection to be served.
  Entry Take(std::size_t index);

 private:
  std::size_t capacity_;
  std::deque<Entry> held_;
};

}  // namespace kd
