/*
 * Counts refused logins per address in a sliding window, under one lock, and forgets an address
 * when IsBlocked finds its refusals expired.
 */
#include "client/server/login_guard.h"

namespace kd {

bool LoginGuard::Expire(Entry& entry, Clock::Ticks now) const {
  // A block lasts while its newest refusal is in the window.
  while (!entry.refusals.empty() && now - entry.refusals.front() >= kWindow) entry.refusals.pop_front();
  if (entry.refusals.empty()) entry.blocked = false;
  return !entry.refusals.empty();
}

bool LoginGuard::IsBlocked(const std::string& address) {
  const std::lock_guard lock(lock_);
  const auto it = entries_.find(address);
  if (it == entries_.end()) return false;
  if (!Expire(it->second, clock_.TickNow())) {
    entries_.erase(it);
    return false;
  }
  return it->second.blocked;
}

bool LoginGuard::AddRefusal(const std::string& address) {
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  Entry& entry = entries_[address];
  Expire(entry, now);
  entry.refusals.push_back(now);
  // The refusal just added counts too: with kRefusals at 10, the eleventh within the window starts
  // the block and returns true, and further ones during the block return false.
  if (entry.blocked || static_cast<int>(entry.refusals.size()) <= kRefusals) return false;
  entry.blocked = true;
  return true;
}

}  // namespace kd
