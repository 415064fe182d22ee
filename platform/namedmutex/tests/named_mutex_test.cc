#include "platform/namedmutex/named_mutex.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/root/system_root.h"
#include "testing/child_process.h"
#include "testing/planted_names.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
constexpr const char* kName = "Global\\Kaleidan_vorn";

int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Kills and reaps a child on every path out of a test, so a failed check leaves no process behind.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() { Kill(); }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  pid_t Release() { return std::exchange(pid_, -1); }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kd_mutex_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    root_.emplace(SystemRoot::Open(folder_ / "root"));
  }
  void TearDown() override {
    root_.reset();
    fs::remove_all(folder_);
  }

  fs::path folder_;
  std::optional<SystemRoot> root_;
};

TEST_F(NamedMutexTest, HeldUntilItsHandleGoes) {
  EXPECT_FALSE(NamedMutex::Exists(*root_, kName)) << "never made";
  {
    std::optional<NamedMutex> first = NamedMutex::TryCreate(*root_, kName);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(fs::exists(root_->RunFolder() / "Global_Kaleidan_vorn.lock"));
    EXPECT_TRUE(NamedMutex::Exists(*root_, kName));
    EXPECT_FALSE(NamedMutex::TryCreate(*root_, kName).has_value()) << "this process holds it already";
    EXPECT_FALSE(NamedMutex::Exists(*root_, "other"));

    NamedMutex moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(NamedMutex::Exists(*root_, kName)) << "a moved handle still holds it";
  }
  EXPECT_FALSE(NamedMutex::Exists(*root_, kName)) << "a lock file alone is no mutex";
  EXPECT_TRUE(NamedMutex::TryCreate(*root_, kName).has_value());
}

TEST_F(NamedMutexTest, AnotherProcessSeesItHeld) {
  const std::optional<NamedMutex> held = NamedMutex::TryCreate(*root_, kName);
  ASSERT_TRUE(held.has_value());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const SystemRoot own = SystemRoot::Open(folder_ / "root");
    if (NamedMutex::TryCreate(own, kName).has_value()) ::_exit(1);
    ::_exit(NamedMutex::Exists(own, kName) ? 0 : 2);
  }
  EXPECT_EQ(WaitExit(pid), 0) << "1: the child took it, 2: the child did not see it";
}

TEST_F(NamedMutexTest, KilledHolderReleasesIt) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    std::optional<NamedMutex> mine = NamedMutex::TryCreate(*root_, kName);
    const char held = mine ? '1' : '0';
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ChildGuard child(pid);
  ::close(ready[1]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(held, '1');
  EXPECT_TRUE(NamedMutex::Exists(*root_, kName));
  EXPECT_FALSE(NamedMutex::TryCreate(*root_, kName).has_value());

  child.Kill();
  EXPECT_FALSE(NamedMutex::Exists(*root_, kName));
  EXPECT_TRUE(NamedMutex::TryCreate(*root_, kName).has_value());
}

TEST_F(NamedMutexTest, AskingNeverMakesATakerFail) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (;;) NamedMutex::Exists(*root_, kName);
  }
  ChildGuard child(pid);
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    if (!NamedMutex::TryCreate(*root_, kName).has_value()) ++refused;
  }
  child.Kill();
  EXPECT_EQ(refused, 0);
}

TEST_F(NamedMutexTest, NamesStayInsideTheRunFolder) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {kName, "Global_Kaleidan_vorn.lock"}, {"..\\x", ".._x.lock"},    {"a/b", "a_b.lock"},
      {"../../etc", ".._.._etc.lock"},      {"ok.-_9", "ok.-_9.lock"}, {"sp ace\xc3\xa9", "sp_ace__.lock"},
  };
  std::set<fs::path> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(NamedMutex::FileName(c.name), c.file);
    EXPECT_TRUE(NamedMutex::TryCreate(*root_, c.name).has_value()) << c.name;
    expected.insert(root_->RunFolder() / c.file);
  }
  std::set<fs::path> made;
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    if (entry.is_regular_file() && entry.path().extension() == ".lock" && entry.path().filename() != "registry.lock") {
      made.insert(entry.path());
    }
  }
  EXPECT_EQ(made, expected);
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The mutexes' folder has the root's group access and never others', whatever the umask and however an
// older build left it, and the sticky bit; a lock file can be read and written by the accounts that may make
// one there.
TEST_F(NamedMutexTest, TheRunFolderHasTheRootsGroupAccessNeverOthers) {
  const struct {
    mode_t root;
    mode_t umask;
    mode_t old_run;  // as an older build left it, 0 for none
    mode_t run;
    mode_t lock;
  } cases[] = {
      {0700, 022, 0, 01700, 0600},  {0700, 0, 0755, 01700, 0600}, {0750, 022, 0, 01750, 0600},
      {0755, 0, 0777, 01750, 0600}, {02770, 022, 0, 03770, 0660}, {02770, 077, 0755, 03770, 0660},
      {0770, 0, 0, 01770, 0660},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.root) + " umask " + std::to_string(c.umask) + " run " + std::to_string(c.old_run));
    const fs::path run = root_->RunFolder();
    fs::remove_all(run);
    ASSERT_EQ(::chmod(root_->Folder().c_str(), c.root), 0);
    if (c.old_run != 0) {
      fs::create_directory(run);
      ASSERT_EQ(::chmod(run.c_str(), c.old_run), 0);
    }
    const ScopedUmask umask(c.umask);
    EXPECT_TRUE(NamedMutex::TryCreate(*root_, kName).has_value());
    EXPECT_EQ(ModeOf(run), c.run);
    EXPECT_EQ(ModeOf(run / NamedMutex::FileName(kName)), c.lock);
  }
}

