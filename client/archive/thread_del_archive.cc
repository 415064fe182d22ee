#include "client/archive/thread_del_archive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "foundation/glog.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

// A storage setting's text in decimal gigabytes as bytes; nothing when it is no usable size.
std::optional<std::int64_t> StorageBytes(const std::string& text) {
  // 2^63 as a double; every product below it fits a signed 64-bit integer once truncated.
  constexpr double kLimit = 9223372036854775808.0;
  double bytes = -1;
  try {
    bytes = StrToFloat(text) * 1e9;
  } catch (const EConvertError&) {
  }
  if (std::isfinite(bytes) && bytes >= 0 && bytes < kLimit) return static_cast<std::int64_t>(bytes);
  return std::nullopt;
}

std::int64_t SumOrMost(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

// One number a minute, in the order of minutes.
std::int64_t MinuteNumber(const tm& minute) {
  return (((std::int64_t{minute.year} * 13 + minute.month) * 32 + minute.day) * 24 + minute.hour) * 60 + minute.minute;
}

}  // namespace

ThreadDelArchive::DelCell::DelCell(int camera_number, const tm& minute) : camera(camera_number) {
  time.year = minute.year;
  time.month = minute.month;
  time.day = minute.day;
  time.hour = minute.hour;
  time.minute = minute.minute;
}

bool ThreadDelArchive::DelCell::operator<(const DelCell& other) const {
  return CompareTmMinute(time, other.time) == -1;
}

ThreadDelArchive::ThreadDelArchive(GLog* log, bool in_charge, ArchiveServiceThreadSafety* index, KDSetup* settings,
                                   const ArchivePlaces& places)
    : KDBaseThread(log, settings), drive_(index->GetDrive()), index_(index), places_(places), in_charge_(in_charge) {
  target_ = ReadStorage(stFREE_SPACE_DISK, "free_space_disk_");
  trigger_ = ReadStorage(stTRIGGER, "trigger_");
  for (int camera = 1; camera <= settings->GetCameraCount(); ++camera) {
    const std::vector<char>& disks = settings->GetArchiveDisks(camera);
    if (disks.size() >= 2 && std::find(disks.begin(), disks.end(), drive_) != disks.end()) multi_.insert(camera);
  }
  if (!multi_.empty()) {
    const std::vector<char>& disks = settings->GetArchiveDisks(*multi_.begin());
    if (disks.size() < 2) throw Exception("number of disks must be large than 1");
    const auto here = std::find(disks.begin(), disks.end(), drive_);
    if (here == disks.end()) throw Exception("iter_disk not found");
    previous_ = here == disks.begin() ? disks.back() : *(here - 1);
    next_ = here + 1 == disks.end() ? disks.front() : *(here + 1);
    // The lowest-numbered camera's neighbours serve all of them; a camera whose own list differs is named.
    for (const int camera : multi_) {
      const std::vector<char>& own = settings->GetArchiveDisks(camera);
      const auto at = std::find(own.begin(), own.end(), drive_);
      const char own_previous = at == own.begin() ? own.back() : *(at - 1);
      const char own_next = at + 1 == own.end() ? own.front() : *(at + 1);
      if ((own_previous != previous_ || own_next != next_) && log != nullptr) {
        log->Write("Free-space keeper of drive " + std::string(1, drive_) + ": camera " + std::to_string(camera) +
                   " follows the drives " + std::string(1, previous_) + " and " + std::string(1, next_) +
                   " of camera " + std::to_string(*multi_.begin()) + ", not its own list");
      }
    }
  }
  AddHandler(std::string(kDiskChangedEvent), &ThreadDelArchive::OnArchiveDiskChanged);
}

ThreadDelArchive::~ThreadDelArchive() = default;

std::int64_t ThreadDelArchive::Reserve(KDSetup& settings) {
  const auto bytes = [&](int key) {
    return StorageBytes(settings.GetStorage(static_cast<STORAGE_PROPERTY>(key))).value_or(kDefaultStorageBytes);
  };
  return SumOrMost(bytes(stFREE_SPACE_DISK), bytes(stTRIGGER));
}

