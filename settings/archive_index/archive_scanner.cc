#include "settings/archive_index/archive_scanner.h"

#include <exception>
#include <string>

#include "foundation/glog.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd {

ArchiveScanner::ArchiveScanner(GLog* log, ArchiveServiceThreadSafety& index)
    : KDBaseThread(log, nullptr),
      index_(index),
      scan_(index.GetDrives(), index.GetDrive(), index.GetBaseFolder(), log) {
  // While reading, the loop only yields between passes.
  SetIntervalDirect(0);
}

ArchiveScanner::~ArchiveScanner() = default;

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
  if (!hold_) return false;
  const std::optional<tm> next = scan_.NextLevel();
  held_ = next && CompareTmMinute(*next, *hold_) >= 0;
  return held_;
}

void ArchiveScanner::Step() {
  if (done_) return;
  const auto until = std::chrono::steady_clock::now() + kPassTime;
  try {
    for (int step = 0; step < kStepsAPass && !IsTerminated(); ++step) {
      if (Held()) {
        SetInterval(kHeldInterval);
        return;
      }
      const ScanStep read = scan_.Next();
      index_.TakeScanned(read);
      if (read.kind == ScanStep::Kind::kEnd) {
        done_ = true;
        SetInterval(kIdleInterval);
        return;
      }
      if (std::chrono::steady_clock::now() >= until) break;
    }
  } catch (const std::exception& e) {
    done_ = true;
    // Said before the index is marked, so whoever sees the scan ended finds the line.
    if (Log() != nullptr) {
      Log()->Write("Archive index of drive " + std::string(1, index_.GetDrive()) + ": reading stopped after " +
                   std::to_string(scan_.MinutesRead()) + " minute(s): " + e.what() + "; the index keeps what was read");
    }
    index_.ScanFailed();
    SetInterval(kIdleInterval);
    return;
  }
  SetIntervalDirect(0);
}

}  // namespace kd
