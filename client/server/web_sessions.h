#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"

namespace kd {

// The web interface's logged-in sessions, in memory only (they end with the client), shared by both servers.
// An id is 256 bits from OpenSSL's random generator, in hex. A session ends at its logout, or when no request
// has used it for kIdle. At most kMost sessions live: a new one beyond them ends the one idle longest.
class WebSessions {
 public:
  static constexpr Clock::Ticks kIdle{900'000};
  static constexpr std::size_t kMost = 1024;
  static constexpr std::size_t kIdBytes = 32;

  struct Session {
    std::string name;
    int level = 0;
    std::string place;  // the scheme and port it was made on; it is good there only
  };

  explicit WebSessions(const Clock& clock) : clock_(clock) {}

  // A new session's id; EKDException when the random generator fails.
  std::string Open(std::string name, int level, std::string place = {});
  // The live session of the id, its idle time restarted; nothing for an unknown, ended or idle one.
  std::optional<Session> Use(std::string_view id);
  void Close(std::string_view id);
  std::size_t CountForTesting();

 private:
  struct Entry {
    std::string id;
    Session session;
    Clock::Ticks last{0};
  };
  // The entry of the id, compared in constant time; the map is searched by the id's first bytes only, so the
  // search's time tells nothing of the rest.
  std::map<std::string, Entry>::iterator Find(std::string_view id);
  void DropIdle(Clock::Ticks now);

  const Clock& clock_;
  std::mutex lock_;
  std::map<std::string, Entry> sessions_;  // guarded by lock_; by the id's first 16 characters
};

}  // namespace kd
