/*
 * Exercises SystemRoot on real folders: what a first opening presets, what later ones leave alone,
 * how the environment picks the default place, which modes the files get, and which run-time
 * folder an account ends up with. The fixture gives each test an empty folder of its own and puts
 * the environment back afterwards. Tests usually open a root, change something on disk or in the
 * registry, then open it again and compare. Where a second program or another account is needed, a
 * child process plays it and reports back through a pipe, a file or its exit code.
 */
#include "platform/root/system_root.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/drives/drive_table.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/file_lock.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "testing/child_process.h"
#include "testing/run_program.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

// Keeps the setuid, setgid and sticky bits along with the permissions, so 02770 and 0770 differ. A
// path that cannot be looked up gives 0, which fails a comparison with a real mode but would pass
// a check that bits are absent.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::optional<std::string> CommonAppData(const SystemRoot& root) {
  return root.Registry().ReadString(RegistryRoot::kLocalMachine, SystemRoot::kShellFoldersKey,
                                    SystemRoot::kCommonAppData);
}

class SystemRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time apart; whatever an earlier
    // run left under that name is removed first.
    folder_ = fs::temp_directory_path() / ("kd_root_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const char* name : kEnv) {
      const char* value = std::getenv(name);
      // An unset variable is kept as nullopt, apart from an empty one, so TearDown can unset it
      // again instead of leaving it empty. The value is copied because a later setenv may
      // invalidate the pointer getenv returned.
      saved_env_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    fs::remove_all(folder_);
  }

  // The order matters: EnvironmentNamesTheDefaultFolder pairs these names by index with a row's
  // root, data and home.
  static constexpr const char* kEnv[] = {"KALEIDAN_ROOT", "XDG_DATA_HOME", "HOME"};
  fs::path folder_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_env_;
};

TEST_F(SystemRootTest, FirstOpeningPresetsTheDataFolderAndDriveC) {
  // "deep" does not exist either, so the opening has to make the parent as well.
  const fs::path place = folder_ / "deep" / "root";
  const SystemRoot root = SystemRoot::Open(place);
  EXPECT_TRUE(root.Preset());
  EXPECT_EQ(root.Folder(), place);
  EXPECT_EQ(ModeOf(place), 0700u);
  EXPECT_EQ(ModeOf(place / "registry"), 0600u);
  EXPECT_EQ(CommonAppData(root), (place / "ProgramData").string());
  EXPECT_TRUE(fs::is_directory(place / "ProgramData"));

  DriveTable drives(root.Registry());
  EXPECT_EQ(drives.RootOf('C'), place / "C");
  // Bit 0 stands for A, so C alone is 1 << 2, which is 4.
  EXPECT_EQ(drives.LogicalDrives(), 1u << 2);
}

TEST_F(SystemRootTest, LaterOpeningsChangeNothing) {
  const fs::path place = folder_ / "root";
  {
    // The block ends this opening before the next one, so the second has to read the changed value
    // back from the store.
    const SystemRoot root = SystemRoot::Open(place);
    ASSERT_TRUE(root.Registry().WriteString(RegistryRoot::kLocalMachine, SystemRoot::kShellFoldersKey,
                                            SystemRoot::kCommonAppData, "/srv/shared"));
  }
  fs::remove(place / "C");
  const SystemRoot again = SystemRoot::Open(place / "");  // a trailing separator names the same root
  EXPECT_FALSE(again.Preset());
  EXPECT_EQ(again.Folder(), place);
  EXPECT_EQ(CommonAppData(again), "/srv/shared");
  EXPECT_FALSE(fs::exists(place / "C")) << "a removed drive folder is not made again";
  // The bit for C is gone along with its folder.
  EXPECT_EQ(DriveTable(again.Registry()).LogicalDrives(), 0u);
}