std::int64_t ThreadDelArchive::ReadStorage(int key, std::string_view name) {
  const std::string text = Settings()->GetStorage(static_cast<STORAGE_PROPERTY>(key));
  if (const std::optional<std::int64_t> bytes = StorageBytes(text)) return *bytes;
  if (Log() != nullptr) {
    Log()->Write("Free-space keeper of drive " + std::string(1, drive_) + ": storage setting \"" + std::string(name) +
                 "\" = \"" + text + "\" is not a usable size, 10 is used");
  }
  return kDefaultStorageBytes;
}

void ThreadDelArchive::Step() {
  const Clock::Ticks now = places_.clock.TickNow();
  if (!scan_left_taken_ || index_->ScanRunning()) TakeScanLeftFolders();
  if (!left_.empty()) RetryLeftFolders(false);
  if (sweeping_) {
    if (now < next_pass_) return;
    const std::optional<std::int64_t> need = BytesToFree();
    if (!need || !Pass(*need)) sweeping_ = false;
    return;
  }
  // A sweep starts once more than the interval in whole seconds has passed since the previous start, or when
  // the recorder asks for room, a pass pause after the previous start at the soonest.
  if (last_sweep_ && (now - *last_sweep_).count() / 1000 <= kSweepIntervalSeconds &&
      (now - *last_sweep_ < kPassPause || !index_->TakeRoomRequest())) {
    return;
  }
  last_sweep_ = now;
  const std::optional<std::int64_t> need = BytesToFree();
  if (!need) return;
  if (in_charge_ && !multi_.empty()) ComputeBoundary();
  if (*need <= 0) {
    shortfall_logged_ = false;
    return;
  }
  sweeping_ = Pass(*need);
}

bool ThreadDelArchive::Pass(std::int64_t need) {
  const PassEnd end = DeleteOldest(need);
  const std::optional<std::int64_t> left = BytesToFree();
  if (!left) return false;
  if (*left <= 0) {
    shortfall_logged_ = false;
    waiting_said_ = false;
    return false;
  }
  // Handed over: the sweep ends, and the next one measures against the other drive afresh.
  if (end == PassEnd::kHandedOver) return false;
  if (IsTerminated() || end == PassEnd::kExhausted) {
    EndSweep(*left);
    return false;
  }
  // Paused, or what is left is still being read (kUnread): the next pass offers what the scan has read by then.
  if (end == PassEnd::kUnread) TellWaitingForRead(*left);
  next_pass_ = places_.clock.TickNow() + kPassPause;
  return true;
}

void ThreadDelArchive::TellWaitingForRead(std::int64_t need) {
  if (waiting_said_ || Log() == nullptr) return;
  waiting_said_ = true;
  const std::string drive(1, drive_);
  Log()->Write("Free-space keeper of drive " + drive + ": " + std::to_string(need) +
               " bytes short of the free-space reserve; it waits for the archive of drive " + drive +
               " to be read, as older minutes may lie in its unread part" + UnreachableText());
}

void ThreadDelArchive::EndSweep(std::int64_t need) {
  // Nothing recorded is left but what is being recorded now (a relay's minutes left to others aside).
  // A drive whose read passed over folders is full of what those hold, not too small.
  if (nothing_left_ && (in_charge_ || multi_.empty()) && index_->PassedOverFolders().folders == 0) {
    ReportTooSmall(need);
    return;
  }
  if (shortfall_logged_ || too_small_reported_ || Log() == nullptr) return;
  shortfall_logged_ = true;
  Log()->Write("Free-space keeper of drive " + std::string(1, drive_) + ": " + std::to_string(need) +
               " bytes short of the free-space reserve and no recorded minute left that can be deleted now" +
               UnreachableText());
}

std::string ThreadDelArchive::UnreachableText() {
  const PassedOver passed = index_->PassedOverFolders();
  if (passed.folders == 0) return "";
  std::string text = "; " + std::to_string(passed.folders) +
                     " folder(s) the archive's read passed over (named in the log) hold space it cannot reach: ";
  if (passed.unmeasured == 0) return text + std::to_string(passed.bytes) + " bytes";
  if (passed.unmeasured == passed.folders) return text + "how much is not known";
  return text + "at least " + std::to_string(passed.bytes) + " bytes, " + std::to_string(passed.unmeasured) +
         " of them not measured";
}

