/*
 * Opens, looks up and ends web sessions in one map guarded by one mutex. Opening makes room before
 * it inserts, while use and logout find their entry by id and secret together. A use restarts the
 * idle time and, when the account is due for a look, reads the user store with the mutex released
 * and then finds the session again before acting on the answer. No timer runs here: idle sessions
 * leave the map at the next opening or at their own next use. The private helpers take no lock, so
 * their callers must hold it.
 */
#include "client/server/web_sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <utility>

#include "client/users/kd_users.h"
#include "foundation/kdexception.h"

namespace kd {

namespace {

constexpr std::size_t kKeyChars = 16;

// kIdBytes random bytes in hex; EKDException when the random generator fails.
std::string RandomHex() {
  std::array<unsigned char, WebSessions::kIdBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    throw EKDException("no random bytes for a session", 0);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : random) {
    // High half first: 0x3f gives "3f", so 32 bytes become 64 characters.
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  OPENSSL_cleanse(random.data(), random.size());
  return hex;
}

}  // namespace

WebSessions::Opened WebSessions::Open(const AuthInfo& granted, std::string place) {
  // Drawn before the lock is taken: a throw leaves the map as it was.
  std::string id = RandomHex();
  std::string secret = RandomHex();
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  // Before the counting, so that an idle session never costs a live one its place.
  DropIdle(now);
  std::map<std::string, std::size_t> held;
  for (const auto& [key, entry] : sessions_) ++held[entry.session.name];
  // An account at its limit gives up its own session even when the map is full, so one removal
  // makes room in either case. The lookup adds a zero count for a new account, which cannot be the
  // largest in a full map.
  if (held[granted.name] >= kPerAccount) {
    EndIdleLongest(granted.name);
  } else if (sessions_.size() >= kMost) {
    // The account that holds most gives one up: never one that holds fewer than the new session's own.
    EndIdleLongest(std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
                     return a.second < b.second;
                   })->first);
  }
  Session session{granted.name, granted.permission, ++serials_, std::move(place)};
  // 64 random bits of key: a clash is as likely as guessing them; the older session then ends.
  sessions_.insert_or_assign(id.substr(0, kKeyChars), Entry{id, secret, session, AccountWatch(granted), now});
  return Opened{std::move(id), std::move(secret), std::move(session)};
}

WebSessions::Entries::iterator WebSessions::Find(std::string_view id, std::string_view secret) {
  // The comparisons below read as many bytes as the caller's strings have, so these must be as
  // long as the stored ones.
  if (id.size() != 2 * kIdBytes || secret.size() != 2 * kIdBytes) return sessions_.end();
  const auto it = sessions_.find(std::string(id.substr(0, kKeyChars)));
  if (it == sessions_.end()) return it;
  // Both are compared whole, so the time tells neither which one differs nor where.
  const bool same_id = CRYPTO_memcmp(it->second.id.data(), id.data(), id.size()) == 0;
  const bool same_secret = CRYPTO_memcmp(it->second.secret.data(), secret.data(), secret.size()) == 0;
  return same_id && same_secret ? it : sessions_.end();
}

std::optional<WebSessions::Session> WebSessions::Use(std::string_view id, std::string_view secret, KDUsers& users) {
  std::unique_lock lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  auto it = Find(id, secret);
  if (it == sessions_.end()) return std::nullopt;
  if (now - it->second.last >= kIdle) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.last = now;
  if (!it->second.account.Due(users, now)) return it->second.session;
  // The store is read outside the lock, so no other session waits for it.
  const std::string key = it->first;
  // While the lock is released the entry may be erased and its key taken by another session; the
  // serial tells them apart.
  const std::uint64_t serial = it->second.session.serial;
  // A copy, since the iterator may no longer be valid once the lock is released.
  AccountWatch account = it->second.account;
  lock.unlock();
  const AccountWatch::State state = account.Look(users, now);
  lock.lock();
  it = sessions_.find(key);
  if (it == sessions_.end() || it->second.session.serial != serial) return std::nullopt;
  if (state == AccountWatch::State::kUnknown) return std::nullopt;
  if (state == AccountWatch::State::kEnded) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.account = account;
  it->second.session.level = account.Level();
  return it->second.session;
}

void WebSessions::Close(std::string_view id, std::string_view secret) {
  const std::lock_guard lock(lock_);
  const auto it = Find(id, secret);
  if (it != sessions_.end()) sessions_.erase(it);
}

std::size_t WebSessions::CountForTesting() {
  const std::lock_guard lock(lock_);
  return sessions_.size();
}

void WebSessions::DropIdle(Clock::Ticks now) {
  std::erase_if(sessions_, [now](const auto& entry) { return now - entry.second.last >= kIdle; });
}

void WebSessions::EndIdleLongest(const std::string& name) {
  auto oldest = sessions_.end();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->second.session.name != name) continue;
    // Idle longest, and of those the oldest.
    if (oldest == sessions_.end() || std::pair(it->second.last, it->second.session.serial) <
                                         std::pair(oldest->second.last, oldest->second.session.serial)) {
      oldest = it;
    }
  }
  if (oldest != sessions_.end()) sessions_.erase(oldest);
}

}  // namespace kd
