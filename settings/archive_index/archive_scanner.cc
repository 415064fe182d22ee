#include "settings/archive_index/archive_scanner.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>

#include "foundation/glog.h"
#include "platform/drives/drive_table.h"
#include "platform/service/service_status.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd {

bool ArchiveScanSlots::TryTake() {
  std::lock_guard hold(lock_);
  if (free_ <= 0) return false;
  --free_;
  return true;
}

void ArchiveScanSlots::Give() {
  std::lock_guard hold(lock_);
  ++free_;
}

ArchiveScanner::ArchiveScanner(GLog* log, ArchiveServiceThreadSafety& index, ArchiveScanSlots* slots,
                               std::size_t newest_levels, ServiceStatus* status)
    : KDBaseThread(log, nullptr), index_(index), slots_(slots), newest_levels_(newest_levels), status_(status) {
  // While reading, one pass follows another at once.
  SetIntervalDirect(0);
  LowerWhenRunning(WaitingWork::kBackground);
}

ArchiveScanner::~ArchiveScanner() {
  GiveSlot();
  TellStatus("");
}

void ArchiveScanner::TellStatus(const std::string& text) {
  if (status_ != nullptr) status_->Set("archive of drive " + std::string(1, index_.GetDrive()), text);
}

void ArchiveScanner::HoldBeforeForTesting(const tm& level) {
  std::lock_guard hold(hold_lock_);
  hold_ = level;
}

void ArchiveScanner::ReleaseForTesting() {
  std::lock_guard hold(hold_lock_);
  hold_.reset();
  held_ = false;
}

bool ArchiveScanner::HeldForTesting() const {
  std::lock_guard hold(hold_lock_);
  return held_;
}

bool ArchiveScanner::Held() {
  std::lock_guard hold(hold_lock_);
  if (!hold_ || !scan_) return false;
  const std::optional<tm> next = scan_->NextLevel();
  held_ = next && CompareTmMinute(*next, *hold_) >= 0;
  return held_;
}

std::string ArchiveScanner::Reader() const {
  return "Archive index of drive " + std::string(1, index_.GetDrive()) + ": ";
}

void ArchiveScanner::GiveSlot() {
  if (!slot_held_) return;
  slots_->Give();
  slot_held_ = false;
}

void ArchiveScanner::BeginScan() {
  // Another folder than the one read so far is read from the start, the minutes known kept.
  index_.FollowDrive();
  reading_ = index_.Reading();
  if (damaged_reading_ != reading_) {
    // Another reading (the drive mounted again, say after its fsck): every folder is tried afresh.
    damaged_reading_ = reading_;
    failing_.clear();
    failing_tries_ = 0;
    pass_over_.clear();
    named_ = RefusedFolders();
    TellStatus("");
  }
  std::optional<ScanResume> resume = index_.ResumePoint();
  if (resume) {
    resume->minutes_read = minutes_read_;
    resume->passed_over = passed_over_;
    resume->started = started_;
  } else {
    minutes_read_ = 0;
    passed_over_ = PassedOver();
    started_ = std::chrono::steady_clock::now();
  }
  scan_ = std::make_unique<ArchiveScan>(index_.GetDrives(), index_.GetDrive(), index_.GetBaseFolder(), Log(),
                                        std::move(resume), newest_levels_);
  scan_->PassOver(pass_over_);
  scan_->NameOnce(&named_);
}

void ArchiveScanner::StoppedShort(const std::exception& e) {
  scan_.reset();
  GiveSlot();
  // Once a reading: the retries of one cause would fill the log.
  if (!stop_said_ && Log() != nullptr) {
    Log()->Write(Reader() + "reading stopped after " + std::to_string(minutes_read_) + " minute(s): " + e.what() +
                 "; it goes on from there once it can, what is still unread is waited for");
  }
  stop_said_ = true;
  // A drive whose own folder fails (a dead FUSE daemon, a pulled disk) is looked at every second, so that it is
  // read as soon as it is mounted again; a folder that may be passed over after its tries keeps their pauses.
  const auto* folder = dynamic_cast<const ScanFolderFailure*>(&e);
  if (folder == nullptr || folder->Names().empty() || !ScanCanPassOverAfterTries(folder->code().value())) {
    try {
      if (index_.GetDrives().OpenRoot(index_.GetDrive(), nullptr, DriveUse::kRead).get() < 0) {
        retry_pause_ = kRetryFirst;
      }
    } catch (const std::system_error&) {
    }
  }
  SetInterval(retry_pause_);
  retry_pause_ = std::min(retry_pause_ * 2, kRetryLongest);
}

bool ArchiveScanner::PassOverAfterTries(const ScanFolderFailure& e) {
  const int error = e.code().value();
  if (e.Names().empty() || !ScanCanPassOverAfterTries(error)) return false;
  if (e.Names() != failing_ || error != failing_error_) {
    failing_ = e.Names();
    failing_error_ = error;
    failing_tries_ = 0;
  }
  if (++failing_tries_ < kTriesBeforePassingOver && retry_pause_ < kRetryLongest) return false;
  // The scan names it as it passes it over; the manager's line says it until the drive is read again.
  pass_over_[failing_] = error;
  failing_.clear();
  failing_tries_ = 0;
  TellStatus("drive " + std::string(1, index_.GetDrive()) + ": " + e.what() + " at every try; passed over, " +
             "check the drive with fsck (see the client's log)");
  stop_said_ = false;
  scan_.reset();
  GiveSlot();
  retry_pause_ = kRetryFirst;
  SetIntervalDirect(0);
  return true;
}

void ArchiveScanner::Read() {
  if (!scan_) {
    if (slots_ != nullptr && !slot_held_) {
      if (!slots_->TryTake()) {
        SetInterval(kSlotInterval);
        return;
      }
      slot_held_ = true;
    }
    BeginScan();
  }
  const auto until = std::chrono::steady_clock::now() + kPassTime;
  for (int step = 0; step < kStepsAPass && !IsTerminated(); ++step) {
    if (Held()) {
      SetInterval(kHeldInterval);
      return;
    }
    const ScanStep read = scan_->Next();
    if (!index_.TakeScanned(read, reading_)) {
      // The drive is read again from the start (its folder changed): this scan's steps are of the old one.
      scan_.reset();
      stop_said_ = false;
      SetIntervalDirect(0);
      return;
    }
    if (read.kind == ScanStep::Kind::kLevel || read.kind == ScanStep::Kind::kNewest)
      minutes_read_ += static_cast<std::int64_t>(read.minutes.count());
    passed_over_ += read.passed_over;
    if (read.kind == ScanStep::Kind::kEnd) {
      scan_.reset();
      GiveSlot();
      done_ = true;
      stop_said_ = false;
      retry_pause_ = kRetryFirst;
      SetInterval(kIdleInterval);
      return;
    }
    if (std::chrono::steady_clock::now() >= until) break;
  }
  SetIntervalDirect(0);
}

void ArchiveScanner::Step() {
  if (done_) {
    // Read again once the folder at the drive's path changes, seen here or by the keeper.
    if (!index_.FollowDrive() && !index_.ScanRunning()) return;
    done_ = false;
  }
  try {
    Read();
  } catch (const ScanFolderFailure& e) {
    if (!PassOverAfterTries(e)) StoppedShort(e);
  } catch (const std::exception& e) {
    StoppedShort(e);
  }
}

}  // namespace kd