void ThreadDelArchive::ReportTooSmall(std::int64_t need) {
  if (too_small_reported_) return;
  too_small_reported_ = true;
  const std::string drive(1, drive_);
  if (Log() != nullptr) {
    const std::int64_t reserve = SumOrMost(target_, trigger_);
    Log()->Write("Free-space keeper of drive " + drive + ": the drive is too small for one minute of recording and " +
                 "its free-space reserve of " + std::to_string(reserve) + " bytes, " + std::to_string(need) +
                 " bytes short with nothing left to delete; each minute is deleted when it ends");
  }
  Event warning(std::string(kDiskLowEvent), "msg",
                "Archive drive " + drive + " is too small for one minute and its reserve", Event::kDefaultPriority);
  Mailbox().Send(warning);
}

std::optional<std::int64_t> ThreadDelArchive::BytesToFree() {
  const std::int64_t free = places_.FreeSpace(drive_);
  places_.TellRegistryHeld(Log(), "Free-space keeper of drive " + std::string(1, drive_));
  if (free < 0) {
    // An unreadable drive deletes nothing: a passing failure must not cost its recordings.
    if (!free_space_failing_ && Log() != nullptr) {
      Log()->Write("Free-space keeper of drive " + std::string(1, drive_) +
                   ": the free space cannot be read, nothing is deleted");
    }
    free_space_failing_ = true;
    return std::nullopt;
  }
  if (free_space_failing_ && Log() != nullptr) {
    Log()->Write("Free-space keeper of drive " + std::string(1, drive_) + ": the free space can be read again");
  }
  free_space_failing_ = false;
  return SumOrMost(target_, trigger_) - free;
}

ThreadDelArchive::PassEnd ThreadDelArchive::DeleteOldest(std::int64_t need) {
  Heartbeat();
  if (need <= 0) return PassEnd::kDone;
  // A drive mounted, unmounted or mounted again since the last pass is read again first: nothing of it counts as
  // read until then, this run's minutes included.
  index_->FollowDrive();
  // Each pass offers every minute once, from the oldest: one in use now is passed over until the next pass.
  deletion_ = CellQueue();
  offered_.clear();
  // What the deletions gave back by their own count (the blocks of the files and folders deleted).
  std::int64_t freed = 0;
  int left_now = 0;
  std::vector<DelCell> passed;
  PassEnd end = PassEnd::kDone;
  int in_batch = 0;
  Clock::Ticks batch_began = places_.clock.TickNow();
  while (!IsTerminated() && freed < need) {
    if (in_batch >= kBatchMinutes || places_.clock.TickNow() - batch_began >= kBatchTime) {
      // A batch ends: the client sees the keeper alive, and the drive's own free space says what is still
      // needed where it says less than the count (a file system whose blocks are larger than counted).
      Heartbeat();
      const std::optional<std::int64_t> short_by = BytesToFree();
      if (!short_by) break;
      need = std::min(need, freed + *short_by);
      in_batch = 0;
      batch_began = places_.clock.TickNow();
      if (freed >= need) break;
    }
    if (deletion_.empty()) {
      RefillQueue();
      if (deletion_.empty()) {
        end = unread_left_ ? PassEnd::kUnread : PassEnd::kExhausted;
        break;
      }
    }
    const DelCell cell = deletion_.top();
    if (in_charge_) {
      CheckRotation(cell);
      if (!in_charge_) {
        end = PassEnd::kHandedOver;
        break;
      }
    }
    deletion_.pop();
    ++in_batch;
    FolderRefusal refusal;
    LeftFolder left;
    const std::pair<int, std::int64_t> key(cell.camera, MinuteNumber(cell.time));
    const auto locked = locked_passes_.find(key);
    const int times = locked == locked_passes_.end() ? 0 : locked->second;
    using Index = ArchiveServiceThreadSafety;
    Index::LockFound found = Index::LockFound::kNone;
    const Index::Locked rule = times >= kMostLockedPasses ? Index::Locked::kDeleteAnyway : Index::Locked::kKeep;
    freed += std::max<std::int64_t>(0, index_->Remove(cell.camera, cell.time, &refusal, &left, rule, &found));
    // Every pass that offers the minute and finds it locked counts; one that finds it unlocked ends the count.
    if (found == Index::LockFound::kKept) {
      locked_passes_[key] = times + 1;
    } else if (locked != locked_passes_.end()) {
      locked_passes_.erase(locked);
    }
    if (found == Index::LockFound::kPassed) passed.push_back(cell);
    if (!refusal.folder.empty() && refused_.First(refusal) && Log() != nullptr) {
      Log()->Write("Free-space keeper of drive " + std::string(1, drive_) + ": " + PassedOverText(drive_, refusal));
    }
    if (!left.below.empty()) {
      KeepLeftFolder(std::move(left));
      // A folder that stayed counts nothing, though its files may be gone: the free space tells.
      if (++left_now >= kMostLeftPerPass) {
        end = PassEnd::kPaused;
        break;
      }
    }
  }
  TellPassedLocks(passed);
  return end;
}

