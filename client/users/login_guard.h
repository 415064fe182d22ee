#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "client/users/kept_logins.h"
#include "client/users/password_text.h"
#include "foundation/clock.h"

namespace kd {

// Password guessing, counted per source and per account.
// - A source is a peer address (an IPv6 one by its /64), except that every loopback address is one source,
//   "this PC": another account on the same machine may reach the servers from any of 16 million loopback
//   addresses. A source gets at most 10 password checks refused within 10 minutes; every further login from
//   it is refused unverified until 10 minutes after the refusal that blocked it. Logins refused unverified
//   extend nothing, so a blocked source always gets its checks back on time.
// - An account that collected 10 refusals within 10 minutes, from whatever sources, gets one check a minute
//   until its refusals fall out of the window: guesses spread over many addresses stay slow, while its own
//   user still gets in. Names that are no account are counted in a table of their own, so however many
//   of them a guesser makes up, every account keeps its own count. Up to that table's bound they are paced
//   as accounts are, so the pace tells no name.
// - The login window is a source of its own, apart from everything that arrives over the network and
//   counted by the same rule; it has no account pace. Nobody elsewhere can block or slow the person at the
//   console, and the console's refusals cost nobody else anything.
// - A granted login clears the refusals of its source and its account.
// - Password checks over the network share a budget of checks a second for the whole client, in two lanes:
//   the first lane for an Administrator's account and for sources that were granted a login before, the
//   later lane for every other login, made-up names included. A lane past its budget refuses unchecked,
//   as busy; the first lane's checks also go first for a scrypt turn. A flood of strangers' guesses so
//   costs at most the later lane's budget, and never delays the first lane.
// One table shared by both servers and the login window. A check is reserved before the password is looked
// at: checks running at once count against the limits too, so parallel guesses never get more than the
// limits allow. The network sources' refusals and the sources granted a login may be kept in a file (KeepIn),
// so that a restart goes on counting where the last run stopped.
class LoginGuard {
 public:
  static constexpr int kChecks = 10;
  static constexpr Clock::Ticks kWindow{10 * 60 * 1000};
  // An account's pace once its refusals reach kChecks.
  static constexpr Clock::Ticks kAccountPause{60 * 1000};
  static constexpr const char* kThisPc = "this PC";
  // Account names are outside input: a longer name is counted by its first bytes (longer than any account
  // key may be), and past this many names that are no account within a window every new one shares one
  // count. Accounts are counted apart, as many as the store holds.
  static constexpr std::size_t kNameBytes = 256;
  static constexpr std::size_t kAccounts = 4096;
  // Sources granted a login that are kept for the first lane; past them the one granted longest ago goes. The
  // newest kKeptGranted of them are kept in the file too.
  static constexpr std::size_t kGrantedSources = 4096;
  static constexpr std::size_t kKeptGranted = 256;
  // A lane's budget counts the checks begun within this span.
  static constexpr Clock::Ticks kBudgetSpan{1000};

  // Checks a second of each lane.
  struct Budget {
    // About 0.2 s of one core a check at the production cost: strangers take at most some 0.4 of a core. The
    // first lane's sources and accounts are held to their own counts besides (kChecks in a window each).
    int first = 16;
    int later = 2;

    // Budgets a test never reaches, for tests that count each source and name alone.
    static constexpr Budget UnreachedForTesting() { return {1 << 20, 1 << 20}; }
  };

  // The source an address counts as: kThisPc for a loopback address, otherwise its SourceKey (an IPv6 address
  // by its /64).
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
    // Refused unchecked for a limit of checks at once or a second, not a block: the answer is busy.
    bool Busy() const { return state_ == State::kBusy; }
    // Which lane the check waits in for its scrypt turn.
    CheckLane Lane() const { return first_ ? CheckLane::kFirst : CheckLane::kLater; }
    // The login was refused; true when this refusal starts a block of the source.
    bool Refused();
    // The login was granted: the source and the account start afresh.
    void Granted();
    // The source counted, as a log line may name it.
    const std::string& Source() const { return source_; }

   private:
    friend class LoginGuard;
    // kBusy: the source's or the account's checks, or the lane's budget, reached their limit; kBlocked: the
    // source is blocked.
    enum class State { kReserved, kBusy, kBlocked, kDone };
    // Where the attempt is counted: the login window, or a network source with an account or a made-up name.
    enum class Kind { kConsole, kAccount, kMadeUp };
    Attempt(LoginGuard* guard, Kind kind, std::string source, std::string account)
        : guard_(guard), kind_(kind), source_(std::move(source)), account_(std::move(account)) {}

