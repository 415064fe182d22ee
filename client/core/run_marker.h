#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/archive_time.h"
#include "foundation/clock.h"
#include "platform/fd/unique_fd.h"

namespace kd {

class DriveTable;
class KDSetup;

// The mark of a run in progress: kFileName in the data folder, written durably (0600) when a client's run begins
// and removed when it ends through its own end, whatever ended it (Exit, a signal, a fatal error). Found at a
// start, it says that the last run ended without its end: a kill, a crash or a power cut. It costs one durable
// write a start and one removal an end. The mark is read by its name alone (no link followed) and at most
// kLargest bytes of it, which are only logged.
class RunMarker {
 public:
  static constexpr std::string_view kFileName = "kdrun.dat";
  static constexpr std::size_t kLargest = 256;

  // Opens the data folder `folder` as the programs write into it (judged against `anchor`, the system root),
  // reads the last run's mark and writes this run's ("pid 1234, started 16.12.2026 18:20:01").
  RunMarker(const std::filesystem::path& anchor, const std::filesystem::path& folder, const Clock& clock);
  RunMarker(const RunMarker&) = delete;
  RunMarker& operator=(const RunMarker&) = delete;

  // What the last run's mark said, when that run ended without its end.
  const std::optional<std::string>& UnendedRun() const { return unended_; }
  // Why this run's mark could not be written; empty when it was.
  const std::string& Failure() const { return failure_; }
  // Removes this run's mark: the run ends with its end. Later calls do nothing.
  void End();

 private:
  UniqueFd folder_;
  std::optional<std::string> unended_;
  std::string failure_;
  bool marked_ = false;
};

// One camera's newest recorded minute on one drive.
struct LastMinute {
  int camera = 0;
  char drive = 0;
  tm minute;
};

// Each camera's newest minute folder on each archive drive of the settings, cameras 1 to the count: the
// highest year, month, day, hour and minute that holds a minute folder, each level opened below the drive's
// folder without following a link. At most two folders are open at once, and at most kLastMinuteFolders are
// looked into in all, however the folders were made.
inline constexpr int kLastMinuteFolders = 10'000;
std::vector<LastMinute> FindLastMinutes(DriveTable& drives, const KDSetup& settings);

// The one line of a start after a run that ended without its end, naming the minutes that the recorder continues.
std::string UnendedRunLine(std::string_view last_run, const std::vector<LastMinute>& minutes);

}  // namespace kd