void ThreadDelArchive::TellPassedLocks(const std::vector<DelCell>& passed) {
  if (passed.empty() || Log() == nullptr) return;
  std::string first =
      ArchiveFolderPath(drive_, Settings()->GetArchiveFolder(), passed.front().camera, passed.front().time);
  if (!first.empty() && first.back() == '\\') first.pop_back();
  const std::string passes = std::to_string(kMostLockedPasses) + " passes";
  Log()->Write("Free-space keeper of drive " + std::string(1, drive_) + ": " +
               (passed.size() == 1 ? "the minute " + first + " that a lock kept for " + passes +
                                         " is deleted all the same; whoever holds its img.dat open reads on, and "
                                         "its bytes are freed when that file is closed"
                                   : std::to_string(passed.size()) + " minutes that a lock kept for " + passes +
                                         " are deleted all the same, the first " + first +
                                         "; whoever holds their img.dat open reads on, and their bytes are freed "
                                         "when those files are closed"));
}

void ThreadDelArchive::RefillQueue() {
  // Taken before the queries: what lies before it was read whole then, and stays so.
  unread_left_ = !index_->DriveFrontier().all;
  std::vector<int> cameras = index_->GetCameras();
  // Out of charge, the relay's cameras are left to the keeper in charge.
  if (!in_charge_) std::erase_if(cameras, [this](int camera) { return multi_.contains(camera); });
  // A camera's minutes go only before its own frontier: an older one of it may still be unread, but no other
  // camera waits for that.
  std::map<int, ScanFrontier> read;
  for (const int camera : cameras) read.emplace(camera, index_->Frontier(camera));
  const auto offer = [&](CellQueue& queue, const DelCell& cell) {
    if (cell.time.year != -1 && read.at(cell.camera).Holds(cell.time)) queue.push(cell);
  };
  CellQueue merge;
  for (const int camera : cameras) {
    // A camera's minutes are offered after the last one offered in this pass.
    const auto offered = offered_.find(camera);
    offer(merge, DelCell(camera, offered == offered_.end() ? index_->GetFirst(camera)
                                                           : index_->GetNext(camera, offered->second)));
  }
  if (merge.empty()) {
    nothing_left_ = !unread_left_ && std::none_of(cameras.begin(), cameras.end(),
                                                  [this](int camera) { return index_->GetFirst(camera).year != -1; });
  } else {
    nothing_left_ = false;
  }
  for (std::size_t n = 0; n < cameras.size() && !merge.empty(); ++n) {
    const DelCell oldest = merge.top();
    merge.pop();
    deletion_.push(oldest);
    offered_[oldest.camera] = oldest.time;
    offer(merge, DelCell(oldest.camera, index_->GetNext(oldest.camera, oldest.time)));
  }
}

