#include "client/users/kept_logins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "client/users/login_guard.h"
#include "platform/fd/durable_write.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using Ticks = Clock::Ticks;
using std::chrono::hours;
using std::chrono::minutes;

const Clock::WallTime kWall = Clock::WallTime{} + hours(24 * 365 * 56);

// The refusals the guard sees from `address`: `count` checked ones, each of a made-up name.
void Refuse(LoginGuard& guard, const char* address, int count, bool last_blocks = false) {
  static int names = 0;
  for (int i = 0; i < count; ++i) {
    LoginGuard::Attempt attempt = guard.Begin(address, "n" + std::to_string(++names), false);
    ASSERT_TRUE(attempt.MayCheck()) << address << " " << i;
    EXPECT_EQ(attempt.Refused(), last_blocks && i == count - 1) << address << " " << i;
  }
}

// A restart between refusals: the second run's guard (its ticks start afresh, the wall clock went on) counts on
// from the first run's eight, and the tenth refusal blocks. What a window has passed over is forgotten.
TEST(KeptLoginsTest, ASourcesRefusalsOutliveARestart) {
  TempFolder folder;
  const std::filesystem::path file = folder.path() / "kdlogins.dat";
  {
    SettableClock clock(kWall, Ticks{5'000'000});
    LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
    guard.KeepIn(folder.path(), file);
    Refuse(guard, "192.0.2.7", 8);
    Refuse(guard, "192.0.2.8", 3);
    Refuse(guard, "127.0.0.1", 2);
  }
  struct stat status {};
  ASSERT_EQ(::lstat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  {
    SettableClock clock(kWall + minutes(1), Ticks{10});
    LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
    guard.KeepIn(folder.path(), file);
    Refuse(guard, "192.0.2.7", 2, true);
    EXPECT_FALSE(guard.Begin("192.0.2.7", "u", false).MayCheck()) << "held after the restart";
    Refuse(guard, "192.0.2.8", 6);
    Refuse(guard, "127.0.0.1", 7);
    EXPECT_TRUE(guard.Begin("192.0.2.9", "u", false).MayCheck());
  }
  {
    // Restarted again, still within the block: held.
    SettableClock clock(kWall + minutes(5), Ticks{0});
    LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
    guard.KeepIn(folder.path(), file);
    EXPECT_FALSE(guard.Begin("192.0.2.7", "u", false).MayCheck());
    Refuse(guard, "192.0.2.8", 1, true);
    Refuse(guard, "127.0.0.1", 1, true);
  }
  {
    // A window after the block's refusal: every source starts afresh.
    SettableClock clock(kWall + minutes(16), Ticks{0});
    LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
    guard.KeepIn(folder.path(), file);
    Refuse(guard, "192.0.2.7", LoginGuard::kChecks, true);
  }
}

// A granted login clears the source's count in the file too.
TEST(KeptLoginsTest, AGrantedLoginClearsTheKeptCount) {
  TempFolder folder;
  const std::filesystem::path file = folder.path() / "kdlogins.dat";
  {
    SettableClock clock(kWall);
    LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
    guard.KeepIn(folder.path(), file);
    Refuse(guard, "192.0.2.7", 9);
    LoginGuard::Attempt granted = guard.Begin("192.0.2.7", "u", true);
    ASSERT_TRUE(granted.MayCheck());
    granted.Granted();
  }
  SettableClock clock(kWall + minutes(1));
  LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
  guard.KeepIn(folder.path(), file);
  Refuse(guard, "192.0.2.7", 9);
}

// A source granted a login is checked in the first lane after a restart too; the others in the later lane.
TEST(KeptLoginsTest, ASourceGrantedBeforeKeepsTheFirstLaneAcrossARestart) {
  TempFolder folder;
  const std::filesystem::path file = folder.path() / "kdlogins.dat";
  {
    SettableClock clock(kWall);
    LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
    guard.KeepIn(folder.path(), file);
    for (const char* address : {"192.0.2.7", "2001:db8:5::1"}) {
      LoginGuard::Attempt granted = guard.Begin(address, "u", true);
      ASSERT_TRUE(granted.MayCheck());
      EXPECT_EQ(granted.Lane(), CheckLane::kLater);
      granted.Granted();
    }
    Refuse(guard, "192.0.2.8", 2);
  }
  SettableClock clock(kWall + hours(24 * 30));
  LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
  guard.KeepIn(folder.path(), file);
  for (const auto& [address, lane] :
       std::vector<std::pair<const char*, CheckLane>>{{"192.0.2.7", CheckLane::kFirst},
                                                      {"2001:db8:5::2", CheckLane::kFirst},  // the same /64
                                                      {"192.0.2.8", CheckLane::kLater},
                                                      {"2001:db8:6::1", CheckLane::kLater}}) {
    EXPECT_EQ(guard.Begin(address, "v", false).Lane(), lane) << address;
  }
}

// A file that is no list of sources, or not a file, restores nothing and stops nothing; lines that are no
// source's are passed over, the others taken.
TEST(KeptLoginsTest, AHostileFileRestoresOnlyWhatIsWellFormed) {
  TempFolder folder;
  const std::filesystem::path file = folder.path() / "kdlogins.dat";
  const std::string good = KeptLoginsText({{"192.0.2.7", false, kWall, std::vector<Clock::WallTime>(9, kWall)}});
  const struct {
    const char* what;
    std::string text;
    int left;  // checks 192.0.2.7 has left
  } cases[] = {
      {"a good line", good, 1},
      {"amid garbage", "x\n\t\t\t\n" + std::string(5000, 'a') + "\n192.0.2.7\t2\t1\t1\n" + good + "\xff\xfe\n", 1},
      {"a number out of bounds", "192.0.2.7\t0\t99999999999999999999\t1\t1\t1\t1\t1\t1\t1\t1\t1\n", 10},
      {"a negative stamp", "192.0.2.7\t0\t-5\t-5\t-5\n", 10},
      {"a control character in the source", "192.0.2.7\x1b\t0\t1\t1\n", 10},
      {"too many refusals on a line", "192.0.2.7\t0\t1" + std::string(100, '\t') + "\n", 10},
      {"empty", "", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReplaceFileAtomically(file, c.text, 0600);
    SettableClock clock(kWall);
    LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
    guard.KeepIn(folder.path(), file);
    Refuse(guard, "192.0.2.7", c.left, true);
  }
  // A folder, a FIFO or a file beyond the bound in its place: nothing restored, and the writer goes on.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  {
    SettableClock clock(kWall);
    LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
    guard.KeepIn(folder.path(), file);
    Refuse(guard, "192.0.2.7", LoginGuard::kChecks, true);
  }
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  {
    SettableClock clock(kWall);
    LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
    guard.KeepIn(folder.path(), file);  // not waited on
    Refuse(guard, "192.0.2.7", LoginGuard::kChecks, true);
  }
  std::filesystem::remove(file);
  ReplaceFileAtomically(file, std::string(KeptLogins::kFileBytes + 1, '\n') + good, 0600);
  SettableClock clock(kWall);
  LoginGuard guard(clock, LoginGuard::Budget::UnreachedForTesting());
  guard.KeepIn(folder.path(), file);
  Refuse(guard, "192.0.2.7", LoginGuard::kChecks, true);
}

TEST(KeptLoginsTest, TheTextIsBounded) {
  std::vector<KeptSource> many;
  for (std::size_t i = 0; i < KeptLogins::kSources + 5; ++i) {
    many.push_back({"198.51.100." + std::to_string(i), i % 2 == 0, kWall, std::vector<Clock::WallTime>(40, kWall)});
  }
  many.push_back({std::string(KeptLogins::kSourceBytes + 1, 'a'), false, kWall, {kWall}});
  const std::string text = KeptLoginsText(many);
  EXPECT_LE(text.size(), KeptLogins::kFileBytes);
  const std::vector<KeptSource> read = ParseKeptLogins(text);
  ASSERT_EQ(read.size(), KeptLogins::kSources);
  EXPECT_EQ(read[3].source, "198.51.100.3");
  EXPECT_FALSE(read[3].blocked);
  EXPECT_TRUE(read[4].blocked);
  EXPECT_EQ(read[3].refusals.size(), KeptLogins::kRefusals);
  EXPECT_EQ(read[3].last, kWall);
}

}  // namespace
}  // namespace kd