    LoginGuard* guard_;
    Kind kind_;
    std::string source_;
    std::string account_;
    bool first_ = true;
    State state_ = State::kDone;
  };

  explicit LoginGuard(const Clock& clock) : LoginGuard(clock, Budget()) {}
  LoginGuard(const Clock& clock, Budget budget) : clock_(clock), budget_(budget) {}
  ~LoginGuard();

  // Takes in the refusals and the sources granted a login that `file` below `anchor` (in the data folder) kept of
  // the network sources, and from
  // now on keeps them there as they change, written by a thread of its own. Called once, before any login.
  void KeepIn(const std::filesystem::path& anchor, const std::filesystem::path& file);

  // A login over the network: reserves a check for the peer address and the account name, unless the
  // source's refusals and running checks reach its limit, or the name is at its pace. `known`: the name is
  // an account of the store, spelt as its key; `administrator`: that account is an Administrator's.
  Attempt Begin(std::string_view address, std::string_view account, bool known, bool administrator = false);
  // A login at the login window: reserves a check unless the console's own refusals reach the limit.
  Attempt BeginAtConsole();

  // The names counted now, accounts of the store and made-up ones apart.
  struct NamesCounted {
    std::size_t accounts;
    std::size_t made_up;
  };
  NamesCounted NamesCountedForTesting();

 private:
  struct Entry {
    std::deque<Clock::Ticks> refusals;  // checked ones within the window, oldest first; at most kChecks
    int running = 0;                    // checks reserved and not yet answered
    bool blocked = false;               // sources only
    Clock::Ticks last{0};               // the last checked refusal: a source's block lasts a window after it
  };
  // Drops what has expired; false when nothing of the entry is left.
  static bool Expire(Entry& entry, Clock::Ticks now);
  static bool AccountMayCheck(const Entry& entry, Clock::Ticks now);
  // Reserves a check in the source's entry and, unless null, the name's.
  static Attempt::State Reserve(Entry& from, Entry* of, Clock::Ticks now);
  // The key a name is counted under in its table.
  std::string NameKey(std::string_view account, bool known) const;
  void Sweep(Clock::Ticks now);
  bool Refuse(const Attempt& attempt);
  // Gives a reserved check back; a granted one also clears its source's and its account's refusals.
  void Release(const Attempt& attempt, bool granted);
  // The entries an attempt is counted in; null for a name when there is none. Created when missing.
  Entry& SourceEntry(const Attempt& attempt);
  std::map<std::string, Entry>* Names(const Attempt& attempt);
  // Drops the network entries of the attempt when nothing of them is left.
  void Tidy(const Attempt& attempt, Clock::Ticks now);
  // The sources' refusals in wall time and the sources granted a login, the newest KeptLogins::kSources of them
  // together.
  std::vector<KeptSource> KeptState();
  // Under lock_: tells the keeper, if any, that a network source's refusals changed.
  void SourceChanged(const Attempt& attempt) const;

  // Under lock_: takes a check of the lane's budget; false when the lane spent it.
  bool Spend(bool first, Clock::Ticks now);
  // True when the source was not kept yet.
  bool KeepGranted(const std::string& source, Clock::Ticks now);

  const Clock& clock_;
  const Budget budget_;
  std::mutex lock_;                              // guards every member below
  Entry console_;                                // guarded by lock_
  std::map<std::string, Entry> sources_;         // guarded by lock_
  std::map<std::string, Entry> accounts_;        // guarded by lock_; names of the store's accounts only
  std::map<std::string, Entry> made_up_;         // guarded by lock_; at most kAccounts + 1 entries
  Clock::Ticks last_sweep_{0};                   // guarded by lock_
  std::deque<Clock::Ticks> first_begun_;         // guarded by lock_; checks of the first lane within kBudgetSpan
  std::deque<Clock::Ticks> later_begun_;         // guarded by lock_; the same for the later lane
  std::map<std::string, Clock::Ticks> granted_;  // guarded by lock_; sources granted a login, when last
  // Last, so that its writer ends before the tables it reads go.
  std::unique_ptr<KeptLogins> kept_;
};

}  // namespace kd
