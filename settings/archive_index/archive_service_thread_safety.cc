#include "settings/archive_index/archive_service_thread_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/glog.h"
#include "platform/fd/unique_fd.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/archive_index/image_lock.h"
#include "settings/archive_index/stream_minute.h"

namespace kd {

namespace {

// The keys of a time down to its last set field: `depth` is 0 for a camera alone, 5 for a complete minute.
struct PathKeys {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t hour;
  std::uint8_t minute;
  int depth;

  explicit PathKeys(const tm& t)
      : year(static_cast<std::uint16_t>(t.year)),
        month(static_cast<std::uint8_t>(t.month)),
        day(static_cast<std::uint8_t>(t.day)),
        hour(static_cast<std::uint8_t>(t.hour)),
        minute(static_cast<std::uint8_t>(t.minute)),
        depth(0) {
    for (const std::int32_t field : {t.year, t.month, t.day, t.hour, t.minute}) {
      if (field == -1) break;
      ++depth;
    }
  }

  bool Complete() const { return depth == 5; }
};

// The index's nodes on one path, as far as it reaches.
struct PathNodes {
  ArchiveService::CameraMap::iterator camera;
  ArchiveService::YearMap::iterator year;
  ArchiveService::MonthMap::iterator month;
  ArchiveService::DayMap::iterator day;
  ArchiveService::HourMap::iterator hour;
  int reached = -1;  // the depth found: -1 no camera, 0 the camera, ... 5 the minute
};

PathNodes FindPath(ArchiveService::CameraMap& cameras, int camera, const PathKeys& k) {
  PathNodes n;
  n.camera = cameras.find(camera);
  if (n.camera == cameras.end()) return n;
  n.reached = 0;
  if (k.depth < 1 || (n.year = n.camera->second.find(k.year)) == n.camera->second.end()) return n;
  n.reached = 1;
  if (k.depth < 2 || (n.month = n.year->second.find(k.month)) == n.year->second.end()) return n;
  n.reached = 2;
  if (k.depth < 3 || (n.day = n.month->second.find(k.day)) == n.month->second.end()) return n;
  n.reached = 3;
  if (k.depth < 4 || (n.hour = n.day->second.find(k.hour)) == n.day->second.end()) return n;
  n.reached = 4;
  if (k.depth < 5 || (n.hour->second & ArchiveService::MinuteBit(k.minute)) == 0) return n;
  n.reached = 5;
  return n;
}

// Whether the level below the path's last node is empty.
bool EndsAtEmptyLevel(const PathNodes& n) {
  switch (n.reached) {
    case 0:
      return n.camera->second.empty();
    case 1:
      return n.year->second.empty();
    case 2:
      return n.month->second.empty();
    case 3:
      return n.day->second.empty();
    case 4:
      return n.hour->second == 0;
    default:
      return false;
  }
}

// Erases the path's last key, then every key above it whose level is empty now; minutes added meanwhile stay.
void ErasePath(ArchiveService::CameraMap& cameras, PathNodes& n, const PathKeys& k) {
  switch (k.depth) {
    case 5:
      n.hour->second &= ~ArchiveService::MinuteBit(k.minute);
      if (n.hour->second != 0) break;
      [[fallthrough]];
    case 4:
      n.day->second.erase(n.hour);
      if (!n.day->second.empty()) break;
      [[fallthrough]];
    case 3:
      n.month->second.erase(n.day);
      if (!n.month->second.empty()) break;
      [[fallthrough]];
    case 2:
      n.year->second.erase(n.month);
      if (!n.year->second.empty()) break;
      [[fallthrough]];
    case 1:
      n.camera->second.erase(n.year);
      if (!n.camera->second.empty()) break;
      [[fallthrough]];
    default:
      cameras.erase(n.camera);
  }
}

// How the deletion of one minute's folder ended; `left` names the folder that stayed.
struct MinuteDeletion {
  enum class Outcome { kInUse, kRemoved, kLeft };
  Outcome outcome = Outcome::kRemoved;
  LeftFolder left;
};

// Past another holder's lock: the index lock, held from the check that no writer of this process holds the
// minute until the minute has left its name.
struct PastLock {
  GSysCriticalSection& index_lock;
  std::function<bool()> written;  // whether a writer of this process holds the minute; under the index lock
};

// Deletes the minute's open folder `folder`, named names.back() in the open folder `parent`, and adds the sizes
// of the files it deleted to `bytes`; `base` is the archive base folder, `hook` the deletion hook. With `past`,
// a minute another holder has locked goes too (`passed` then says so), unless a writer of this process holds it.
MinuteDeletion DeleteMinuteFolder(int camera, const tm& minute, int base, int parent,
                                  const std::vector<std::string>& names, int folder, dev_t device, std::int64_t& bytes,
                                  const std::function<void()>& hook, const PastLock* past, bool& passed) {
  // Held while the minute is taken off its name: a writer or reader of this minute keeps it, as an open file
  // kept it on Windows. Anything else than a file in img.dat's place is no minute's file and goes with the
  // folder.
  ImageLock image;
  const ImageLock::Result locked = image.AcquireAt(folder, kImageFileName, true);
  std::unique_lock<GSysCriticalSection> unwritten;
  if (locked == ImageLock::Result::kBusy || locked == ImageLock::Result::kFailed) {
    if (past == nullptr) return {MinuteDeletion::Outcome::kInUse, {}};
    // A lock that any account able to read the file may hold keeps nobody's minute for ever. The writer of
    // this process is the one holder whose file must stay: its frames would go to no name.
    unwritten = std::unique_lock(past->index_lock);
    if (past->written()) return {MinuteDeletion::Outcome::kInUse, {}};
    passed = true;
  }
  struct stat info {};
  if (::fstat(folder, &info) == 0) {
    std::string aside = SetAsideName(camera, minute, info.st_ino);
    if (::renameat(parent, names.back().c_str(), base, aside.c_str()) == 0) {
      // Under that name no reader or writer finds the minute, so none opens its files again between the lock's
      // close and their deletion: no file is deleted while open (through FUSE such a file stays in its folder,
      // hidden, until it is closed, and so does the folder), but for those of a holder passed.
      if (unwritten.owns_lock()) unwritten.unlock();
      image.Release();
      const DeleteResult removal = EmptyAndRemoveFolder(base, aside, folder, device, &bytes, hook);
      if (removal.Gone()) return {};
      return {MinuteDeletion::Outcome::kLeft, {std::move(aside), true, removal.error}};
    }
  }
  // No room for the new name (a full FAT directory) or no right to move the folder: deleted in place. The
  // descriptor goes first, while img.dat is held, so neither a reader nor the writer of a late frame takes the
  // minute up again; img.dat only after its lock is closed.
  // Either form's descriptor: a JPEG minute's or a standard camera's.
  for (const std::string_view name : {kDescriptorFileName, kStreamDescriptorFileName}) {
    const std::string descriptor(name);
    struct stat described {};
    if (::fstatat(folder, descriptor.c_str(), &described, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::unlinkat(folder, descriptor.c_str(), 0) == 0) {
      if (S_ISREG(described.st_mode) && described.st_nlink <= 1) bytes += BlockBytes(described);
      if (hook) hook();
    }
  }
  if (unwritten.owns_lock()) unwritten.unlock();
  image.Release();
  const DeleteResult removal = EmptyAndRemoveFolder(parent, names.back(), folder, device, &bytes, hook);
  if (removal.Gone()) return {};
  std::string below = JoinFolderNames(names);
  below.pop_back();
  return {MinuteDeletion::Outcome::kLeft, {std::move(below), false, removal.error}};
}

// Removes names[i - 1] from chain[i - 1] for i from `count` down to 1, while each is empty; the blocks of those
// removed (chain[i] is the folder names[i - 1] opened) are added to `bytes` when given.
void RemoveEmptyParents(const std::vector<UniqueFd>& chain, const std::vector<std::string>& names, std::size_t count,
                        std::int64_t* bytes = nullptr) {
  for (std::size_t i = count; i > 0; --i) {
    struct stat info {};
    const bool known = i < chain.size() && ::fstat(chain[i].get(), &info) == 0;
    if (::unlinkat(chain[i - 1].get(), names[i - 1].c_str(), AT_REMOVEDIR) != 0) {
      if (errno != ENOENT) break;
      continue;
    }
    if (known && bytes != nullptr) *bytes += BlockBytes(info);
  }
}

}  // namespace

ArchiveServiceThreadSafety::ArchiveServiceThreadSafety(std::string base_folder, char drive, DriveTable& drives,
                                                       GLog* log, IndexScan scan)
    : ArchiveService(std::move(base_folder), drive, drives, log, scan),
      lock_(GSysCriticalSection::kDefaultSpinCount),
      scan_running_(scan_state_ == ScanState::kReading) {}

std::optional<ArchiveServiceThreadSafety::DriveId> ArchiveServiceThreadSafety::IdOf(const FolderBelowDrive& root,
                                                                                    int error) {
  if (root.drive.get() < 0) {
    // Not there, or refused (root's rule, another client's guard): read once it can be.
    if (error == ENOENT || error == EPERM || error == EBUSY) return DriveId{};
    return std::nullopt;
  }
  struct stat drive {};
  if (::fstat(root.drive.get(), &drive) != 0) return std::nullopt;
  DriveId id{true, drive.st_dev, drive.st_ino, drive.st_dev};
  // An archive folder on a file system mounted below the drive's folder counts too.
  struct stat base {};
  if (root.folder.get() >= 0 && ::fstat(root.folder.get(), &base) == 0) id.base_device = base.st_dev;
  return id;
}

std::optional<ArchiveServiceThreadSafety::DriveId> ArchiveServiceThreadSafety::LookAt(DriveTable& drives, char drive,
                                                                                      const std::string& base_folder) {
  try {
    const FolderBelowDrive root = OpenBelowDrive(drives, drive, JoinFolderNames(SplitFolderNames(base_folder)));
    return IdOf(root, errno);
  } catch (const std::exception&) {
    // The drive table cannot be read now: nothing can be told.
    return std::nullopt;
  }
}

ArchiveServiceThreadSafety::~ArchiveServiceThreadSafety() = default;

bool ArchiveServiceThreadSafety::TakeScanned(const ScanStep& step, std::optional<std::uint64_t> reading) {
  std::lock_guard hold(lock_);
  if (reading && *reading != reading_) return false;
  ArchiveService::TakeScanned(step);
  scan_running_.store(scan_state_ == ScanState::kReading);
  return true;
}

std::uint64_t ArchiveServiceThreadSafety::Reading() {
  std::lock_guard hold(lock_);
  return reading_;
}

bool ArchiveServiceThreadSafety::FollowDrive() {
  const std::optional<DriveId> now = LookAt(GetDrives(), GetDrive(), base_folder_);
  if (!now) return false;
  {
    std::lock_guard hold(lock_);
    const bool changed = followed_ && *followed_ != *now;
    followed_ = now;
    if (!changed) return false;
    ReadAgainLocked();
  }
  if (log_ != nullptr) {
    log_->Write("Archive index of drive " + std::string(1, GetDrive()) +
                ": the folder at the drive's path changed; it is read again");
  }
  return true;
}

std::optional<ScanResume> ArchiveServiceThreadSafety::ResumePoint() {
  std::lock_guard hold(lock_);
  if (scan_state_ != ScanState::kReading || !cameras_listed_) return std::nullopt;
  ScanResume resume;
  resume.unread = unread_;
  resume.from = from_;
  return resume;
}

void ArchiveServiceThreadSafety::ReadAgain() {
  std::lock_guard hold(lock_);
  ReadAgainLocked();
}

void ArchiveServiceThreadSafety::ReadAgainLocked() {
  ++reading_;
  scan_state_ = ScanState::kReading;
  cameras_listed_ = false;
  unread_.clear();
  from_.clear();
  passed_over_ = PassedOver();
  scan_running_.store(true);
}

ScanFrontier ArchiveServiceThreadSafety::Frontier(int camera) {
  std::lock_guard hold(lock_);
  return CameraFrontier(camera);
}

ScanFrontier ArchiveServiceThreadSafety::DriveFrontier() {
  std::lock_guard hold(lock_);
  return ArchiveService::DriveFrontier();
}

PassedOver ArchiveServiceThreadSafety::PassedOverFolders() {
  std::lock_guard hold(lock_);
  return passed_over_;
}

std::vector<LeftFolder> ArchiveServiceThreadSafety::TakeLeftFolders() {
  std::lock_guard hold(lock_);
  return std::exchange(scan_left_, {});
}

void ArchiveServiceThreadSafety::Add(int camera, const tm& minute) {
  const PathKeys k(minute);
  std::lock_guard hold(lock_);
  cameras_[camera][k.year][k.month][k.day][k.hour] |= MinuteBit(k.minute);
}

void ArchiveServiceThreadSafety::BeginWriting(int camera, const tm& minute) {
  std::lock_guard hold(lock_);
  writing_[camera] = minute;
}

void ArchiveServiceThreadSafety::EndWriting(int camera) {
  std::lock_guard hold(lock_);
  writing_.erase(camera);
}

bool ArchiveServiceThreadSafety::IsWriting(int camera, const tm& minute) {
  std::lock_guard hold(lock_);
  const auto held = writing_.find(camera);
  return held != writing_.end() && CompareTmMinute(held->second, minute) == 0;
}

std::int64_t ArchiveServiceThreadSafety::Remove(int camera, const tm& minute, FolderRefusal* refusal, LeftFolder* left,
                                                Locked locked, LockFound* found) {
  if (found != nullptr) *found = LockFound::kNone;
  const PathKeys k(minute);
  // The drive's folder is opened once, first: the minute is judged for that folder and deleted on it, so a drive
  // mounted at its path meanwhile loses nothing by the frontier of the one read before.
  FolderBelowDrive root;
  FolderRefusal refused;
  int open_error = 0;
  try {
    root = OpenRootFolder(&refused, DriveUse::kRecord);
    open_error = errno;
  } catch (const std::system_error&) {
    // The drive table cannot be read: the drive counts as not present, and nothing is deleted.
    return 0;
  }
  const std::optional<DriveId> opened = IdOf(root, open_error);
  if (!opened) return 0;
  {
    std::lock_guard hold(lock_);
    // Another folder than the one the index was read from (device and inode): nothing is deleted, and the next
    // FollowDrive reads the drive again. A drive folder not looked at yet is taken as it is now, as FollowDrive
    // takes it.
    if (!followed_ && opened->present) followed_ = opened;
    if (followed_ && *followed_ != *opened) return 0;
    // Only what the current reading has read past: a pass begun before the drive was read again goes by an old one.
    if (!CameraFrontier(camera).Holds(minute)) return 0;
    const PathNodes n = FindPath(cameras_, camera, k);
    if (n.reached != k.depth) return 0;
    if (!k.Complete() && !EndsAtEmptyLevel(n)) return 0;
  }
  if (judged_hook_) judged_hook_();

  // Every level is opened relative to the one above it by the writer's name, never through a link and never
  // on another file system, so nothing outside the archive base can be reached: a level that is no such
  // folder holds no minute of the archive and counts as gone.
  UniqueFd& root_fd = root.folder;
  struct stat root_info {};
  // A folder refused below the drive holds no minute of the archive; a drive the table refuses whole (root's rule
  // on a drive mounted there later) holds the recorder's minutes: neither deleted nor forgotten meanwhile.
  if (root_fd.get() < 0 && open_error == EPERM && !refused.folder.empty()) {
    return Forget(camera, minute, refused, refusal);
  }
  if (root_fd.get() < 0 && open_error != ENOENT && open_error != ENOTDIR && open_error != ELOOP) return 0;
  if (root_fd.get() >= 0 && ::fstat(root_fd.get(), &root_info) != 0) return 0;
  const int fields[] = {camera, minute.year, k.month, k.day, k.hour, k.minute};
  std::vector<std::string> names;
  for (int level = 0; level <= k.depth; ++level) {
    names.push_back(ArchiveLevelName(static_cast<ArchiveLevel>(level), fields[level]));
  }
  std::string below = JoinFolderNames(SplitFolderNames(base_folder_));
  // Opens names[i] in `parent` as the recorder would take it; a refused folder leaves -1 and `forget`.
  bool forget = false;
  const auto open_level = [&](int parent, std::size_t i) {
    UniqueFd opened = OpenArchiveLevel(root.drive.get(), parent, names[i], root_info.st_dev, &refused);
    if (opened.get() < 0 && errno == EPERM) {
      forget = true;
      refused.folder = below + refused.folder;
      errno = EPERM;
    }
    below += names[i] + '/';
    return opened;
  };
  // chain[i] is the folder that holds names[i]: the base folder first.
  std::vector<UniqueFd> chain;
  bool absent = root_fd.get() < 0;
  if (!absent) chain.push_back(std::move(root_fd));
  while (!absent && chain.size() < names.size()) {
    UniqueFd next = open_level(chain.back().get(), chain.size() - 1);
    if (forget) return Forget(camera, minute, refused, refusal);
    if (next.get() < 0) {
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != EXDEV) return 0;
      absent = true;
      break;
    }
    chain.push_back(std::move(next));
  }

