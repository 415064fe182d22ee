#include "settings/drive_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/fd/folder_primitives.h"
#include "platform/namedmutex/named_mutex.h"

namespace kd {

namespace {

// The guards one table's letters hold, by folder: two letters naming one folder share its one guard.
struct FolderGuards {
  std::mutex lock;  // guards by_folder and every judgement of a guard again
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<NamedMutex>> by_folder;
};

bool MayWrite(int folder) { return ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0; }

// The guard on `folder` (named `where`) for the letter's drive (`what`, "drive D:", and its folder `path`).
DriveTable::FolderGuard TakeOn(const std::shared_ptr<FolderGuards>& guards, const std::string& what,
                               const std::filesystem::path& path, int folder, const std::filesystem::path& where) {
  DriveTable::FolderGuard guard;
  struct stat info {};
  if (::fstat(folder, &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot examine " + what + " " + where.string());
  }
  const std::string file = NamedMutex::WritersFile(kDriveGuardName);
  std::weak_ptr<NamedMutex> weak;
  {
    std::lock_guard lock(guards->lock);
    std::erase_if(guards->by_folder, [](const auto& kept) { return kept.second.expired(); });
    std::weak_ptr<NamedMutex>& kept = guards->by_folder[{info.st_dev, info.st_ino}];
    std::shared_ptr<NamedMutex> shared = kept.lock();
    if (!shared) {
      NamedMutex::Held held;
      std::optional<NamedMutex> mutex = NamedMutex::TryCreateForWriters(folder, where, what, kDriveGuardName, &held);
      if (!mutex) {
        guard.refusal = held.by_suite_program ? what + " " + path.string() + " is recorded on by another client (" +
                                                    held.holder.Text() + ")"
                                              : what + " " + path.string() + " is refused: " + held.text;
        return guard;
      }
      shared = std::make_shared<NamedMutex>(std::move(*mutex));
      kept = shared;
    }
    weak = shared;
    guard.held = std::move(shared);
  }
  guard.judge_again = [guards, weak, what, path, where, file]() {
    DriveTable::GuardJudgement judgement;
    const std::shared_ptr<NamedMutex> mutex = weak.lock();
    if (!mutex) return judgement;
    std::lock_guard lock(guards->lock);
    NamedMutex::Held held;
    switch (mutex->JudgeAgainForWriters(&held)) {
      case NamedMutex::Judgement::kHeld:
        break;
      case NamedMutex::Judgement::kPutBack:
        judgement.notice = what + " " + path.string() + ": its guard " + (where / file).string() +
                           " was removed or replaced (the folder's group may do so); it is put back";
        break;
      case NamedMutex::Judgement::kTaken:
        judgement.refusal =
            what + " " + path.string() + " is refused: its guard " + (where / file).string() +
            " was removed or replaced, and " +
            (held.by_suite_program ? "another client (" + held.holder.Text() + ") holds it now" : held.text);
        break;
    }
    return judgement;
  };
  return guard;
}

}  // namespace

DriveTable::GuardTaker DriveGuards() {
  auto guards = std::make_shared<FolderGuards>();
  return [guards](char upper, int folder, const std::filesystem::path& path) {
    const std::string what = std::string("drive ") + upper + ":";
    // The guard lies in the highest folder on the recorder's way that this account may write: the drive's folder,
    // else its archive's top folder (a drive whose root is root's, with the archive given to the account).
    if (MayWrite(folder)) return TakeOn(guards, what, path, folder, path);
    const std::filesystem::path top = path / std::string(kArchiveTopFolder);
    const UniqueFd opened = OpenBeneath(folder, std::string(kArchiveTopFolder), O_RDONLY | O_DIRECTORY);
    const int error = errno;
    if (opened.get() >= 0 && MayWrite(opened.get())) return TakeOn(guards, what, path, opened.get(), top);
    // No guard could keep another client out: nothing is recorded there (an empty mount folder of root's, a
    // drive not mounted yet, is judged again until the drive is there).
    DriveTable::FolderGuard refused;
    refused.refusal = what + " " + path.string() + " is refused: this account may write neither it nor " +
                      top.string() +
                      (opened.get() < 0 ? " (" + std::string(std::strerror(error)) + ")" : std::string()) +
                      ", so no guard can keep another client from recording there";
    return refused;
  };
}

}  // namespace kd
