#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <queue>
#include <set>
#include <string_view>

#include "client/archive/archive_places.h"
#include "foundation/archive_time.h"
#include "foundation/clock.h"
#include "foundation/kd_base_thread.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/kd_setup.h"

namespace kd {

class ArchiveServiceThreadSafety;
class Event;

// Keeps free space on one archive drive: while the drive's free space is below the target plus the trigger
// it deletes the drive's oldest recorded minutes through the drive's locked index, oldest first. For cameras
// that record to several drives the keepers form a relay: the keeper in charge deletes their minutes only
// while those are older than the newest minute the same cameras recorded on the previous drive, then moves
// them on to the next drive and hands over with "kdm_archive_disk_changed". A keeper not in charge still
// deletes minutes of the cameras that are not in its relay, so they never fill the drive.
// Everything runs on the keeper's own thread; a sweep is split into passes one second apart, one per step.
// A drive that stays short with nothing left to delete but the minutes being recorded cannot hold one minute
// and its reserve: that is logged and shown ("kdm_arch_disk_low") once, and the keeper goes on reclaiming
// each minute as it ends.
class ThreadDelArchive : public KDBaseThread {
 public:
  static constexpr std::string_view kDiskChangedEvent = "kdm_archive_disk_changed";
  static constexpr std::string_view kDiskLowEvent = "kdm_arch_disk_low";
  static constexpr std::int64_t kDefaultStorageBytes = 10'000'000'000;
  static constexpr int kSweepIntervalSeconds = 15;
  static constexpr Clock::Ticks kPassPause{1000};

  // One recorded minute of one camera; seconds and the fields below the minute are -1.
  struct DelCell {
    DelCell() = default;
    DelCell(int camera, const tm& time);
    // Older, by minute; the camera takes no part.
    bool operator<(const DelCell& other) const;
    bool operator>(const DelCell& other) const { return other < *this; }

    tm time;
    std::int32_t camera = 0;
  };

  ThreadDelArchive(GLog* log, bool in_charge, ArchiveServiceThreadSafety* index, KDSetup* settings,
                   const ArchivePlaces& places);
  ~ThreadDelArchive() override;

  char GetDrive() const { return drive_; }
  bool IsInCharge() const { return in_charge_; }
  std::int64_t GetTarget() const { return target_; }
  std::int64_t GetTrigger() const { return trigger_; }
  char GetNextDrive() const { return next_; }
  char GetPreviousDrive() const { return previous_; }

  // Runs one step (and the mailbox) on the calling thread, for tests that drive a suspended thread.
  void StepForTesting() {
    ProcessEvents();
    Step();
  }

 protected:
  void Step() override;

 private:
  using CellQueue = std::priority_queue<DelCell, std::deque<DelCell>, CompareInvert<DelCell>>;

  void OnArchiveDiskChanged(Event& event);
  // Bytes still to free; nothing when the free space cannot be read.
  std::optional<std::int64_t> BytesToFree();
  // One pass: deletes oldest first until `need` bytes are freed; false when the sweep is to end.
  bool Pass(std::int64_t need);
  std::int64_t DeleteOldest(std::int64_t need, bool& batch_freed_nothing);
  void RefillQueue();
  void CheckRotation(const DelCell& cell);
  void ComputeBoundary();
  void SetInCharge(bool in_charge);
  std::int64_t ReadStorage(int key, std::string_view name);
  void EndSweep(std::int64_t need);
  void ReportTooSmall(std::int64_t need);

  std::int64_t trigger_ = 0;
  std::int64_t target_ = 0;
  const char drive_;
  char next_ = 0;
  char previous_ = 0;
  ArchiveServiceThreadSafety* const index_;
  ArchivePlaces places_;
  CellQueue deletion_;
  RefusedFolders refused_;  // the folders another account could have made, named in the log already
  std::optional<Clock::Ticks> last_sweep_;
  std::set<int> multi_;
  bool in_charge_;
  DelCell boundary_;
  bool sweeping_ = false;
  Clock::Ticks next_pass_{0};
  bool free_space_failing_ = false;
  bool shortfall_logged_ = false;
  bool nothing_left_ = false;  // the last refill found no minute to delete
  bool too_small_reported_ = false;
};

}  // namespace kd
