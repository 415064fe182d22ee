#include "platform/drives/drive_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "platform/fd/another_account.h"
#include "platform/fd/file_lock.h"
#include "platform/fd/make_folders.h"

namespace kd {

namespace {

constexpr std::uint64_t kIso9660Magic = 0x9660;
constexpr std::uint64_t kUdfMagic = 0x15013346;
constexpr std::uint64_t kNfsMagic = 0x6969;
constexpr std::uint64_t kCifsMagic = 0xFF534D42;
constexpr std::uint64_t kSmb2Magic = 0xFE534D42;
constexpr std::uint64_t kTmpfsMagic = 0x01021994;
constexpr std::uint64_t kRamfsMagic = 0x858458F6;

// A descriptor of its own for a folder held open, to give away.
UniqueFd Reopen(int folder) { return UniqueFd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

bool ReadsOne(const std::filesystem::path& file) {
  std::ifstream in(file);
  char flag = 0;
  return in.get(flag) && flag == '1';
}

// A letter's folder as the registry gives it: nothing for none or an empty text.
std::optional<std::filesystem::path> FolderText(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return std::filesystem::path(*text);
}

std::optional<char> UpperLetter(char letter) {
  if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
  if (letter >= 'A' && letter <= 'Z') return letter;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> DriveTable::StatfsType(const std::filesystem::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_type);
}

// A partition's sysfs folder has no "removable" of its own; its disk, the folder above, has.
bool DriveTable::SysfsRemovable(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return false;
  const std::filesystem::path device =
      "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  return ReadsOne(device / "removable") || ReadsOne(device / ".." / "removable");
}

DriveTable::DriveTable(RegistryStore& registry, TypeProbe probe, RemovableProbe removable, uid_t self)
    : registry_(registry), probe_(std::move(probe)), removable_(std::move(removable)), self_(self) {}

bool DriveTable::SetFolder(char letter, const std::filesystem::path& folder) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return false;
  registry_.OpenKey(RegistryRoot::kLocalMachine, kKeyPath, true);
  const bool written =
      registry_.WriteString(RegistryRoot::kLocalMachine, kKeyPath, std::string(1, *upper), folder.string());
  // A new folder is judged afresh at its first use; the old one's guard goes now.
  std::lock_guard lock(judged_lock_);
  judged_.erase(*upper);
  if (written) folders_.insert_or_assign(*upper, FolderText(folder.string()));
  return written;
}

bool DriveTable::SetFolder(RegistryTree& tree, char letter, const std::filesystem::path& folder) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return false;
  tree.CreateKey(RegistryRoot::kLocalMachine, kKeyPath);
  return tree.WriteValue(RegistryRoot::kLocalMachine, kKeyPath, std::string(1, *upper), folder.string());
}

std::optional<std::filesystem::path> DriveTable::FolderOf(char letter) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return std::nullopt;
  const std::string name(1, *upper);
  bool known = false;
  bool name_holder = false;
  {
    std::lock_guard lock(judged_lock_);
    known = folders_.contains(*upper);
    name_holder = registry_held_.since && !registry_held_.named &&
                  std::chrono::steady_clock::now() - *registry_held_.since >= registry_.LockWait();
  }
  if (!known) {
    // A letter's first read waits for the lock as every read does: a program's start.
    std::optional<std::filesystem::path> folder =
        FolderText(registry_.ReadString(RegistryRoot::kLocalMachine, kKeyPath, name));
    std::lock_guard lock(judged_lock_);
    return folders_.try_emplace(*upper, std::move(folder)).first->second;
  }
  const RegistryStore::UnwaitedRead read =
      registry_.ReadStringUnwaited(RegistryRoot::kLocalMachine, kKeyPath, name, name_holder);
  std::lock_guard lock(judged_lock_);
  std::optional<std::filesystem::path>& kept = folders_[*upper];
  switch (read.state) {
    case RegistryStore::UnwaitedRead::State::kBusy:
      break;  // another thread of this program is at the registry: it will tell
    case RegistryStore::UnwaitedRead::State::kLocked:
      if (!registry_held_.since) registry_held_.since = std::chrono::steady_clock::now();
      if (name_holder && !registry_held_.named) {
        registry_held_.named = true;
        registry_notice_ = "the registry's lock " + registry_.LockFile().string() + " has been held for " +
                           WaitText(registry_.LockWait()) + " by " + read.holder +
                           "; each drive's folder is taken as last read until it is let go";
      }
      break;
    case RegistryStore::UnwaitedRead::State::kRead: {
      registry_held_ = RegistryHeld();
      std::optional<std::filesystem::path> folder = FolderText(read.text);
      if (folder != kept) {
        // Changed by another program: judged afresh, as after SetFolder.
        kept = std::move(folder);
        judged_.erase(*upper);
      }
      break;
    }
  }
  return kept;
}

