#include "settings/drive_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/namedmutex/named_mutex.h"

namespace kd {

namespace {

// The guards one table's letters hold, by folder: two letters naming one folder share its one guard.
struct FolderGuards {
  std::mutex lock;  // guards by_folder
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<NamedMutex>> by_folder;
};

}  // namespace

DriveTable::GuardTaker DriveGuards() {
  auto guards = std::make_shared<FolderGuards>();
  return [guards](char upper, int folder, const std::filesystem::path& path) {
    const std::string what = std::string("drive ") + upper + ":";
    DriveTable::FolderGuard guard;
    // Only the folder's writers guard it: a folder this account may not write (root's empty mount folder while
    // the drive is away) is no drive of its own yet, and nothing is guarded or refused there.
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return guard;
    struct stat info {};
    if (::fstat(folder, &info) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot examine " + what + " " + path.string());
    }
    std::lock_guard lock(guards->lock);
    std::erase_if(guards->by_folder, [](const auto& kept) { return kept.second.expired(); });
    std::weak_ptr<NamedMutex>& kept = guards->by_folder[{info.st_dev, info.st_ino}];
    if (std::shared_ptr<NamedMutex> shared = kept.lock()) {
      guard.held = std::move(shared);
      return guard;
    }
    NamedMutex::Held held;
    if (std::optional<NamedMutex> mutex = NamedMutex::TryCreateForWriters(folder, path, what, kDriveGuardName, &held)) {
      std::shared_ptr<NamedMutex> shared = std::make_shared<NamedMutex>(std::move(*mutex));
      kept = shared;
      guard.held = std::move(shared);
      return guard;
    }
    guard.refusal = held.by_suite_program
                        ? what + " " + path.string() + " is recorded on by another client (" + held.holder.Text() + ")"
                        : what + " " + path.string() + " is refused: " + held.text;
    return guard;
  };
}

}  // namespace kd
