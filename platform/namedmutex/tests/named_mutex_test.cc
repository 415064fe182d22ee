#include "platform/namedmutex/named_mutex.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"
#include "platform/root/system_root.h"
#include "testing/btrfs_drive.h"
#include "testing/child_process.h"
#include "testing/fuse_drive.h"
#include "testing/held_lock.h"
#include "testing/temp_folder.h"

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
  pid_t Pid() const { return pid_; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// Every name in a folder and below it, with its mode, so a test sees that taking a mutex changed nothing.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    names.insert(entry.path().lexically_relative(folder).string() + " " + std::to_string(info.st_mode));
  }
  return names;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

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

TEST_F(NamedMutexTest, HeldUntilItsHandleGoesAndNothingIsMadeForIt) {
  const std::set<std::string> before = Listing(folder_);
  EXPECT_FALSE(NamedMutex::Exists(*root_, kName)) << "never made";
  {
    std::optional<NamedMutex> first = NamedMutex::TryCreate(*root_, kName);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(NamedMutex::Exists(*root_, kName));
    EXPECT_FALSE(NamedMutex::TryCreate(*root_, kName).has_value()) << "this process holds it already";
    EXPECT_FALSE(NamedMutex::Exists(*root_, "other"));
    EXPECT_EQ(Listing(folder_), before) << "the mutex is a lock on the root folder, no name in it";

    NamedMutex moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(NamedMutex::Exists(*root_, kName)) << "a moved handle still holds it";
  }
  EXPECT_FALSE(NamedMutex::Exists(*root_, kName));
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

// Takers that start together, each with a descriptor of its own (as two processes have): in every round exactly
// one holds the mutex, and none fails for waiting on another.
TEST_F(NamedMutexTest, OfTakersAtTheSameMomentExactlyOneHoldsIt) {
  constexpr int kTakers = 6;
  constexpr int kRounds = 200;
  std::atomic<int> winners = 0;
  std::atomic<int> failures = 0;
  std::vector<int> per_round;
  std::barrier tried(kTakers, [&]() noexcept { per_round.push_back(winners.exchange(0)); });
  std::barrier released(kTakers);
  std::vector<std::thread> takers;
  for (int t = 0; t < kTakers; ++t) {
    takers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        std::optional<NamedMutex> mine;
        try {
          mine = NamedMutex::TryCreate(*root_, kName);
        } catch (const std::system_error&) {
          ++failures;
        }
        if (mine) ++winners;
        tried.arrive_and_wait();
        mine.reset();
        released.arrive_and_wait();
      }
    });
  }
  for (std::thread& taker : takers) taker.join();
  EXPECT_EQ(failures, 0);
  ASSERT_EQ(per_round.size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(std::set<int>(per_round.begin(), per_round.end()), std::set<int>{1}) << "holders in some round";
}

