/*
 * Counts refused and running password checks and decides from them whether the next login may be
 * checked. Begin or BeginAtConsole reserves a check in the source's entry and, over the network,
 * in the name's; the Attempt handed out settles it through Refuse or Release, at the latest in its
 * destructor. In between, the running counts hold the place, so the check itself needs no lock_.
 * Tidy and Sweep erase entries with nothing left. KeepIn loads what an earlier run kept of the
 * network sources, and from then on the writer's thread reads the tables through KeptState.
 */
#include "client/users/login_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "client/users/source_key.h"

namespace kd {

namespace {

// Where made-up names beyond kAccounts are counted.
constexpr const char* kOtherNames = "\\";
// The login window, as a log line names it.
constexpr const char* kConsole = "the console";

bool IsLoopback(std::string_view address) {
  if (address.size() >= INET6_ADDRSTRLEN) return false;
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace

std::string LoginGuard::SourceOf(std::string_view address) {
  return IsLoopback(address) ? kThisPc : SourceKey(address);
}

// The old attempt becomes kDone, so that its destructor does not give the same check back a second
// time.
LoginGuard::Attempt::Attempt(Attempt&& other) noexcept
    : guard_(other.guard_),
      kind_(other.kind_),
      source_(std::move(other.source_)),
      account_(std::move(other.account_)),
      first_(other.first_),
      state_(std::exchange(other.state_, State::kDone)) {}

LoginGuard::Attempt::~Attempt() {
  // Covers a check that ends in an exception: left running, it would take up one of the source's
  // places for good.
  if (state_ == State::kReserved) guard_->Release(*this, false);
}

bool LoginGuard::Attempt::Refused() {
  // Only a checked refusal counts: one refused unchecked neither counts nor keeps a block or a pace going.
  return std::exchange(state_, State::kDone) == State::kReserved && guard_->Refuse(*this);
}

void LoginGuard::Attempt::Granted() {
  if (std::exchange(state_, State::kDone) == State::kReserved) guard_->Release(*this, true);
}

bool LoginGuard::Expire(Entry& entry, Clock::Ticks now) {
  // Refusals at minutes 0 to 9 block the source until minute 19, and none of them expires by
  // itself before that.
  if (entry.blocked) {
    // A block lasts a window from the refusal that made it; then the source starts afresh.
    if (now - entry.last >= kWindow) {
      entry.blocked = false;
      entry.refusals.clear();
    }
  } else {
    while (!entry.refusals.empty() && now - entry.refusals.front() >= kWindow) entry.refusals.pop_front();
  }
  // A running check keeps the entry even without refusals: were it erased, the answer would create
  // a new one and count running down to -1, which would let one check too many through.
  return entry.blocked || entry.running > 0 || !entry.refusals.empty();
}

bool LoginGuard::AccountMayCheck(const Entry& entry, Clock::Ticks now) {
  if (static_cast<int>(entry.refusals.size()) + entry.running < kChecks) return true;
  // At its pace: one check at a time, a pause after the last refusal.
  return entry.running == 0 && now - entry.last >= kAccountPause;
}

LoginGuard::Attempt::State LoginGuard::Reserve(Entry& from, Entry* of, Clock::Ticks now) {
  Expire(from, now);
  if (from.blocked) return Attempt::State::kBlocked;
  if (of != nullptr) Expire(*of, now);
  // Both entries are tested before either is counted, so a login turned away leaves no reservation
  // behind. Running checks count as if refused, but 7 refusals and 3 running are busy, not
  // blocked, since those three may still be granted.
  if (static_cast<int>(from.refusals.size()) + from.running >= kChecks ||
      (of != nullptr && !AccountMayCheck(*of, now))) {
    return Attempt::State::kBusy;
  }
  ++from.running;
  if (of != nullptr) ++of->running;
  return Attempt::State::kReserved;
}

std::string LoginGuard::NameKey(std::string_view account, bool known) const {
  std::string key(account.substr(0, kNameBytes));
  // A made-up name already counted keeps its entry when the table is full; new ones share
  // kOtherNames, which makes at most 4097 entries.
  if (!known && made_up_.size() >= kAccounts && made_up_.count(key) == 0) key = kOtherNames;
  return key;
}

void LoginGuard::Sweep(Clock::Ticks now) {
  // Sources and names that stopped trying go, so the tables hold only those of about the last two windows.
  if (now - last_sweep_ < kWindow) return;
  last_sweep_ = now;
  // A name last refused one minute after a sweep is nine minutes old at a sweep ten minutes after
  // that one and stays; the following sweep drops it.
  for (auto* entries : {&sources_, &accounts_, &made_up_}) {
    for (auto it = entries->begin(); it != entries->end();) {
      it = Expire(it->second, now) ? std::next(it) : entries->erase(it);
    }
  }
}

LoginGuard::Entry& LoginGuard::SourceEntry(const Attempt& attempt) {
  return attempt.kind_ == Attempt::Kind::kConsole ? console_ : sources_[attempt.source_];
}

std::map<std::string, LoginGuard::Entry>* LoginGuard::Names(const Attempt& attempt) {
  switch (attempt.kind_) {
    case Attempt::Kind::kAccount:
      return &accounts_;
    case Attempt::Kind::kMadeUp:
      return &made_up_;
    case Attempt::Kind::kConsole:
      break;
  }
  return nullptr;
}

void LoginGuard::Tidy(const Attempt& attempt, Clock::Ticks now) {
  // The console has no table entry to erase, and Names would give the loop below a null table for
  // it.
  if (attempt.kind_ == Attempt::Kind::kConsole) return;
  for (auto [entries, key] : {std::pair{&sources_, &attempt.source_}, std::pair{Names(attempt), &attempt.account_}}) {
    const auto it = entries->find(*key);
    if (it != entries->end() && !Expire(it->second, now)) entries->erase(it);
  }
}

bool LoginGuard::Spend(bool first, Clock::Ticks now) {
  std::deque<Clock::Ticks>& begun = first ? first_begun_ : later_begun_;
  while (!begun.empty() && now - begun.front() >= kBudgetSpan) begun.pop_front();
  // With a budget of 2, checks begun at 0 and 300 make one at 900 busy; one at 1000 passes, as the
  // first is then a full span old. A check given back does not return its budget.
  if (static_cast<int>(begun.size()) >= (first ? budget_.first : budget_.later)) return false;
  begun.push_back(now);
  return true;
}

bool LoginGuard::KeepGranted(const std::string& source, Clock::Ticks now) {
  const bool fresh = granted_.count(source) == 0;
  if (fresh && granted_.size() >= kGrantedSources) {
    granted_.erase(std::min_element(granted_.begin(), granted_.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  granted_[source] = now;
  return fresh;
}

LoginGuard::Attempt LoginGuard::Begin(std::string_view address, std::string_view account, bool known,
                                      bool administrator) {
  std::string source = SourceOf(address);
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  Sweep(now);
  Attempt attempt(this, known ? Attempt::Kind::kAccount : Attempt::Kind::kMadeUp, std::move(source),
                  NameKey(account, known));
  attempt.first_ = (known && administrator) || granted_.count(attempt.source_) != 0;
  Entry& from = SourceEntry(attempt);
  Entry& of = (*Names(attempt))[attempt.account_];
  attempt.state_ = Reserve(from, &of, now);
  // Spent only after the reservation, so logins of a blocked source use up nothing of the lane.
  // When the lane has nothing left, both reservations are taken back.
  if (attempt.state_ == Attempt::State::kReserved && !Spend(attempt.first_, now)) {
    --from.running;
    --of.running;
    attempt.state_ = Attempt::State::kBusy;
  }
  // Looking up the entries may have created them; without this, logins turned away could leave
  // empty ones until a later sweep.
  if (attempt.state_ != Attempt::State::kReserved) Tidy(attempt, now);
  // If the result is moved out, the local attempt is destroyed while lock_ is still held. Being
  // kDone by then it does nothing; still reserved, it would call Release and lock again.
  return attempt;
}

LoginGuard::Attempt LoginGuard::BeginAtConsole() {
  const std::lock_guard lock(lock_);
  Attempt attempt(this, Attempt::Kind::kConsole, kConsole, "");
  // No name entry and no lane budget take part, so logins over the network cannot use up the
  // console's checks.
  attempt.state_ = Reserve(console_, nullptr, clock_.TickNow());
  return attempt;
}

LoginGuard::NamesCounted LoginGuard::NamesCountedForTesting() {
  const std::lock_guard lock(lock_);
  return {accounts_.size(), made_up_.size()};
}

bool LoginGuard::Refuse(const Attempt& attempt) {
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  Entry& from = SourceEntry(attempt);
  Expire(from, now);
  --from.running;
  // The reserved check turns into a refusal, so a source's refusals and running checks together do
  // not grow past the 10 that Reserve allowed.
  from.refusals.push_back(now);
  from.last = now;
  bool blocks = false;
  if (!from.blocked && static_cast<int>(from.refusals.size()) >= kChecks) blocks = from.blocked = true;
  if (auto* names = Names(attempt)) {
    Entry& of = (*names)[attempt.account_];
    Expire(of, now);
    --of.running;
    of.refusals.push_back(now);
    // At its pace a name with 10 refusals can get an eleventh; the oldest then goes, so that the
    // count stays at 10.
    if (static_cast<int>(of.refusals.size()) > kChecks) of.refusals.pop_front();
    of.last = now;
  }
  Tidy(attempt, now);
  SourceChanged(attempt);
  return blocks;
}

void LoginGuard::Release(const Attempt& attempt, bool granted) {
  const std::lock_guard lock(lock_);
  Entry& from = SourceEntry(attempt);
  --from.running;
  if (granted && !from.refusals.empty()) {
    from.refusals.clear();
    SourceChanged(attempt);
  }
  if (auto* names = Names(attempt)) {
    Entry& of = (*names)[attempt.account_];
    --of.running;
    if (granted) of.refusals.clear();
  }
  const Clock::Ticks now = clock_.TickNow();
  // A repeated grant of a source already kept renews its time but does not by itself have the file
  // written.
  if (granted && attempt.kind_ != Attempt::Kind::kConsole && KeepGranted(attempt.source_, now)) {
    SourceChanged(attempt);
  }
  Tidy(attempt, now);
}

static_assert(LoginGuard::kChecks <= static_cast<int>(KeptLogins::kRefusals), "a source's refusals are kept whole");
static_assert(LoginGuard::kKeptGranted < KeptLogins::kSources, "the file keeps refusals besides the grants");

LoginGuard::~LoginGuard() {
  // The writer reads the tables until it ends.
  kept_.reset();
}

void LoginGuard::SourceChanged(const Attempt& attempt) const {
  if (kept_ != nullptr && attempt.kind_ != Attempt::Kind::kConsole) kept_->Changed();
}

void LoginGuard::KeepIn(const std::filesystem::path& anchor, const std::filesystem::path& file) {
  // Read before the writer exists, so that no write can replace the file first; kept_ is set only
  // once the tables are filled.
  const std::vector<KeptSource> kept = KeptLogins::Read(anchor, file);
  {
    const std::lock_guard lock(lock_);
    const Clock::Ticks now = clock_.TickNow();
    const Clock::WallTime wall = clock_.WallNow();
    // A stamp after now (the wall clock was set back) counts as now; one a window old has expired.
    const auto ticks = [&](Clock::WallTime at) {
      // A stamp 3 minutes old becomes now - 180000; one 15 minutes old becomes now - kWindow,
      // which Expire then drops.
      return now - std::clamp(std::chrono::duration_cast<Clock::Ticks>(wall - at), Clock::Ticks{0}, kWindow);
    };
    for (const KeptSource& source : kept) {
      if (source.granted) {
        // Only the order of the grants matters: a stamp after now counts as now.
        const Clock::Ticks at =
            now - std::max(std::chrono::duration_cast<Clock::Ticks>(wall - source.last), Clock::Ticks{0});
        if (granted_.size() < kGrantedSources || granted_.count(source.source) != 0) {
          auto [it, fresh] = granted_.try_emplace(source.source, at);
          if (!fresh) it->second = std::max(it->second, at);
        }
        continue;
      }
      // Of several refusal lines for one source the first that is still in force holds, whereas
      // repeated grants keep the latest time.
      if (sources_.count(source.source) != 0) continue;
      Entry entry;
      entry.blocked = source.blocked;
      entry.last = ticks(source.last);
      std::vector<Clock::Ticks> refusals;
      for (const Clock::WallTime refused : source.refusals) refusals.push_back(ticks(refused));
      // Expire drops from the front only, so the refusals have to stand oldest first. Of 12, the
      // first 2 would be skipped and the newest 10 kept.
      std::sort(refusals.begin(), refusals.end());
      const std::size_t first = refusals.size() - std::min(refusals.size(), static_cast<std::size_t>(kChecks));
      entry.refusals.assign(refusals.begin() + static_cast<std::ptrdiff_t>(first), refusals.end());
      if (Expire(entry, now)) sources_.emplace(source.source, std::move(entry));
    }
  }
  kept_ = std::make_unique<KeptLogins>(anchor, file, [this] { return KeptState(); });
}

std::vector<KeptSource> LoginGuard::KeptState() {
  std::vector<KeptSource> kept;
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  const Clock::WallTime wall = clock_.WallNow();
  const auto at = [&](Clock::Ticks tick) {
    // The reverse of the conversion in KeepIn: 180000 ticks ago becomes 3 minutes before the wall
    // clock's now.
    return wall - std::chrono::duration_cast<Clock::WallTime::duration>(now - tick);
  };
  for (auto& [source, entry] : sources_) {
    // Such an entry holds at most running checks, which do not outlast a restart.
    if (!entry.blocked && entry.refusals.empty()) continue;
    KeptSource& one = kept.emplace_back();
    one.source = source;
    one.blocked = entry.blocked;
    one.last = at(entry.last);
    for (const Clock::Ticks tick : entry.refusals) one.refusals.push_back(at(tick));
  }
  std::vector<KeptSource> granted;
  for (const auto& [source, tick] : granted_) granted.push_back({source, false, at(tick), {}, true});
  const auto newest = [](std::vector<KeptSource>& sources, std::size_t most) {
    if (sources.size() <= most) return;
    // Brings the newest to the front, in no order among themselves, so that the resize drops the
    // older rest without a full sort.
    std::nth_element(sources.begin(), sources.begin() + static_cast<std::ptrdiff_t>(most), sources.end(),
                     [](const KeptSource& a, const KeptSource& b) { return a.last > b.last; });
    sources.resize(most);
  };
  newest(granted, kKeptGranted);
  // The grants are cut first, because their number sets the room left: 256 of them leave 768
  // places for refusals, none leaves all 1024.
  newest(kept, KeptLogins::kSources - granted.size());
  kept.insert(kept.end(), std::make_move_iterator(granted.begin()), std::make_move_iterator(granted.end()));
  return kept;
}

}  // namespace kd
