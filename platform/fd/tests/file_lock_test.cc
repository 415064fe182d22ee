#include "platform/fd/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fd/lock_holder.h"
#include "testing/held_lock.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using Kind = HeldLock::Kind;

// A test account of root's, for a holder that is another account's; this account's own where that cannot be.
std::optional<HeldLock::Account> OtherAccount() {
  if (::geteuid() != 0) return std::nullopt;
  return HeldLock::Account{4301, 4300};
}

// A file that the test account may open, in a folder it may reach.
class FileLockTest : public ::testing::Test {
 protected:
  FileLockTest() : file_(temp_ / "registry.lock") {
    fs::permissions(temp_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    WriteBytes(file_, "");
    fs::permissions(file_,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }

  // The line's words for the holder: its pid, account and program file.
  static std::string HolderText(const HeldLock& held) {
    const uid_t account = OtherAccount() ? OtherAccount()->uid : ::geteuid();
    return "pid " + std::to_string(held.Pid()) + " (" + OwnerText(account) + ", " +
           fs::canonical("/bin/sleep").string() + ")";
  }

  TempFolder temp_;
  fs::path file_;
};

// Which locks stand in the way of which: an flock's holder is named from the kernel's lock table, an
// open-file-description lock's (no pid there) from its descriptor, a process's record lock from the table.
TEST_F(FileLockTest, TheHolderOfAConflictingLockIsNamedWithItsAccountAndProgram) {
  const LockWanted flock_exclusive{.kind = LockWanted::Kind::kFlock, .exclusive = true};
  const LockWanted flock_shared{.kind = LockWanted::Kind::kFlock, .exclusive = false};
  const LockWanted byte_7{.kind = LockWanted::Kind::kRecord, .start = 7, .length = 1};
  const LockWanted byte_8{.kind = LockWanted::Kind::kRecord, .start = 8, .length = 1};
  const LockWanted from_5{.kind = LockWanted::Kind::kRecord, .start = 5, .length = 0};
  const struct {
    const char* name;
    Kind held;
    LockWanted wanted;
    bool named;
  } cases[] = {
      {"exclusive flock, exclusive wanted", Kind::kFlockExclusive, flock_exclusive, true},
      {"exclusive flock, shared wanted", Kind::kFlockExclusive, flock_shared, true},
      {"shared flock, exclusive wanted", Kind::kFlockShared, flock_exclusive, true},
      {"shared flock, shared wanted: no conflict", Kind::kFlockShared, flock_shared, false},
      {"shared flock, a byte wanted: another kind", Kind::kFlockShared, byte_7, false},
      {"byte 7 of a description, byte 7 wanted", Kind::kByteRead, byte_7, true},
      {"byte 7 of a description, all from 5 wanted", Kind::kByteRead, from_5, true},
      {"byte 7 of a description, byte 8 wanted", Kind::kByteRead, byte_8, false},
      {"byte 7 of a description, an flock wanted", Kind::kByteRead, flock_exclusive, false},
      {"byte 7 of a process, byte 7 wanted", Kind::kProcessByteRead, byte_7, true},
  };
  const UniqueFd mine(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(mine.get(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HeldLock held(file_, c.held, 7, OtherAccount());
    ASSERT_EQ(held.Failure(), "");
    const LockHolder holder = FindLockHolder(mine.get(), c.wanted);
    EXPECT_EQ(holder.Text(), c.named ? HolderText(held) : "another process");
  }
}

TEST_F(FileLockTest, AWaitForAHeldLockEndsAtItsDeadlineNamingTheFileAndTheHolder) {
  const UniqueFd mine(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(mine.get(), 0);
  HeldLock held(file_, Kind::kFlockExclusive, 0, OtherAccount());
  ASSERT_EQ(held.Failure(), "");
  const auto wait = std::chrono::milliseconds(300);
  for (const int operation : {LOCK_SH, LOCK_EX}) {
    const auto start = std::chrono::steady_clock::now();
    try {
      const FileLockGuard lock(mine.get(), operation, file_, wait);
      ADD_FAILURE() << "locked while held";
    } catch (const LockWaitExpired& e) {
      EXPECT_EQ(std::string(e.what()), file_.string() + " has been locked for 300 ms by " + HolderText(held));
      EXPECT_EQ(e.code().value(), EWOULDBLOCK);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, wait);
    // Generous for a loaded machine: the wait and one look through /proc.
    EXPECT_LT(waited, wait + std::chrono::seconds(20));
  }
  // Let go meanwhile, it is taken.
  held.Release();
  const FileLockGuard lock(mine.get(), LOCK_EX, file_, wait);
  const UniqueFd other(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_NE(::flock(other.get(), LOCK_SH | LOCK_NB), 0) << "the guard holds it";
}

TEST_F(FileLockTest, AHolderThatHasEndedIsAnotherProcess) {
  const UniqueFd mine(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  HeldLock held(file_, Kind::kFlockExclusive, 0, OtherAccount());
  ASSERT_EQ(held.Failure(), "");
  const pid_t pid = held.Pid();
  held.Release();
  EXPECT_EQ(FindLockHolder(mine.get(), {}).Text(), "another process");
  EXPECT_EQ(DescribeProcess(pid).Text(), "another process");
  EXPECT_EQ(DescribeProcess(0).Text(), "another process");
  const LockHolder self = DescribeProcess(::getpid());
  EXPECT_EQ(self.pid, ::getpid());
  EXPECT_EQ(self.account, ::geteuid());
  EXPECT_EQ(self.program, fs::read_symlink("/proc/self/exe").string());
}

}  // namespace
}  // namespace kd
