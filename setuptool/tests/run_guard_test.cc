#include "setuptool/run_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/data_folder.h"
#include "platform/fd/make_folders.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

std::string Denial(const SystemRoot& root) {
  try {
    Class1 guard(root);
  } catch (const ERunDenied& e) {
    return e.Message();
  }
  return "";
}

TEST(RunGuardTest, IsTheClientsLockAndRefusesWhileAnotherProcessHoldsIt) {
  TempFolder folder;
  const SystemRoot root = SystemRoot::Open(folder / "root");
  {
    Class1 guard(root);
    EXPECT_TRUE(NamedMutex::Exists(root, kKaleidanVorn));
  }
  EXPECT_FALSE(NamedMutex::Exists(root, kKaleidanVorn));

  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = StartChildProcess([&] {
    const std::optional<NamedMutex> mutex = NamedMutex::TryCreate(root, kKaleidanVorn);
    if (!mutex) return 1;
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) return 2;
    ::read(hold[0], &byte, 1);  // until the parent ends it
    return 0;
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(Denial(root), "Already started");

  ::kill(child, SIGKILL);
  EXPECT_EQ(WaitForChildProcess(child), 128 + SIGKILL);
  EXPECT_EQ(Denial(root), "") << "the kernel drops the lock of a killed process";
  for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
}

// A client of another root whose registry names this root's data folder (a copy of the root) holds the folder's
// guard: the tool is refused with the folder and the holder, not as a program of this root to close.
TEST(RunGuardTest, ADataFolderInUseByAClientOfAnotherRootIsRefusedNamingIt) {
  TempFolder folder;
  const SystemRoot root = SystemRoot::Open(folder / "root");
  const std::string data_folder = ForceDataFolder(root);
  {
    Class1 guard(root);
    EXPECT_TRUE(NamedMutex::Exists(data_folder, kDataFolderMutex));
  }
  EXPECT_FALSE(NamedMutex::Exists(data_folder, kDataFolderMutex));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = StartChildProcess([&] {
    const std::optional<NamedMutex> guard = TakeDataFolderGuard(data_folder);
    if (!guard || ::write(ready[1], "h", 1) != 1) return 1;
    for (;;) ::pause();
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(Denial(root), "the data folder " + data_folder + " is in use by pid " + std::to_string(child) + " (" +
                              OwnerText(::geteuid()) + ", " + std::filesystem::read_symlink("/proc/self/exe").string() +
                              ")");
  EXPECT_FALSE(NamedMutex::Exists(root, kKaleidanVorn)) << "the root's guard went with the refusal";
  ::kill(child, SIGKILL);
  EXPECT_EQ(WaitForChildProcess(child), 128 + SIGKILL);
  EXPECT_EQ(Denial(root), "");
  for (int fd : ready) ::close(fd);
}

// A guard that cannot be taken for any reason but a running program says that reason: the root folder and the
// error. What another account may leave in the root (a file where the old lock folder was) stops nothing.
TEST(RunGuardTest, AGuardThatCannotBeTakenSaysWhy) {
  TempFolder folder;
  const SystemRoot root = SystemRoot::Open(folder / "root");
  WriteBytes(root.RunFolder(), "a file where the folder was");
  EXPECT_EQ(Denial(root), "");
  std::filesystem::rename(root.Folder(), folder / "moved");
  WriteBytes(root.Folder(), "a file where the root was");
  EXPECT_EQ(Denial(root), "named mutex Global\\Kaleidan_vorn: cannot open the system root " + root.Folder().string() +
                              ": Not a directory");
}

TEST(GetOsKindTest, IsVistaOnlyForAProductNameContainingVista) {
  const std::string key = "\\Software\\Microsoft\\Windows NT\\CurrentVersion";
  const struct {
    const char* product;  // null: the value is missing
    bool key;
    const char* kind;
  } cases[] = {
      {"Windows Vista (TM) Business", true, "Vista"},
      {"Microsoft Windows vista", true, "XP"},
      {"Windows 10 Pro", true, "XP"},
      {nullptr, true, "XP"},
      {nullptr, false, "XP"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const SystemRoot root = SystemRoot::Open(folder / "root");
    if (c.key) {
      ASSERT_TRUE(root.Registry().OpenKey(RegistryRoot::kLocalMachine, key, true));
    }
    if (c.product != nullptr) {
      ASSERT_TRUE(root.Registry().WriteString(RegistryRoot::kLocalMachine, key, "ProductName", c.product));
    }
    EXPECT_EQ(GetOsKind(root), c.kind) << (c.product ? c.product : c.key ? "no value" : "no key");
  }
}

}  // namespace
}  // namespace kd
