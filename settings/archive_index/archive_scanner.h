#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/archive_time.h"
#include "foundation/kd_base_thread.h"
#include "settings/archive_index/archive_scan.h"

namespace kd {

class ArchiveServiceThreadSafety;
class GLog;
class ServiceStatus;

// How many drives are read at once, shared by the scanners of one client: a scanner reads only while it holds
// a slot, and gives it back when its reading ends or stops short. Any thread.
class ArchiveScanSlots {
 public:
  explicit ArchiveScanSlots(int most) : free_(most) {}
  bool TryTake();
  void Give();

 private:
  std::mutex lock_;  // guards free_
  int free_;
};

// Reads one drive's archive into its index beside the recorders, the keeper and the players: the worker of an
// index made with IndexScan::kBeside, one a drive. Each pass takes scan steps (ArchiveScan: a set-aside folder,
// a camera, one hour's listing) for at most kPassTime or kStepsAPass steps and hands each to the index under its
// lock, never holding the lock across a listing.
// A scan that stops short (a folder that cannot be listed for another reason than its absence, an unreadable
// drive table, exhausted memory) is said once in the log with its reason; the index keeps its frontier, and after
// kRetryFirst, then doubling pauses up to kRetryLongest, a new scan goes on from there (ResumePoint).
// A folder below the archive base folder that fails the same way kTriesBeforePassingOver times in a row (or once
// the longest pause is reached) is damaged: it is passed over like a refused folder from then on in this reading,
// named once in the log with what to run, and on the service manager's status line (`status`), and the frontier
// moves past it. Not so for a failure of the process (EMFILE, ENOMEM ...) or of the drive itself
// (ScanCanPassOverAfterTries), nor for the base folder or the drive's.
// Once the reading has ended the thread looks at the drive every kIdleInterval: where the folder at the drive's
// path is another one (a drive mounted, unmounted or mounted again, or one that appeared), the drive is read
// again from the start (ReadAgain), said once.
// With `slots`, it reads only while it holds one of them, so the drives read at once are bounded.
// Stop path: the loop's stop flag, looked at between passes; a pass ends after its current listing.
class ArchiveScanner : public KDBaseThread {
 public:
  static constexpr int kStepsAPass = 64;
  static constexpr std::chrono::milliseconds kPassTime{20};
  static constexpr unsigned kIdleInterval = 1000;
  static constexpr unsigned kHeldInterval = 10;
  static constexpr unsigned kSlotInterval = 50;
  static constexpr unsigned kRetryFirst = 1000;
  static constexpr unsigned kRetryLongest = 30'000;
  static constexpr int kTriesBeforePassingOver = 3;
  // The drives read at once by one client's scanners.
  static constexpr int kMostDrivesAtOnce = 4;

  // The index (and `slots`, may be null) must outlive the thread. Each camera's `newest_levels` are read first
  // (ArchiveScan).
  ArchiveScanner(GLog* log, ArchiveServiceThreadSafety& index, ArchiveScanSlots* slots = nullptr,
                 std::size_t newest_levels = ArchiveScan::kNewestLevels, ServiceStatus* status = nullptr);
  ~ArchiveScanner() override;

  // Keeps the scan from reading any level at or after `level` (an hour, or a level that holds nothing) until
  // released; the set-aside folders, the cameras and their newest levels are handled all the same. The thread looks
  // again every kHeldInterval, and its stop flag as ever.
  void HoldBeforeForTesting(const tm& level);
  void ReleaseForTesting();
  // Whether the scan stands at the hold now.
  bool HeldForTesting() const;

 protected:
  void Step() override;

 private:
  bool Held();
  // A new scan: from the start, or from the index's frontier after one that stopped short.
  void BeginScan();
  void Read();
  void StoppedShort(const std::exception& e);
  // A folder's failure: passed over once it failed so often enough (true: go on at once).
  bool PassOverAfterTries(const ScanFolderFailure& e);
  void TellStatus(const std::string& text);
  void GiveSlot();
  std::string Reader() const;

  ArchiveServiceThreadSafety& index_;
  ArchiveScanSlots* const slots_;
  const std::size_t newest_levels_;
  bool slot_held_ = false;
  std::unique_ptr<ArchiveScan> scan_;  // this thread's alone; none between scans
  bool done_ = false;
  std::uint64_t reading_ = 0;      // the index's reading that the scan's steps are of
  ServiceStatus* const status_;
  std::int64_t minutes_read_ = 0;  // by the scans of this reading, in the steps handed to the index
  PassedOver passed_over_;         // the same for the folders passed over
  // This reading's damaged folders: the one failing now and its tries, those passed over, those named.
  std::vector<std::string> failing_;
  int failing_error_ = 0;
  int failing_tries_ = 0;
  std::map<std::vector<std::string>, int> pass_over_;
  RefusedFolders named_;
  std::optional<std::uint64_t> damaged_reading_;  // the reading those are of
  std::chrono::steady_clock::time_point started_;
  bool stop_said_ = false;  // this reading's stop was said
  unsigned retry_pause_ = kRetryFirst;
  mutable std::mutex hold_lock_;  // guards hold_ and held_
  std::optional<tm> hold_;
  bool held_ = false;
};

}  // namespace kd