  std::int64_t bytes = 0;
  // How many of the chain's folders may be removed when empty, from the last one up.
  std::size_t removable = chain.size() > 0 ? chain.size() - 1 : 0;
  std::optional<LeftFolder> stayed;
  if (!absent && k.Complete()) {
    const UniqueFd folder = open_level(chain.back().get(), names.size() - 1);
    if (forget) return Forget(camera, minute, refused, refusal);
    if (folder.get() >= 0) {
      const PastLock past{lock_, [&] {
                            const auto held = writing_.find(camera);
                            return held != writing_.end() && CompareTmMinute(held->second, minute) == 0;
                          }};
      bool passed = false;
      MinuteDeletion deletion = DeleteMinuteFolder(camera, minute, chain.front().get(), chain.back().get(), names,
                                                   folder.get(), root_info.st_dev, bytes, deletion_hook_,
                                                   locked == Locked::kDeleteAnyway ? &past : nullptr, passed);
      if (found != nullptr && (passed || deletion.outcome == MinuteDeletion::Outcome::kInUse)) {
        *found = passed ? LockFound::kPassed : LockFound::kKept;
      }
      if (deletion.outcome == MinuteDeletion::Outcome::kInUse) return 0;
      if (deletion.outcome == MinuteDeletion::Outcome::kLeft) {
        // No minute is there any more, so the index loses it all the same; nothing counts while its folder
        // stays. One set aside has left the minute's place, whose parents may go.
        bytes = 0;
        if (!deletion.left.set_aside) removable = 0;
        stayed = std::move(deletion.left);
      }
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != EXDEV) {
      return 0;
    }
  } else if (!absent) {
    // An empty level holds no minute: its key goes either way, its folder only when nothing is in it and
    // the recorder would have made it.
    const UniqueFd level = open_level(chain.back().get(), names.size() - 1);
    if (forget) return Forget(camera, minute, refused, refusal);
    struct stat level_info {};
    const bool known = level.get() >= 0 && ::fstat(level.get(), &level_info) == 0;
    if (::unlinkat(chain.back().get(), names.back().c_str(), AT_REMOVEDIR) == 0) {
      if (known) bytes += BlockBytes(level_info);
    } else if (errno != ENOENT && errno != ENOTDIR) {
      removable = 0;
    }
    if (deletion_hook_) deletion_hook_();
  }
  // Each parent folder, from the deepest opened one up to the camera's, while it is empty.
  RemoveEmptyParents(chain, names, removable, stayed ? nullptr : &bytes);
  if (stayed && left != nullptr) *left = std::move(*stayed);

