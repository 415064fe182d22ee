/*
 * Tests how LoginGuard limits password guesses, on a clock the tests advance by hand. Begin or
 * BeginAtConsole yields an Attempt; MayCheck says whether the password may be verified, and
 * Refused or Granted reports the result. An Attempt destroyed without either gives its check back,
 * so the scopes and temporaries here are part of what is tested. Refusals count by source, by
 * account name and for the console apart, and the tests vary one of these while keeping the others
 * below their limits.
 */
#include "client/users/login_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kd {
namespace {

using Ticks = Clock::Ticks;

// A granted login gives its check back; refusals while blocked are not counted. Every attempt names another
// made-up account, so only the source's count shows.
TEST(LoginGuardTest, CountsChecksRunningAndRefusedAndEndsABlockAWindowAfterTheRefusalThatMadeIt) {
  SettableClock clock;
  LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
  int names = 0;
  const auto begin = [&](const char* address) { return guard.Begin(address, "n" + std::to_string(++names), false); };
  {
    // The vector keeps the unanswered attempts alive; as temporaries each would be given back at
    // the end of its statement and the limit on running checks would not be reached.
    std::vector<LoginGuard::Attempt> running;
    for (int i = 0; i < LoginGuard::kChecks; ++i) {
      running.push_back(begin("a"));
      EXPECT_TRUE(running.back().MayCheck()) << i;
    }
    EXPECT_FALSE(begin("a").MayCheck()) << "a check beyond those running";
    EXPECT_TRUE(begin("b").MayCheck()) << "another address";
  }  // none answered: given back
  // Nine refusals stay one short of the limit, so Refused returns false: its result tells whether
  // this refusal started the block.
  for (int i = 0; i < LoginGuard::kChecks - 1; ++i) {
    LoginGuard::Attempt attempt = begin("a");
    ASSERT_TRUE(attempt.MayCheck()) << i;
    EXPECT_FALSE(attempt.Refused()) << i;
  }
  {
    LoginGuard::Attempt last = begin("a");
    // With nine refusals counted, `last` holds the tenth check and `busy` finds none left: running
    // checks and counted refusals share one limit. `busy` reports its refusal first and must count
    // nothing, or `last` would not be the one to start the block.
    LoginGuard::Attempt busy = begin("a");
    ASSERT_TRUE(last.MayCheck());
    EXPECT_FALSE(busy.MayCheck());
    EXPECT_FALSE(busy.Refused());
    EXPECT_TRUE(last.Refused()) << "the tenth refusal starts the block";
  }
  // All refusals so far fell in one instant, so the block ends exactly kWindow from here and is
  // tried one tick before that and then on it.
  clock.Advance(LoginGuard::kWindow - Ticks{1});
  LoginGuard::Attempt blocked = begin("a");
  EXPECT_FALSE(blocked.MayCheck());
  EXPECT_FALSE(blocked.Refused());
  clock.Advance(Ticks{1});
  EXPECT_TRUE(begin("a").MayCheck()) << "the refusal while blocked kept the block going";
}

TEST(LoginGuardTest, LoopbackAddressesAreThisPcAndOthersTheirSourceKey) {
  for (const char* address : {"127.0.0.1", "127.0.77.35", "127.255.255.254", "::1", "::ffff:127.0.0.9"}) {
    EXPECT_EQ(LoginGuard::SourceOf(address), LoginGuard::kThisPc) << address;
  }
  for (const auto& [address, source] :
       std::vector<std::pair<std::string, std::string>>{{"192.0.2.1", "192.0.2.1"},
                                                        {"128.0.0.1", "128.0.0.1"},
                                                        {"::2", "::/64"},
                                                        {"::ffff:192.0.2.1", "192.0.2.1"},
                                                        {"fe80::1", "fe80::/64"},
                                                        {"2001:db8:1:2:aaaa::7", "2001:db8:1:2::/64"},
                                                        {"", ""},
                                                        {"127.0.0.1x", "127.0.0.1x"}}) {
    EXPECT_EQ(LoginGuard::SourceOf(address), source) << address;
  }
}

// Guesses from the addresses of one IPv6 /64 share one source's count: the eleventh check is refused unverified
// whichever of them it comes from, while another /64 still gets its checks.
TEST(LoginGuardTest, OneIpv6SlashSixtyFourIsOneSource) {
  SettableClock clock;
  LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
  for (int i = 0; i < LoginGuard::kChecks; ++i) {
    // Each guess names another account, so no account nears its own limit and the refusal below
    // can only be the source's.
    LoginGuard::Attempt attempt = guard.Begin("2001:db8:1:2::" + std::to_string(i + 1), "a" + std::to_string(i), true);
    ASSERT_TRUE(attempt.MayCheck()) << i;
    attempt.Refused();
  }
  EXPECT_FALSE(guard.Begin("2001:db8:1:2:ffff:ffff:ffff:ffff", "b", true).MayCheck());
  EXPECT_TRUE(guard.Begin("2001:db8:1:3::1", "b", true).MayCheck());
}

// The lock-out table: each row a run of logins, every step saying whether its password may be checked and
// then, when it was, how the login ended. The names in `accounts` are accounts of the store, the others
// made up.
TEST(LoginGuardTest, OneSourceForThisPcACountPerAccountAndTheConsoleApart) {
  // kUnanswered calls neither Refused nor Granted. Where may_check is false, kRefused still
  // reports a refusal, and that one must count nothing.
  enum Outcome { kRefused, kGranted, kUnanswered };
  struct Step {
    // Waited once, ahead of the first repetition; the repetitions themselves all fall in one
    // instant.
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
  const Ticks minute = std::chrono::minutes(1);
  const std::string console = "<the login window>";
  const std::set<std::string> accounts = {"admin", "op", "u", "v", "viewer"};
  // Two refusals from each of five addresses make the ten that block this PC. They bring account u
  // to its limit as well, so the row goes on with v to show the source's block by itself.
  std::vector<Step> five_loopbacks;
  for (int i = 30; i <= 34; ++i)
    five_loopbacks.push_back({none, "127.0.77." + std::to_string(i), "u", 2, true, kRefused});
  // One refusal from each of ten addresses brings admin to kChecks while every source holds just
  // one, so what follows is the account's pace, not a block.
  std::vector<Step> ten_remotes;
  for (int i = 1; i <= LoginGuard::kChecks; ++i) {
    ten_remotes.push_back({none, "192.0.2." + std::to_string(i), "admin", 1, true, kRefused});
  }
  // One login a minute for nine minutes, each refused unchecked.
  const auto refused_every_minute = [&](const std::string& address, const std::string& account) {
    // The ninth attempt comes nine minutes after the block began, and the rows then add the tenth
    // minute, where the window ends. Each attempt is reported refused, so a guard that counted
    // them would stretch the block past that point.
    return std::vector<Step>(9, {minute, address, account, 1, false, kRefused});
  };
  const auto then = [](std::vector<Step> first, const std::vector<Step>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };

  const Row rows[] = {
      {"ten guesses from five loopback addresses lock out a sixth one",
       then(five_loopbacks, {{none, "127.0.77.35", "u", 1, false, kRefused},
                             {none, "::1", "v", 1, false, kRefused},
                             {none, "192.0.2.1", "v", 1, true, kGranted}})},
      {"neither this PC's block nor an account's pace reaches the console",
       {{none, "127.0.0.1", "admin", LoginGuard::kChecks, true, kRefused},
        {none, "127.0.0.1", "admin", 90, false, kRefused},
        {none, "192.0.2.1", "admin", 1, false, kRefused},
        {none, console, "admin", LoginGuard::kChecks - 1, true, kRefused},
        {none, console, "admin", 1, true, kGranted},
        {none, "127.0.0.2", "viewer", 1, false, kRefused},
        {none, "192.0.2.1", "admin", 1, false, kRefused}}},
      {"the console's guesses lock out the console only, for a window from the refusal that blocked it",
       then(then({{none, console, "op", LoginGuard::kChecks, true, kRefused},
                  {none, "127.0.0.1", "op", 1, true, kGranted},
                  {none, "192.0.2.1", "op", 1, true, kGranted}},
                 refused_every_minute(console, "op")),
            {{minute, console, "op", 1, true, kGranted}})},
      {"a network block ends a window after the refusals that made it, however often it is tried meanwhile",
       then(then({{none, "127.0.0.1", "nobody", LoginGuard::kChecks, true, kRefused}},
                 refused_every_minute("127.0.0.2", "op")),
            {{minute - Ticks{1}, "127.0.0.3", "op", 1, false, kRefused},
             {Ticks{1}, "127.0.0.3", "op", 1, true, kGranted}})},
      {"a granted login clears its source's count: 9 wrong, right, one typo, right",
       {{none, console, "op", LoginGuard::kChecks - 1, true, kRefused},
        {none, console, "op", 1, true, kGranted},
        {none, console, "op", 1, true, kRefused},
        {none, console, "op", 1, true, kGranted},
        {none, "127.0.0.1", "op", LoginGuard::kChecks - 1, true, kRefused},
        {none, "127.0.0.1", "op", 1, true, kGranted}}},
      {"a check given back unanswered counts nothing",
       {{none, console, "op", LoginGuard::kChecks + 5, true, kUnanswered},
        {none, console, "op", 1, true, kGranted},
        {none, "127.0.0.1", "op", LoginGuard::kChecks + 5, true, kUnanswered},
        {none, "127.0.0.1", "op", 1, true, kGranted}}},
      {"an account guessed from ten addresses is slowed for every address, never at the console",
       then(ten_remotes, {{none, "192.0.2.11", "admin", 1, false, kRefused},
                          {none, console, "admin", 1, true, kRefused},
                          {none, "192.0.2.11", "viewer", 1, true, kRefused},
                          {LoginGuard::kAccountPause - Ticks{1}, "192.0.2.12", "admin", 1, false, kRefused},
                          {none, console, "admin", 1, true, kRefused},
                          {Ticks{1}, "192.0.2.12", "admin", 1, true, kRefused},
                          {none, "192.0.2.13", "admin", 1, false, kRefused},
                          {none, console, "admin", 1, true, kGranted},
                          {none, "192.0.2.13", "admin", 1, false, kRefused},
                          {LoginGuard::kAccountPause, "192.0.2.13", "admin", 1, true, kGranted},
                          {none, "192.0.2.13", "admin", LoginGuard::kChecks, true, kRefused},
                          {none, "192.0.2.14", "admin", 1, false, kRefused}})},
      {"an account's pace ends when its refusals leave the window",
       then(ten_remotes, {{LoginGuard::kWindow, "192.0.2.11", "admin", LoginGuard::kChecks, true, kRefused}})},
      {"a made-up name is paced as an account is",
       {{none, "192.0.2.1", "nobody", LoginGuard::kChecks, true, kRefused},
        {none, "192.0.2.2", "nobody", 1, false, kRefused},
        {LoginGuard::kAccountPause, "192.0.2.2", "nobody", 1, true, kRefused}}},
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
  // One row's run; a failing step ends its row only.
  const auto run = [&](const Row& row) {
    SettableClock clock;
    LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
    int index = 0;
    for (const Step& step : row.steps) {
      SCOPED_TRACE("step " + std::to_string(++index) + " from " + step.address + " as " + step.account.substr(0, 20));
      clock.Advance(step.wait);
      for (int i = 0; i < step.times; ++i) {
        // The attempt lives for one repetition, so an unanswered one is given back before the next
        // begins; kept longer, kChecks + 5 of them would exceed the limit on running checks.
        LoginGuard::Attempt attempt = step.address == console
                                          ? guard.BeginAtConsole()
                                          : guard.Begin(step.address, step.account, accounts.count(step.account) > 0);
        // ASSERT_EQ returns from the enclosing function, here the lambda, which therefore has to
        // return void.
        ASSERT_EQ(attempt.MayCheck(), step.may_check) << "repetition " << i;
        if (step.outcome == kRefused) attempt.Refused();
        if (step.outcome == kGranted) attempt.Granted();
      }
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    run(row);
  }
}

// Names are outside input: past the bound of made-up names a new one shares one count with the others
// past it, names already counted keep theirs, and accounts never join that count, whenever they come.
TEST(LoginGuardTest, MadeUpNamesPastTheBoundShareOneCountThatNoAccountJoins) {
  SettableClock clock;
  LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
  int sources = 0;
  // Every login from an address of its own, so only the names' counts show.
  const auto begin = [&](const std::string& account, bool known) {
    ++sources;
    // Writes the counter as the last three bytes of the address: login 300 comes from 10.0.1.44.
    return guard.Begin("10." + std::to_string(sources / 65536) + "." + std::to_string(sources / 256 % 256) + "." +
                           std::to_string(sources % 256),
                       account, known);
  };
  const auto refuse = [&](const std::string& account, bool known) {
    LoginGuard::Attempt attempt = begin(account, known);
    ASSERT_TRUE(attempt.MayCheck()) << account;
    attempt.Refused();
  };
  // The first kAccounts names fill the bound with one refusal each; the kChecks names after them
  // all land in the shared count and bring it exactly to its limit.
  for (std::size_t i = 0; i < LoginGuard::kAccounts + LoginGuard::kChecks; ++i)
    refuse("name" + std::to_string(i), false);
  EXPECT_FALSE(begin("fresh", false).MayCheck()) << "a new name shares the names past the bound";
  EXPECT_TRUE(begin("name0", false).MayCheck()) << "a counted name keeps its own count";
  // admin first appears when the bound is full and the shared count is at its limit; had it joined
  // that count, the first of these logins would already be refused unchecked.
  for (int i = 0; i < LoginGuard::kChecks; ++i) {
    SCOPED_TRACE(i);
    refuse("admin", true);
  }
  EXPECT_FALSE(begin("admin", true).MayCheck()) << "an account's own count reached its pace";
  EXPECT_TRUE(begin("op", true).MayCheck()) << "another account shares the guessed one's count";
  EXPECT_TRUE(guard.BeginAtConsole().MayCheck());
  // A window later every count is gone and a new name has its own again.
  clock.Advance(LoginGuard::kWindow);
  EXPECT_TRUE(begin("fresh", false).MayCheck());
}

// Strangers' checks share the later lane's budget a second, made-up names as accounts; past it they are busy,
// refused unchecked. An Administrator's account and a source granted before have the first lane's budget.
TEST(LoginGuardTest, StrangersShareABudgetASecondAndAdministratorsAndKnownSourcesHaveTheirOwn) {
  SettableClock clock;
  const LoginGuard::Budget budget{2, 2};  // first lane, later lane
  LoginGuard guard(clock, budget);
  int sources = 0;
  const auto stranger = [&](const std::string& account, bool known) {
    return guard.Begin("192.0.2." + std::to_string(++sources), account, known);
  };
  {
    LoginGuard::Attempt granted = stranger("viewer", true);
    ASSERT_TRUE(granted.MayCheck());
    EXPECT_EQ(granted.Lane(), CheckLane::kLater);
    granted.Granted();  // from 192.0.2.1, which is a source granted before from now on
  }
  // Takes the second and last check of the later lane; the granted login above spent the first and
  // did not hand it back.
  LoginGuard::Attempt later = stranger("made-up", false);
  EXPECT_TRUE(later.MayCheck());
  EXPECT_FALSE(later.Busy());
  EXPECT_FALSE(later.Refused());
  struct Case {
    const char* what;
    // A function, so that each login begins in its turn in the loop and is answered before the
    // next one starts.
    std::function<LoginGuard::Attempt()> begin;
    bool may_check;
    CheckLane lane;
  };
  const std::vector<Case> cases{
      {"a known name, past the later budget", [&] { return stranger("viewer", true); }, false, CheckLane::kLater},
      {"a made-up name, past the later budget", [&] { return stranger("n1", false); }, false, CheckLane::kLater},
      {"a made-up name said to be an Administrator's", [&] { return guard.Begin("192.0.3.1", "n2", false, true); },
       false, CheckLane::kLater},
      {"an Administrator's account", [&] { return guard.Begin("192.0.3.2", "admin", true, true); }, true,
       CheckLane::kFirst},
      {"a source granted before", [&] { return guard.Begin("192.0.2.1", "n3", false); }, true, CheckLane::kFirst},
      {"past the first lane's budget", [&] { return guard.Begin("192.0.3.3", "admin", true, true); }, false,
       CheckLane::kFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoginGuard::Attempt attempt = c.begin();
    EXPECT_EQ(attempt.MayCheck(), c.may_check);
    EXPECT_EQ(attempt.Busy(), !c.may_check) << "refused unchecked for the budget, not blocked";
    EXPECT_EQ(attempt.Lane(), c.lane);
    attempt.Refused();
  }
  clock.Advance(LoginGuard::kBudgetSpan - Ticks{1});
  EXPECT_TRUE(stranger("n4", false).Busy()) << "a second had not gone yet";
  clock.Advance(Ticks{1});
  // n5 and n6 are given back at once, yet n9 is busy: the budget counts checks begun within the
  // span, not checks still running.
  for (int i = 0; i < budget.later; ++i) EXPECT_TRUE(stranger("n" + std::to_string(5 + i), false).MayCheck()) << i;
  EXPECT_TRUE(stranger("n9", false).Busy());
}

// Logins of one account beyond kChecks at once are busy, a blocked source is not.
TEST(LoginGuardTest, ChecksOfOneAccountBeyondTheLimitAreBusyAndABlockedSourceIsNot) {
  SettableClock clock;
  LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
  std::vector<LoginGuard::Attempt> running;
  // Ten addresses with one check each, so only admin's running checks reach a limit.
  for (int i = 0; i < LoginGuard::kChecks; ++i) {
    running.push_back(guard.Begin("192.0.2." + std::to_string(i), "admin", true, true));
    ASSERT_TRUE(running.back().MayCheck()) << i;
  }
  LoginGuard::Attempt over = guard.Begin("198.51.100.1", "admin", true, true);
  EXPECT_FALSE(over.MayCheck());
  EXPECT_TRUE(over.Busy());
  // Gives admin's checks back with no refusal counted, so the refusal of admin further down can
  // come only from its source.
  running.clear();
  for (int i = 0; i < LoginGuard::kChecks; ++i) {
    LoginGuard::Attempt attempt = guard.Begin("198.51.100.2", "n" + std::to_string(i), false);
    ASSERT_TRUE(attempt.MayCheck()) << i;
    attempt.Refused();
  }
  LoginGuard::Attempt blocked = guard.Begin("198.51.100.2", "admin", true, true);
  EXPECT_FALSE(blocked.MayCheck());
  EXPECT_FALSE(blocked.Busy());
}

}  // namespace
}  // namespace kd
