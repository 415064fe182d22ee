#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "foundation/archive_time.h"
#include "foundation/kd_base_thread.h"
#include "settings/archive_index/archive_scan.h"

namespace kd {

class ArchiveServiceThreadSafety;
class GLog;

// Reads one drive's archive into its index beside the recorders, the keeper and the players: the worker of an
// index made with IndexScan::kBeside, one a drive, so the drives are read in parallel. Each pass takes scan
// steps (ArchiveScan: a set-aside folder, a camera, one hour's listing) for at most kPassTime or kStepsAPass
// steps and hands each to the index under its lock, never holding the lock across a listing. Once the scan
// has ended (or failed: one log line, the index keeps what was read) the thread idles until the client ends,
// so the watchdog's count of threads holds.
// Stop path: the loop's stop flag, looked at between passes; a pass ends after its current listing.
class ArchiveScanner : public KDBaseThread {
 public:
  static constexpr int kStepsAPass = 64;
  static constexpr std::chrono::milliseconds kPassTime{20};
  static constexpr unsigned kIdleInterval = 1000;
  static constexpr unsigned kHeldInterval = 10;

  // The index must outlive the thread.
  ArchiveScanner(GLog* log, ArchiveServiceThreadSafety& index);
  ~ArchiveScanner() override;

  // Keeps the scan from reading any level at or after `level` (an hour, or a level that holds nothing) until
  // released; the set-aside folders and the cameras are handled all the same. The thread looks again every
  // kHeldInterval, and its stop flag as ever.
  void HoldBeforeForTesting(const tm& level);
  void ReleaseForTesting();
  // Whether the scan stands at the hold now.
  bool HeldForTesting() const;

 protected:
  void Step() override;

 private:
  bool Held();

  ArchiveServiceThreadSafety& index_;
  ArchiveScan scan_;  // this thread's alone
  bool done_ = false;
  mutable std::mutex hold_lock_;  // guards hold_ and held_
  std::optional<tm> hold_;
  bool held_ = false;
};

}  // namespace kd
