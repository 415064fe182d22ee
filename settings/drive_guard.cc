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
#include "platform/fd/lock_holder.h"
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

// Whether some program holds the guard in `place`, a folder this client takes no guard in: the lock table shows
// it even where this account may not open the file.
bool HeldIn(int place) {
  const UniqueFd file(
      ::openat(place, NamedMutex::WritersFile(kDriveGuardName).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return LockTableShows(file.get(), {.kind = LockWanted::Kind::kRecord,
                                     .exclusive = true,
                                     .start = NamedMutex::Offset(kDriveGuardName),
                                     .length = 1});
}

// The refusal where the guard lies in the drive's other place, `place` (the drive's folder or its archive's top
// folder), held by another program.
DriveTable::FolderGuard HeldElsewhere(const std::string& what, const std::filesystem::path& path,
                                      const std::filesystem::path& place) {
  DriveTable::FolderGuard refused;
  refused.refusal = what + " " + path.string() + " is recorded on by another client (its guard " +
                    (place / NamedMutex::WritersFile(kDriveGuardName)).string() + " is held)";
  return refused;
}

// Both places' guards held as one: judged again together, the first refusal refusing the drive.
DriveTable::FolderGuard Together(DriveTable::FolderGuard first, DriveTable::FolderGuard second) {
  DriveTable::FolderGuard both;
  both.held = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(std::move(first.held),
                                                                                        std::move(second.held));
  both.judge_again = [first = std::move(first.judge_again), second = std::move(second.judge_again)]() {
    DriveTable::GuardJudgement judgement = first ? first() : DriveTable::GuardJudgement();
    if (!judgement.refusal.empty() || !second) return judgement;
    DriveTable::GuardJudgement other = second();
    if (!other.notice.empty()) judgement.notice += (judgement.notice.empty() ? "" : "; ") + other.notice;
    judgement.refusal = std::move(other.refusal);
    return judgement;
  };
  return both;
}

}  // namespace

DriveTable::GuardTaker DriveGuards() {
  auto guards = std::make_shared<FolderGuards>();
  return [guards](char upper, int folder, const std::filesystem::path& path) {
    const std::string what = std::string("drive ") + upper + ":";
    DriveTable::FolderGuard refused;
    // The guard lies in the highest folder on the recorder's way that this account may write: the drive's folder,
    // else its archive's top folder (a drive whose root is root's, with the archive given to the account). A client
    // of another account may guard the drive in the other place, so the guard is taken in both where this account
    // may write both, and one held in a place it may not write refuses the drive.
    const std::filesystem::path top = path / std::string(kArchiveTopFolder);
    const bool writes_folder = MayWrite(folder);
    const int write_error = errno;
    const UniqueFd opened = OpenBeneath(folder, std::string(kArchiveTopFolder), O_RDONLY | O_DIRECTORY);
    const int error = errno;
    const bool writes_top = opened.get() >= 0 && MayWrite(opened.get());
    if (writes_folder) {
      DriveTable::FolderGuard guard = TakeOn(guards, what, path, folder, path);
      if (!guard.held || opened.get() < 0) return guard;
      if (writes_top) {
        try {
          DriveTable::FolderGuard second = TakeOn(guards, what, path, opened.get(), top);
          return second.held ? Together(std::move(guard), std::move(second)) : second;
        } catch (const std::system_error&) {
          // Its file there is another account's, of a group this one is not in: only looked at, as below.
        }
      }
      return HeldIn(opened.get()) ? HeldElsewhere(what, path, top) : guard;
    }
    if (writes_top) {
      DriveTable::FolderGuard guard = TakeOn(guards, what, path, opened.get(), top);
      return guard.held && HeldIn(folder) ? HeldElsewhere(what, path, path) : guard;
    }
    // No guard could keep another client out: nothing is recorded or deleted there, and its minutes are read and
    // played (an empty mount folder of root's, a drive not mounted yet, is judged again until the drive is there).
    if (write_error == EROFS) {
      refused.refusal =
          what + " " + path.string() +
          " lies on a read-only file system: its minutes are played, nothing is recorded or deleted there";
      return refused;
    }
    refused.refusal = what + " " + path.string() + " is refused: this account may write neither it nor " +
                      top.string() +
                      (opened.get() < 0 ? " (" + std::string(std::strerror(error)) + ")" : std::string()) +
                      ", so no guard can keep another client from recording there";
    return refused;
  };
}

}  // namespace kd
