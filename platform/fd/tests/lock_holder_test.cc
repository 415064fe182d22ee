#include "platform/fd/lock_holder.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"
#include "testing/btrfs_drive.h"
#include "testing/child_process.h"
#include "testing/held_lock.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using Kind = HeldLock::Kind;

const LockWanted kExclusiveFlock{.kind = LockWanted::Kind::kFlock, .exclusive = true};

// Kills and reaps the processes a case started, on every way out of it.
class Children {
 public:
  ~Children() {
    for (const pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  void Add(pid_t pid) { pids_.push_back(pid); }

 private:
  std::vector<pid_t> pids_;
};

// A child that keeps its copy of this process's descriptors (and an flock of theirs) until it is killed: its
// pid, once it runs.
pid_t KeepDescriptors() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = StartChildProcess([&] {
    ::close(ready[0]);
    if (::write(ready[1], "k", 1) != 1) return 1;
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char byte = 0;
  const bool kept = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return kept ? pid : -1;
}

// Whoever the lock table names for an flock, the holder named is a process that holds it now, and never the
// process that asks: the table gives the pid of the flock's taker, which may have left the descriptor to
// another process, closed its own, ended, or be the asking process itself (a taker's pid given to it since).
TEST(LockHolderTest, OnlyAProcessThatHoldsTheLockNowIsNamedAndNeverTheOneThatAsks) {
  const TempFolder temp;
  enum class Taker { kStaysWithoutIt, kEnds, kThisProcess, kThisProcessKeepsIt };
  const struct {
    const char* name;
    Taker taker;
  } cases[] = {
      {"the taker left the lock to a child and closed its descriptor", Taker::kStaysWithoutIt},
      {"the taker left the lock to a child and ended", Taker::kEnds},
      {"this process took the lock, left it to a child and closed its descriptor", Taker::kThisProcess},
      {"this process holds the lock through another descriptor", Taker::kThisProcessKeepsIt},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of its own: a holder that is a grandchild is killed and never reaped here.
    const fs::path file = temp / ("registry.lock." + std::to_string(++number));
    WriteBytes(file, "");
    const UniqueFd mine(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(mine.get(), 0);
    Children children;
    pid_t holder = -1;
    pid_t taker = ::getpid();
    if (c.taker == Taker::kThisProcess || c.taker == Taker::kThisProcessKeepsIt) {
      UniqueFd fd(::open(file.c_str(), O_RDONLY));  // inherited by the child
      ASSERT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
      if (c.taker == Taker::kThisProcess) {
        holder = KeepDescriptors();
        ASSERT_GT(holder, 0);
        children.Add(holder);
        fd = UniqueFd();
      } else {
        EXPECT_EQ(FindLockHolder(mine.get(), kExclusiveFlock).Text(), "another process");
        continue;
      }
    } else {
      // The taker writes its holder's pid, then closes its descriptor (or ends) and says so.
      int said[2];
      ASSERT_EQ(::pipe(said), 0);
      const bool ends = c.taker == Taker::kEnds;
      taker = StartChildProcess([&] {
        ::close(said[0]);
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return 1;
        const pid_t kept = KeepDescriptors();
        ::close(fd);
        if (::write(said[1], &kept, sizeof kept) != sizeof kept) return 1;
        if (ends) return 0;
        for (;;) ::pause();
      });
      children.Add(taker);
      ::close(said[1]);
      ASSERT_EQ(::read(said[0], &holder, sizeof holder), static_cast<ssize_t>(sizeof holder));
      ::close(said[0]);
      ASSERT_GT(holder, 0);
      children.Add(holder);  // a grandchild: killed by pid, reaped by init
      if (ends) {
        ASSERT_EQ(WaitForChildProcess(taker), 0);
      }
    }
    const LockHolder found = FindLockHolder(mine.get(), kExclusiveFlock);
    EXPECT_EQ(found.pid, holder) << found.Text() << "; the taker was " << taker;
    EXPECT_NE(found.pid, ::getpid());
  }
}

// An account that may not look into another account's descriptors (no fdinfo) names that account's process
// only for a process's record lock, which goes with its process: the table read again still shows it by that
// pid while the process described runs. An flock's pid may be a taker's that ended, and an open-file-description
// lock names no pid: "another process".
TEST(LockHolderTest, AnotherAccountsHolderIsNamedOnlyWhereItsPidCannotBeAnothers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can be two other accounts";
  const TempFolder temp;
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  const fs::path file = temp / "registry.lock";
  WriteBytes(file, "");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const struct {
    Kind kind;
    LockWanted wanted;
    bool named;
  } cases[] = {
      {Kind::kProcessByteRead, {.kind = LockWanted::Kind::kRecord, .start = 3, .length = 1}, true},
      {Kind::kByteRead, {.kind = LockWanted::Kind::kRecord, .start = 3, .length = 1}, false},
      {Kind::kFlockExclusive, kExclusiveFlock, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const HeldLock held(file, c.kind, 3, HeldLock::Account{4301, 4300});
    ASSERT_EQ(held.Failure(), "");
    const fs::path report = temp / "report";
    WriteBytes(report, "");
    ASSERT_EQ(::chown(report.c_str(), 4302, 4300), 0);
    const int status = RunInChildProcess([&] {
      const gid_t groups[] = {4300};
      if (::setgroups(1, groups) != 0 || ::setgid(4300) != 0 || ::setuid(4302) != 0) return 1;
      const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0) return 2;
      WriteBytes(report, FindLockHolder(fd.get(), c.wanted).Text());
      return 0;
    });
    ASSERT_EQ(status, 0) << "1: cannot become the account, 2: cannot open the file";
    EXPECT_EQ(ReadBytes(report),
              c.named ? "pid " + std::to_string(held.Pid()) + " (uid 4301, calling itself sleep)" : "another process");
  }
}

// On btrfs stat gives each subvolume a device of its own, the lock table the file system's: a lock in a
// subvolume is found and its holder named, whatever its kind; and the folders at the top of two subvolumes,
// which the lock lines name alike (one device, inode 256 each), are told apart.
TEST(LockHolderOnBtrfsTest, TheHolderOfALockInASubvolumeIsNamedAndTwoSubvolumesAreTwoFiles) {
  const std::string missing = testing::BtrfsDrive::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const TempFolder temp;
  const fs::path report = temp / "report";
  const fs::path drive = temp / "drive";
  fs::create_directory(drive);
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      WriteBytes(report, "no mount namespace of its own");
      return 77;
    }
    testing::BtrfsDrive mounted(temp / "btrfs.img", drive, 256 << 20);
    if (!mounted.Mounted() || !mounted.MakeSubvolume("a") || !mounted.MakeSubvolume("b")) {
      WriteBytes(report, mounted.Reason());
      return 77;
    }
    std::string said;
    const auto look = [&](const fs::path& held_file, Kind kind, const fs::path& asked, const LockWanted& wanted) {
      const HeldLock held(held_file, kind, 0);
      const UniqueFd fd(::open(asked.c_str(), O_RDONLY | O_CLOEXEC));
      const LockHolder holder = FindLockHolder(fd.get(), wanted);
      said += held.Failure() + (holder.pid == held.Pid() ? "holder" : holder.Text()) + "\n";
    };
    WriteBytes(drive / "a" / "registry.lock", "");
    const LockWanted byte{.kind = LockWanted::Kind::kRecord, .start = 0, .length = 1};
    for (const fs::path& file : {drive / "a" / "registry.lock", drive / "a", drive}) {
      look(file, Kind::kFlockExclusive, file, kExclusiveFlock);
      look(file, Kind::kByteRead, file, byte);
      look(file, Kind::kProcessByteRead, file, byte);
    }
    look(drive / "a", Kind::kFlockExclusive, drive / "b", kExclusiveFlock);
    look(drive / "a", Kind::kByteRead, drive / "b", byte);
    look(drive / "a", Kind::kProcessByteRead, drive / "b", byte);
    WriteBytes(report, said);
    return 0;
  });
  if (status == 77) GTEST_SKIP() << ReadBytes(report);
  ASSERT_EQ(status, 0) << ReadBytes(report);
  EXPECT_EQ(ReadBytes(report),
            "holder\nholder\nholder\n"                               // a file in subvolume a
            "holder\nholder\nholder\n"                               // the top folder of subvolume a
            "holder\nholder\nholder\n"                               // the file system's top folder
            "another process\nanother process\nanother process\n");  // a's lock, b asked
}

}  // namespace
}  // namespace kd