// A taker half-way, between its look at the byte and its lock on it, as a second taker meets it: the second
// waits for the first's flock and then finds the byte held. Without that order both would find the byte free and
// set read locks, which do not exclude each other.
TEST_F(NamedMutexTest, ATakerHalfWayHoldsTheNextOneBack) {
  const int first = ::open(root_->Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_EQ(::flock(first, LOCK_EX), 0);
  ASSERT_FALSE(NamedMutex::Exists(*root_, kName));
  std::optional<NamedMutex> second;
  std::thread taker([&] { second = NamedMutex::TryCreate(*root_, kName); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  struct flock byte {};
  byte.l_type = F_RDLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = NamedMutex::Offset(kName);
  byte.l_len = 1;
  EXPECT_EQ(::fcntl(first, F_OFD_SETLK, &byte), 0);
  EXPECT_EQ(::flock(first, LOCK_UN), 0);
  taker.join();
  EXPECT_FALSE(second.has_value()) << "both took it";
  ::close(first);
  EXPECT_TRUE(NamedMutex::TryCreate(*root_, kName).has_value());
}

// Each name is a byte of its own, held at the same time as the others; the client's byte is the one the run
// scripts look for in the kernel's lock table.
TEST_F(NamedMutexTest, EachNameIsAByteOfItsOwn) {
  EXPECT_EQ(NamedMutex::Offset(kName), 587087389250702300) << "scripts/run-common.sh's client_byte";
  const std::string names[] = {kName,
                               "Global\\6C2E1F95-B37D-4A08-9F61-E5D48A0C3B17",
                               "Global_Kaleidan_vorn",
                               "a/b",
                               "a_b",
                               "",
                               "../../etc",
                               std::string(4096, 'x')};
  std::vector<NamedMutex> held;
  std::set<off_t> offsets;
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    const off_t offset = NamedMutex::Offset(name);
    EXPECT_GE(offset, 0);
    EXPECT_LT(offset, off_t{1} << 62) << "the byte stays within a file offset";
    offsets.insert(offset);
    std::optional<NamedMutex> mutex = NamedMutex::TryCreate(*root_, name);
    ASSERT_TRUE(mutex.has_value());
    held.push_back(std::move(*mutex));
  }
  EXPECT_EQ(offsets.size(), std::size(names));
  for (const std::string& name : names) {
    EXPECT_TRUE(NamedMutex::Exists(*root_, name)) << name.substr(0, 40);
    EXPECT_FALSE(NamedMutex::TryCreate(*root_, name).has_value()) << name.substr(0, 40);
  }
  EXPECT_FALSE(NamedMutex::Exists(*root_, "Global\\Kaleidan_vorm"));
}

// A program this process starts (posix_spawn, as platform/process does) never holds the mutex: the descriptor
// is close-on-exec, where a copy of it would share the lock and keep it past this process's end.
TEST_F(NamedMutexTest, AStartedProgramNeverKeepsIt) {
  std::optional<NamedMutex> mutex = NamedMutex::TryCreate(*root_, kName);
  ASSERT_TRUE(mutex.has_value());
  char program[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {program, seconds, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, argv, nullptr), 0);
  ChildGuard child(pid);
  mutex.reset();
  // The kernel lets posix_spawn return once the program's memory is its own, a moment before it closes the
  // close-on-exec descriptors: the lock goes then, where a kept copy would hold it for the program's minute.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (NamedMutex::Exists(*root_, kName) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(NamedMutex::Exists(*root_, kName));
  EXPECT_TRUE(NamedMutex::TryCreate(*root_, kName).has_value());
  EXPECT_EQ(::kill(pid, 0), 0) << "the program ran all along";
}

// Where the mutex cannot be taken for a reason other than a holder, the error names the mutex, the root folder
// and the reason; asking whether it is held is just no.
TEST_F(NamedMutexTest, AMutexThatCannotBeTakenSaysWhereAndWhy) {
  const fs::path folder = root_->Folder();
  const fs::path moved = folder_ / "moved";
  const auto error_of = [&](std::chrono::milliseconds wait) -> std::string {
    try {
      return NamedMutex::TryCreate(*root_, kName, wait) ? "taken" : "held";
    } catch (const std::system_error& e) {
      return e.what();
    }
  };
  const std::string mutex = "named mutex Global\\Kaleidan_vorn: ";
  fs::rename(folder, moved);
  EXPECT_EQ(error_of(NamedMutex::kOrderWait),
            mutex + "cannot open the system root " + folder.string() + ": No such file or directory");
  WriteBytes(folder, "a file where the root was");
  EXPECT_EQ(error_of(NamedMutex::kOrderWait),
            mutex + "cannot open the system root " + folder.string() + ": Not a directory");
  EXPECT_FALSE(NamedMutex::Exists(*root_, kName));
  fs::remove(folder);
  fs::rename(moved, folder);

  // A process that keeps the root folder's flock, which takers hold only for a moment, is named.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  ChildGuard child(StartChildProcess([&] {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "l", 1) != 1) return 1;
    for (;;) ::pause();
  }));
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(error_of(std::chrono::milliseconds(200)), mutex + "the system root " + folder.string() +
                                                          " has been locked for 200 ms by pid " +
                                                          std::to_string(child.Pid()) + " (" + OwnerText(::geteuid()) +
                                                          ", " + fs::read_symlink("/proc/self/exe").string() + ")");
  EXPECT_FALSE(NamedMutex::Exists(*root_, kName)) << "asking needs no flock";
  child.Kill();
  EXPECT_EQ(error_of(std::chrono::milliseconds(200)), "taken");
  ::close(ready[0]);
  ::close(ready[1]);
}

