// The real vzk, run in a temporary current folder with a root of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/data_folder.h"
#include "foundation/start_failure.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/root/system_root.h"
#include "settings/setup2.h"
#include "settings/standard_camera.h"
#include "testing/child_process.h"
#include "testing/held_lock.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

struct VzkRun {
  int exit_code;
  std::string out;
  std::string err;
};

class VzkTest : public ::testing::Test {
 protected:
  VzkTest() : root_(temp_ / "root"), current_(temp_ / "here") {
    fs::create_directories(current_);
    SystemRoot::Open(root_);
    fs::create_directories(DataFolder());
  }

  fs::path DataFolder() const { return root_ / "ProgramData" / "Video Application"; }
  fs::path Target() const { return DataFolder() / "Kaleidan.ini"; }
  fs::path Source() const { return current_ / "Kaleidan.ini"; }

  // Runs the program in `folder`; `file_size_limit` makes larger writes fail there.
  VzkRun Run(const fs::path& folder, std::optional<off_t> file_size_limit = std::nullopt) const {
    const fs::path out = temp_ / "out.txt";
    const fs::path err = temp_ / "err.txt";
    const std::string root = root_.string();
    const int code = RunInChildProcess([&] {
      if (::chdir(folder.c_str()) != 0) return 250;
      ::setenv("KALEIDAN_ROOT", root.c_str(), 1);
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) return 251;
      if (file_size_limit) LimitFileSize(*file_size_limit);
      ::execl(VZK_PROGRAM, VZK_PROGRAM, static_cast<char*>(nullptr));
      return 252;
    });
    return {code, ReadBytes(out), ReadBytes(err)};
  }

  // Every entry of the data folder besides the target and its lock file.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(DataFolder())) {
      const std::string name = entry.path().filename().string();
      if (name != "Kaleidan.ini" && name != "Kaleidan.ini.lock") names.push_back(name);
    }
    return names;
  }

  TempFolder temp_;
  fs::path root_;
  fs::path current_;
};

TEST_F(VzkTest, CopiesTheSourceByteForByte) {
  struct Case {
    const char* name;
    std::optional<std::string> old_target;
    std::string source;
  };
  const std::string binary(
      "a\0b\x1A"
      "c\xFF"
      "d\re\r\nf",
      13);
  const std::vector<Case> cases = {
      {"new target", std::nullopt, "[Main]\r\nx=1\r\n"},
      {"longer target replaced", std::string(4096, 'z'), "[Main]\r\ny=2\r\n"},
      {"empty source", "old", ""},
      {"binary bytes", std::nullopt, binary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Target());
    if (c.old_target) WriteBytes(Target(), *c.old_target);
    WriteBytes(Source(), c.source);
    const VzkRun run = Run(current_);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadBytes(Target()), c.source);
    EXPECT_EQ(fs::file_size(Target()), c.source.size());
    EXPECT_TRUE(Leftovers().empty());
  }
}

