#include "settings/archive_index/archive_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "foundation/glog.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd {

namespace {

// The range of numbers the scan takes on a level.
struct LevelRange {
  int low;
  int high;
};

constexpr LevelRange kRanges[] = {{1, 1024}, {1970, 9999}, {1, 12}, {1, 31}, {0, 23}, {0, 59}};

ArchiveLevel LevelBelow(ArchiveLevel level) { return static_cast<ArchiveLevel>(static_cast<int>(level) + 1); }

// Records of getdents64 read as the C library's own entries, as its readdir does.
static_assert(sizeof(dirent) == sizeof(dirent64) && offsetof(dirent, d_reclen) == offsetof(dirent64, d_reclen) &&
              offsetof(dirent, d_type) == offsetof(dirent64, d_type) &&
              offsetof(dirent, d_name) == offsetof(dirent64, d_name));

// Calls `each` for every entry of the open folder `folder`, read from its start on the descriptor itself: no
// duplicate and no DIR, since a listing of each hour folder is most of a scan's calls. False with errno set when
// the folder could not be read to its end.
template <class Each>
bool ForEachEntry(int folder, Each&& each) {
  if (::lseek(folder, 0, SEEK_SET) < 0) return false;
  alignas(dirent64) char buffer[16384];
  for (;;) {
    const ssize_t got = ::getdents64(folder, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent*>(buffer + at);
      if (entry->d_reclen == 0 || entry->d_reclen > got - at) {
        errno = EIO;
        return false;
      }
      at += entry->d_reclen;
      each(*entry);
    }
  }
}

// True for a real folder as the listing says; a status call only where it does not. Links and other entries
// are not.
bool IsFolder(int parent, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::fstatat(parent, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// The number of a listed entry on `level`: a real folder under the writer's name for a number in range.
std::optional<int> LevelNumber(int parent, const dirent& entry, ArchiveLevel level) {
  const std::optional<int> number = ParseArchiveLevelName(level, entry.d_name);
  const LevelRange range = kRanges[static_cast<int>(level)];
  if (!number || *number < range.low || *number > range.high || !IsFolder(parent, entry)) return std::nullopt;
  return number;
}

// Sets the field of `path` that `level` (year .. minute) stands for.
void SetField(tm& path, ArchiveLevel level, int number) {
  switch (level) {
    case ArchiveLevel::kYear:
      path.year = number;
      break;
    case ArchiveLevel::kMonth:
      path.month = number;
      break;
    case ArchiveLevel::kDay:
      path.day = number;
      break;
    case ArchiveLevel::kHour:
      path.hour = number;
      break;
    case ArchiveLevel::kMinute:
      path.minute = number;
      break;
    case ArchiveLevel::kCamera:
      break;
  }
}

// The minutes of an open hour folder; nothing with errno set when it cannot be listed.
std::optional<std::bitset<60>> ListMinutes(int hour) {
  std::bitset<60> minutes;
  const bool listed = ForEachEntry(hour, [&](const dirent& entry) {
    if (const std::optional<int> minute = LevelNumber(hour, entry, ArchiveLevel::kMinute)) {
      minutes.set(static_cast<std::size_t>(*minute));
    }
  });
  if (!listed) return std::nullopt;
  return minutes;
}

// Whether the levels year .. `level` of `path` lie before those of `from` (fields not set are -1, before all).
bool PrefixBefore(const tm& path, const tm& from, ArchiveLevel level) {
  const int a[] = {path.year, path.month, path.day, path.hour};
  const int b[] = {from.year, from.month, from.day, from.hour};
  for (int i = 0; i < static_cast<int>(level) && i < 4; ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// The blocks of the folder `name` of the open folder `parent` and of everything below it on `device`, in bytes, walked
// one folder at a time (one descriptor) without following a link; nothing where a part cannot be walked, or past
// kMostEntries entries.
std::optional<std::int64_t> MeasureFolder(int parent, const std::string& name, dev_t device) {
  constexpr std::size_t kMostEntries = std::size_t{1} << 17;
  std::vector<std::string> folders{name};
  std::int64_t bytes = 0;
  std::size_t seen = 0;
  while (!folders.empty()) {
    const std::string path = std::move(folders.back());
    folders.pop_back();
    const UniqueFd folder = OpenBeneath(parent, path, O_RDONLY | O_DIRECTORY);
    struct stat info {};
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0 || info.st_dev != device) return std::nullopt;
    bytes += static_cast<std::int64_t>(info.st_blocks) * 512;
    bool whole = true;
    const bool listed = ForEachEntry(folder.get(), [&](const dirent& entry) {
      const std::string_view entry_name = entry.d_name;
      if (!whole || entry_name == "." || entry_name == "..") return;
      struct stat below {};
      if (++seen > kMostEntries || ::fstatat(folder.get(), entry.d_name, &below, AT_SYMLINK_NOFOLLOW) != 0) {
        whole = false;
      } else if (S_ISDIR(below.st_mode)) {
        // Its own blocks count when it is walked; another file system's hold nothing of this drive.
        if (below.st_dev == device) folders.push_back(path + "/" + entry.d_name);
      } else {
        bytes += static_cast<std::int64_t>(below.st_blocks) * 512;
      }
    });
    if (!listed || !whole) return std::nullopt;
  }
  return bytes;
}

std::string Seconds(std::chrono::steady_clock::duration taken) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f",
                static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()) / 1000.0);
  return text;
}

}  // namespace