// An administrator shares the root with a group (mode 02770, the group's): the service, here root, takes its
// mutex first, and then another account of the group, here "nobody", takes its own and the service's once it is
// free; nothing is made in the root for either.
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
  const std::set<std::string> before = Listing(folder_);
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
                          "held, 4: the root folder cannot be opened or locked";
  EXPECT_EQ(Listing(folder_), before);
}

// Two accounts of the root's group (the root an administrator's, 02770, no sticky bit): while the first holds
// the client's mutex, the second can neither re-mode nor rename the root, unlock the first's byte, hold a
// write lock on it, nor take the mutex, whatever it makes, renames or removes in the root. Once the first has let
// go, the second takes it; and what the second leaves in the root never holds the first out.
TEST_F(NamedMutexTest, NoAccountOfTheGroupBreaksAnothersMutexOrHoldsItOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become the group's accounts";
  constexpr gid_t kGroup = 4300;
  constexpr uid_t kFirst = 4301;
  constexpr uid_t kSecond = 4302;
  const fs::path folder = root_->Folder();
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
  const auto become = [](uid_t account) {
    const gid_t groups[] = {kGroup};
    return ::setgroups(1, groups) == 0 && ::setgid(kGroup) == 0 && ::setuid(account) == 0;
  };
  const auto take = [&](uid_t account) {
    return RunInChildProcess([&] {
      if (!become(account)) return 1;
      try {
        return NamedMutex::TryCreate(*root_, kName) ? 0 : 2;
      } catch (const std::system_error&) {
        return 3;
      }
    });
  };
  int held[2] = {-1, -1};  // the first account writes a byte once it holds the mutex, and holds it until EOF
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
  ASSERT_EQ(::read(held[0], &byte, 1), 1) << "the first account did not take the mutex";
  ::close(held[0]);

  const int status = RunInChildProcess([&] {
    if (!become(kSecond)) return 1;
    if (::chmod(folder.c_str(), 0777) == 0 || errno != EPERM) return 2;
    if (::rename(folder.c_str(), (folder_ / "moved").c_str()) == 0) return 3;
    fs::create_directory(folder / "run");
    WriteBytes(folder / "run" / "Global_Kaleidan_vorn.lock", "");
    fs::rename(folder / "run", folder / "run.away");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct flock byte {};
    byte.l_whence = SEEK_SET;
    byte.l_start = NamedMutex::Offset(kName);
    byte.l_len = 1;
    byte.l_type = F_UNLCK;
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &byte) != 0) return 4;
    byte.l_type = F_WRLCK;
    if (::fcntl(fd, F_OFD_SETLK, &byte) == 0 || ::fcntl(fd, F_SETLK, &byte) == 0) return 5;
    ::close(fd);
    try {
      return NamedMutex::TryCreate(*root_, kName) ? 6 : 0;
    } catch (const std::system_error&) {
      return 7;
    }
  });
  EXPECT_EQ(status, 0) << "1: cannot become the account, 2: it re-moded the root, 3: renamed it, 4: cannot open "
                          "it, 5: it took a write lock, 6: it took the mutex while held, 7: the mutex failed";
  EXPECT_TRUE(NamedMutex::Exists(*root_, kName));
  ::close(release[1]);
  EXPECT_EQ(WaitExit(first.Release()), 0);
  EXPECT_EQ(take(kSecond), 0) << "1: cannot become the account, 2: still held, 3: the mutex failed";

  // The second account's leavings: a folder at run/ of its own alone, and files of its own at the old lock
  // files' names.
  ASSERT_EQ(RunInChildProcess([&] {
              if (!become(kSecond)) return 1;
              fs::create_directory(folder / "run");
              for (const char* name : {"Global_Kaleidan_vorn.lock", "run.away/Global_Kaleidan_vorn.lock"}) {
                const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd < 0) return 2;
                ::close(fd);
              }
              return ::chmod((folder / "run").c_str(), 0700) == 0 ? 0 : 3;
            }),
            0);
  EXPECT_EQ(ModeOf(folder / "run"), 0700u);
  EXPECT_EQ(take(kFirst), 0) << "1: cannot become the account, 2: held out, 3: the mutex failed";
}

