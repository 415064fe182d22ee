#include "platform/root/system_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/drives/drive_table.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/file_lock.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "testing/run_program.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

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
    folder_ = fs::temp_directory_path() / ("kd_root_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const char* name : kEnv) {
      const char* value = std::getenv(name);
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

  static constexpr const char* kEnv[] = {"KALEIDAN_ROOT", "XDG_DATA_HOME", "HOME"};
  fs::path folder_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_env_;
};

TEST_F(SystemRootTest, FirstOpeningPresetsTheDataFolderAndDriveC) {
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
  EXPECT_EQ(drives.LogicalDrives(), 1u << 2);
}

TEST_F(SystemRootTest, LaterOpeningsChangeNothing) {
  const fs::path place = folder_ / "root";
  {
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
  EXPECT_EQ(DriveTable(again.Registry()).LogicalDrives(), 0u);
}

TEST_F(SystemRootTest, TwoProgramsOpeningANewRootAtOncePresetItOnce) {
  const fs::path place = folder_ / "root";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const char preset = SystemRoot::Open(place).Preset() ? '1' : '0';
    ::_exit(::write(pipe_fds[1], &preset, 1) == 1 ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  const bool mine = SystemRoot::Open(place).Preset();
  char theirs = 0;
  ASSERT_EQ(::read(pipe_fds[0], &theirs, 1), 1);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_NE(mine, theirs == '1');
}

TEST_F(SystemRootTest, EnvironmentNamesTheDefaultFolder) {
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
    const fs::path parent = folder_ / ("parent" + std::to_string(parent_mode));
    fs::create_directory(parent);
    ASSERT_EQ(::chmod(parent.c_str(), parent_mode), 0);
    const fs::path place = parent / "kaleidan";
    const SystemRoot root = SystemRoot::Open(place);
    EXPECT_EQ(ModeOf(place), 0700u);
    EXPECT_EQ(ModeOf(place / "registry"), 0600u);
    EXPECT_EQ(ModeOf(place / "ProgramData") & 02020, 0u);
    EXPECT_EQ(ModeOf(place / "C") & 02020, 0u);
  }
  // An administrator's shared root stays shared.
  const fs::path shared = folder_ / "shared";
  fs::create_directory(shared);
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
    ASSERT_GE(OpenSaveLockFile(original, original / data / "Kaleidan.ini.lock").get(), 0);
  }
  const ProgramOutput copied = RunProgram({"/bin/cp", "-al", original.string(), copy.string()});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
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
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(settings), {}), "[common]\r\ncameras=1\r\n");
  EXPECT_EQ(ModeOf(original / data / "Kaleidan.ini"), 0600u);
}

}  // namespace
}  // namespace kd