PassedOver& PassedOver::operator+=(const PassedOver& more) {
  folders += more.folders;
  bytes += more.bytes;
  unmeasured += more.unmeasured;
  return *this;
}

bool ArchiveScan::LaterFirst::operator()(const Waiting& a, const Waiting& b) const {
  const int order = CompareTmMinute(a.level, b.level);
  return order != 0 ? order > 0 : a.cursor > b.cursor;
}

bool ScanCanGoOnAfter(int error) {
  switch (error) {
    case ENOENT:
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENOTDIR:
    case EXDEV:
    case EBUSY:  // a drive another client guards
      return true;
    default:
      return false;
  }
}

bool ScanCanPassOverAfterTries(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
    case EINTR:
    case ENOTCONN:
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case ESHUTDOWN:
    case ETIMEDOUT:
    case ENOLINK:
    case ECONNABORTED:
    case ECONNRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
      return false;
    default:
      return true;
  }
}

std::optional<std::vector<ArchiveScan::Entry>> ArchiveScan::ListLevelOf(int folder, ArchiveLevel level) {
  std::vector<Entry> listed;
  const bool read = ForEachEntry(folder, [&](const dirent& found) {
    if (const std::optional<int> number = LevelNumber(folder, found, level)) listed.push_back({*number, found.d_name});
  });
  if (!read) return std::nullopt;
  std::ranges::sort(listed, {}, &Entry::number);
  return listed;
}

std::optional<std::vector<ArchiveScan::Entry>> ArchiveScan::ListLevel(int folder, ArchiveLevel level,
                                                                      const std::vector<std::string>& names) {
  std::optional<std::vector<Entry>> listed = ListLevelOf(folder, level);
  if (!listed) {
    const int error = errno;
    if (!GoesOnPast(error, names, -1, folder, nullptr)) Fail(error, "cannot list", names);
  }
  return listed;
}

void ArchiveScan::Fail(int error, std::string_view what, const std::vector<std::string>& names) const {
  // Where the base folder fails too, it is the drive that fails, not the folder: never one to pass over.
  const bool base_lists = names.empty() || ForEachEntry(root_.folder.get(), [](const dirent&) {});
  throw ScanFolderFailure(error, std::string(what) + " " + DriveFolderText(drive_, BelowDrive(names)),
                          base_lists ? names : std::vector<std::string>());
}