// A root shared with the test accounts' group (02770), so that each may open it and lock bytes of it.
void ShareWithTestAccounts(const fs::path& above, const fs::path& root) {
  ASSERT_EQ(::chmod(above.c_str(), 0755), 0);
  ASSERT_EQ(::chown(root.c_str(), 0, 4300), 0);
  ASSERT_EQ(::chmod(root.c_str(), 02770), 0);
}

// Any account that may read the root can lock the guard's byte: the refusal then names the holder, its account
// and its program, and never calls it a running copy; a record lock of a process is named the same way.
TEST_F(NamedMutexTest, AReaderHoldingTheByteIsNamedAndNotCalledACopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become another account";
  ShareWithTestAccounts(folder_, root_->Folder());
  for (const HeldLock::Kind kind : {HeldLock::Kind::kByteRead, HeldLock::Kind::kProcessByteRead}) {
    const HeldLock held(root_->Folder(), kind, NamedMutex::Offset(kName), HeldLock::Account{4301, 4300});
    ASSERT_EQ(held.Failure(), "");
    EXPECT_TRUE(NamedMutex::Exists(*root_, kName));
    EXPECT_FALSE(NamedMutex::TryCreate(*root_, kName).has_value());
    const NamedMutex::Held who = NamedMutex::WhoHolds(*root_, kName);
    EXPECT_EQ(who.holder.pid, held.Pid());
    EXPECT_FALSE(who.by_suite_program);
    EXPECT_EQ(who.text, std::string("named mutex ") + kName + ": the system root " + root_->Folder().string() +
                            " is locked by pid " + std::to_string(held.Pid()) + " (uid 4301, " +
                            fs::canonical("/bin/sleep").string() + ")");
  }
  const NamedMutex::Held gone = NamedMutex::WhoHolds(*root_, kName);
  EXPECT_EQ(gone.text, std::string("named mutex ") + kName + ": the system root " + root_->Folder().string() +
                           " is locked by another process");
}

