#include "client/users/login_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd {
namespace {

using Ticks = Clock::Ticks;

// A granted login gives its check back; refusals while blocked keep the block going. Every attempt names
// another account, so only the source's count shows.
TEST(LoginGuardTest, CountsChecksRunningAndRefusedAndEndsABlockAWindowAfterItsLastRefusal) {
  SettableClock clock;
  LoginGuard guard(clock);
  int names = 0;
  const auto begin = [&](const char* address) { return guard.Begin(address, "n" + std::to_string(++names)); };
  {
    std::vector<LoginGuard::Attempt> running;
    for (int i = 0; i < LoginGuard::kChecks; ++i) {
      running.push_back(begin("a"));
      EXPECT_TRUE(running.back().MayCheck()) << i;
    }
    EXPECT_FALSE(begin("a").MayCheck()) << "a check beyond those running";
    EXPECT_TRUE(begin("b").MayCheck()) << "another address";
  }  // none answered: given back
  for (int i = 0; i < LoginGuard::kChecks - 1; ++i) {
    LoginGuard::Attempt attempt = begin("a");
    ASSERT_TRUE(attempt.MayCheck()) << i;
    EXPECT_FALSE(attempt.Refused()) << i;
  }
  {
    LoginGuard::Attempt last = begin("a");
    LoginGuard::Attempt busy = begin("a");
    ASSERT_TRUE(last.MayCheck());
    EXPECT_FALSE(busy.MayCheck());
    EXPECT_FALSE(busy.Refused());
    EXPECT_TRUE(last.Refused()) << "the tenth refusal starts the block";
  }
  clock.Advance(LoginGuard::kWindow - Ticks{1});
  LoginGuard::Attempt blocked = begin("a");
  EXPECT_FALSE(blocked.MayCheck());
  EXPECT_FALSE(blocked.Refused());
  clock.Advance(LoginGuard::kWindow - Ticks{1});
  EXPECT_FALSE(begin("a").MayCheck()) << "the refusal while blocked kept the block going";
  clock.Advance(Ticks{1});
  EXPECT_TRUE(begin("a").MayCheck());
}

TEST(LoginGuardTest, LoopbackAddressesAreThisPc) {
  for (const char* address : {"127.0.0.1", "127.0.77.35", "127.255.255.254", "::1", "::ffff:127.0.0.9"}) {
    EXPECT_EQ(LoginGuard::SourceOf(address), LoginGuard::kThisPc) << address;
  }
  for (const char* address : {"192.0.2.1", "128.0.0.1", "::2", "::ffff:192.0.2.1", "fe80::1", "", "127.0.0.1x"}) {
    EXPECT_EQ(LoginGuard::SourceOf(address), address) << address;
  }
}

// The lock-out table: each row a run of logins, every step saying whether its password may be checked and
// then, when it was, how the login ended.
TEST(LoginGuardTest, OneSourceForThisPcAndACountPerAccount) {
  enum Outcome { kRefused, kGranted, kUnanswered };
  struct Step {
    Ticks wait;  // before the step
    std::string address;
    std::string account;
    int times;       // the step repeated
    bool may_check;  // expected of every repetition
    Outcome outcome;
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
  };
  const Ticks none{0};
  const std::string here = LoginGuard::kThisPc;  // the login window's address
  std::vector<Step> five_loopbacks;
  for (int i = 30; i <= 34; ++i)
    five_loopbacks.push_back({none, "127.0.77." + std::to_string(i), "u", 2, true, kRefused});
  std::vector<Step> ten_remotes;
  for (int i = 1; i <= LoginGuard::kChecks; ++i) {
    ten_remotes.push_back({none, "192.0.2." + std::to_string(i), "admin", 1, true, kRefused});
  }
  const auto then = [](std::vector<Step> first, const std::vector<Step>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };

  const Row rows[] = {
      {"ten guesses from five loopback addresses lock out a sixth one and the console",
       then(five_loopbacks, {{none, "127.0.77.35", "u", 1, false, kRefused},
                             {none, here, "u", 1, false, kRefused},
                             {none, "::1", "v", 1, false, kRefused},
                             {none, "192.0.2.1", "v", 1, true, kGranted}})},
      {"the console's guesses lock out the servers' loopback peers",
       {{none, here, "op", LoginGuard::kChecks, true, kRefused},
        {none, "127.0.0.1", "op", 1, false, kRefused},
        {none, "::ffff:127.0.0.2", "other", 1, false, kRefused},
        {LoginGuard::kWindow, "127.0.0.1", "op", 1, true, kGranted}}},
      {"a granted login clears its source's count: 9 wrong, right, one typo, right",
       {{none, here, "op", LoginGuard::kChecks - 1, true, kRefused},
        {none, here, "op", 1, true, kGranted},
        {none, here, "op", 1, true, kRefused},
        {none, here, "op", 1, true, kGranted},
        {none, "127.0.0.1", "op", LoginGuard::kChecks - 1, true, kRefused},
        {none, "127.0.0.1", "op", 1, true, kGranted}}},
      {"a check given back unanswered counts nothing",
       {{none, here, "op", LoginGuard::kChecks + 5, true, kUnanswered}, {none, here, "op", 1, true, kGranted}}},
      {"an account guessed from ten addresses is slowed for all: one check a minute",
       then(ten_remotes, {{none, "192.0.2.11", "admin", 1, false, kRefused},
                          {none, here, "admin", 1, false, kRefused},
                          {none, "192.0.2.11", "viewer", 1, true, kRefused},
                          {LoginGuard::kAccountPause - Ticks{1}, "192.0.2.12", "admin", 1, false, kRefused},
                          {Ticks{1}, "192.0.2.12", "admin", 1, true, kRefused},
                          {none, "192.0.2.13", "admin", 1, false, kRefused},
                          {LoginGuard::kAccountPause, here, "admin", 1, true, kGranted},
                          {none, "192.0.2.13", "admin", LoginGuard::kChecks, true, kRefused},
                          {none, "192.0.2.14", "admin", 1, false, kRefused}})},
      {"an account's pace ends when its refusals leave the window",
       then(ten_remotes, {{LoginGuard::kWindow, "192.0.2.11", "admin", LoginGuard::kChecks, true, kRefused}})},
      {"another account's login clears the source, not the guessed account",
       {{none, "192.0.2.1", "admin", LoginGuard::kChecks - 1, true, kRefused},
        {none, "192.0.2.1", "viewer", 1, true, kGranted},
        {none, "192.0.2.1", "admin", 1, true, kRefused},
        {none, "192.0.2.1", "admin", 1, false, kRefused},
        {none, "192.0.2.1", "viewer", 1, true, kGranted}}},
      {"names alike in their first bytes count as one",
       {{none, "192.0.2.1", std::string(LoginGuard::kNameBytes, 'a') + "1", LoginGuard::kChecks, true, kRefused},
        {none, "192.0.2.2", std::string(LoginGuard::kNameBytes, 'a') + "2", 1, false, kRefused},
        {none, "192.0.2.2", std::string(LoginGuard::kNameBytes - 1, 'a'), 1, true, kGranted}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SettableClock clock;
    LoginGuard guard(clock);
    int index = 0;
    for (const Step& step : row.steps) {
      SCOPED_TRACE("step " + std::to_string(++index) + " from " + step.address + " as " + step.account.substr(0, 20));
      clock.Advance(step.wait);
      for (int i = 0; i < step.times; ++i) {
        LoginGuard::Attempt attempt = guard.Begin(step.address, step.account);
        ASSERT_EQ(attempt.MayCheck(), step.may_check) << "repetition " << i;
        if (step.outcome == kRefused) attempt.Refused();
        if (step.outcome == kGranted) attempt.Granted();
      }
    }
  }
}

// Names are outside input: past the table's bound a new name shares one count, and names already counted
// keep theirs.
TEST(LoginGuardTest, ManyNamesShareOneCountPastTheBound) {
  SettableClock clock;
  LoginGuard guard(clock);
  const auto refuse = [&](int source, const std::string& account) {
    LoginGuard::Attempt attempt =
        guard.Begin("10.0." + std::to_string(source / 256) + "." + std::to_string(source % 256), account);
    ASSERT_TRUE(attempt.MayCheck()) << account;
    attempt.Refused();
  };
  for (std::size_t i = 0; i < LoginGuard::kAccounts; ++i) refuse(static_cast<int>(i), "name" + std::to_string(i));
  for (int i = 0; i < LoginGuard::kChecks; ++i) refuse(5000 + i, "more" + std::to_string(i));
  EXPECT_FALSE(guard.Begin("192.0.2.1", "fresh").MayCheck()) << "a new name shares the names past the bound";
  EXPECT_TRUE(guard.Begin("192.0.2.1", "name0").MayCheck()) << "a counted name keeps its own count";
  // A window later every count is gone and a new name has its own again.
  clock.Advance(LoginGuard::kWindow);
  EXPECT_TRUE(guard.Begin("192.0.2.1", "fresh").MayCheck());
}

}  // namespace
}  // namespace kd
