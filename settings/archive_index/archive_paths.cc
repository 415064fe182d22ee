#include "settings/archive_index/archive_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/conversions.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::string_view kSetAsidePrefix = ".deleting-";

struct WalkState {
  dev_t device;
  std::int64_t* bytes;
  const std::function<void()>& after_each_file;
};

// Lists the open folder `dir` (a description of its own, so `dir`'s offset stays), deletes every entry that is
// not a folder and returns the names of its folders on `state.device`. Failures leave entries behind; the caller's
// removal then reports them.
std::vector<std::string> EmptyFilesOf(int dir, WalkState& state) {
  std::vector<std::string> folders;
  const int listing_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return folders;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return folders;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  // Listed first and deleted afterwards, so the deletions never disturb the listing.
  for (std::string& name : names) {
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // A folder of another file system (a mount) is left alone, and so is the folder above it.
      if (info.st_dev == state.device) folders.push_back(std::move(name));
      continue;
    }
    if (::unlinkat(dir, name.c_str(), 0) != 0) continue;
    // A file with another name elsewhere stays: its blocks are not given back.
    if (S_ISREG(info.st_mode) && info.st_nlink <= 1) *state.bytes += BlockBytes(info);
    if (state.after_each_file) state.after_each_file();
  }
  return folders;
}