// A holder is one of the suite's programs when it runs this very program, or a program of the suite's names in
// this program's folder, compared as files: a program of another name, or of a suite name elsewhere, is not.
TEST_F(NamedMutexTest, TheSuitesProgramsAreKnownByTheirFileAndFolder) {
  EXPECT_TRUE(NamedMutex::RunsSuiteProgram(::getpid(), folder_)) << "this very program";
  const fs::path programs = folder_ / "programs";
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(programs);
  fs::create_directories(elsewhere);
  const struct {
    const char* name;
    bool suite;
  } cases[] = {{"Kaleidan", true}, {"Procwarden", true},    {"Camseeder", true},
               {"vzk", true},      {"Kaleidan.old", false}, {"sleep", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = programs / c.name;
    fs::copy_file("/bin/sleep", program);
    const HeldLock held(root_->Folder(), HeldLock::Kind::kByteRead, NamedMutex::Offset(kName), std::nullopt, program);
    ASSERT_EQ(held.Failure(), "");
    EXPECT_EQ(NamedMutex::RunsSuiteProgram(held.Pid(), programs), c.suite);
    EXPECT_FALSE(NamedMutex::RunsSuiteProgram(held.Pid(), elsewhere));
    EXPECT_FALSE(NamedMutex::WhoHolds(*root_, kName).by_suite_program) << "not in this test's folder";
  }
  EXPECT_FALSE(NamedMutex::RunsSuiteProgram(0, programs));
}

// The real wait for the root folder's order: an exclusive flock that another account keeps ends a taker's wait
// after kOrderWait with a line that names the holder.
TEST_F(NamedMutexTest, AnOrderLockHeldByAnotherAccountEndsTheWaitAfterTenSeconds) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become another account";
  ShareWithTestAccounts(folder_, root_->Folder());
  const HeldLock held(root_->Folder(), HeldLock::Kind::kFlockExclusive, 0, HeldLock::Account{4302, 4300});
  ASSERT_EQ(held.Failure(), "");
  EXPECT_EQ(NamedMutex::kOrderWait, std::chrono::seconds(10));
  const auto start = std::chrono::steady_clock::now();
  std::string said;
  try {
    NamedMutex::TryCreate(*root_, kName);
  } catch (const LockWaitExpired& e) {
    said = e.what();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(said, std::string("named mutex ") + kName + ": the system root " + root_->Folder().string() +
                      " has been locked for 10 s by pid " + std::to_string(held.Pid()) + " (uid 4302, " +
                      fs::canonical("/bin/sleep").string() + ")");
  EXPECT_GE(waited, NamedMutex::kOrderWait);
  EXPECT_LT(waited, NamedMutex::kOrderWait + std::chrono::seconds(20));
}

// The same lock on any folder, whichever way a program reaches it: by its path, through a link to it (another
// root naming the folder by another path), or through a descriptor it opened already (O_PATH too). Another
// process's guard there refuses every form and is named with the folder; the root's mutex of the same name
// and the folder's mutexes of other names stay free; the folder is free once the holder has ended.
TEST_F(NamedMutexTest, AGuardOnAnyFolderHoldsItForEveryWayToIt) {
  constexpr const char* kGuard = "Global\\Kaleidan_data";
  const fs::path data = folder_ / "data";
  const fs::path link = folder_ / "link";
  fs::create_directory(data);
  fs::create_directory_symlink(data, link);
  const std::set<std::string> before = Listing(data);
  enum class Way { kPath, kLink, kDescriptor, kPathDescriptor };
  const auto take = [&](Way way) -> std::optional<NamedMutex> {
    switch (way) {
      case Way::kPath:
        return NamedMutex::TryCreate(data, "the data folder", kGuard);
      case Way::kLink:
        return NamedMutex::TryCreate(link, "the data folder", kGuard);
      case Way::kDescriptor:
      case Way::kPathDescriptor: {
        const UniqueFd fd(
            ::open(data.c_str(), (way == Way::kDescriptor ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC));
        return NamedMutex::TryCreate(fd.get(), data, "the data folder", kGuard);
      }
    }
    return std::nullopt;
  };
  for (const Way holder_way : {Way::kPath, Way::kLink, Way::kDescriptor, Way::kPathDescriptor}) {
    SCOPED_TRACE(static_cast<int>(holder_way));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ChildGuard child(StartChildProcess([&] {
      ::close(ready[0]);
      // The descriptor forms close the caller's descriptor at once: the handle holds the folder alone.
      const std::optional<NamedMutex> mine = take(holder_way);
      if (!mine || ::write(ready[1], "h", 1) != 1) return 1;
      for (;;) ::pause();
    }));
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child did not take the folder";
    ::close(ready[0]);
    for (const Way way : {Way::kPath, Way::kLink, Way::kDescriptor, Way::kPathDescriptor}) {
      EXPECT_FALSE(take(way).has_value()) << "way " << static_cast<int>(way);
    }
    EXPECT_TRUE(NamedMutex::Exists(link, kGuard));
    EXPECT_FALSE(NamedMutex::Exists(data, kName));
    EXPECT_FALSE(NamedMutex::Exists(*root_, kGuard)) << "the root's mutex of that name is another";
    EXPECT_TRUE(NamedMutex::TryCreate(data, "the data folder", "Global\\Kaleidan_drive").has_value());
    const NamedMutex::Held held = NamedMutex::WhoHolds(link, "the data folder", kGuard);
    EXPECT_EQ(held.holder.pid, child.Pid());
    EXPECT_TRUE(held.by_suite_program) << "it runs this very program";
    EXPECT_EQ(held.text, std::string("named mutex ") + kGuard + ": the data folder " + link.string() +
                             " is locked by pid " + std::to_string(child.Pid()) + " (" + OwnerText(::geteuid()) + ", " +
                             fs::read_symlink("/proc/self/exe").string() + ")");
    child.Kill();
    EXPECT_FALSE(NamedMutex::Exists(data, kGuard));
    std::optional<NamedMutex> mine = take(holder_way);
    ASSERT_TRUE(mine.has_value());
    EXPECT_EQ(mine->Folder(), holder_way == Way::kLink ? link : data);
    EXPECT_EQ(mine->HostOnlyNotice(), std::nullopt);
  }
  EXPECT_EQ(Listing(data), before) << "nothing is made in the folder";

  // A folder that cannot be opened is named by the words given.
  try {
    NamedMutex::TryCreate(folder_ / "missing", "the data folder", kGuard);
    ADD_FAILURE() << "a missing folder was taken";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()), std::string("named mutex ") + kGuard + ": cannot open the data folder " +
                                         (folder_ / "missing").string() + ": No such file or directory");
  }
}