void ThreadDelArchive::KeepLeftFolder(LeftFolder folder) {
  const std::string keeper = "Free-space keeper of drive " + std::string(1, drive_) + ": ";
  if (!left_said_ && Log() != nullptr) {
    Log()->Write(keeper + "the folder " + index_->FolderText(folder.below) +
                 " of a deleted minute cannot be removed yet (" + std::strerror(folder.error) +
                 "); it is tried again on its own");
  }
  left_said_ = true;
  if (left_.size() >= kMostLeftFolders) {
    if (!left_full_said_ && Log() != nullptr) {
      Log()->Write(keeper + std::to_string(kMostLeftFolders) +
                   " folders of deleted minutes wait to be removed; further ones wait for the next start");
    }
    left_full_said_ = true;
    return;
  }
  left_.push_back({std::move(folder), places_.clock.TickNow() + kLeftRetryFirst, kLeftRetryFirst});
}

void ThreadDelArchive::TakeScanLeftFolders() {
  // Read first: a folder handed over after the scan's end is taken by this call or the next.
  const bool running = index_->ScanRunning();
  for (LeftFolder& folder : index_->TakeLeftFolders()) KeepLeftFolder(std::move(folder));
  scan_left_taken_ = !running;
}

void ThreadDelArchive::RetryLeftFolders(bool all) {
  Heartbeat();
  const Clock::Ticks now = places_.clock.TickNow();
  std::erase_if(left_, [&](Left& left) {
    if (!all && now < left.next_try) return false;
    const DeleteResult result = index_->RemoveLeftFolder(left.folder);
    if (result.Gone()) return true;
    left.folder.error = result.error;
    left.pause = std::min(left.pause * 2, kLeftRetryLongest);
    left.next_try = now + left.pause;
    return false;
  });
  if (!left_.empty()) return;
  left_said_ = false;
  left_full_said_ = false;
}

void ThreadDelArchive::BeforeDestruction() {
  if (left_.empty()) return;
  RetryLeftFolders(true);
  if (left_.empty() || Log() == nullptr) return;
  const Left& first = left_.front();
  Log()->Write("Free-space keeper of drive " + std::string(1, drive_) + ": " + std::to_string(left_.size()) +
               " folder(s) of deleted minutes could not be removed, the first " +
               index_->FolderText(first.folder.below) + " (" + std::strerror(first.folder.error) +
               "); they are left for the next start");
}

void ThreadDelArchive::ComputeBoundary() {
  if (multi_.empty()) throw Exception("multi_disk_cameras is empty");
  auto camera = multi_.begin();
  boundary_ = DelCell(*camera, Settings()->GetLastSaved(previous_, *camera));
  for (++camera; camera != multi_.end(); ++camera) {
    const tm last = Settings()->GetLastSaved(previous_, *camera);
    if (CompareTmMinute(boundary_.time, last) == -1) boundary_ = DelCell(*camera, last);
  }
}

void ThreadDelArchive::CheckRotation(const DelCell& cell) {
  if (multi_.empty() || !multi_.contains(cell.camera)) return;
  if (boundary_.time.year != -1 && CompareTmMinute(cell.time, boundary_.time) == -1) return;
  SetInCharge(false);
  for (const int camera : multi_) Settings()->SetCurrentDisk(camera, next_);
  Event changed(std::string(kDiskChangedEvent), "disks", std::string{drive_, next_}, 5);
  Mailbox().Send(changed);
}

void ThreadDelArchive::OnArchiveDiskChanged(Event& event) {
  const std::string disks = event["disks"];
  if (disks.size() < 2) {
    if (Log() != nullptr) {
      Log()->Write("Free-space keeper of drive " + std::string(1, drive_) + ": \"" + std::string(kDiskChangedEvent) +
                   "\" with disks \"" + disks + "\" ignored");
    }
    return;
  }
  if (disks[1] == drive_) SetInCharge(true);
}

void ThreadDelArchive::SetInCharge(bool in_charge) {
  if (in_charge == in_charge_) return;
  in_charge_ = in_charge;
  // The queue was filled for the other role (with or without the relay's cameras).
  deletion_ = CellQueue();
}

}  // namespace kd