std::optional<std::string> DriveTable::TakeRegistryNotice() {
  std::lock_guard lock(judged_lock_);
  return std::exchange(registry_notice_, std::nullopt);
}

std::optional<std::filesystem::path> DriveTable::RootOf(char letter) {
  std::optional<std::filesystem::path> folder = FolderOf(letter);
  std::error_code error;
  if (!folder || !std::filesystem::is_directory(*folder, error)) return std::nullopt;
  return folder;
}

std::string DriveTable::DriveText(char upper) { return std::string("drive ") + upper + ":"; }

void DriveTable::LetGuardsGo() {
  std::lock_guard lock(judged_lock_);
  guards_let_go_ = true;
  for (auto& [letter, judged] : judged_) {
    judged.guard.reset();
    judged.judge_guard = nullptr;
  }
}

std::vector<std::string> DriveTable::TakeGuardNotices() {
  std::lock_guard lock(judged_lock_);
  return std::exchange(guard_notices_, {});
}

void DriveTable::JudgeGuardAgain(char upper) {
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(judged_lock_);
    const auto found = judged_.find(upper);
    if (found == judged_.end() || !found->second.judge_guard ||
        std::chrono::steady_clock::now() - found->second.guard_judged < kGuardCheck) {
      return;
    }
    seen = found->second.number;
  }
  std::lock_guard judging(judging_[static_cast<std::size_t>(upper - 'A')]);
  std::function<GuardJudgement()> judge;
  std::filesystem::path path;
  {
    std::lock_guard lock(judged_lock_);
    const auto found = judged_.find(upper);
    // Judged again meanwhile, or by another caller.
    if (found == judged_.end() || found->second.number != seen || !found->second.judge_guard || guards_let_go_ ||
        std::chrono::steady_clock::now() - found->second.guard_judged < kGuardCheck) {
      return;
    }
    found->second.guard_judged = std::chrono::steady_clock::now();
    judge = found->second.judge_guard;
    path = found->second.path;
  }
  GuardJudgement judgement;
  try {
    judgement = judge();
  } catch (const std::system_error& e) {
    judgement.refusal = DriveText(upper) + " " + path.string() + " is refused: " + e.what();
  }
  std::lock_guard lock(judged_lock_);
  if (!judgement.notice.empty()) guard_notices_.push_back(std::move(judgement.notice));
  const auto found = judged_.find(upper);
  if (judgement.refusal.empty() || found == judged_.end() || found->second.number != seen) return;
  Judged& judged = found->second;
  judged.refusal = std::move(judgement.refusal);
  judged.error = EBUSY;
  judged.guard.reset();
  judged.judge_guard = nullptr;
  judged.at = std::chrono::steady_clock::now();
}

void DriveTable::LetGo(char letter) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return;
  Judged gone;
  {
    std::lock_guard judging(judging_[static_cast<std::size_t>(*upper - 'A')]);
    std::lock_guard lock(judged_lock_);
    const auto found = judged_.find(*upper);
    if (found == judged_.end()) return;
    gone = std::move(found->second);
    judged_.erase(found);
  }
  // Closed outside the table's lock: a close on a dead drive may take a moment.
}

void DriveTable::Guard(char upper, int folder, const std::filesystem::path& path, Judged& judged) {
  if (!guard_) return;
  {
    std::lock_guard lock(judged_lock_);
    if (guards_let_go_) return;
  }
  try {
    FolderGuard guard = guard_(upper, folder, path);
    if (guard.refusal.empty()) {
      judged.guard = std::move(guard.held);
      if (judged.guard) judged.judge_guard = std::move(guard.judge_again);
      judged.guard_judged = std::chrono::steady_clock::now();
      return;
    }
    judged.refusal = std::move(guard.refusal);
  } catch (const std::system_error& e) {
    judged.refusal = DriveText(upper) + " " + path.string() + " is refused: " + e.what();
  }
  // The folder stays judged (held where held): the refusal stops recording and deleting, not reading.
  judged.error = EBUSY;
}