// The writers' form: a write lock on a byte of a file of the folder, opened for writing. A second description
// (this process's too) is refused at once, and no flock on the folder holds a taker back. The file is made 0660
// whatever the umask, kept when the holder goes, and taken again by the next.
TEST_F(NamedMutexTest, TheWritersFormIsHadOrRefusedAtOnceWhateverTheFoldersFlock) {
  const fs::path drive = folder_ / "drive";
  fs::create_directories(drive);
  const UniqueFd folder = OpenFolder(drive);
  ASSERT_GE(folder.get(), 0);
  const HeldLock order(drive, HeldLock::Kind::kFlockExclusive);
  ASSERT_EQ(order.Failure(), "");
  const mode_t umask = ::umask(077);
  std::optional<NamedMutex> first = NamedMutex::TryCreateForWriters(folder.get(), drive, "drive D:", kName);
  ::umask(umask);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(ModeOf(drive / ".Kaleidan_vorn.lock"), 0660u);
  EXPECT_TRUE(NamedMutex::ExistsForWriters(drive, kName));
  NamedMutex::Held held;
  EXPECT_FALSE(NamedMutex::TryCreateForWriters(folder.get(), drive, "drive D:", kName, &held).has_value());
  EXPECT_EQ(held.text.rfind("named mutex " + std::string(kName) + ": drive D: " + drive.string() + " is locked by ", 0),
            0u)
      << held.text;
  EXPECT_TRUE(NamedMutex::TryCreateForWriters(folder.get(), drive, "drive D:", "Global\\Other").has_value())
      << "another name is another byte";
  first.reset();
  EXPECT_FALSE(NamedMutex::ExistsForWriters(drive, kName));
  EXPECT_TRUE(NamedMutex::TryCreateForWriters(folder.get(), drive, "drive D:", kName).has_value());
}

