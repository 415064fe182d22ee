#include "client/users/login_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace kd {
namespace {

// A granted login gives its check back; refusals while blocked keep the block going.
TEST(LoginGuardTest, CountsChecksRunningAndRefusedAndEndsABlockAWindowAfterItsLastRefusal) {
  SettableClock clock;
  LoginGuard guard(clock);
  {
    std::vector<LoginGuard::Attempt> running;
    for (int i = 0; i < LoginGuard::kChecks; ++i) {
      running.push_back(guard.Begin("a"));
      EXPECT_TRUE(running.back().MayCheck()) << i;
    }
    EXPECT_FALSE(guard.Begin("a").MayCheck()) << "a check beyond those running";
    EXPECT_TRUE(guard.Begin("b").MayCheck()) << "another address";
  }  // all granted: given back
  for (int i = 0; i < LoginGuard::kChecks - 1; ++i) {
    LoginGuard::Attempt attempt = guard.Begin("a");
    ASSERT_TRUE(attempt.MayCheck()) << i;
    EXPECT_FALSE(attempt.Refused()) << i;
  }
  {
    LoginGuard::Attempt last = guard.Begin("a");
    LoginGuard::Attempt busy = guard.Begin("a");
    ASSERT_TRUE(last.MayCheck());
    EXPECT_FALSE(busy.MayCheck());
    EXPECT_FALSE(busy.Refused());
    EXPECT_TRUE(last.Refused()) << "the tenth refusal starts the block";
  }
  clock.Advance(LoginGuard::kWindow - Clock::Ticks{1});
  LoginGuard::Attempt blocked = guard.Begin("a");
  EXPECT_FALSE(blocked.MayCheck());
  EXPECT_FALSE(blocked.Refused());
  clock.Advance(LoginGuard::kWindow - Clock::Ticks{1});
  EXPECT_FALSE(guard.Begin("a").MayCheck()) << "the refusal while blocked kept the block going";
  clock.Advance(Clock::Ticks{1});
  EXPECT_TRUE(guard.Begin("a").MayCheck());
}

}  // namespace
}  // namespace kd
