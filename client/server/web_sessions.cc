#include "client/server/web_sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "foundation/kdexception.h"

namespace kd {

namespace {

constexpr std::size_t kKeyChars = 16;

}  // namespace

std::string WebSessions::Open(std::string name, int level, std::string place) {
  std::array<unsigned char, kIdBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    throw EKDException("no random bytes for a session", 0);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (const unsigned char byte : random) {
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  OPENSSL_cleanse(random.data(), random.size());
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  DropIdle(now);
  if (sessions_.size() >= kMost) {
    sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(),
                                     [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
  }
  // 64 random bits of key: a clash is as likely as guessing them; the older session then ends.
  sessions_[id.substr(0, kKeyChars)] = Entry{id, Session{std::move(name), level, std::move(place)}, now};
  return id;
}

std::map<std::string, WebSessions::Entry>::iterator WebSessions::Find(std::string_view id) {
  if (id.size() != 2 * kIdBytes) return sessions_.end();
  const auto it = sessions_.find(std::string(id.substr(0, kKeyChars)));
  if (it == sessions_.end() || CRYPTO_memcmp(it->second.id.data(), id.data(), id.size()) != 0) return sessions_.end();
  return it;
}

std::optional<WebSessions::Session> WebSessions::Use(std::string_view id) {
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  const auto it = Find(id);
  if (it == sessions_.end()) return std::nullopt;
  if (now - it->second.last >= kIdle) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.last = now;
  return it->second.session;
}

void WebSessions::Close(std::string_view id) {
  const std::lock_guard lock(lock_);
  const auto it = Find(id);
  if (it != sessions_.end()) sessions_.erase(it);
}

std::size_t WebSessions::CountForTesting() {
  const std::lock_guard lock(lock_);
  return sessions_.size();
}

void WebSessions::DropIdle(Clock::Ticks now) {
  std::erase_if(sessions_, [now](const auto& entry) { return now - entry.second.last >= kIdle; });
}

}  // namespace kd