// A standard camera's section goes over whole, its password too, into a file only its owner reads; nothing
// the copier prints names it.
TEST_F(VzkTest, KeepsAStandardCamerasKeysAndPrintsNone) {
  const std::string source =
      "[common]\r\ncameras=2\r\n[camera2]\r\nurl=rtsp://admin:Cam%40Pw9@10.0.0.5/Streaming/101\r\nuser=admin\r\n"
      "password=Cam@Pw9\r\nsubstream_url=rtsp://10.0.0.5:8554/Streaming/102\r\ntransport=udp\r\n";
  WriteBytes(Source(), source);
  const VzkRun run = Run(current_);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(ReadBytes(Target()), source);
  EXPECT_EQ(fs::status(Target()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  Setup2 copy(Target());
  std::string why;
  const auto camera =
      MakeStandardSource(copy.Get("camera2", "url"), copy.Get("camera2", "substream_url"), copy.Get("camera2", "user"),
                         copy.Get("camera2", "password"), copy.Get("camera2", "transport"), &why);
  ASSERT_TRUE(camera) << why;
  EXPECT_TRUE(camera->udp);
  EXPECT_EQ(camera->MainToOpen(), "rtsp://admin:Cam%40Pw9@10.0.0.5:554/Streaming/101");
  EXPECT_EQ(camera->SubToOpen(), "rtsp://admin:Cam%40Pw9@10.0.0.5:8554/Streaming/102");
}

TEST_F(VzkTest, NothingToCopyStillMakesTheDataFolder) {
  fs::remove_all(root_ / "ProgramData");
  const VzkRun run = Run(current_);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(fs::is_directory(DataFolder()));
  EXPECT_FALSE(fs::exists(Target()));
}

// Each refused with one line naming the source; the installed file stays, and nothing hangs or grows.
TEST_F(VzkTest, RefusesWhatIsNoSmallRegularFileOfItsOwn) {
  const fs::path private_file = temp_ / "elsewhere" / "private.ini";
  fs::create_directories(private_file.parent_path());
  WriteBytes(private_file, "[httpserver]\r\nssl_pwd=theirs\r\n");
  ASSERT_EQ(::chmod(private_file.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a link to another file", [&] { fs::create_symlink(private_file, Source()); }},
      {"a link to a file of /proc", [&] { fs::create_symlink("/proc/self/status", Source()); }},
      {"a link to nowhere", [&] { fs::create_symlink(temp_ / "missing", Source()); }},
      {"a second name of another file", [&] { fs::create_hard_link(private_file, Source()); }},
      {"a folder", [&] { fs::create_directory(Source()); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(Source().c_str(), 0600), 0); }},
      {"a file over 16 MiB",
       [&] {
         WriteBytes(Source(), "[Main]\r\n");
         fs::resize_file(Source(), 16 * 1024 * 1024 + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Target(), "installed");
    fs::remove_all(Source());
    c.make();
    const VzkRun run = Run(current_);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadBytes(Target()), "installed");
    EXPECT_NE(run.err.find(Source().string() + ": not copied: "), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(Leftovers().empty());
  }
  // At the bound it is still a settings file.
  fs::remove_all(Source());
  WriteBytes(Source(), "[Main]\r\n");
  fs::resize_file(Source(), 16 * 1024 * 1024);
  const VzkRun run = Run(current_);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(fs::file_size(Target()), 16u * 1024 * 1024);
}

TEST_F(VzkTest, RunInsideTheDataFolderLeavesTheFileAlone) {
  WriteBytes(Target(), "[Main]\r\nkeep=1\r\n");
  struct stat before {};
  ASSERT_EQ(::stat(Target().c_str(), &before), 0);
  const VzkRun run = Run(DataFolder());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadBytes(Target()), "[Main]\r\nkeep=1\r\n");
  struct stat after {};
  ASSERT_EQ(::stat(Target().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// The copier cannot start without its data folder: it says which one and why, and fails.
TEST_F(VzkTest, AFileWhereTheDataFolderShouldBeCopiesNothingAndFails) {
  fs::remove_all(DataFolder());
  WriteBytes(DataFolder(), "not a folder");
  WriteBytes(Source(), "[Main]\r\n");
  const VzkRun run = Run(current_);
  EXPECT_EQ(run.exit_code, kStartFailed);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "vzk: cannot start: the data folder " + DataFolder().string() + "/ cannot be made: Not a directory\n");
  EXPECT_EQ(ReadBytes(DataFolder()), "not a folder");
}

// A data folder the client would refuse below the root (another account's, or another account's that its
// group may write while the root is this account's alone) gets nothing, not even the lock: the copier names
// the folder, its owner and why on standard error, and fails.
TEST_F(VzkTest, ARefusedDataFolderGetsNothingAndTheCopierFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the data folder to another account";
  WriteBytes(Source(), "[Main]\r\nx=1\r\n");
  const struct {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
  } cases[] = {
      {"another account's folder", 65534, 65534, 0755},
      {"another account's folder its group may write", 4301, 4300, 02770},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(DataFolder());
    fs::create_directory(DataFolder());
    ASSERT_EQ(::chown(DataFolder().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(DataFolder().c_str(), c.mode), 0);
    const VzkRun run = Run(current_);
    EXPECT_EQ(run.exit_code, kStartFailed);
    EXPECT_EQ(run.out, "");
    // Run as root, vzk refuses a data folder another account may change before it judges the folder below the
    // root.
    EXPECT_EQ(run.err, "vzk: cannot start: as root the programs refuse the data folder " + DataFolder().string() +
                           "/: " + DataFolder().string() + " belongs to " + OwnerText(c.owner) +
                           "; run them as the account of their own that the README sets up (\"Running the client\"), "
                           "or as " +
                           OwnerText(c.owner) + ", its owner\n");
    EXPECT_TRUE(fs::is_empty(DataFolder()));
    EXPECT_EQ(fs::status(DataFolder()).permissions(), fs::perms(c.mode));
  }
}

// In a root its group shares (02770) another account may plant the lock as a link: the copy is refused with
// one line naming the lock, and neither the target nor the file the link leads to changes.
TEST_F(VzkTest, ALockPlantedInASharedRootRefusesTheCopy) {
  ASSERT_EQ(::chmod(root_.c_str(), 02770), 0);
  const fs::path theirs = temp_ / "theirs";
  WriteBytes(theirs, "private");
  ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
  fs::create_symlink(theirs, DataFolder() / "Kaleidan.ini.lock");
  WriteBytes(Target(), "installed");
  WriteBytes(Source(), "[Main]\r\n");
  const VzkRun run = Run(current_);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "vzk: " + FileRefusalText(DataFolder() / "Kaleidan.ini.lock", ELOOP) + "\n");
  EXPECT_EQ(ReadBytes(Target()), "installed");
  EXPECT_EQ(ReadBytes(theirs), "private");
  EXPECT_EQ(fs::status(theirs).permissions(), fs::perms(0600));
}

// Beside a running client (its real guard, held by another process) the copier writes nothing: the client would
// write its own settings over the copy when it ends. One line names the root and the holder; status 1.
TEST_F(VzkTest, BesideARunningClientItRefusesAndWritesNothing) {
  WriteBytes(Target(), "the client's settings");
  WriteBytes(Source(), "[Main]\r\nx=1\r\n");
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t client = StartChildProcess([&] {
    const SystemRoot root = SystemRoot::Open(root_);
    const std::optional<NamedMutex> guard = NamedMutex::TryCreate(root, kKaleidanVorn);
    char byte = guard ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) return 1;
    ::close(hold[1]);
    while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return 0;
  });
  ::close(ready[1]);
  ::close(hold[0]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(held, 1);
  const std::vector<std::string> before = Leftovers();
  const VzkRun run = Run(current_);
  ::close(hold[1]);
  EXPECT_EQ(WaitForChildProcess(client), 0);
  EXPECT_EQ(run.exit_code, kStartFailed);
  EXPECT_EQ(run.out, "");
  // The line escapes the name's backslash, as it escapes every such character.
  EXPECT_EQ(run.err, "vzk: cannot start: named mutex Global\\\\Kaleidan_vorn: the system root " + root_.string() +
                         " is locked by pid " + std::to_string(client) + " (" + OwnerText(::geteuid()) + ", " +
                         fs::read_symlink("/proc/self/exe").string() +
                         "): it would write its own settings over the copy when it ends; stop it first\n");
  EXPECT_EQ(ReadBytes(Target()), "the client's settings");
  EXPECT_EQ(Leftovers(), before);

  // Once the client has ended, the copy is made.
  const VzkRun after = Run(current_);
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(ReadBytes(Target()), "[Main]\r\nx=1\r\n");
}

// A client of another root whose registry names this data folder (a copy of this root, made with cp -a) holds
// the folder's guard, not this root's: the copier writes nothing there either, and names the folder and the
// holder.
TEST_F(VzkTest, BesideAClientOfAnotherRootOnTheDataFolderItRefusesAndWritesNothing) {
  WriteBytes(Target(), "the client's settings");
  WriteBytes(Source(), "[Main]\r\nx=1\r\n");
  const std::string data_folder = ForceDataFolder(SystemRoot::Open(root_));
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t client = StartChildProcess([&] {
    const std::optional<NamedMutex> guard = TakeDataFolderGuard(data_folder);
    if (!guard || ::write(ready[1], "h", 1) != 1) return 1;
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  const std::vector<std::string> before = Leftovers();
  const VzkRun run = Run(current_);
  ::kill(client, SIGKILL);
  EXPECT_EQ(WaitForChildProcess(client), 128 + SIGKILL);
  EXPECT_EQ(run.exit_code, kStartFailed);
  EXPECT_EQ(run.err, "vzk: cannot start: the data folder " + data_folder + " is in use by pid " +
                         std::to_string(client) + " (" + OwnerText(::geteuid()) + ", " +
                         fs::read_symlink("/proc/self/exe").string() +
                         "): it would write its own settings over the copy when it ends; stop it first\n");
  EXPECT_EQ(ReadBytes(Target()), "the client's settings");
  EXPECT_EQ(Leftovers(), before);
  const VzkRun after = Run(current_);
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(ReadBytes(Target()), "[Main]\r\nx=1\r\n");
}

// The real wait for the two locks the copier takes, each kept by another account: the registry's ends the start
// after 10 s (status 1), the settings file's ends the copy (status 0, as for every failed copy); each with the
// line that names the lock file and its holder, and the installed file stays as it was.
TEST_F(VzkTest, ALockKeptByAnotherAccountEndsTheCopierAfterTenSeconds) {
  WriteBytes(Target(), "installed");
  WriteBytes(Source(), "[Main]\r\n");
  std::optional<HeldLock::Account> account;
  if (::geteuid() == 0) {
    account = HeldLock::Account{4301, 4300};
    for (const fs::path& folder : {temp_.path(), root_, root_ / "ProgramData", DataFolder()}) {
      ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    }
  }
  const fs::path settings_lock = DataFolder() / "Kaleidan.ini.lock";
  WriteBytes(settings_lock, "");
  const struct {
    fs::path lock;
    int status;
    std::string line;  // before the holder
  } cases[] = {
      {root_ / "registry.lock", kStartFailed,
       "vzk: cannot start: registry store: " + (root_ / "registry.lock").string()},
      {settings_lock, 0, "vzk: cannot write " + Target().string() + ": " + settings_lock.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock);
    ASSERT_EQ(::chmod(c.lock.c_str(), 0644), 0);
    const HeldLock held(c.lock, HeldLock::Kind::kFlockExclusive, 0, account);
    ASSERT_EQ(held.Failure(), "");
    const auto start = std::chrono::steady_clock::now();
    const VzkRun run = Run(current_);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exit_code, c.status);
    EXPECT_EQ(run.err, c.line + " has been locked for 10 s by pid " + std::to_string(held.Pid()) + " (" +
                           OwnerText(account ? account->uid : ::geteuid()) + ", " +
                           fs::canonical("/bin/sleep").string() + ")\n");
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_EQ(ReadBytes(Target()), "installed");
  }
}

TEST_F(VzkTest, AFailedWriteLeavesTheOldTargetWhole) {
  WriteBytes(Target(), "old settings");
  WriteBytes(Source(), std::string(64 * 1024, 's'));
  const VzkRun run = Run(current_, 1024);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadBytes(Target()), "old settings");
  EXPECT_TRUE(Leftovers().empty());
  // One line naming the file.
  EXPECT_NE(run.err.find("Kaleidan.ini"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST_F(VzkTest, ModeOfANewTargetIsPrivateAndAReplacedOneKeepsItsModeNarrowedToPrivate) {
  WriteBytes(Source(), "[Main]\r\n");
  // A new target is never wider than its source.
  for (const auto& [source_mode, target_mode] : {std::pair{0644, 0600}, std::pair{0640, 0600}, std::pair{0400, 0400}}) {
    SCOPED_TRACE(source_mode);
    fs::remove(Target());
    ASSERT_EQ(::chmod(Source().c_str(), source_mode), 0);
    EXPECT_EQ(Run(current_).exit_code, 0);
    EXPECT_EQ(fs::status(Target()).permissions() & fs::perms::mask, fs::perms(target_mode));
  }
  ASSERT_EQ(::chmod(Source().c_str(), 0644), 0);
  ASSERT_EQ(::chmod(Target().c_str(), 0600), 0);
  VzkRun run = Run(current_);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(fs::status(Target()).permissions() & fs::perms::mask, fs::perms(0600));

  // A target widened by hand is private again; one narrowed by hand stays so.
  for (const auto& [before, after] : {std::pair{0644, 0600}, std::pair{0666, 0600}, std::pair{0400, 0400}}) {
    SCOPED_TRACE(before);
    ASSERT_EQ(::chmod(Target().c_str(), before), 0);
    WriteBytes(Source(), "[Main]\r\nnew=" + std::to_string(before) + "\r\n");
    run = Run(current_);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ReadBytes(Target()), "[Main]\r\nnew=" + std::to_string(before) + "\r\n");
    EXPECT_EQ(fs::status(Target()).permissions() & fs::perms::mask, fs::perms(after));
  }
}

TEST_F(VzkTest, CopiesAndSavesOfTheSettingsStoreNeverMix) {
  // The store's version and the copier's, both as the store writes them.
  const std::string copied = "[Copied]\r\nk=2\r\n\r\n";
  WriteBytes(Source(), copied);
  Setup2 store(Target());
  store.Put("Saved", "k", std::string(20000, 'v'));
  store.Save();
  const std::string saved = ReadBytes(Target());

  std::atomic<bool> stop = false;
  std::thread saver([&] {
    while (!stop) store.Save();
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Run(current_).exit_code, 0);
    const std::string now = ReadBytes(Target());
    EXPECT_TRUE(now == copied || now == saved) << now.size();
  }
  stop = true;
  saver.join();
  const std::string last = ReadBytes(Target());
  EXPECT_TRUE(last == copied || last == saved);
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace kd