// What a writer of the folder may plant at the file's name carries no lock and is followed nowhere: a link (to a
// file or to nothing), a FIFO (never waited on). Each refuses with the file named.
TEST_F(NamedMutexTest, TheWritersFormTakesNothingPlantedAtItsName) {
  const fs::path drive = folder_ / "drive";
  fs::create_directories(drive);
  const fs::path target = folder_ / "target";
  { std::ofstream(target).put('x'); }
  const fs::path file = drive / NamedMutex::WritersFile(kName);
  const UniqueFd folder = OpenFolder(drive);
  ASSERT_GE(folder.get(), 0);
  const std::function<void()> plants[] = {
      [&] { fs::create_symlink(target, file); },
      [&] { fs::create_symlink(folder_ / "none", file); },
      [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
  };
  for (const auto& plant : plants) {
    fs::remove(file);
    plant();
    try {
      (void)NamedMutex::TryCreateForWriters(folder.get(), drive, "drive D:", kName);
      ADD_FAILURE() << "taken on what was planted";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(drive.string() + ": its guard .Kaleidan_vorn.lock"), std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(fs::exists(folder_ / "none"));
  }
  std::ifstream in(target);
  EXPECT_EQ(in.get(), 'x');
}

// A guard file with a second link (a copy made with cp -al, or a writer's hard link to a file of its own) guards
// two folders at once: while another holds it the drive is refused as held; once free, the folder gets a guard
// file of its own, and the other name's file keeps its bytes.
TEST_F(NamedMutexTest, AGuardSharedByASecondLinkIsHeldAsOneThenReplacedByOneOfItsOwn) {
  const fs::path drive = folder_ / "drive";
  fs::create_directories(drive);
  const fs::path other = folder_ / "other";
  { std::ofstream(other).put('x'); }
  const fs::path file = drive / NamedMutex::WritersFile(kName);
  fs::create_hard_link(other, file);
  const UniqueFd folder = OpenFolder(drive);
  ASSERT_GE(folder.get(), 0);
  {
    const HeldLock holder(other, HeldLock::Kind::kByteRead, NamedMutex::Offset(kName));
    ASSERT_EQ(holder.Failure(), "");
    NamedMutex::Held held;
    EXPECT_FALSE(NamedMutex::TryCreateForWriters(folder.get(), drive, "drive D:", kName, &held).has_value());
    EXPECT_NE(held.text.find("is locked by"), std::string::npos) << held.text;
  }
  // A name a member could foresee for the replacement, planted: it does not stand in the way.
  const fs::path planted = file.string() + "." + std::to_string(::getpid()) + ".0";
  { std::ofstream(planted).put('p'); }
  const std::optional<NamedMutex> mine = NamedMutex::TryCreateForWriters(folder.get(), drive, "drive D:", kName);
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(fs::hard_link_count(file), 1u);
  EXPECT_EQ(fs::hard_link_count(other), 1u);
  EXPECT_TRUE(NamedMutex::ExistsForWriters(drive, kName));
  EXPECT_EQ(std::distance(fs::directory_iterator(drive), fs::directory_iterator()), 2)
      << "no file left beside it but the planted one";
  EXPECT_EQ(fs::file_size(planted), 1u);
  std::ifstream in(other);
  EXPECT_EQ(in.get(), 'x');
}

// An account that may only read the folder (root's empty mount folder, 0755) can make no file there, and one
// outside the folder's group cannot open the file that a writer made (0660): neither can take or hold the lock,
// and its read lock on the folder itself holds no writer out.
TEST_F(NamedMutexTest, OnlyTheFoldersWritersTakeTheWritersForm) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become another account";
  constexpr uid_t kMember = 4301;
  constexpr uid_t kOutsider = 4302;
  constexpr gid_t kGroup = 4300;
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  const fs::path mount = folder_ / "mount";
  fs::create_directories(mount);
  ASSERT_EQ(::chmod(mount.c_str(), 0755), 0);
  const HeldLock outsider_on_folder(mount, HeldLock::Kind::kByteRead, NamedMutex::Offset(kName),
                                    HeldLock::Account{kOutsider, kOutsider});
  ASSERT_EQ(outsider_on_folder.Failure(), "");
  const auto as = [&](uid_t account, gid_t group) {
    return RunInChildProcess([&] {
      const gid_t groups[] = {group};
      if (::setgroups(1, groups) != 0 || ::setgid(group) != 0 || ::setuid(account) != 0) return 1;
      const UniqueFd folder = OpenFolder(mount);
      if (folder.get() < 0) return 2;
      try {
        return NamedMutex::TryCreateForWriters(folder.get(), mount, "drive D:", kName) ? 0 : 3;
      } catch (const std::system_error& e) {
        return e.code().value() == EACCES ? 4 : 5;
      }
    });
  };
  EXPECT_EQ(as(kMember, kGroup), 4) << "root's mount folder: no file can be made";
  EXPECT_FALSE(fs::exists(mount / NamedMutex::WritersFile(kName)));
  ASSERT_EQ(::chown(mount.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(mount.c_str(), 02770), 0);
  EXPECT_EQ(as(kMember, kGroup), 0) << "a member takes it despite the outsider's lock on the folder";
  EXPECT_EQ(as(kOutsider, kOutsider), 2) << "an outsider cannot even open the folder";
  ASSERT_EQ(::chmod(mount.c_str(), 02775), 0);
  EXPECT_EQ(as(kOutsider, kOutsider), 4) << "nor open the members' file for writing, the folder open to read";
  const HeldLock outsider_on_file(mount / NamedMutex::WritersFile(kName), HeldLock::Kind::kByteRead,
                                  NamedMutex::Offset(kName), HeldLock::Account{kOutsider, kOutsider});
  EXPECT_NE(outsider_on_file.Failure(), "") << "nor read it to hold the byte";
  EXPECT_EQ(as(kMember, kGroup), 0);
}

// Where the root's file system keeps its locks to this host, nothing is said.
TEST_F(NamedMutexTest, ALocalRootNeedsNoWordOnItsLocks) {
  const std::optional<NamedMutex> mutex = NamedMutex::TryCreate(*root_, kName);
  ASSERT_TRUE(mutex.has_value());
  EXPECT_EQ(mutex->HostOnlyNotice(), std::nullopt);
}

// A root on FUSE (an exFAT drive as a desktop mounts it): the guards' locks hold on this host only, and the
// guard says so in one line.
TEST(NamedMutexOnADriveTest, AGuardOnFuseSaysItHoldsOnThisHostOnly) {
  const std::string missing = testing::FuseExfatDrive::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const TempFolder temp;
  const fs::path report = temp / "report";
  const fs::path root_folder = temp / "drive" / "root";
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      WriteBytes(report, "no mount namespace of its own");
      return 77;
    }
    fs::create_directory(temp / "drive");
    const testing::FuseExfatDrive mounted(temp / "exfat.img", temp / "drive", 32 << 20, "umask=0000");
    if (!mounted.Mounted()) {
      WriteBytes(report, mounted.Reason());
      return 77;
    }
    const SystemRoot root = SystemRoot::Open(root_folder);
    const std::optional<NamedMutex> mutex = NamedMutex::TryCreate(root, kName);
    fs::create_directory(temp / "drive" / "C");
    const std::optional<NamedMutex> drive = NamedMutex::TryCreate(temp / "drive" / "C", "the drive folder", kName);
    if (!mutex || !drive) return 3;
    WriteBytes(report,
               mutex->HostOnlyNotice().value_or("no notice") + "\n" + drive->HostOnlyNotice().value_or("no notice"));
    return 0;
  });
  if (status == 77) GTEST_SKIP() << ReadBytes(report);
  ASSERT_EQ(status, 0) << ReadBytes(report);
  EXPECT_EQ(ReadBytes(report), "the system root " + root_folder.string() +
                                   " lies on FUSE: its guards (one client per root, no set-up tool beside it) hold "
                                   "on this host only, and a program on another host that shares the root is not "
                                   "kept out\nthe drive folder " +
                                   (temp / "drive" / "C").string() +
                                   " lies on FUSE: its guard holds on this host only, and a program on another host "
                                   "that shares it is not kept out");
}

