#include "client/users/login_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <iterator>
#include <utility>

namespace kd {

namespace {

// Where accounts beyond kAccounts are counted; a backslash never names an account key.
constexpr const char* kOtherAccounts = "\\";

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
  return IsLoopback(address) ? kThisPc : std::string(address);
}

LoginGuard::Attempt::Attempt(Attempt&& other) noexcept
    : guard_(other.guard_),
      source_(std::move(other.source_)),
      account_(std::move(other.account_)),
      state_(std::exchange(other.state_, State::kDone)) {}

LoginGuard::Attempt::~Attempt() {
  if (state_ == State::kReserved) guard_->Release(*this, false);
}

bool LoginGuard::Attempt::Refused() {
  if (state_ == State::kDone) return false;
  const State state = std::exchange(state_, State::kDone);
  return guard_->Refuse(*this, state);
}

void LoginGuard::Attempt::Granted() {
  if (std::exchange(state_, State::kDone) == State::kReserved) guard_->Release(*this, true);
}

bool LoginGuard::Expire(Entry& entry, Clock::Ticks now) {
  if (entry.blocked) {
    // A block lasts while its last refusal is in the window; then the source starts afresh.
    if (now - entry.last >= kWindow) {
      entry.blocked = false;
      entry.refusals.clear();
    }
  } else {
    while (!entry.refusals.empty() && now - entry.refusals.front() >= kWindow) entry.refusals.pop_front();
  }
  return entry.blocked || entry.running > 0 || !entry.refusals.empty();
}

bool LoginGuard::AccountMayCheck(const Entry& entry, Clock::Ticks now) {
  if (static_cast<int>(entry.refusals.size()) + entry.running < kChecks) return true;
  // At its pace: one check at a time, a pause after the last refusal.
  return entry.running == 0 && now - entry.last >= kAccountPause;
}

std::string LoginGuard::AccountKey(std::string_view account) const {
  std::string key(account.substr(0, kNameBytes));
  if (accounts_.size() >= kAccounts && accounts_.count(key) == 0) key = kOtherAccounts;
  return key;
}

void LoginGuard::Sweep(Clock::Ticks now) {
  // Sources and names that stopped trying go, so the tables hold only those of about the last two windows.
  if (now - last_sweep_ < kWindow) return;
  last_sweep_ = now;
  for (auto* entries : {&sources_, &accounts_}) {
    for (auto it = entries->begin(); it != entries->end();) {
      it = Expire(it->second, now) ? std::next(it) : entries->erase(it);
    }
  }
}

void LoginGuard::Tidy(std::map<std::string, Entry>& entries, const std::string& key, Clock::Ticks now) {
  const auto it = entries.find(key);
  if (it != entries.end() && !Expire(it->second, now)) entries.erase(it);
}

LoginGuard::Attempt LoginGuard::Begin(std::string_view address, std::string_view account) {
  std::string source = SourceOf(address);
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  Sweep(now);
  std::string key = AccountKey(account);
  Entry& from = sources_[source];
  Expire(from, now);
  if (from.blocked) {
    Tidy(accounts_, key, now);
    return Attempt(this, std::move(source), std::move(key), Attempt::State::kBlocked);
  }
  Entry& of = accounts_[key];
  Expire(of, now);
  if (static_cast<int>(from.refusals.size()) + from.running >= kChecks || !AccountMayCheck(of, now)) {
    Tidy(sources_, source, now);
    Tidy(accounts_, key, now);
    return Attempt(this, std::move(source), std::move(key), Attempt::State::kBusy);
  }
  ++from.running;
  ++of.running;
  return Attempt(this, std::move(source), std::move(key), Attempt::State::kReserved);
}

bool LoginGuard::Refuse(const Attempt& attempt, Attempt::State state) {
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  bool blocks = false;
  switch (state) {
    case Attempt::State::kReserved: {
      Entry& from = sources_[attempt.source_];
      Expire(from, now);
      --from.running;
      from.refusals.push_back(now);
      from.last = now;
      if (!from.blocked && static_cast<int>(from.refusals.size()) >= kChecks) blocks = from.blocked = true;
      Entry& of = accounts_[attempt.account_];
      Expire(of, now);
      --of.running;
      of.refusals.push_back(now);
      if (static_cast<int>(of.refusals.size()) > kChecks) of.refusals.pop_front();
      of.last = now;
      break;
    }
    case Attempt::State::kBlocked: {
      // A refusal while blocked keeps the block going.
      const auto it = sources_.find(attempt.source_);
      if (it != sources_.end() && it->second.blocked) it->second.last = now;
      break;
    }
    case Attempt::State::kBusy:  // the checks running decide
    case Attempt::State::kDone:
      break;
  }
  Tidy(sources_, attempt.source_, now);
  Tidy(accounts_, attempt.account_, now);
  return blocks;
}

void LoginGuard::Release(const Attempt& attempt, bool granted) {
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  for (auto [entries, key] : {std::pair{&sources_, &attempt.source_}, std::pair{&accounts_, &attempt.account_}}) {
    const auto it = entries->find(*key);
    if (it == entries->end()) continue;
    --it->second.running;
    if (granted) it->second.refusals.clear();
    Tidy(*entries, *key, now);
  }
}

}  // namespace kd