bool ArchiveScan::GoesOnPast(int error, const std::vector<std::string>& names, int parent, int folder,
                             const FolderRefusal* refusal) {
  const auto listed = pass_over_.find(names);
  const bool damaged = !names.empty() && listed != pass_over_.end() && listed->second == error;
  if (!damaged && !ScanCanGoOnAfter(error)) return false;
  // Gone, a link or another file system: nothing of the archive is held there.
  if (!damaged && error != EPERM && error != EACCES) return true;
  struct stat info {};
  const bool seen = folder >= 0 ? ::fstat(folder, &info) == 0
                                : ::fstatat(parent, names.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  PassedOver passed{1, 0, 1};
  // Only a folder refused for its owner can be walked; one this account may not read or a damaged one cannot.
  if (error == EPERM && parent >= 0 && seen && S_ISDIR(info.st_mode)) {
    if (const std::optional<std::int64_t> bytes = MeasureFolder(parent, names.back(), device_)) passed = {1, *bytes, 0};
  }
  passed_over_ += passed;
  const std::string below = BelowDrive(names);
  if (log_ == nullptr || (named_ != nullptr && !named_->First(FolderRefusal{below, info.st_uid}))) return true;
  std::string line = Reader();
  std::string command;
  if (damaged) {
    line += "passes over " + DriveFolderText(drive_, below) + ", which failed the same way at every try (" +
            std::strerror(error) + "): its minutes are not read, played or deleted. The drive's file system may be " +
            "damaged: check it with fsck while it is unmounted (device " + std::to_string(major(device_)) + ":" +
            std::to_string(minor(device_)) + "); mounted again, the drive is read again";
    log_->Write(line);
    return true;
  }
  if (error == EPERM) {
    line += PassedOverText(drive_, FolderRefusal{below, refusal != nullptr ? refusal->owner : info.st_uid});
  } else {
    line += "passes over " + DriveFolderText(drive_, below) + ", which this account (" + AccountName(::geteuid()) +
            ") may not read (" + std::strerror(error) + ")";
  }
  if (seen) {
    line += "; it belongs to " + OwnerGroupModeText(info);
    // Its own folder refused for its mode alone is taken again once the recorder narrows it.
    if (error == EACCES || info.st_uid != ::geteuid()) {
      std::optional<std::filesystem::path> root;
      try {
        root = drives_.RootOf(drive_);
      } catch (const std::system_error&) {
      }
      if (root) {
        // On a drive shared with a group the files keep that group.
        const gid_t group = SharedWithGroup(anchor_info_) ? anchor_info_.st_gid : ::getegid();
        command = GiveBackCommand(info, (*root / below).string(), group);
      }
    }
  }
  if (!command.empty()) line += "; to give it back run: " + command;
  log_->Write(line);
  return true;
}

ArchiveScan::ArchiveScan(DriveTable& drives, char drive, std::string base_folder, GLog* log,
                         std::optional<ScanResume> resume, std::size_t newest_levels)
    : drives_(drives),
      drive_(drive),
      base_folder_(std::move(base_folder)),
      log_(log),
      resume_(std::move(resume)),
      newest_levels_(newest_levels) {
  if (resume_) {
    minutes_read_ = resume_->minutes_read;
    passed_over_ = resume_->passed_over;
    started_ = resume_->started;
  }
}

ArchiveScan::~ArchiveScan() = default;

std::string ArchiveScan::Reader() const { return "Archive index of drive " + std::string(1, drive_) + ": "; }

std::string ArchiveScan::BelowDrive(const std::vector<std::string>& names) const {
  std::string path = base_path_;
  for (const std::string& name : names) path += (path.empty() ? "" : "/") + name;
  return path;
}

void ArchiveScan::TellPassedOver(const FolderRefusal& refusal, const std::vector<std::string>& above) {
  if (log_ == nullptr) return;
  FolderRefusal named = refusal;
  std::vector<std::string> names = above;
  names.push_back(refusal.folder);
  named.folder = BelowDrive(names);
  log_->Write(Reader() + PassedOverText(drive_, named));
}

ScanStep ArchiveScan::Next() {
  const PassedOver before = passed_over_;
  ScanStep step = NextStep();
  step.passed_over = {passed_over_.folders - before.folders, passed_over_.bytes - before.bytes,
                      passed_over_.unmeasured - before.unmeasured};
  return step;
}

ScanStep ArchiveScan::NextStep() {
  switch (phase_) {
    case Phase::kStart:
      return Start();
    case Phase::kSetAside:
      return RemoveNextSetAside();
    case Phase::kCameras:
      return OpenNextCamera();
    case Phase::kNewest:
      return ReadNewest();
    case Phase::kLevels:
      return ReadOldest();
    case Phase::kEnded:
      break;
  }
  return {};
}

std::optional<tm> ArchiveScan::NextLevel() const {
  if (phase_ != Phase::kLevels || waiting_.empty()) return std::nullopt;
  return waiting_.top().level;
}

ScanStep ArchiveScan::Start() {
  if (!resume_) started_ = std::chrono::steady_clock::now();
  base_path_ = JoinFolderNames(SplitFolderNames(base_folder_));
  if (!base_path_.empty()) base_path_.pop_back();
  FolderRefusal refusal;
  root_ = OpenBelowDrive(drives_, drive_, base_path_, &refusal);
  if (root_.folder.get() < 0) {
    const int error = errno;
    if (error == EPERM && log_ != nullptr) log_->Write(Reader() + PassedOverText(drive_, refusal));
    if (!ScanCanGoOnAfter(error)) Fail(error, "cannot open", {});
    // No drive, no archive folder or a refused one: nothing was recorded there that could be read.
    return End(false);
  }
  struct stat base_info {};
  if (::fstat(root_.folder.get(), &base_info) != 0 || ::fstat(root_.drive.get(), &anchor_info_) != 0) {
    Fail(errno, "cannot examine", {});
  }
  device_ = base_info.st_dev;
  if (log_ != nullptr && !resume_) log_->Write(Reader() + "reading " + DriveFolderText(drive_, base_path_));
  if (resume_) {
    // The cameras still unread, from where their reading stopped; the set-aside folders were handled.
    for (const auto& [camera, from] : resume_->unread) {
      cameras_.push_back({camera, ArchiveLevelName(ArchiveLevel::kCamera, camera)});
    }
    phase_ = Phase::kCameras;
    return OpenNextCamera();
  }
  // One listing gives the cameras and what removals cut short left beside them.
  const bool listed = ForEachEntry(root_.folder.get(), [&](const dirent& entry) {
    if (IsSetAsideName(entry.d_name)) {
      if (set_aside_.size() < kMostSetAside) {
        set_aside_.emplace_back(entry.d_name);
      } else {
        ++set_aside_over_;
      }
    } else if (const std::optional<int> camera = LevelNumber(root_.folder.get(), entry, ArchiveLevel::kCamera)) {
      cameras_.push_back({*camera, entry.d_name});
    }
  });
  if (!listed) Fail(errno, "cannot list", {});
  // Only a client that may record there removes what removals left: a drive another client records on, or one this
  // account may not write, is only read.
  if (!set_aside_.empty() && drives_.OpenRoot(drive_, nullptr, DriveUse::kRecord).get() < 0) set_aside_.clear();
  std::ranges::sort(cameras_, {}, &Entry::number);
  phase_ = Phase::kSetAside;
  return RemoveNextSetAside();
}

ScanStep ArchiveScan::RemoveNextSetAside() {
  if (set_aside_next_ < set_aside_.size()) {
    ScanStep step;
    step.kind = ScanStep::Kind::kSetAside;
    const std::string& name = set_aside_[set_aside_next_++];
    FolderRefusal refusal;
    const DeleteResult result = RemoveSetAsideFolder(root_.drive.get(), root_.folder.get(), name, device_, &refusal);
    if (result.outcome == DeleteResult::Outcome::kRemoved) {
      ++set_aside_removed_;
    } else if (result.error == ELOOP || result.error == ENOTDIR || result.error == EXDEV) {
      // A link, a file or another file system under that name: nothing a removal left, passed over.
    } else if (!result.Gone() && !refusal.folder.empty()) {
      TellPassedOver(refusal, {});
    } else if (!result.Gone()) {
      if (set_aside_stayed_++ == 0) {
        first_stayed_ = DriveFolderText(drive_, BelowDrive({name})) + ": " + std::strerror(result.error);
      }
      step.left = LeftFolder{name, true, result.error};
    }
    return step;
  }
  if (log_ != nullptr && !resume_) {
    const std::string what = " folder(s) of minutes whose deletion an earlier run left unfinished";
    if (set_aside_removed_ > 0) log_->Write(Reader() + "removed " + std::to_string(set_aside_removed_) + what);
    if (set_aside_stayed_ > 0) {
      log_->Write(Reader() + std::to_string(set_aside_stayed_) + what + " cannot be removed yet, the first " +
                  first_stayed_ + "; they are tried again during the run");
    }
    if (set_aside_over_ > 0) {
      log_->Write(Reader() + std::to_string(set_aside_over_) + " more" + what + " are left for the next start");
    }
  }
  std::vector<std::string>().swap(set_aside_);
  phase_ = Phase::kCameras;
  ScanStep step;
  step.kind = ScanStep::Kind::kCameras;
  for (const Entry& camera : cameras_) step.cameras.push_back(camera.number);
  return step;
}

UniqueFd ArchiveScan::OpenBelowBase(const std::vector<std::string>& names) {
  UniqueFd folder(::dup(root_.folder.get()));
  if (folder.get() < 0) Fail(errno, "cannot open", {});
  std::vector<std::string> above;
  for (const std::string& name : names) {
    FolderRefusal refusal;
    UniqueFd below = OpenArchiveLevel(root_.drive.get(), folder.get(), name, device_, &refusal);
    above.push_back(name);
    if (below.get() < 0) {
      const int error = errno;
      if (!GoesOnPast(error, above, folder.get(), -1, &refusal)) Fail(error, "cannot open", above);
      errno = error;
      return below;
    }
    folder = std::move(below);
  }
  return folder;
}

void ArchiveScan::AfterCamera() {
  if (camera_next_ < cameras_.size()) {
    phase_ = Phase::kCameras;
    return;
  }
  // Every camera is open: from the next step on, the oldest level of any.
  std::vector<Entry>().swap(cameras_);
  phase_ = Phase::kLevels;
}

ScanStep ArchiveScan::OpenNextCamera() {
  if (camera_next_ == cameras_.size()) {
    // No camera at all.
    AfterCamera();
    return ReadOldest();
  }
  const Entry entry = cameras_[camera_next_++];
  ScanStep step;
  step.kind = ScanStep::Kind::kCamera;
  step.camera = entry.number;
  const UniqueFd folder = OpenBelowBase({entry.name});
  if (folder.get() < 0) {
    // Refused, or gone since the listing.
    step.taken = false;
    AfterCamera();
    return step;
  }
  Cursor cursor;
  cursor.camera = entry.number;
  cursor.names = {entry.name};
  bool begun = false;  // resumed where the camera's reading had begun
  if (resume_) {
    if (const auto from = resume_->unread.find(entry.number); from != resume_->unread.end()) {
      cursor.from = from->second;
      begun = from->second.year != -1;
    }
    if (const auto until = resume_->from.find(entry.number); until != resume_->from.end()) {
      cursor.until = until->second;
      begun = true;
    }
  }
  std::optional<std::vector<Entry>> years = ListLevel(folder.get(), ArchiveLevel::kYear, cursor.names);
  if (!years) {
    // Passed over.
    step.taken = false;
    AfterCamera();
    return step;
  }
  // A camera folder that holds no year is a camera of the index with nothing below it.
  if (years->empty()) {
    AfterCamera();
    return step;
  }
  cursor.listed.push_back(std::move(*years));
  cursor.next.push_back(0);
  if (newest_levels_ == 0 || begun) {
    BeginOldestFirst(std::move(cursor), step);
    return step;
  }
  newest_ = Cursor();
  newest_.camera = cursor.camera;
  newest_.newest_first = true;
  newest_.names = cursor.names;
  newest_.keep_day = true;
  newest_.listed.push_back(cursor.listed.front());
  std::ranges::reverse(newest_.listed.back());
  newest_.next.push_back(0);
  newest_read_ = 0;
  opened_ = std::move(cursor);
  phase_ = Phase::kNewest;
  // Nothing of it is read from below until its newest levels are.
  step.unread = tm();
  return step;
}

ScanStep ArchiveScan::ReadNewest() {
  ScanStep step;
  step.kind = ScanStep::Kind::kNewest;
  step.camera = opened_.camera;
  step.from = opened_.until;
  if (newest_read_ < newest_levels_ && Advance(newest_)) {
    ++newest_read_;
    step.path = newest_.pending;
    step.unread = tm();
    if (newest_.pending_hour) {
      const std::vector<Entry>& hours = newest_.listed.back();
      const std::optional<std::bitset<60>> minutes =
          ReadHour(newest_.day.get(), newest_.names, hours[newest_.next.back() - 1].name);
      if (minutes) {
        step.minutes = *minutes;
      } else {
        step.taken = false;
      }
      // From this hour on, every minute that was there is handed out.
      opened_.until = newest_.pending;
      step.from = opened_.until;
    }
    return step;
  }
  // Its newest levels are read: the rest from the oldest on, below them.
  newest_ = Cursor();
  BeginOldestFirst(std::exchange(opened_, Cursor()), step);
  return step;
}

void ArchiveScan::BeginOldestFirst(Cursor cursor, ScanStep& step) {
  // One of the days kept open is the newest-first reading's.
  cursor.keep_day = cursors_.size() + 1 < kMostOpenDays;
  if (Advance(cursor)) {
    step.unread = cursor.pending;
    waiting_.push({cursor.pending, static_cast<int>(cursors_.size())});
    cursors_.push_back(std::move(cursor));
  } else {
    step.unread.reset();
  }
  AfterCamera();
}

std::optional<std::vector<ArchiveScan::Entry>> ArchiveScan::ListFor(const Cursor& cursor, int folder,
                                                                    ArchiveLevel level,
                                                                    const std::vector<std::string>& names) {
  std::optional<std::vector<Entry>> listed = ListLevel(folder, level, names);
  if (listed && cursor.newest_first) std::ranges::reverse(*listed);
  return listed;
}

bool ArchiveScan::Advance(Cursor& cursor) {
  for (;;) {
    if (cursor.listed.empty()) return false;
    const std::size_t depth = cursor.listed.size();  // 1: years listed ... 4: hours listed
    std::size_t& next = cursor.next.back();
    if (next == cursor.listed.back().size()) {
      cursor.listed.pop_back();
      cursor.next.pop_back();
      cursor.names.pop_back();
      if (depth == 4) cursor.day = UniqueFd();
      continue;
    }
    const Entry entry = cursor.listed.back()[next++];
    const auto level = static_cast<ArchiveLevel>(depth);  // kYear for the camera's listing
    tm path;
    for (std::size_t i = 0; i + 1 < depth; ++i) {
      SetField(path, static_cast<ArchiveLevel>(i + 1), cursor.listed[i][cursor.next[i] - 1].number);
    }
    SetField(path, level, entry.number);
    // Read before the scan that stopped: every minute below it is in the index.
    if (cursor.from && PrefixBefore(path, *cursor.from, level)) continue;
    // Read newest first from there on: so is everything after it.
    if (cursor.until && (level == ArchiveLevel::kHour ? !PrefixBefore(path, *cursor.until, level)
                                                      : PrefixBefore(*cursor.until, path, level))) {
      cursor = Cursor();
      return false;
    }
    if (level == ArchiveLevel::kHour) {
      // The hour's first minute is the first one unread.
      path.minute = 0;
      cursor.pending = path;
      cursor.pending_hour = true;
      return true;
    }
    std::vector<std::string> names = cursor.names;
    names.push_back(entry.name);
    UniqueFd folder = OpenBelowBase(names);
    // Refused, or gone since the listing.
    if (folder.get() < 0) continue;
    std::optional<std::vector<Entry>> below = ListFor(cursor, folder.get(), LevelBelow(level), names);
    // Passed over.
    if (!below) continue;
    if (below->empty()) {
      cursor.pending = path;
      cursor.pending_hour = false;
      return true;
    }
    cursor.listed.push_back(std::move(*below));
    cursor.next.push_back(0);
    cursor.names.push_back(entry.name);
    if (level == ArchiveLevel::kDay && cursor.keep_day) cursor.day = std::move(folder);
  }
}

std::optional<std::bitset<60>> ArchiveScan::ReadHour(int day, const std::vector<std::string>& day_names,
                                                     const std::string& hour_name) {
  std::vector<std::string> names = day_names;
  names.push_back(hour_name);
  UniqueFd hour;
  if (day >= 0) {
    FolderRefusal refusal;
    hour = OpenArchiveLevel(root_.drive.get(), day, hour_name, device_, &refusal);
    const int error = errno;
    if (hour.get() < 0 && !GoesOnPast(error, names, day, -1, &refusal)) Fail(error, "cannot open", names);
  } else {
    hour = OpenBelowBase(names);
  }
  // Refused, or gone since the listing.
  if (hour.get() < 0) return std::nullopt;
  const std::optional<std::bitset<60>> minutes = ListMinutes(hour.get());
  if (!minutes) {
    const int error = errno;
    if (!GoesOnPast(error, names, -1, hour.get(), nullptr)) Fail(error, "cannot list", names);
    return std::nullopt;
  }
  minutes_read_ += static_cast<std::int64_t>(minutes->count());
  return minutes;
}

ScanStep ArchiveScan::ReadOldest() {
  if (waiting_.empty()) return End(true);
  const Waiting oldest = waiting_.top();
  waiting_.pop();
  Cursor& cursor = cursors_[static_cast<std::size_t>(oldest.cursor)];
  ScanStep step;
  step.kind = ScanStep::Kind::kLevel;
  step.camera = cursor.camera;
  step.path = cursor.pending;
  if (cursor.pending_hour) {
    const std::optional<std::bitset<60>> minutes =
        ReadHour(cursor.day.get(), cursor.names, cursor.listed.back()[cursor.next.back() - 1].name);
    if (minutes) {
      step.minutes = *minutes;
    } else {
      step.taken = false;
    }
  }
  if (Advance(cursor)) {
    step.unread = cursor.pending;
    waiting_.push({cursor.pending, oldest.cursor});
  } else {
    cursor = Cursor();
  }
  return step;
}

ScanStep ArchiveScan::End(bool said) {
  phase_ = Phase::kEnded;
  std::vector<Cursor>().swap(cursors_);
  if (log_ != nullptr && (said || resume_)) {
    std::string line = Reader() + "read " + std::to_string(minutes_read_) + " minute(s) in " +
                       Seconds(std::chrono::steady_clock::now() - started_) + " s";
    if (passed_over_.folders > 0) {
      line += "; " + std::to_string(passed_over_.folders) + " folder(s) named above were passed over, their minutes " +
              "neither read nor deleted";
    }
    log_->Write(line);
  }
  root_ = FolderBelowDrive();
  return {};
}

tm ArchiveScan::LastOnDisk(DriveTable& drives, char drive, const std::string& base_folder, int camera) {
  tm last;
  std::string below = JoinFolderNames(SplitFolderNames(base_folder));
  if (!below.empty()) below.pop_back();
  const FolderBelowDrive root = OpenBelowDrive(drives, drive, below);
  struct stat base_info {};
  if (root.folder.get() < 0 || ::fstat(root.folder.get(), &base_info) != 0) return last;
  FolderRefusal ignored;
  UniqueFd folder = OpenArchiveLevel(root.drive.get(), root.folder.get(),
                                     ArchiveLevelName(ArchiveLevel::kCamera, camera), base_info.st_dev, &ignored);
  if (folder.get() < 0) return last;
  // Each level's last folder that is taken, as the index holds it; the first level that holds none ends the path.
  for (ArchiveLevel level = ArchiveLevel::kYear; level != ArchiveLevel::kMinute; level = LevelBelow(level)) {
    const std::vector<Entry> listed = ListLevelOf(folder.get(), level).value_or(std::vector<Entry>());
    UniqueFd below;
    const Entry* taken = nullptr;
    for (auto entry = listed.rbegin(); entry != listed.rend() && taken == nullptr; ++entry) {
      below = OpenArchiveLevel(root.drive.get(), folder.get(), entry->name, base_info.st_dev, &ignored);
      if (below.get() >= 0 || errno != EPERM) taken = &*entry;
    }
    if (taken == nullptr) return last;
    SetField(last, level, taken->number);
    folder = std::move(below);
  }
  const std::bitset<60> minutes = ListMinutes(folder.get()).value_or(std::bitset<60>());
  for (int minute = 59; minute >= 0; --minute) {
    if (minutes.test(static_cast<std::size_t>(minute))) {
      last.minute = minute;
      break;
    }
  }
  return last;
}

}  // namespace kd
