/*
 * Opens the system root and then each drive folder, and tests the opened descriptor instead of the
 * path, so the identity and the access check concern one and the same folder.
 */
#include "platform/root/run_as_root_warnings.h"

#include <sys/stat.h>

#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/drives/drive_table.h"
#include "platform/fd/another_account.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

constexpr const char* kRemedy =
    ", which other accounts may write: run it as an account of its own "
    "(README, \"Running the client\")";

}  // namespace

std::vector<std::string> RunAsRootWarnings(const SystemRoot& root, uid_t self) {
  std::vector<std::string> lines;
  if (self != 0) return lines;
  // Device and inode identify a folder however its path is spelled.
  std::set<std::pair<dev_t, ino_t>> said;
  const auto check = [&](const std::filesystem::path& folder, const std::string& what) {
    const UniqueFd open = OpenFolder(folder);
    struct stat info {};
    if (open.get() < 0 || ::fstat(open.get(), &info) != 0) return;
    // The insert runs first, so a repeated folder skips the access check too.
    if (!said.insert({info.st_dev, info.st_ino}).second || !AnotherAccountMayWrite(open.get(), self)) return;
    lines.push_back("Running as root on " + what + folder.string() + kRemedy);
  };
  // Checked before the drives, so a letter leading to this same folder adds no second line.
  check(root.Folder(), "the system root ");
  DriveTable drives(root.Registry());
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::optional<std::filesystem::path> folder;
    try {
      folder = drives.RootOf(letter);
    } catch (const std::system_error&) {
      // Ends the scan but keeps the lines already gathered, such as the root's.
      break;
    }
    if (folder) check(*folder, std::string("drive ") + letter + ": ");
  }
  return lines;
}

}  // namespace kd
