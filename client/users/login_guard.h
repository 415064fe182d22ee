#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/clock.h"

namespace kd {

// Password guessing, counted per source and per account.
// - A source is a peer address, except that every loopback address and the login window are one source,
//   "this PC": another account on the same machine may reach the servers from any of 16 million loopback
//   addresses. A source gets at most 10 password checks refused within 10 minutes; every further login
//   from it is refused unverified until 10 minutes have passed since its last refusal.
// - An account that collected 10 refusals within 10 minutes, from whatever sources, gets one check a minute
//   until its refusals fall out of the window: guesses spread over many addresses stay slow, while its own
//   user still gets in.
// - A granted login clears the refusals of its source and its account.
// One table shared by both servers and the login window, so every way in counts the same guesses. A check
// is reserved before the password is looked at: checks running at once count against the limits too, so
// parallel guesses never get more than the limits allow.
class LoginGuard {
 public:
  static constexpr int kChecks = 10;
  static constexpr Clock::Ticks kWindow{10 * 60 * 1000};
  // An account's pace once its refusals reach kChecks.
  static constexpr Clock::Ticks kAccountPause{60 * 1000};
  static constexpr const char* kThisPc = "this PC";
  // Account names are outside input: a longer name is counted by its first bytes (longer than any account
  // key may be), and past this many names within a window every new one shares one count.
  static constexpr std::size_t kNameBytes = 256;
  static constexpr std::size_t kAccounts = 4096;

  // The source an address counts as: kThisPc for a loopback address, otherwise the address itself.
  static std::string SourceOf(std::string_view address);

  // One login of one source and account, from before its check to its answer. A reserved check that is
  // neither refused nor granted is given back when the attempt goes.
  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt();

    // False: refuse the login without checking its password.
    bool MayCheck() const { return state_ == State::kReserved; }
    // The login was refused; true when this refusal starts a block of the source.
    bool Refused();
    // The login was granted: the source and the account start afresh.
    void Granted();
    // The source counted, as a log line may name it.
    const std::string& Source() const { return source_; }

   private:
    friend class LoginGuard;
    // kBusy: the source's or the account's checks reached their limit; kBlocked: the source is blocked.
    enum class State { kReserved, kBusy, kBlocked, kDone };
    Attempt(LoginGuard* guard, std::string source, std::string account, State state)
        : guard_(guard), source_(std::move(source)), account_(std::move(account)), state_(state) {}

    LoginGuard* guard_;
    std::string source_;
    std::string account_;
    State state_;
  };

  explicit LoginGuard(const Clock& clock) : clock_(clock) {}

  // Reserves a check for the address and the account name, unless the source's refusals and running
  // checks reach its limit, or the account is at its pace.
  Attempt Begin(std::string_view address, std::string_view account);

 private:
  struct Entry {
    std::deque<Clock::Ticks> refusals;  // checked ones within the window, oldest first; at most kChecks
    int running = 0;                    // checks reserved and not yet answered
    bool blocked = false;               // sources only
    Clock::Ticks last{0};               // the last refusal, checked or not: a source's block lasts a window after it
  };
  // Drops what has expired; false when nothing of the entry is left.
  static bool Expire(Entry& entry, Clock::Ticks now);
  static bool AccountMayCheck(const Entry& entry, Clock::Ticks now);
  // The key an account name is counted under.
  std::string AccountKey(std::string_view account) const;
  void Sweep(Clock::Ticks now);
  bool Refuse(const Attempt& attempt, Attempt::State state);
  // Gives a reserved check back; a granted one also clears its source's and its account's refusals.
  void Release(const Attempt& attempt, bool granted);
  // Drops the entry when nothing of it is left.
  static void Tidy(std::map<std::string, Entry>& entries, const std::string& key, Clock::Ticks now);

  const Clock& clock_;
  std::mutex lock_;                        // guards sources_, accounts_ and last_sweep_
  std::map<std::string, Entry> sources_;   // guarded by lock_
  std::map<std::string, Entry> accounts_;  // guarded by lock_; at most kAccounts + 1 entries
  Clock::Ticks last_sweep_{0};             // guarded by lock_
};

}  // namespace kd
