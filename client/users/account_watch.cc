#include "client/users/account_watch.h"

#include <optional>

#include "client/users/kd_users.h"

namespace kd {

bool AccountWatch::Due(const KDUsers& users, Clock::Ticks now) const {
  return revision_ == 0 || users.Revision() != revision_ || now - lookedAt_ >= kRecheck;
}

AccountWatch::State AccountWatch::Look(KDUsers& users, Clock::Ticks now) {
  // Taken before the read: a change made meanwhile moves it again, so the next look reads once more.
  const std::uint64_t revision = users.Revision();
  std::optional<AuthInfo> account;
  try {
    account = users.Standing(name_);
  } catch (const EKDAuth&) {
    return State::kUnknown;
  }
  revision_ = revision;
  lookedAt_ = now;
  if (!account || account->text_digest != digest_) return State::kEnded;
  level_ = account->permission;
  return State::kStands;
}

}  // namespace kd