// A root in a btrfs subvolume, whose device stat gives differently from the lock table: a copy of this program
// that holds the client's mutex is named and known as the suite's, so the programs say "already started".
TEST(NamedMutexOnADriveTest, OnBtrfsTheHolderIsNamedAndKnownAsTheSuites) {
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
    if (!mounted.Mounted() || !mounted.MakeSubvolume("kaleidan")) {
      WriteBytes(report, mounted.Reason());
      return 77;
    }
    const SystemRoot root = SystemRoot::Open(drive / "kaleidan" / "root");
    int ready[2];
    if (::pipe(ready) != 0) return 2;
    ChildGuard holder(StartChildProcess([&] {
      const std::optional<NamedMutex> mine = NamedMutex::TryCreate(root, kName);
      if (!mine || ::write(ready[1], "h", 1) != 1) return 1;
      for (;;) ::pause();
    }));
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) return 3;
    const NamedMutex::Held held = NamedMutex::WhoHolds(root, kName);
    WriteBytes(report, (held.holder.pid == holder.Pid() ? "the holder" : held.holder.Text()) +
                           (held.by_suite_program ? ", the suite's" : ", not the suite's"));
    return 0;
  });
  if (status == 77) GTEST_SKIP() << ReadBytes(report);
  ASSERT_EQ(status, 0) << ReadBytes(report);
  EXPECT_EQ(ReadBytes(report), "the holder, the suite's");
}

}  // namespace
}  // namespace kd