// Empties the open folder `top`, however deep its tree, with at most three descriptors open: the walk holds only
// the folder it is in, goes down by name (never through a link) and comes back up by "..", which must be the
// folder it came from (device and inode), else the walk stops there and leaves the rest. Each level keeps only
// the names of its folders still to do.
void EmptyFolder(int top, WalkState& state) {
  struct Level {
    std::string name;  // in the level above; empty for `top`
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t blocks = 0;           // BlockBytes of the folder
    std::vector<std::string> folders;  // still to do, the last first
  };
  struct stat info {};
  if (::fstat(top, &info) != 0) return;
  std::vector<Level> levels;
  levels.push_back({"", info.st_dev, info.st_ino, 0, EmptyFilesOf(top, state)});
  UniqueFd below;  // the folder the walk is in, below `top`; `top` itself while empty
  const auto here = [&] { return below.get() >= 0 ? below.get() : top; };
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.folders.empty()) {
      const std::string name = std::move(level.folders.back());
      level.folders.pop_back();
      UniqueFd sub(::openat(here(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat opened {};
      // Checked again on the open folder: something may have been mounted there since it was listed.
      if (sub.get() < 0 || ::fstat(sub.get(), &opened) != 0 || opened.st_dev != state.device) continue;
      below = std::move(sub);
      levels.push_back({name, opened.st_dev, opened.st_ino, BlockBytes(opened), EmptyFilesOf(below.get(), state)});
      continue;
    }
    const std::string name = std::move(level.name);
    const std::int64_t blocks = level.blocks;
    levels.pop_back();
    if (levels.empty()) return;
    const Level& parent = levels.back();
    UniqueFd up;
    if (levels.size() > 1) {
      up = UniqueFd(::openat(below.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat reached {};
      // Moved meanwhile: the way up is no longer the way it came down.
      if (up.get() < 0 || ::fstat(up.get(), &reached) != 0 || reached.st_dev != parent.device ||
          reached.st_ino != parent.inode) {
        return;
      }
    }
    below = std::move(up);
    if (::unlinkat(here(), name.c_str(), AT_REMOVEDIR) == 0) *state.bytes += blocks;
  }
}

}  // namespace

std::int64_t BlockBytes(const struct stat& info) { return static_cast<std::int64_t>(info.st_blocks) * 512; }

std::string ArchiveFolderPath(char drive, std::string_view base, int camera, const tm& time) {
  std::string path(1, drive);
  path += ":\\";
  path += base;
  if (base.empty() || !IsSeparator(base.back())) path += '\\';
  path += CameraMinutePath(camera, time, '\\');
  return path;
}

std::vector<std::string> SplitFolderNames(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    if (end > start) names.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::optional<DriveFolder> ParseDriveFolder(std::string_view text) {
  if (text.size() < 2 || !IsAsciiLetter(text[0]) || text[1] != ':') return std::nullopt;
  return DriveFolder{text[0], SplitFolderNames(text.substr(2))};
}

std::optional<std::filesystem::path> ResolveDriveFolder(DriveTable& drives, const DriveFolder& folder) {
  std::optional<std::filesystem::path> path = drives.RootOf(folder.drive);
  if (!path) return std::nullopt;
  for (const std::string& name : folder.names) *path /= name;
  return path;
}

std::optional<std::filesystem::path> ResolveDrivePath(DriveTable& drives, std::string_view text) {
  const std::optional<DriveFolder> folder = ParseDriveFolder(text);
  if (!folder) return std::nullopt;
  return ResolveDriveFolder(drives, *folder);
}

FolderBelowDrive OpenBelowDrive(DriveTable& drives, char drive, std::string_view relative, FolderRefusal* refusal,
                                DriveUse use) {
  FolderBelowDrive opened;
  opened.drive = drives.OpenRoot(drive, nullptr, use);
  if (opened.drive.get() < 0) return opened;
  opened.folder = OpenFoldersToRead(opened.drive.get(), relative, refusal);
  return opened;
}

std::string JoinFolderNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += name + '/';
  return joined;
}

std::string DriveFolderText(char drive, std::string_view below) {
  std::string folder = std::string(1, drive) + ":\\" + std::string(below);
  std::replace(folder.begin(), folder.end(), '/', '\\');
  return folder;
}

std::string PassedOverText(char drive, const FolderRefusal& refusal) {
  const std::string passed =
      "passes over " + DriveFolderText(drive, refusal.folder) + " of " + OwnerText(refusal.owner);
  // This account's own folder is refused only for its mode: left open to others by an older build or a
  // chmod -R, it is taken again once the recorder narrows it.
  if (refusal.owner == ::geteuid()) return passed + ": it is more open than the drive's folder allows";
  return passed + ": an account the drive's folder does not trust could have made it";
}

bool RefusedFolders::First(const FolderRefusal& refusal) {
  constexpr std::size_t kMostNamed = 1024;
  if (named_.size() >= kMostNamed) named_.clear();
  return named_.insert(refusal.folder).second;
}

std::vector<char> ParseDriveLetters(std::string_view text) {
  std::vector<char> letters;
  for (const char c : text) {
    if (!IsAsciiLetter(c)) continue;
    letters.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return letters;
}

std::string TwoDigitText(unsigned char n) {
  std::string text = std::to_string(n);
  if (n <= 9) text.insert(text.begin(), '0');
  return text;
}

std::string ArchiveLevelName(ArchiveLevel level, int number) {
  if (level == ArchiveLevel::kCamera || level == ArchiveLevel::kYear) return std::to_string(number);
  return TwoDigitText(static_cast<unsigned char>(number));
}

std::optional<int> ParseArchiveLevelName(ArchiveLevel level, std::string_view name) {
  const bool two_digits = level != ArchiveLevel::kCamera && level != ArchiveLevel::kYear;
  if (name.empty() || name.size() > (two_digits ? 2 : 4)) return std::nullopt;
  if (two_digits ? name.size() != 2 : name.front() == '0') return std::nullopt;
  int number = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

UniqueFd OpenArchiveLevel(int anchor, int parent, const std::string& name, dev_t device, FolderRefusal* refusal) {
  UniqueFd folder = OpenBeneath(parent, name, O_RDONLY | O_DIRECTORY);
  if (folder.get() < 0) return folder;
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return UniqueFd();
  if (info.st_dev != device) {
    errno = EXDEV;
    return UniqueFd();
  }
  if (!FolderFitToRead(anchor, folder.get())) {
    if (refusal != nullptr) *refusal = {name, info.st_uid};
    errno = EPERM;
    return UniqueFd();
  }
  return folder;
}

void EmptyFolderTree(int folder, dev_t device, std::int64_t* bytes, const std::function<void()>& after_each_file) {
  std::int64_t ignored = 0;
  WalkState state{device, bytes != nullptr ? bytes : &ignored, after_each_file};
  EmptyFolder(folder, state);
}

DeleteResult EmptyAndRemoveFolder(int parent, const std::string& name, int folder, dev_t device, std::int64_t* bytes,
                                  const std::function<void()>& after_each_file) {
  EmptyFolderTree(folder, device, bytes, after_each_file);
  struct stat info {};
  const bool known = ::fstat(folder, &info) == 0;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) {
    if (known && bytes != nullptr) *bytes += BlockBytes(info);
    return {DeleteResult::Outcome::kRemoved, 0};
  }
  const int error = errno;
  if (error == ENOENT) return {DeleteResult::Outcome::kAbsent, error};
  return {DeleteResult::Outcome::kFailed, error};
}

std::string SetAsideName(int camera, const tm& minute, ino_t folder) {
  std::string name = std::string(kSetAsidePrefix) + std::to_string(camera) + '-' + std::to_string(minute.year);
  for (const int field : {minute.month, minute.day, minute.hour, minute.minute}) {
    name += TwoDigitText(static_cast<unsigned char>(field));
  }
  return name + '-' + std::to_string(folder);
}

bool IsSetAsideName(std::string_view name) {
  if (!name.starts_with(kSetAsidePrefix)) return false;
  name.remove_prefix(kSetAsidePrefix.size());
  // Each part decimal digits of the writer's own form: the camera as a level name, the year's digits and eight
  // more of time, and an inode number without leading zeros.
  const auto take = [&name]() {
    const std::size_t end = std::min(name.find('-'), name.size());
    const std::string_view part = name.substr(0, end);
    name.remove_prefix(end == name.size() ? end : end + 1);
    return part;
  };
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view camera = take();
  const bool separated = !name.empty();
  const std::string_view time = take();
  const std::string_view inode = name;
  return separated && ParseArchiveLevelName(ArchiveLevel::kCamera, camera).has_value() && time.size() >= 9 &&
         time.size() <= 13 && digits(time) && inode.size() <= 20 && digits(inode) &&
         (inode.size() == 1 || inode.front() != '0');
}

DeleteResult RemoveSetAsideFolder(int anchor, int base, const std::string& name, dev_t device, FolderRefusal* refusal) {
  const UniqueFd folder = OpenArchiveLevel(anchor, base, name, device, refusal);
  if (folder.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return {DeleteResult::Outcome::kAbsent, error};
    return {DeleteResult::Outcome::kFailed, error};
  }
  std::int64_t ignored = 0;
  return EmptyAndRemoveFolder(base, name, folder.get(), device, &ignored);
}

DeleteResult DeleteFolderTree(const std::filesystem::path& folder, std::int64_t* bytes,
                              const std::function<void()>& after_each_file) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {DeleteResult::Outcome::kAbsent, error};
    return {DeleteResult::Outcome::kFailed, error};
  }
  if (!S_ISDIR(info.st_mode)) return {DeleteResult::Outcome::kFailed, ENOTDIR};
  {
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() >= 0) EmptyFolderTree(dir.get(), info.st_dev, bytes, after_each_file);
  }
  if (::rmdir(folder.c_str()) == 0) {
    if (bytes != nullptr) *bytes += BlockBytes(info);
    return {DeleteResult::Outcome::kRemoved, 0};
  }
  const int error = errno;
  if (error == ENOENT) return {DeleteResult::Outcome::kAbsent, error};
  return {DeleteResult::Outcome::kFailed, error};
}

}  // namespace kd