std::optional<std::string> DriveTable::Away(char upper, const std::filesystem::path& folder, const FolderWalk& walk) {
  struct stat self {};
  struct stat parent {};
  const bool examined = walk.folder.get() >= 0 && ::fstat(walk.folder.get(), &self) == 0 &&
                        ::fstatat(walk.folder.get(), "..", &parent, 0) == 0;
  // A drive whose connection or device is gone, as the recorder tells one.
  const bool dead = walk.folder.get() < 0 && (walk.error == ENOTCONN || walk.error == EIO || walk.error == ENODEV ||
                                              walk.error == ENXIO || walk.error == ESTALE);
  std::lock_guard lock(judged_lock_);
  MountSeen& seen = mounts_seen_[upper];
  if (seen.path != folder) seen = MountSeen{folder, false, std::nullopt};
  if (dead || (examined && self.st_dev != parent.st_dev)) {
    seen.mounted = true;
    return std::nullopt;
  }
  if (!examined) return std::nullopt;
  const FolderId found{self.st_dev, self.st_ino};
  if (!seen.mounted) {
    seen.plain = found;
    return std::nullopt;
  }
  if (seen.plain == found) return std::nullopt;
  // The bare mount folder: what is made there would hide under the drive once it is mounted again, or keep it from
  // being mounted there.
  return DriveText(upper) + " " + folder.string() +
         " is away: a drive was mounted there and the folder is bare now, so nothing is recorded there until a " +
         "drive is mounted there again";
}

void DriveTable::Judge(char upper, const std::filesystem::path& folder, std::uint64_t seen) {
  // One judgement of a letter at a time: two would each take the guard, and this process's second is refused.
  std::lock_guard judging(judging_[static_cast<std::size_t>(upper - 'A')]);
  {
    std::lock_guard lock(judged_lock_);
    const auto found = judged_.find(upper);
    if ((found == judged_.end() ? 0 : found->second.number) != seen) return;  // judged again meanwhile
    // The outdated judgement's guard goes first: its folder may be the one judged now.
    if (found != judged_.end()) judged_.erase(found);
  }
  // Walked without the table's lock: a path on a drive that hangs holds up no other letter.
  FolderWalk walk = WalkToFolder(folder, self_);
  Judged judged;
  judged.path = folder;
  judged.by_path = !walk.changer;
  if (self_ == 0) {
    if (std::optional<std::string> refusal = RootRefusal(walk, folder, DriveText(upper))) {
      judged.refusal = std::move(*refusal);
      judged.error = EPERM;
    }
  } else if (walk.changer && walk.error == ELOOP) {
    judged.refusal = DriveText(upper) + " " + folder.string() + " is refused: " + walk.stop.string() +
                     " is a symbolic link where another account could change the path (" +
                     PathChangerText(*walk.changer) + ")";
    judged.error = ELOOP;
  }
  struct stat info {};
  if (judged.by_path && walk.folder.get() >= 0 && ::fstat(walk.folder.get(), &info) == 0) {
    judged.found = FolderId{info.st_dev, info.st_ino};
  }
  if (judged.by_path) {
    if (std::optional<std::string> away = Away(upper, folder, walk); away && judged.refusal.empty()) {
      judged.refusal = std::move(*away);
      judged.error = EBUSY;  // judged again as a guard refused, and read meanwhile
    }
  }
  if (judged.refusal.empty() && walk.folder.get() >= 0) Guard(upper, walk.folder.get(), folder, judged);
  if ((judged.refusal.empty() || judged.error == EBUSY) && walk.changer) {
    judged.because = walk.changer;
    judged.folder = std::move(walk.folder);
  }
  judged.at = std::chrono::steady_clock::now();
  std::lock_guard lock(judged_lock_);
  if (guards_let_go_) {  // taken while they were let go
    judged.guard.reset();
    judged.judge_guard = nullptr;
  }
  judged.number = ++judgements_;
  judged_.insert_or_assign(upper, std::move(judged));
}

void DriveTable::JudgeOnce(char upper, const std::filesystem::path& folder) {
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(judged_lock_);
    if (const auto found = judged_.find(upper); found != judged_.end()) {
      if (found->second.path == folder) return;
      seen = found->second.number;
    }
  }
  Judge(upper, folder, seen);
}

