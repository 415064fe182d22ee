#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "foundation/clock.h"

namespace kd {

// Password guessing: a peer address with more than 10 refused logins within 10 minutes is refused without
// verification until 10 minutes have passed since its last refusal. One table per server.
class LoginGuard {
 public:
  static constexpr int kRefusals = 10;
  static constexpr Clock::Ticks kWindow{10 * 60 * 1000};

  explicit LoginGuard(const Clock& clock) : clock_(clock) {}

  bool IsBlocked(const std::string& address);
  // True when this refusal starts a block.
  bool AddRefusal(const std::string& address);

 private:
  struct Entry {
    std::deque<Clock::Ticks> refusals;  // within the window, oldest first
    bool blocked = false;
  };
  // Drops what has expired; false when nothing of the entry is left.
  bool Expire(Entry& entry, Clock::Ticks now) const;

  const Clock& clock_;
  std::mutex lock_;  // guards entries_
  std::map<std::string, Entry> entries_;
};

}  // namespace kd