// An administrator shares the root with a group (mode 02770, the group's): the service, here root, takes its
// mutex first, and then another account of the group, here "nobody", still makes its own lock file in the
// folder and takes the service's mutex once it is free.
TEST_F(NamedMutexTest, AnotherAccountOfTheRootsGroupTakesItsMutexes) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become another account";
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* nobody = nullptr;
  if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &nobody) != 0 || nobody == nullptr) {
    GTEST_SKIP() << "no account \"nobody\" to become";
  }
  constexpr gid_t kShared = 4242;
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(::chown(root_->Folder().c_str(), 0, kShared), 0);
  ASSERT_EQ(::chmod(root_->Folder().c_str(), 02770), 0);
  const ScopedUmask umask(022);
  EXPECT_TRUE(NamedMutex::TryCreate(*root_, kName).has_value());
  const uid_t account = nobody->pw_uid;
  const int status = RunInChildProcess([&] {
    const gid_t groups[] = {kShared};
    if (::setgroups(1, groups) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(account) != 0) return 1;
    try {
      const std::optional<NamedMutex> own = NamedMutex::TryCreate(*root_, "Global\\Procwarden");
      const std::optional<NamedMutex> service = NamedMutex::TryCreate(*root_, kName);
      if (!own) return 2;
      return service ? 0 : 3;
    } catch (const std::system_error&) {
      return 4;
    }
  });
  EXPECT_EQ(status, 0) << "1: cannot become the other account, 2: its own mutex is held, 3: the service's is "
                          "held, 4: the folder or a lock file cannot be made or opened";
  const fs::path run = root_->RunFolder();
  EXPECT_EQ(ModeOf(run), 03770u);
  struct stat made {};
  ASSERT_EQ(::stat((run / "Global_Procwarden.lock").c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, account);
  EXPECT_EQ(made.st_gid, kShared) << "the folder's setgid bit gives new files the shared group";
  EXPECT_EQ(made.st_mode & 07777, 0660u);
}

// Two accounts of the root's group: while the first holds its guard, the second can neither remove nor rename
// it (the run folder's sticky bit) to take the mutex through a new file, so no second client starts on the
// same archive; once the first has let go, the second takes it.
TEST_F(NamedMutexTest, NoAccountOfTheGroupRemovesAnothersGuard) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become the group's accounts";
  constexpr gid_t kGroup = 4300;
  constexpr uid_t kFirst = 4301;
  constexpr uid_t kSecond = 4302;
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(::chown(root_->Folder().c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(root_->Folder().c_str(), 02770), 0);
  const auto become = [](uid_t account) {
    const gid_t groups[] = {kGroup};
    return ::setgroups(1, groups) == 0 && ::setgid(kGroup) == 0 && ::setuid(account) == 0;
  };
  int held[2] = {-1, -1};  // the first account writes a byte once it holds the guard, and holds it until EOF
  int release[2] = {-1, -1};
  ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  ChildGuard first(StartChildProcess([&] {
    ::close(held[0]);
    ::close(release[1]);  // its own copy would keep the end of file away
    if (!become(kFirst)) return 1;
    const std::optional<NamedMutex> guard = NamedMutex::TryCreate(*root_, kName);
    if (!guard) return 2;
    if (::write(held[1], "h", 1) != 1) return 3;
    char byte = 0;
    while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return 0;
  }));
  ::close(held[1]);
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1) << "the first account did not take its guard";
  ::close(held[0]);

  const fs::path guard = root_->RunFolder() / NamedMutex::FileName(kName);
  const int status = RunInChildProcess([&] {
    if (!become(kSecond)) return 1;
    if (::unlink(guard.c_str()) == 0 || errno != EPERM) return 2;
    if (::rename(guard.c_str(), (root_->RunFolder() / "moved").c_str()) == 0 || errno != EPERM) return 3;
    try {
      return NamedMutex::TryCreate(*root_, kName) ? 4 : 0;
    } catch (const std::system_error&) {
      return 5;
    }
  });
  EXPECT_EQ(status, 0) << "1: cannot become the account, 2: the guard was removed, 3: renamed, 4: the mutex was "
                          "taken while held, 5: the guard cannot be opened";
  EXPECT_TRUE(fs::exists(guard));
  ::close(release[1]);
  EXPECT_EQ(WaitExit(first.Release()), 0);
  const int after = RunInChildProcess([&] {
    if (!become(kSecond)) return 1;
    try {
      return NamedMutex::TryCreate(*root_, kName) ? 0 : 2;
    } catch (const std::system_error&) {
      return 3;
    }
  });
  EXPECT_EQ(after, 0) << "1: cannot become the account, 2: still held, 3: the guard cannot be opened";
}

}  // namespace
}  // namespace kd
