#pragma once

#include <cstdint>
#include <string>

#include "client/users/auth_info.h"
#include "foundation/clock.h"

namespace kd {

class KDUsers;

// The account behind what a login granted (a web session, a line protocol connection), looked at again while it
// lasts: it is only as good as its account now. A deleted account or a changed password ends it; a changed level
// is its level from then on. The account is read again at the first look, whenever the store's revision moved
// since the last one, and at least every kRecheck (a change another program made to the same registry). A value:
// a holder may copy it out of its lock for the look and back.
class AccountWatch {
 public:
  static constexpr Clock::Ticks kRecheck{1000};
  enum class State {
    kStands,   // the account holds the password text the login was granted on; Level() is its level now
    kEnded,    // the account is gone, broken, or holds another password text
    kUnknown,  // the store cannot be read now: nothing may be granted meanwhile, and the next look reads again
  };

  // `granted`: the record a granted KDUsers::Authenticate left.
  explicit AccountWatch(const AuthInfo& granted)
      : name_(granted.name), digest_(granted.text_digest), level_(granted.permission) {}

  // Whether Look must read the store.
  bool Due(const KDUsers& users, Clock::Ticks now) const;
  State Look(KDUsers& users, Clock::Ticks now);
  const std::string& Name() const { return name_; }
  int Level() const { return level_; }

 private:
  std::string name_;
  std::string digest_;
  int level_;
  std::uint64_t revision_ = 0;  // of the last look that read the account; 0: none yet
  Clock::Ticks lookedAt_{0};
};

}  // namespace kd
