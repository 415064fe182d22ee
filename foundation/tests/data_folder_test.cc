#include "foundation/data_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/kdexception.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/make_folders.h"
#include "platform/root/system_root.h"
#include "testing/child_process.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProductKey = "\\Software\\5E0F3A71C2B94D8E9A16F04B7D23C8A9\\Kaleidan";

class DataFolderTest : public ::testing::Test {
 protected:
  void SetCommonAppData(std::string_view text) {
    root_.Registry().WriteString(RegistryRoot::kLocalMachine, SystemRoot::kShellFoldersKey, SystemRoot::kCommonAppData,
                                 text);
  }

  const TempFolder folder_;
  SystemRoot root_ = SystemRoot::Open(folder_ / "root");
};

TEST_F(DataFolderTest, CommonAppDataWinsWithExactlyOneSeparator) {
  const std::string data = (root_.Folder() / "ProgramData").string();
  EXPECT_EQ(GetDataFolder(root_), data + "/Video Application/");
  SetCommonAppData(data + "/");
  EXPECT_EQ(GetDataFolder(root_), data + "/Video Application/");
  EXPECT_FALSE(fs::exists(data + "/Video Application"));
}

TEST_F(DataFolderTest, EmptyOrMissingValueFallsBackToDriveC) {
  const fs::path other = folder_ / "other-c";
  DriveTable(root_.Registry()).SetFolder('C', other);
  SetCommonAppData("");
  EXPECT_EQ(GetDataFolder(root_), other.string() + "/Video Storage/Video Application/");

  root_.Registry().DeleteValue(RegistryRoot::kLocalMachine, SystemRoot::kShellFoldersKey, SystemRoot::kCommonAppData);
  root_.Registry().DeleteValue(RegistryRoot::kLocalMachine, DriveTable::kKeyPath, "C");
  EXPECT_EQ(GetDataFolder(root_), (root_.Folder() / "C").string() + "/Video Storage/Video Application/");
}

TEST_F(DataFolderTest, ForceMakesTheFolderWithItsParents) {
  SetCommonAppData("");
  const std::string expected = (root_.Folder() / "C").string() + "/Video Storage/Video Application/";
  EXPECT_FALSE(fs::exists(expected));
  // Under a umask of 000 no folder made here is writable by another account.
  {
    const ScopedUmask umask(0);
    EXPECT_EQ(ForceDataFolder(root_), expected);
  }
  EXPECT_TRUE(fs::is_directory(expected));
  for (const fs::path& made : {fs::path(expected).parent_path(), fs::path(expected).parent_path().parent_path()}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms(0755)) << made;
  }
  EXPECT_EQ(ForceDataFolder(root_), expected);

  // A place below a regular file cannot be made: the same text, nothing reported.
  const fs::path file = folder_ / "file";
  std::ofstream(file) << "x";
  SetCommonAppData(file.string());
  EXPECT_EQ(ForceDataFolder(root_), file.string() + "/Video Application/");
}

// The data folder is judged against the system root: in a root shared with its group the folders made are
// the group's whatever the umask, and a folder of this account more open than the root allows is narrowed.
TEST_F(DataFolderTest, ForceJudgesTheFoldersAgainstTheRoot) {
  const fs::path data = root_.Folder() / "ProgramData" / "Video Application";
  const auto mode_of = [](const fs::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  };
  {
    const ScopedUmask umask(0);
    fs::create_directory(data);
    ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
    EXPECT_EQ(ForceDataFolder(root_), data.string() + "/");
    EXPECT_EQ(mode_of(data), 0755u) << std::oct << mode_of(data);
  }
  fs::remove(data);
  ASSERT_EQ(::chmod(root_.Folder().c_str(), 02770), 0);
  ASSERT_EQ(::chmod(data.parent_path().c_str(), 02770), 0);
  const ScopedUmask umask(077);
  EXPECT_EQ(ForceDataFolder(root_), data.string() + "/");
  EXPECT_EQ(mode_of(data), 02770u) << std::oct << mode_of(data);
}

// The data folder's guard: held by another process, it is refused with the folder and the holder whatever else
// was said of the folder; one that cannot be taken for another reason fails with that reason, unless the folder
// was refused already (nothing in it is the program's to write then): no guard.
TEST_F(DataFolderTest, TheDataFolderGuardIsRefusedWhileHeldAndSaysWhyElse) {
  const std::string data = ForceDataFolder(root_);
  const std::string missing = (folder_ / "missing").string() + "/";
  const auto outcome = [](const std::string& folder, bool refused) -> std::string {
    try {
      return TakeDataFolderGuard(folder, refused) ? "taken" : "none";
    } catch (const EKDException& e) {
      return std::to_string(e.code) + " " + e.Message();
    }
  };
  EXPECT_EQ(outcome(data, false), "taken");
  EXPECT_EQ(outcome(missing, true), "none");
  EXPECT_EQ(outcome(missing, false), std::to_string(ENOENT) +
                                         " named mutex Global\\Kaleidan_data: cannot open the data "
                                         "folder " +
                                         missing + ": No such file or directory");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = StartChildProcess([&] {
    const std::optional<NamedMutex> guard = TakeDataFolderGuard(data);
    if (!guard || ::write(ready[1], "h", 1) != 1) return 1;
    for (;;) ::pause();
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const std::string held = std::to_string(EBUSY) + " the data folder " + data + " is in use by pid " +
                           std::to_string(holder) + " (" + OwnerText(::geteuid()) + ", " +
                           fs::read_symlink("/proc/self/exe").string() + ")";
  EXPECT_EQ(outcome(data, false), held);
  EXPECT_EQ(outcome(data, true), held);
  ::kill(holder, SIGKILL);
  EXPECT_EQ(WaitForChildProcess(holder), 128 + SIGKILL);
  EXPECT_EQ(outcome(data, false), "taken");
  for (const int fd : ready) ::close(fd);
}

TEST_F(DataFolderTest, InstallPathFromTheRegistryElseTheProgramsFolder) {
  EXPECT_EQ(GetInstallPath(root_), fs::read_symlink("/proc/self/exe").parent_path().string() + "/");
  root_.Registry().OpenKey(RegistryRoot::kLocalMachine, kProductKey, true);
  root_.Registry().WriteString(RegistryRoot::kLocalMachine, kProductKey, "Path", "/opt/kaleidan");
  EXPECT_EQ(GetInstallPath(root_), "/opt/kaleidan/");
  root_.Registry().WriteString(RegistryRoot::kLocalMachine, kProductKey, "Path", "");
  EXPECT_EQ(GetInstallPath(root_), fs::read_symlink("/proc/self/exe").parent_path().string() + "/");
}

}  // namespace
}  // namespace kd
