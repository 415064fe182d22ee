/*
 * Compares the lines RunAsRootWarnings gives with real folders whose owner, group and mode were
 * changed. Each row of the first test opens a fresh root beside a second folder, lets `prepare`
 * alter them and the drive table, then checks the number of lines, their order and the folder each
 * one names. Giving folders away needs root, so that test skips for other accounts; the second one
 * passes the uid in and runs under any.
 */
#include "platform/root/run_as_root_warnings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives/drive_table.h"
#include "testing/account_groups.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

using ::testing::HasSubstr;
using ::testing::IsEmpty;

void Give(const fs::path& folder, uid_t owner, gid_t group, mode_t mode) {
  // The owner changes first and the mode last, so the folder ends with exactly `mode`, its setgid
  // bit included.
  ASSERT_EQ(::chown(folder.c_str(), owner, group), 0) << folder;
  ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
}

TEST(RunAsRootWarningsTest, EachFolderAnotherAccountMayWriteIsSaidOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other accounts";
  const std::optional<gid_t> shared = GroupWithAnotherAccount();
  ASSERT_TRUE(shared) << "no account besides root on this machine";
  const struct {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& other, DriveTable& drives)> prepare;
    std::vector<std::string> said;  // a part of each line, in order
  } cases[] = {
      {"a root of its own, 0700", [](const fs::path&, const fs::path&, DriveTable&) {}, {}},
      {"a root of uid 4242",
       [](const fs::path& root, const fs::path&, DriveTable&) { Give(root, 4242, 0, 0700); },
       {"the system root "}},
      {"a 2770 root of a group with another account",
       [&](const fs::path& root, const fs::path&, DriveTable&) { Give(root, 0, *shared, 02770); },
       {"the system root "}},
      {"a drive folder of uid 1000",
       [](const fs::path&, const fs::path& other, DriveTable& drives) {
         Give(other, 1000, 1000, 0755);
         ASSERT_TRUE(drives.SetFolder('D', other));
       },
       {"drive D: "}},
      {"two letters on one folder open to all",
       [](const fs::path&, const fs::path& other, DriveTable& drives) {
         Give(other, 0, 0, 01777);
         // E and F share one folder, so one line is expected for the pair, under the letter that
         // comes first.
         ASSERT_TRUE(drives.SetFolder('E', other));
         ASSERT_TRUE(drives.SetFolder('F', other));
       },
       {"drive E: "}},
      {"a letter on the root itself, which uid 4242 owns",
       [](const fs::path& root, const fs::path&, DriveTable& drives) {
         Give(root, 4242, 0, 0700);
         // The folder is already named as the system root, so drive G adds no second line.
         ASSERT_TRUE(drives.SetFolder('G', root));
       },
       {"the system root "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder temp;
    const fs::path other = temp / "other";
    fs::create_directory(other);
    const SystemRoot root = SystemRoot::Open(temp / "root");
    DriveTable drives(root.Registry());
    c.prepare(root.Folder(), other, drives);
    const std::vector<std::string> lines = RunAsRootWarnings(root, 0);
    // An ASSERT, because the loop below indexes c.said by the position in `lines`.
    ASSERT_EQ(lines.size(), c.said.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_THAT(lines[i], HasSubstr("Running as root on " + c.said[i])) << lines[i];
      EXPECT_THAT(lines[i], HasSubstr("which other accounts may write")) << lines[i];
      // A part starting with "drive" belongs to `other`, the rest to the root. The comma searched
      // for after the path makes it match whole: "<root>/C," does not pass for "<root>,".
      const fs::path named = c.said[i].rfind("drive", 0) == 0 ? other : root.Folder();
      EXPECT_THAT(lines[i], HasSubstr(named.string() + ",")) << lines[i];
    }
  }
}

// Another account runs the programs on its own say: nothing to warn of.
TEST(RunAsRootWarningsTest, NothingIsSaidUnlessRunAsRoot) {
  const TempFolder temp;
  const SystemRoot root = SystemRoot::Open(temp / "root");
  ASSERT_EQ(::chmod(root.Folder().c_str(), 0777), 0);
  // The same folder does give a line for uid 0, so the empty result below comes from the uid
  // alone.
  ASSERT_EQ(RunAsRootWarnings(root, 0).size(), 1u);
  EXPECT_THAT(RunAsRootWarnings(root, 1000), IsEmpty());
}

}  // namespace
}  // namespace kd
