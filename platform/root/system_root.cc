#include "platform/root/system_root.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/drives/drive_table.h"
#include "platform/fd/make_folders.h"

namespace kd {

namespace {

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

std::filesystem::path HomeFolder() {
  if (const char* home = NonEmptyEnv("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                          "system root: no KALEIDAN_ROOT and no home folder");
}

}  // namespace

std::filesystem::path SystemRoot::DefaultFolder() {
  if (const char* root = NonEmptyEnv("KALEIDAN_ROOT")) return root;
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (const char* data = NonEmptyEnv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / "kaleidan";
  }
  return HomeFolder() / ".local/share/kaleidan";
}

SystemRoot SystemRoot::Open() { return Open(DefaultFolder()); }

SystemRoot SystemRoot::Open(const std::filesystem::path& folder) {
  // The registry keeps absolute paths; a relative root would move with the current folder.
  const std::filesystem::path root = std::filesystem::absolute(folder).lexically_normal();
  const std::filesystem::path clean = root.has_filename() ? root : root.parent_path();
  // Folders above the root that exist already are the user's and the system's: made when missing, never
  // changed or refused. A root made here is this account's alone whatever its parent shares: only a root that
  // an administrator made for a group (02770) is shared.
  MakeOwnFolders(clean, 0700);

  auto registry = std::make_unique<RegistryStore>(clean / "registry");
  // The presets and the check for a store happen under the store's exclusive lock, so two programs that
  // open a new root at once preset it once; folders are made before the store exists, so a crash between
  // the two leaves a root that the next opening still presets.
  const bool preset = registry->CreateIfMissing([&](RegistryTree& tree) {
    const std::filesystem::path data = clean / "ProgramData";
    const std::filesystem::path drive_c = clean / "C";
    MakeFoldersBelow(clean, data);
    MakeFoldersBelow(clean, drive_c);
    tree.CreateKey(RegistryRoot::kLocalMachine, kShellFoldersKey);
    tree.WriteValue(RegistryRoot::kLocalMachine, kShellFoldersKey, kCommonAppData, data.string());
    DriveTable::SetFolder(tree, 'C', drive_c);
  });
  return SystemRoot(clean, std::move(registry), preset);
}

SystemRoot::SystemRoot(std::filesystem::path folder, std::unique_ptr<RegistryStore> registry, bool preset)
    : folder_(std::move(folder)), registry_(std::move(registry)), preset_(preset) {}

bool SystemRoot::MakeRunFolder() const {
  const UniqueFd root = OpenFolder(folder_);
  return root.get() >= 0 && MakeGroupFolder(root.get(), "run").get() >= 0;
}

}  // namespace kd
