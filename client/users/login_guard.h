#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "foundation/clock.h"

namespace kd {

// Password guessing: a peer address gets at most 10 password checks refused within 10 minutes; every
// further login is refused unverified until 10 minutes have passed since its last refusal. One table
// shared by both servers, so the plain and the secure port count the same guesses. A check is reserved
// before the password is looked at: checks running at once count against the limit too, so parallel
// guesses never get more than 10 checks.
class LoginGuard {
 public:
  static constexpr int kChecks = 10;
  static constexpr Clock::Ticks kWindow{10 * 60 * 1000};

  // One login of one address, from before its check to its answer. A reserved check that is neither
  // refused nor given back is given back when the attempt goes.
  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt();

    // False: refuse the login without checking its password.
    bool MayCheck() const { return state_ == State::kReserved; }
    // The login was refused; true when this refusal starts a block of the address.
    bool Refused();

   private:
    friend class LoginGuard;
    enum class State { kReserved, kBusy, kBlocked, kDone };
    Attempt(LoginGuard* guard, std::string address, State state)
        : guard_(guard), address_(std::move(address)), state_(state) {}

    LoginGuard* guard_;
    std::string address_;
    State state_;
  };

  explicit LoginGuard(const Clock& clock) : clock_(clock) {}

  // Reserves a check for the address, unless its refusals and the checks it has running reach the limit.
  Attempt Begin(const std::string& address);

 private:
  struct Entry {
    std::deque<Clock::Ticks> refusals;  // checked ones within the window, oldest first; at most kChecks
    int running = 0;                    // checks reserved and not yet answered
    bool blocked = false;
    Clock::Ticks last{0};  // the last refusal, checked or not: a block lasts a window after it
  };
  // Drops what has expired; false when nothing of the entry is left.
  bool Expire(Entry& entry, Clock::Ticks now) const;
  bool Refuse(const std::string& address, Attempt::State state);
  void GiveBack(const std::string& address);

  const Clock& clock_;
  std::mutex lock_;  // guards entries_
  std::map<std::string, Entry> entries_;
  Clock::Ticks last_sweep_{0};  // guarded by lock_
};

}  // namespace kd
