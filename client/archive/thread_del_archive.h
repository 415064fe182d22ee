#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <string_view>
#include <vector>

#include "client/archive/archive_places.h"
#include "foundation/archive_time.h"
#include "foundation/clock.h"
#include "foundation/kd_base_thread.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/kd_setup.h"

namespace kd {

class Event;

// Keeps free space on one archive drive: while the drive's free space is below the target plus the trigger
// it deletes the drive's oldest recorded minutes through the drive's locked index, oldest first. For cameras
// that record to several drives the keepers form a relay: the keeper in charge deletes their minutes only
// while those are older than the newest minute the same cameras recorded on the previous drive, then moves
// them on to the next drive and hands over with "kdm_archive_disk_changed". A keeper not in charge still
// deletes minutes of the cameras that are not in its relay, so they never fill the drive.
// Everything runs on the keeper's own thread; a sweep is split into passes one second apart, one per step.
// What a pass frees is the drive's own figure: each deletion counts the blocks it gave back (of the files and the
// folders, not the files' lengths: a one-frame minute gives back about 12 KB on ext4 for 200 bytes of files), and
// the pass deletes in batches of kBatchMinutes minutes or kBatchTime, after each of which it beats its heartbeat
// and reads the drive's free space again (fstatvfs of the drive's open folder); it stops once the count or the
// free space says the reserve is back, so it frees about what was needed, and a pass of any length keeps the
// client's watchdog content.
// A pass offers each recorded minute once: one in use now (being recorded or played) is passed over, and the
// pass goes on to newer ones; "no recorded minute left that can be deleted now" is said only when every one
// left is in use. A drive that stays short with nothing left to delete but the minutes being recorded cannot
// hold one minute and its reserve: that is logged and shown ("kdm_arch_disk_low") once, and the keeper goes
// on reclaiming each minute as it ends.
// A deleted minute whose folder could not be removed (an entry stayed in it) is no recorded minute any more
// and counts nothing; the keeper tries its folder again on its own, 1 s later and then at doubling pauses up
// to 64 s, keeps at most 256 such folders, says the first of a spell once, tries all of them once more when
// it ends and leaves the rest to the next start.
// The drive's recorder asks for room when it finds the free space below the reserve as it writes, or the drive
// full: a sweep then starts at the next step, not sooner than a pass pause after the last one began, so the
// keeper keeps up with writers faster than its 15 s (which stays the longest time between two sweeps).
// While the drive's archive is still being read beside the client (ArchiveScanner), the keeper deletes a camera's
// minutes only before that camera's frontier (ArchiveServiceThreadSafety::Frontier), oldest first across the
// cameras as ever: the scan reads the oldest hours first, so those come within a few listings, and one camera's
// unread part holds back no other camera. A pass that finds nothing it may delete waits for the scan (the sweep
// goes on a pass pause later; said once until the reserve is met again); this run's minutes, the newest, go last.
// So it is while a scan that stopped short waits to go on, and while a drive whose folder changed is read again.
// The folders the scan's removals of set-aside minutes left join the keeper's tries. A read that ends (the first,
// or one begun again because the drive was mounted again) starts a sweep at once, a pass pause after the last one
// began at the soonest; and a pass that offered every minute and deleted none while the drive's folder changed or
// a read began again waits for that read rather than saying that nothing is left.
// A minute that kMostLockedPasses passes found locked (each pass that offered it, until one finds it unlocked) is
// deleted past the lock by the next pass that offers it, one line a pass naming the first: a reader, which any
// account that may read img.dat can be, keeps no minute for ever. What the holder has open it reads on; those
// bytes are freed when it closes the file. The minute a writer of this process holds is never deleted so.
class ThreadDelArchive : public KDBaseThread {
 public:
  static constexpr std::string_view kDiskChangedEvent = "kdm_archive_disk_changed";
  static constexpr std::string_view kDiskLowEvent = "kdm_arch_disk_low";
  static constexpr std::int64_t kDefaultStorageBytes = 10'000'000'000;
  static constexpr int kSweepIntervalSeconds = 15;
  static constexpr Clock::Ticks kPassPause{1000};
  static constexpr Clock::Ticks kLeftRetryFirst{1000};
  static constexpr Clock::Ticks kLeftRetryLongest{64'000};
  static constexpr std::size_t kMostLeftFolders = 256;
  // A pass that left this many folders reads the free space again before it deletes more.
  static constexpr int kMostLeftPerPass = 16;
  // A pass deletes in batches of at most this many minutes offered and this long, each ended by a heartbeat and
  // a reading of the drive's free space.
  static constexpr int kBatchMinutes = 16;
  static constexpr Clock::Ticks kBatchTime{1000};
  static constexpr int kMostLockedPasses = 3;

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

  // The free-space reserve of the settings, target plus trigger, in bytes: what a drive keeps free. A storage
  // text that is no usable size counts as the default 10.
  static std::int64_t Reserve(KDSetup& settings);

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
  // The thread's end, for tests that drive a suspended thread.
  void BeforeDestructionForTesting() { BeforeDestruction(); }
  // The folders of deleted minutes waiting for another try.
  std::size_t LeftFoldersForTesting() const { return left_.size(); }

 protected:
  void Step() override;
  // Tries every folder left once more; what stays is said once and left for the next start.
  void BeforeDestruction() override;

 private:
  using CellQueue = std::priority_queue<DelCell, std::deque<DelCell>, CompareInvert<DelCell>>;
  // How a pass's deletions ended.
  enum class PassEnd {
    kDone,        // enough counted as freed, the free space is back (or unreadable), or the thread is to stop
    kExhausted,   // every minute the pass may delete was offered; the ones left are in use
    kHandedOver,  // the relay moved on to the next drive
    kPaused,      // kMostLeftPerPass folders stayed: the free space is read again first
    kUnread,      // every minute read so far was offered; the archive's scan has not reached the others yet
  };
  // A deleted minute's folder that stayed, with its next try.
  struct Left {
    LeftFolder folder;
    Clock::Ticks next_try;
    Clock::Ticks pause;
  };

  void OnArchiveDiskChanged(Event& event);
  // Bytes still to free; nothing when the free space cannot be read.
  std::optional<std::int64_t> BytesToFree();
  // One pass: deletes oldest first until `need` bytes are freed; false when the sweep is to end.
  bool Pass(std::int64_t need);
  PassEnd DeleteOldest(std::int64_t need);
  void RefillQueue();
  // Once a spell of shortfall: the pass found nothing older than what is still unread, and waits for it.
  void TellWaitingForRead(std::int64_t need);
  void KeepLeftFolder(LeftFolder folder);
  // The folders the scan's removals left, while the scan runs and once after it.
  void TakeScanLeftFolders();
  // Tries the left folders whose time has come (all of them with `all`).
  void RetryLeftFolders(bool all);
  void CheckRotation(const DelCell& cell);
  void ComputeBoundary();
  void SetInCharge(bool in_charge);
  std::int64_t ReadStorage(int key, std::string_view name);
  void EndSweep(std::int64_t need);
  void ReportTooSmall(std::int64_t need);
  // The shortfall line's account of the space in folders the archive's read passed over; empty when none.
  std::string UnreachableText();
  // One line for the minutes a pass deleted past their locks.
  void TellPassedLocks(const std::vector<DelCell>& passed);

  std::int64_t trigger_ = 0;
  std::int64_t target_ = 0;
  const char drive_;
  char next_ = 0;
  char previous_ = 0;
  ArchiveServiceThreadSafety* const index_;
  ArchivePlaces places_;
  CellQueue deletion_;
  std::map<int, tm> offered_;  // this pass: each camera's newest minute put in the queue
  // The minutes passes found locked, by camera and minute (MinuteNumber), with how many passes did; a minute
  // leaves when a pass finds it unlocked or deletes it, so at most the minutes of the index are here.
  std::map<std::pair<int, std::int64_t>, int> locked_passes_;
  std::vector<Left> left_;  // at most kMostLeftFolders
  bool left_said_ = false;  // the first folder of this spell was said; again once none is left
  bool left_full_said_ = false;
  RefusedFolders refused_;  // the folders another account could have made, named in the log already
  std::optional<Clock::Ticks> last_sweep_;
  std::set<int> multi_;
  bool in_charge_;
  DelCell boundary_;
  bool sweeping_ = false;
  Clock::Ticks next_pass_{0};
  bool free_space_failing_ = false;
  bool shortfall_logged_ = false;
  bool nothing_left_ = false;     // the last refill found no minute to delete
  bool unread_left_ = false;      // the last refill found minutes the archive's scan has not read past yet
  bool scan_left_taken_ = false;  // the scan has ended and every folder its removals left was taken
  bool waiting_said_ = false;     // this spell's wait for the unread part was said
  bool was_reading_ = false;      // the drive's archive was being read at the last step
  bool read_ended_ = false;       // a read has ended since the last sweep began
  bool too_small_reported_ = false;
};

}  // namespace kd
