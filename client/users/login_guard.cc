#include "client/users/login_guard.h"

#include <iterator>
#include <utility>

namespace kd {

LoginGuard::Attempt::Attempt(Attempt&& other) noexcept
    : guard_(other.guard_), address_(std::move(other.address_)), state_(std::exchange(other.state_, State::kDone)) {}

LoginGuard::Attempt::~Attempt() {
  if (state_ == State::kReserved) guard_->GiveBack(address_);
}

bool LoginGuard::Attempt::Refused() {
  if (state_ == State::kDone) return false;
  return guard_->Refuse(address_, std::exchange(state_, State::kDone));
}

bool LoginGuard::Expire(Entry& entry, Clock::Ticks now) const {
  if (entry.blocked) {
    // A block lasts while its last refusal is in the window; then the address starts afresh.
    if (now - entry.last >= kWindow) {
      entry.blocked = false;
      entry.refusals.clear();
    }
  } else {
    while (!entry.refusals.empty() && now - entry.refusals.front() >= kWindow) entry.refusals.pop_front();
  }
  return entry.blocked || entry.running > 0 || !entry.refusals.empty();
}

LoginGuard::Attempt LoginGuard::Begin(const std::string& address) {
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  // Addresses that stopped trying go, so the table holds only those of about the last two windows.
  if (now - last_sweep_ >= kWindow) {
    last_sweep_ = now;
    for (auto it = entries_.begin(); it != entries_.end();)
      it = Expire(it->second, now) ? std::next(it) : entries_.erase(it);
  }
  Entry& entry = entries_[address];
  Expire(entry, now);
  if (entry.blocked) return Attempt(this, address, Attempt::State::kBlocked);
  if (static_cast<int>(entry.refusals.size()) + entry.running >= kChecks) {
    return Attempt(this, address, Attempt::State::kBusy);
  }
  ++entry.running;
  return Attempt(this, address, Attempt::State::kReserved);
}

bool LoginGuard::Refuse(const std::string& address, Attempt::State state) {
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  Entry& entry = entries_[address];
  Expire(entry, now);
  switch (state) {
    case Attempt::State::kReserved:
      --entry.running;
      entry.refusals.push_back(now);
      entry.last = now;
      if (entry.blocked || static_cast<int>(entry.refusals.size()) < kChecks) return false;
      entry.blocked = true;
      return true;
    case Attempt::State::kBlocked:
      // A refusal while blocked keeps the block going.
      if (entry.blocked) entry.last = now;
      return false;
    case Attempt::State::kBusy:  // the checks running decide
    case Attempt::State::kDone:
      break;
  }
  if (!Expire(entry, now)) entries_.erase(address);
  return false;
}

void LoginGuard::GiveBack(const std::string& address) {
  const std::lock_guard lock(lock_);
  const auto it = entries_.find(address);
  if (it == entries_.end()) return;
  --it->second.running;
  if (!Expire(it->second, clock_.TickNow())) entries_.erase(it);
}

}  // namespace kd
