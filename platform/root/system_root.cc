#include "platform/root/system_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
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

constexpr std::string_view kRunName = "run";
constexpr std::string_view kOwnRunPrefix = "run.";

bool InGroup(gid_t group) {
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int listed = ::getgroups(count, groups.data());
  return listed > 0 && std::find(groups.begin(), groups.begin() + listed, group) != groups.begin() + listed;
}

// Whether the open folder `folder` in the root may keep this account's run-time files: its own, or the
// group's shared one that another account of a shared root's group made (the root's group with the group's
// full access and the sticky bit, so that no account removes another's names, and this account in it).
bool KeepsOwnFiles(const struct stat& root, const struct stat& folder) {
  if (!S_ISDIR(folder.st_mode)) return false;
  if (folder.st_uid == ::geteuid()) return true;
  return SharedWithGroup(root) && folder.st_gid == root.st_gid && (folder.st_mode & S_ISVTX) != 0 &&
         (folder.st_mode & S_IRWXG) == S_IRWXG && InGroup(folder.st_gid);
}

// What "run" in the root is instead of a usable folder, for the line.
std::string WhyNotRunFolder(int root) {
  struct stat info {};
  if (::fstatat(root, std::string(kRunName).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::generic_category().message(errno);
  }
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  return "a folder of " + OwnerText(info.st_uid);
}

// Calls `each` with the names of the root's first kMostRootEntries entries, until it returns true.
template <typename Each>
void EachRootEntry(int root, Each each) {
  const int copy = ::dup(root);
  if (copy < 0) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(copy), ::closedir);
  if (!entries) {
    ::close(copy);
    return;
  }
  ::rewinddir(entries.get());
  int seen = 0;
  while (const dirent* entry = ::readdir(entries.get())) {
    if (++seen > SystemRoot::kMostRootEntries || each(std::string_view(entry->d_name))) return;
  }
}

// Opens `name` in the root as MakeGroupFolder makes and takes it; kept only when it is this account's folder.
bool TakeOwnFolder(int root, const std::string& name) {
  const UniqueFd folder = MakeGroupFolder(root, name);
  struct stat info {};
  return folder.get() >= 0 && ::fstat(folder.get(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// This account's own "run.XXXXXXXX" in the root: one an earlier run made, else a fresh one with a name no
// entry has. Another account of a shared root's group may swap a new name for its own folder before it is
// opened: the opened folder is checked, and a name that turns out another's is given up for a new one.
std::optional<std::string> OwnRunFolder(int root) {
  std::optional<std::string> earlier;
  EachRootEntry(root, [&](std::string_view name) {
    struct stat info {};
    const std::string own(name);
    if (!name.starts_with(kOwnRunPrefix) || ::fstatat(root, own.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
      return false;
    }
    earlier = own;
    return true;
  });
  if (earlier && TakeOwnFolder(root, *earlier)) return earlier;
  constexpr int kTries = 16;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::uint32_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) return std::nullopt;
    char suffix[9];
    std::snprintf(suffix, sizeof suffix, "%08x", random);
    const std::string name = std::string(kOwnRunPrefix) + suffix;
    if (::mkdirat(root, name.c_str(), S_IRWXU) != 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    if (TakeOwnFolder(root, name)) return name;
  }
  errno = EEXIST;
  return std::nullopt;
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
    : folder_(std::move(folder)), run_folder_(folder_ / kRunName), registry_(std::move(registry)), preset_(preset) {}

bool SystemRoot::MakeRunFolder(std::string* said, bool instead) {
  const UniqueFd root = OpenFolder(folder_);
  struct stat root_info {};
  if (root.get() < 0 || ::fstat(root.get(), &root_info) != 0) return false;
  if (!instead) {
    const UniqueFd run = MakeGroupFolder(root.get(), kRunName);
    struct stat info {};
    if (run.get() >= 0 && ::fstat(run.get(), &info) == 0 && KeepsOwnFiles(root_info, info)) {
      run_folder_ = folder_ / kRunName;
      return true;
    }
  }
  const std::string why = instead ? "a name there is taken" : WhyNotRunFolder(root.get());
  const std::optional<std::string> own = OwnRunFolder(root.get());
  if (!own) return false;
  run_folder_ = folder_ / *own;
  if (said != nullptr) {
    *said = "the run-time folder " + (folder_ / kRunName).string() + " is not this account's to use (" + why +
            "): this run keeps its files in " + run_folder_.string();
  }
  return true;
}

std::vector<std::string> SystemRoot::RunFolderNames(std::optional<uid_t> preferred) const {
  std::vector<std::string> names{std::string(kRunName)};
  const UniqueFd root = OpenFolder(folder_);
  if (root.get() < 0) return names;
  std::vector<std::pair<bool, std::string>> others;
  EachRootEntry(root.get(), [&](std::string_view name) {
    if (!name.starts_with(kOwnRunPrefix)) return false;
    struct stat info {};
    const std::string own(name);
    if (::fstatat(root.get(), own.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return false;
    others.emplace_back(!(preferred && info.st_uid == *preferred), own);
    return false;
  });
  std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [later, name] : others) {
    if (static_cast<int>(names.size()) >= kMostRunFolders) break;
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace kd
