#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/users/account_watch.h"
#include "client/users/auth_info.h"
#include "foundation/clock.h"

namespace kd {

class KDUsers;

// The web interface's logged-in sessions, in memory only (they end with the client), shared by both servers.
// An id is 256 bits from OpenSSL's random generator, in hex, and so is the session's secret: the cookie carries
// the id, the page's own storage the secret, and a session is used only with both, so a cookie that another
// page of the host put in the browser acts for nobody. A session ends at its logout, when no request has
// used it for kIdle, and when its account is deleted or its password changed; a changed level is its level from
// the next use on (AccountWatch). An account holds at most kPerAccount sessions: a new one beyond them ends that
// account's own session idle longest. At most kMost sessions live in all: a new one beyond them ends the session
// idle longest of the account that holds most, so one account never ends another's while it holds more.
class WebSessions {
 public:
  static constexpr Clock::Ticks kIdle{900'000};
  static constexpr std::size_t kMost = 1024;
  static constexpr std::size_t kPerAccount = 16;
  static constexpr std::size_t kIdBytes = 32;

  struct Session {
    std::string name;
    int level = 0;
    std::uint64_t serial = 0;  // tells sessions apart; never used twice in a run
    std::string place;         // the scheme and port it was made on; it is good there only
  };
  struct Opened {
    std::string id;
    std::string secret;
    Session session;
  };

  explicit WebSessions(const Clock& clock) : clock_(clock) {}

  // A new session for a granted login, as KDUsers::Authenticate left the record, good on `place` (its scheme and
  // port) only; EKDException when the random generator fails.
  Opened Open(const AuthInfo& granted, std::string place = {});
  // The live session of the id, its idle time restarted, with its account's level now; nothing for an unknown,
  // ended or idle one, one whose account is gone or holds another password (it ends), and while the store cannot
  // be read (it stays); nothing either, and it stays as it was, when `secret` is not the session's own.
  std::optional<Session> Use(std::string_view id, std::string_view secret, KDUsers& users);
  // Ends the session of the id when `secret` is its own.
  void Close(std::string_view id, std::string_view secret);
  std::size_t CountForTesting();

 private:
  struct Entry {
    std::string id;
    std::string secret;
    Session session;
    AccountWatch account;
    Clock::Ticks last{0};
  };
  using Entries = std::map<std::string, Entry>;
  // The entry of the id and its secret, both compared in constant time; the map is searched by the id's first
  // bytes only, so the search's time tells nothing of the rest.
  Entries::iterator Find(std::string_view id, std::string_view secret);
  void DropIdle(Clock::Ticks now);
  // Ends the session of the account `name` idle longest.
  void EndIdleLongest(const std::string& name);

  const Clock& clock_;
  std::mutex lock_;
  Entries sessions_;           // guarded by lock_; by the id's first 16 characters
  std::uint64_t serials_ = 0;  // guarded by lock_
};

}  // namespace kd