  std::lock_guard hold(lock_);
  PathNodes n = FindPath(cameras_, camera, k);
  if (n.reached != k.depth) return bytes;
  // An empty level that Add filled meanwhile keeps its new minutes.
  if (!k.Complete() && !EndsAtEmptyLevel(n)) return bytes;
  ErasePath(cameras_, n, k);
  return bytes;
}

DeleteResult ArchiveServiceThreadSafety::RemoveLeftFolder(const LeftFolder& left) {
  const std::vector<std::string> names = SplitFolderNames(left.below);
  if (names.empty() || (left.set_aside && names.size() != 1)) return {DeleteResult::Outcome::kFailed, EINVAL};
  FolderBelowDrive root;
  try {
    root = OpenRootFolder(nullptr, DriveUse::kRecord);
  } catch (const std::system_error& error) {
    return {DeleteResult::Outcome::kFailed, error.code().value()};
  }
  const auto ended = [](int error) {
    return DeleteResult{error == ENOENT ? DeleteResult::Outcome::kAbsent : DeleteResult::Outcome::kFailed, error};
  };
  struct stat root_info {};
  if (root.folder.get() < 0 || ::fstat(root.folder.get(), &root_info) != 0) return ended(errno);
  // chain[i] is the folder that holds names[i]: the base folder first.
  std::vector<UniqueFd> chain;
  chain.push_back(std::move(root.folder));
  while (chain.size() < names.size()) {
    UniqueFd next = OpenArchiveLevel(root.drive.get(), chain.back().get(), names[chain.size() - 1], root_info.st_dev);
    if (next.get() < 0) return ended(errno);
    chain.push_back(std::move(next));
  }
  DeleteResult result;
  if (left.set_aside) {
    result = RemoveSetAsideFolder(root.drive.get(), chain.back().get(), names.back(), root_info.st_dev);
  } else if (::unlinkat(chain.back().get(), names.back().c_str(), AT_REMOVEDIR) == 0) {
    // Left in the minute's place, it goes only once empty: whatever was recorded there since stays.
    result = {DeleteResult::Outcome::kRemoved, 0};
  } else {
    result = ended(errno);
  }
  if (result.Gone()) RemoveEmptyParents(chain, names, chain.size() - 1);
  return result;
}

std::string ArchiveServiceThreadSafety::FolderText(std::string_view below) const {
  return DriveFolderText(GetDrive(), JoinFolderNames(SplitFolderNames(base_folder_)) + std::string(below));
}

std::int64_t ArchiveServiceThreadSafety::Forget(int camera, const tm& minute, const FolderRefusal& refused,
                                                FolderRefusal* refusal) {
  const PathKeys k(minute);
  // Another account could have made the folder: the recorder never wrote it, so it is no minute of the
  // archive. It leaves the index and stays on the disk as it is.
  if (refusal != nullptr) *refusal = refused;
  std::lock_guard hold(lock_);
  PathNodes n = FindPath(cameras_, camera, k);
  if (n.reached == k.depth) ErasePath(cameras_, n, k);
  return 0;
}

tm ArchiveServiceThreadSafety::GetFirst(int camera) {
  std::lock_guard hold(lock_);
  return ArchiveService::GetFirst(camera);
}

tm ArchiveServiceThreadSafety::GetLast(int camera) {
  std::lock_guard hold(lock_);
  return ArchiveService::GetLast(camera);
}

tm ArchiveServiceThreadSafety::GetFirstValid(int camera) {
  std::lock_guard hold(lock_);
  return ArchiveService::GetFirstValid(camera);
}

tm ArchiveServiceThreadSafety::GetLastValid(int camera) {
  std::lock_guard hold(lock_);
  return ArchiveService::GetLastValid(camera);
}

tm ArchiveServiceThreadSafety::GetNext(int camera, const tm& t) {
  std::lock_guard hold(lock_);
  return ArchiveService::GetNext(camera, t);
}

tm ArchiveServiceThreadSafety::GetPrevious(int camera, const tm& t) {
  std::lock_guard hold(lock_);
  return ArchiveService::GetPrevious(camera, t);
}

bool ArchiveServiceThreadSafety::Contains(int camera, const tm& t) {
  std::lock_guard hold(lock_);
  return ArchiveService::Contains(camera, t);
}

std::vector<int> ArchiveServiceThreadSafety::GetCameras() {
  std::lock_guard hold(lock_);
  return ArchiveService::GetCameras();
}

}  // namespace kd