TEST_F(SystemRootTest, TwoProgramsOpeningANewRootAtOncePresetItOnce) {
  const fs::path place = folder_ / "root";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must leave through _exit: returning from the test body would run TearDown and delete
  // the folder the parent is still using.
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const char preset = SystemRoot::Open(place).Preset() ? '1' : '0';
    ::_exit(::write(pipe_fds[1], &preset, 1) == 1 ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  // Nothing orders this opening against the child's, so either side may be the one that presets.
  const bool mine = SystemRoot::Open(place).Preset();
  char theirs = 0;
  // With the parent's write end closed, a child that dies without answering gives end of file
  // here, and the read returns 0 instead of blocking.
  ASSERT_EQ(::read(pipe_fds[0], &theirs, 1), 1);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Passes only when exactly one side made the presets; both or neither gives equal values.
  EXPECT_NE(mine, theirs == '1');
}

TEST_F(SystemRootTest, EnvironmentNamesTheDefaultFolder) {
  // nullptr leaves a variable unset and "" sets it empty. An empty KALEIDAN_ROOT counts as unset,
  // so the second row falls through to /x/data/kaleidan; a relative XDG_DATA_HOME is passed over
  // too, so the last row lands below HOME.
  const struct {
    const char* root;
    const char* data;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/r/kal", "/x/data", "/h", "/r/kal"},
      {"", "/x/data", "/h", "/x/data/kaleidan"},
      {nullptr, "/x/data", "/h", "/x/data/kaleidan"},
      {nullptr, nullptr, "/h", "/h/.local/share/kaleidan"},
      {nullptr, "relative", "/h", "/h/.local/share/kaleidan"},
  };
  for (const auto& c : cases) {
    const char* values[] = {c.root, c.data, c.home};
    for (int i = 0; i < 3; ++i) {
      if (values[i] != nullptr) {
        ::setenv(kEnv[i], values[i], 1);
      } else {
        ::unsetenv(kEnv[i]);
      }
    }
    EXPECT_EQ(SystemRoot::DefaultFolder(), fs::path(c.expected)) << c.expected;
  }
  ::setenv("KALEIDAN_ROOT", (folder_ / "env").c_str(), 1);
  EXPECT_EQ(SystemRoot::Open().Folder(), folder_ / "env");
}

// Only a root that an administrator made for a group is shared: one the programs make is their account's
// alone, whatever its parent gives a group (setgid folders hand their group and bit down to new folders).
TEST_F(SystemRootTest, ARootMadeHereIsThisAccountsAloneWhateverItsParent) {
  for (const mode_t parent_mode : {mode_t{02770}, mode_t{03770}, mode_t{02775}}) {
    SCOPED_TRACE(std::to_string(parent_mode));
    // to_string writes the mode in decimal, so 02770 gives "parent1528"; the name only has to
    // differ between rounds.
    const fs::path parent = folder_ / ("parent" + std::to_string(parent_mode));
    fs::create_directory(parent);
    // Set by chmod because the mode create_directory gives depends on the umask.
    ASSERT_EQ(::chmod(parent.c_str(), parent_mode), 0);
    const fs::path place = parent / "kaleidan";
    const SystemRoot root = SystemRoot::Open(place);
    EXPECT_EQ(ModeOf(place), 0700u);
    EXPECT_EQ(ModeOf(place / "registry"), 0600u);
    // 02020 is the setgid bit plus group write. A mode of 0755 passes and 02755 fails, so the read
    // bits may follow the umask while an inherited setgid bit is caught.
    EXPECT_EQ(ModeOf(place / "ProgramData") & 02020, 0u);
    EXPECT_EQ(ModeOf(place / "C") & 02020, 0u);
  }
  // An administrator's shared root stays shared.
  const fs::path shared = folder_ / "shared";
  fs::create_directory(shared);
  // The folder exists with its group bits before the opening, which must keep them and give the
  // store and data folder group access to match.
  ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
  const SystemRoot root = SystemRoot::Open(shared);
  EXPECT_EQ(ModeOf(shared), 02770u);
  EXPECT_EQ(ModeOf(shared / "registry"), 0660u);
  EXPECT_EQ(ModeOf(shared / "ProgramData"), 02770u);
}

TEST_F(SystemRootTest, ARootThatCannotBeMadeIsReported) {
  std::ofstream(folder_ / "plain") << "x";
  EXPECT_THROW(SystemRoot::Open(folder_ / "plain"), std::system_error) << "a file in the root's place";
  EXPECT_THROW(SystemRoot::Open(folder_ / "plain" / "root"), std::system_error) << "below a file";
}

// A root copied with its files' links (cp -al, a backup that takes no room): in a root of one account only that
// account and root could have made those names, so the copy opens, reads and writes its registry, reads,
// locks and replaces its settings. What it replaces leaves the other root's files as they were.
TEST_F(SystemRootTest, ARootCopiedWithItsFilesLinksOpensReadsAndWrites) {
  const fs::path original = folder_ / "root";
  const fs::path copy = folder_ / "copy";
  const std::filesystem::path data = "ProgramData/Video Application";
  constexpr std::string_view kKey = SystemRoot::kShellFoldersKey;
  {
    const SystemRoot root = SystemRoot::Open(original);
    ASSERT_TRUE(root.Registry().WriteString(RegistryRoot::kLocalMachine, kKey, "Copied", "original"));
    MakeFoldersBelow(original, original / data);
    ReplaceFileBelow(original, original / data / "Kaleidan.ini", "[common]\r\ncameras=1\r\n", 0600);
    // The lock file is made here so that the copy gets it as a second link as well.
    ASSERT_GE(OpenSaveLockFile(original, original / data / "Kaleidan.ini.lock").get(), 0);
  }
  // With -al, cp makes new folders but links the files, so both roots name the same inodes.
  const ProgramOutput copied = RunProgram({"/bin/cp", "-al", original.string(), copy.string()});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  // Two links prove that the files really are shared; with plain copies the checks below would
  // pass without testing anything.
  ASSERT_EQ(fs::hard_link_count(copy / "registry"), 2u);
  ASSERT_EQ(fs::hard_link_count(copy / data / "Kaleidan.ini"), 2u);

  const SystemRoot root = SystemRoot::Open(copy);
  EXPECT_FALSE(root.Preset());
  EXPECT_EQ(root.Registry().ReadString(RegistryRoot::kLocalMachine, kKey, "Copied"), "original");
  EXPECT_TRUE(root.Registry().WriteString(RegistryRoot::kLocalMachine, kKey, "Copied", "copy"));
  EXPECT_EQ(root.Registry().ReadString(RegistryRoot::kLocalMachine, kKey, "Copied"), "copy");
  const UniqueFd lock = OpenSaveLockFile(copy, copy / data / "Kaleidan.ini.lock");
  ASSERT_GE(lock.get(), 0) << std::strerror(errno);
  {
    const UniqueFd settings = OpenFileBelow(copy, copy / data / "Kaleidan.ini", O_RDONLY);
    ASSERT_GE(settings.get(), 0) << std::strerror(errno);
    EXPECT_EQ(ReadAll(settings.get()), "[common]\r\ncameras=1\r\n");
  }
  ReplaceFileBelow(copy, copy / data / "Kaleidan.ini", "[common]\r\ncameras=2\r\n", 0600);

  const SystemRoot again = SystemRoot::Open(original);
  EXPECT_EQ(again.Registry().ReadString(RegistryRoot::kLocalMachine, kKey, "Copied"), "original");
  std::ifstream settings(original / data / "Kaleidan.ini", std::ios::binary);
  // Writing through the shared inode would show here as cameras=2, so the replacement must have
  // given the copy a file of its own.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(settings), {}), "[common]\r\ncameras=1\r\n");
  EXPECT_EQ(ModeOf(original / data / "Kaleidan.ini"), 0600u);
}

// What "run" is when an account of a shared root's group (4301) takes its run-time folder, after another
// account of the group (4302) was there first. The group's own folder is taken; anything else is no folder the
// account may keep its files in, and the account takes its own "run.XXXXXXXX" instead, the same at the next
// start, and says so; what was planted stays as it was. Each row runs as 4301 and reports what it took.
TEST_F(SystemRootTest, ARunFolderThatIsNotTheAccountsToUseIsReplacedByItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become the test accounts";
  constexpr gid_t kGroup = 4300;
  // The groups go first and the uid last, since a process that has given up root may no longer
  // change its groups. There is no way back, so this is called only in child processes.
  const auto become = [](uid_t account) {
    const gid_t groups[] = {kGroup};
    return ::setgroups(1, groups) == 0 && ::setgid(kGroup) == 0 && ::setuid(account) == 0;
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;  // run as 4302, or nothing planted
    // True when "run" itself is to be used, false when the account must fall back to a folder of
    // its own.
    bool taken;
    // The reason expected between the parentheses of the reported line; empty when "run" is taken.
    std::string why;
  } cases[] = {
      {"nothing", nullptr, true, ""},
      {"the group's folder another account made",
       [](const fs::path& run) {
         fs::create_directory(run);
         fs::permissions(run, fs::perms(03770));
       },
       true, ""},
      {"a folder of another account alone", [](const fs::path& run) { fs::create_directory(run); }, false,
       "a folder of uid 4302"},
      {"the group's folder without the sticky bit",
       [](const fs::path& run) {
         fs::create_directory(run);
         // 02770 lacks only the sticky bit of the accepted 03770. Without that bit, any member of
         // the group could rename or delete another member's files in the folder.
         fs::permissions(run, fs::perms(02770));
       },
       false, "a folder of uid 4302"},
      {"a file", [](const fs::path& run) { std::ofstream(run) << "x"; }, false, "not a folder"},
      {"a link to the group's folder",
       [](const fs::path& run) {
         // The target has the very mode that is accepted in the second row, so only the link can
         // be the reason for refusal. Its name, "run-theirs", does not begin with "run." and so is
         // not one of the root's "run.*" names.
         fs::create_directory(run.string() + "-theirs");
         fs::permissions(run.string() + "-theirs", fs::perms(03770));
         fs::create_symlink(run.string() + "-theirs", run);
       },
       false, "a symbolic link"},
  };
  // The test accounts have to pass through this folder to reach the roots, whatever umask it was
  // made under.
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path place = folder_ / ("root" + std::to_string(index++));
    fs::create_directory(place);
    ASSERT_EQ(::chown(place.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(place.c_str(), 02770), 0);
    // Opened once as root, so the presets are in place before the test accounts come and their
    // openings find an existing store.
    SystemRoot::Open(place);
    if (c.plant) {
      ASSERT_EQ(RunInChildProcess([&] {
                  if (!become(4302)) return 1;
                  ::umask(077);
                  c.plant(place / "run");
                  return 0;
                }),
                0);
    }
    // lstat describes a planted link itself, not the folder it points to.
    struct stat planted {};
    const bool was_planted = ::lstat((place / "run").c_str(), &planted) == 0;
    // Two starts of the account, each its run-time folder and line on a line of the report.
    const fs::path report = folder_ / "report";
    std::ofstream{report};
    // The report belongs to root, so 4301 can append to it only once its mode lets others write.
    fs::permissions(report, fs::perms(0666));
    for (int start = 0; start < 2; ++start) {
      ASSERT_EQ(RunInChildProcess([&] {
                  if (!become(4301)) return 1;
                  SystemRoot root = SystemRoot::Open(place);
                  std::string said;
                  if (!root.MakeRunFolder(&said)) return 2;
                  // Appending keeps the first start's pair of lines. An empty `said` still writes
                  // its newline, so the report has four lines, read back in pairs below.
                  std::ofstream(report, std::ios::app) << root.RunFolder().string() << "\n" << said << "\n";
                  return 0;
                }),
                0);
    }
    std::ifstream lines(report);
    std::string folders[2];
    std::string said[2];
    for (int start = 0; start < 2; ++start) {
      std::getline(lines, folders[start]);
      std::getline(lines, said[start]);
    }
    fs::remove(report);
    EXPECT_EQ(folders[1], folders[0]) << "the next start takes the same folder";
    const fs::path taken = folders[0];
    struct stat info {};
    ASSERT_EQ(::lstat(taken.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    if (c.taken) {
      EXPECT_EQ(taken, place / "run");
      EXPECT_EQ(said[0], "");
    } else {
      EXPECT_EQ(taken.parent_path(), place);
      EXPECT_TRUE(taken.filename().string().starts_with("run.")) << taken;
      // "run." is 4 characters and the random part 8, which makes 12.
      EXPECT_EQ(taken.filename().string().size(), 12u) << taken;
      EXPECT_EQ(info.st_uid, 4301u);
      EXPECT_EQ(info.st_mode & 07777, 03770u) << "the group's access and the sticky bit";
      EXPECT_EQ(said[0], "the run-time folder " + (place / "run").string() + " is not this account's to use (" + c.why +
                             "): this run keeps its files in " + taken.string());
      struct stat after {};
      ASSERT_EQ(::lstat((place / "run").c_str(), &after), 0);
      // The type and mode bits are compared together, so a planted link or file that was replaced
      // by a folder would show.
      EXPECT_EQ(after.st_mode, planted.st_mode);
      EXPECT_EQ(after.st_uid, 4302u);
    }
    // Holds only for the first row, where 4301 had to make "run" itself.
    if (!was_planted) {
      EXPECT_EQ(info.st_uid, 4301u);
    }
    // A second start finds it: "run" first, then this account's own folders before any other's.
    const SystemRoot root = SystemRoot::Open(place);
    const std::vector<std::string> names = root.RunFolderNames(4301);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "run");
    if (!c.taken) {
      ASSERT_GE(names.size(), 2u);
      // Both starts used the same folder, and it must come directly after "run" because 4301 is
      // the preferred owner.
      EXPECT_EQ(names[1], taken.filename().string());
    }
  }
}

}  // namespace
}  // namespace kd