UniqueFd DriveTable::FindHeld(char upper, const std::filesystem::path& folder, std::uint64_t seen, DriveUse use) {
  std::lock_guard judging(judging_[static_cast<std::size_t>(upper - 'A')]);
  {
    // Another caller may have found it meanwhile, or the letter been given a new folder.
    std::lock_guard lock(judged_lock_);
    const auto found = judged_.find(upper);
    if (found == judged_.end() || found->second.number != seen) {
      errno = EAGAIN;
      return UniqueFd();
    }
  }
  FolderWalk walk = WalkToFolder(folder, self_);
  if (walk.folder.get() < 0) {
    errno = walk.error;
    return UniqueFd();
  }
  Judged guarded;
  Guard(upper, walk.folder.get(), folder, guarded);
  std::lock_guard lock(judged_lock_);
  const auto found = judged_.find(upper);
  if (found == judged_.end() || found->second.number != seen) {
    errno = EAGAIN;
    return UniqueFd();
  }
  Judged& judged = found->second;
  if (!guarded.refusal.empty()) {
    judged.refusal = std::move(guarded.refusal);
    judged.error = guarded.error;
    judged.folder = std::move(walk.folder);
    if (use == DriveUse::kRead) return Reopen(judged.folder.get());
    errno = judged.error;
    return UniqueFd();
  }
  if (!guards_let_go_) {
    judged.guard = std::move(guarded.guard);
    judged.judge_guard = std::move(guarded.judge_guard);
    judged.guard_judged = guarded.guard_judged;
  }
  judged.folder = std::move(walk.folder);
  return Reopen(judged.folder.get());
}

UniqueFd DriveTable::OpenRoot(char letter, std::filesystem::path* path, DriveUse use) {
  const std::optional<std::filesystem::path> folder = FolderOf(letter);
  if (path != nullptr) *path = folder.value_or(std::filesystem::path());
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper || !folder) {
    errno = ENOENT;
    return UniqueFd();
  }
  // A held guard that a member of the folder's group could have removed meanwhile.
  if (guard_) JudgeGuardAgain(*upper);
  // Judged at the first use, by whichever user comes first: a reader too walks to a folder whose path another
  // account could change. A folder found by the path that is not the one judged is judged again, a few times
  // at most should it keep changing meanwhile.
  constexpr int kJudgements = 3;
  for (int round = 0;; ++round) {
    std::uint64_t seen = 0;
    bool current = false;
    bool pending = false;  // held, its folder not found yet
    std::optional<FolderId> judged_found;
    std::string refusal;
    int refused_error = 0;
    bool guard_again = false;  // refused for its guard a while ago: the guard may be free now
    {
      std::lock_guard lock(judged_lock_);
      if (const auto found = judged_.find(*upper); found != judged_.end()) {
        const Judged& judged = found->second;
        seen = judged.number;
        current = judged.path == *folder;
        guard_again = judged.error == EBUSY && !guards_let_go_ && round < kJudgements &&
                      std::chrono::steady_clock::now() - judged.at >= kGuardRetry;
        if (current && !judged.by_path && !guard_again) {
          if (!judged.refusal.empty() && !(use == DriveUse::kRead && judged.error == EBUSY)) {
            errno = judged.error;
            return UniqueFd();
          }
          if (judged.folder.get() >= 0) return Reopen(judged.folder.get());
          pending = true;
        }
        judged_found = judged.found;
        refusal = judged.refusal;
        refused_error = judged.error;
      }
    }
    if (!current || guard_again) {
      // Another thread keeps judging another folder for the letter (the registry changed between the reads).
      if (round >= kJudgements) {
        errno = EAGAIN;
        return UniqueFd();
      }
      Judge(*upper, *folder, seen);
      continue;
    }
    if (pending) {
      UniqueFd held = FindHeld(*upper, *folder, seen, use);
      if (held.get() >= 0 || errno != EAGAIN || round >= kJudgements) return held;
      continue;
    }
    UniqueFd opened = OpenFolder(*folder);
    const int open_error = errno;
    std::optional<FolderId> now;
    struct stat info {};
    if (opened.get() >= 0 && ::fstat(opened.get(), &info) == 0) now = FolderId{info.st_dev, info.st_ino};
    // Root takes a folder found by the path only while no other account may write it (a drive mounted there
    // for a desktop user is refused). Where root's judgement and what lies there now disagree (the folder was
    // given to another account, or given back), the letter is judged again, so that a refusal names the account.
    const bool open_to_others = opened.get() >= 0 && self_ == 0 && AnotherAccountMayWrite(opened.get(), 0);
    const bool root_disagrees = opened.get() >= 0 && self_ == 0 &&
                                (refusal.empty() ? open_to_others : refused_error == EPERM && !open_to_others);
    if ((now != judged_found || root_disagrees) && round < kJudgements) {
      Judge(*upper, *folder, seen);
      continue;
    }
    if (!refusal.empty() && !(use == DriveUse::kRead && refused_error == EBUSY)) {
      errno = refused_error;
      return UniqueFd();
    }
    if (opened.get() < 0) {
      errno = open_error;
      return opened;
    }
    if (now != judged_found || open_to_others) {
      errno = now != judged_found ? EAGAIN : EPERM;
      return UniqueFd();
    }
    return opened;
  }
}

std::optional<PathChanger> DriveTable::Hold(char letter) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return std::nullopt;
  const std::optional<std::filesystem::path> folder = FolderOf(*upper);
  if (!folder) return std::nullopt;
  JudgeOnce(*upper, *folder);
  std::lock_guard lock(judged_lock_);
  const auto found = judged_.find(*upper);
  return found == judged_.end() || !found->second.refusal.empty() ? std::nullopt : found->second.because;
}

std::optional<std::string> DriveTable::Refusal(char letter) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return std::nullopt;
  const std::optional<std::filesystem::path> folder = FolderOf(*upper);
  if (!folder) return std::nullopt;
  JudgeOnce(*upper, *folder);
  {
    std::lock_guard lock(judged_lock_);
    if (const auto found = judged_.find(*upper); found != judged_.end()) {
      if (!found->second.refusal.empty()) return found->second.refusal;
      if (found->second.because) return std::nullopt;
    }
  }
  // Reached by its path: whatever lies there now.
  return RootRefusal(*folder, DriveText(*upper), self_);
}

bool DriveTable::WaitsForGuard(char letter) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return false;
  std::lock_guard lock(judged_lock_);
  const auto found = judged_.find(*upper);
  return found != judged_.end() && found->second.error == EBUSY;
}

bool DriveTable::StatOf(char letter, struct statvfs& info) {
  const UniqueFd folder = OpenRoot(letter);
  if (folder.get() >= 0) return ::fstatvfs(folder.get(), &info) == 0;
  // A drive another program guards for now still tells its size: its cameras record there once it is let go.
  if (errno != EBUSY) return false;
  const std::optional<std::filesystem::path> path = FolderOf(letter);
  return path && ::statvfs(path->c_str(), &info) == 0;
}

std::uint32_t DriveTable::LogicalDrives() {
  std::uint32_t mask = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (RootOf(letter)) mask |= 1u << (letter - 'A');
  }
  return mask;
}

DriveKind DriveTable::DriveType(char letter) {
  const std::optional<std::filesystem::path> folder = RootOf(letter);
  if (!folder) return DriveKind::kNoRootFolder;
  const std::optional<std::uint64_t> type = probe_(*folder);
  if (!type) return DriveKind::kNoRootFolder;
  switch (*type) {
    case kIso9660Magic:
    case kUdfMagic:
      return DriveKind::kCdRom;
    case kNfsMagic:
    case kCifsMagic:
    case kSmb2Magic:
      return DriveKind::kRemote;
    case kTmpfsMagic:
    case kRamfsMagic:
      return DriveKind::kRamDisk;
    default:
      return removable_ && removable_(*folder) ? DriveKind::kRemovable : DriveKind::kFixed;
  }
}

std::optional<DiskSpace> DriveTable::DiskFreeSpace(char letter) {
  struct statvfs info {};
  if (!StatOf(letter, info) || info.f_bsize == 0) return std::nullopt;
  // Block counts are in fragments; express them in blocks of f_bsize, the unit we call a sector.
  return DiskSpace{static_cast<std::uint32_t>(info.f_bsize), 1,
                   static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize / info.f_bsize,
                   static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize / info.f_bsize};
}

std::int64_t DriveTable::DiskFree(int drive) {
  if (drive < 1 || drive > 26) return -1;
  struct statvfs info {};
  if (!StatOf(static_cast<char>('A' + drive - 1), info)) return -1;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize);
}

}  // namespace kd
