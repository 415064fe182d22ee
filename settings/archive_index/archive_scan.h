#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/archive_time.h"
#include "platform/fd/unique_fd.h"
#include "settings/archive_index/archive_paths.h"

namespace kd {

class DriveTable;
class GLog;

// When an index reads its drive: at once in its constructor, or step by step beside its users (ArchiveScan,
// driven by ArchiveScanner or by hand), so that nobody waits for a large archive before recording.
enum class IndexScan { kNow, kBeside };

// The folders a scan passed over (refused, not this account's to read, or damaged) and the space they hold as far
// as it could be measured: `unmeasured` of them could not be walked.
struct PassedOver {
  std::int64_t folders = 0;
  std::int64_t bytes = 0;
  std::int64_t unmeasured = 0;
  PassedOver& operator+=(const PassedOver& more);
};

// A folder below the archive base folder (`names`; none for the base folder or the drive's) that could not be
// opened or listed: the scan stops, and its scanner may pass the folder over once it fails so again and again.
class ScanFolderFailure : public std::system_error {
 public:
  ScanFolderFailure(int error, const std::string& what, std::vector<std::string> names)
      : std::system_error(error, std::generic_category(), what), names_(std::move(names)) {}
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// What one step of a scan read, for the index to take in under its lock (ArchiveService::TakeScanned).
struct ScanStep {
  enum class Kind {
    kSetAside,  // a set-aside folder handled; `left` names it when it stayed
    kCameras,   // the camera folders listed: `cameras`, none of them read yet
    kCamera,    // camera `camera` opened: its key, unless `taken` is false (a refused folder)
    kLevel,     // a level read: `path` down to it; an hour's minutes in `minutes`; nothing when `taken` is false
    kNewest,    // the same, read newest first from the camera's top down (`from`); no `path` at the last one
    kEnd,       // nothing is left to read
  };
  Kind kind = Kind::kEnd;
  int camera = 0;
  bool taken = true;
  tm path;                   // kLevel: year .. hour as far as the level reaches (an hour's with minute 0)
  std::bitset<60> minutes;   // kLevel of an hour
  std::vector<int> cameras;  // kCameras
  // kCamera, kLevel, kNewest: where the camera's unread part starts now, the path of the level it reads next
  // (every minute before it has been handed out); none when all of it has. All fields -1 while the newest hours
  // are read: nothing from below yet.
  std::optional<tm> unread;
  // kNewest: the hour down to which the camera was read newest first (minute 0): every minute from it on that
  // was on the drive as the scan opened the camera has been handed out.
  std::optional<tm> from;
  std::optional<LeftFolder> left;  // kSetAside
  PassedOver passed_over;          // the folders this step passed over
};

// Where a scan that stopped goes on (ArchiveServiceThreadSafety::ResumePoint): the cameras still unread, each
// from the level its reading stopped at up to the hour its newest-first reading came down to (`from`, where it
// had begun), and the count and start of the reading so far, for its last line.
struct ScanResume {
  std::map<int, tm> unread;
  std::map<int, tm> from;
  std::int64_t minutes_read = 0;
  PassedOver passed_over;
  std::chrono::steady_clock::time_point started;
};

// Whether a scan goes on past a folder whose opening or listing failed with `error`: it is not there, or not
// one the archive may read (a refused folder or drive, a link, another file system). Any other failure (EMFILE, EIO,
// ENOTCONN, ENOMEM ...) stops the scan, which is tried again from where it stood.
bool ScanCanGoOnAfter(int error);
// Whether a folder whose opening or listing fails with `error` at every try may be passed over as damaged (EIO,
// EBADMSG, EUCLEAN ...): not where the process lacks something (EMFILE, ENFILE, ENOMEM ...) or the drive itself is
// gone (ENOTCONN, ENODEV, ESTALE ...), which mend without the folder.
bool ScanCanPassOverAfterTries(int error);

// The scan of one drive's archive tree, a step at a time, from both ends: first the set-aside folders of minutes
// whose deletion an earlier run left unfinished (SetAsideName) are removed, one a step; then the camera folders
// are listed, and each camera in turn is opened and its newest levels read newest first (kNewest, up to
// `newest_levels` of them), so a camera's newest hours and this run's minutes play at once; then the camera is
// opened down to its first hour. Once every camera is open, each step reads the oldest hour (or level that holds
// nothing) of any camera below the part read newest first: one cursor a camera over its sorted year, month, day
// and hour listings, the one whose next hour is oldest advanced. So after a few listings the drive's oldest
// minutes are known for the keeper, and every camera's `unread` only moves forward.
// A folder counts only under the writer's own name for its number (ArchiveLevelName) and in range, as a real
// folder on the archive's file system opened relative to its parent without following a link, and only where
// the recorder would write into it (FolderFitToRead against the drive's folder); one refused is passed over with
// everything below it, named in the log. A minute is judged by its hour's listing alone: an entry whose name is
// a minute's that the listing says is a folder (a status call only where the listing does not say), since its
// hour folder was judged and every reader and the keeper open it through the same checks anyway.
// A folder that cannot be opened or listed for any other reason than ScanCanGoOnAfter's stops the scan: Next
// throws (ScanFolderFailure), and the step is not handed out, so the index's frontier stays before it; one that
// its scanner gave to PassOver is passed over instead, as damaged. Each folder passed over (refused, not this
// account's to read, damaged) is named in the log with what gives it back, counted in the last line, and
// measured where it can be walked (PassedOver).
// Only the listings and openings of the scan touch the disk; no lock is taken. One thread at a time.
class ArchiveScan {
 public:
  // At most this many set-aside folders are handled a start; more are left for the next one.
  static constexpr std::size_t kMostSetAside = 4096;
  // Days kept open between hours: the newest-first reading's, and the first cameras' below it; the other cameras
  // open theirs again for each hour.
  static constexpr std::size_t kMostOpenDays = 8;
  // So a scan holds at most this many descriptors, whatever the number of cameras: the drive's folder and the
  // base folder, the days kept open, and during a step a folder and the one opened below it (one spare).
  static constexpr std::size_t kMostDescriptors = 2 + kMostOpenDays + 3;
  // The levels (hours, and levels that hold nothing) of each camera read newest first: a day of recording.
  static constexpr std::size_t kNewestLevels = 24;

  // The scan of drive `drive`'s archive below `base_folder` (the settings' text). Nothing is read before the
  // first Next. `log` (may be null) gets a line when the reading starts, one at its end with the count of
  // minutes and the time taken, and one for every folder passed over. With `resume` only its cameras are read,
  // each from its level on up to its `from`; the set-aside folders are left alone, and the reading's first line is
  // not said again. `newest_levels` 0 reads every camera oldest first alone (nobody reads meanwhile).
  ArchiveScan(DriveTable& drives, char drive, std::string base_folder, GLog* log,
              std::optional<ScanResume> resume = std::nullopt, std::size_t newest_levels = kNewestLevels);
  ~ArchiveScan();
  ArchiveScan(const ArchiveScan&) = delete;
  ArchiveScan& operator=(const ArchiveScan&) = delete;

  // Reads the next piece; kEnd once there is nothing left, and again at every later call. A drive that is not
  // present or has no archive folder ends at once. Throws std::system_error when the drive table cannot be read
  // or a folder cannot be opened or listed (ScanCanGoOnAfter), and std::bad_alloc; the scan cannot go on after
  // any of them: a new one goes on from the index's ResumePoint.
  ScanStep Next();
  // The level the next Next reads once the cameras are open (the oldest unread of every camera); none before
  // (the newest levels included) and at the end.
  std::optional<tm> NextLevel() const;
  bool Ended() const { return phase_ == Phase::kEnded; }
  std::int64_t MinutesRead() const { return minutes_read_; }
  // The folders below the archive base folder (by their names below it) that failed with that error at every try:
  // passed over as damaged when they fail so again. Before the first Next.
  void PassOver(std::map<std::vector<std::string>, int> folders) { pass_over_ = std::move(folders); }
  // The folders named in the log already, shared by the scans of one reading so that each is named once.
  void NameOnce(RefusedFolders* named) { named_ = named; }

  // The camera's last path on the drive as an index that a whole scan built gives it (ArchiveService::GetLast),
  // read newest first without a scan: one listing a level, the refused folders passed over. Throws
  // std::system_error when the drive table cannot be read.
  static tm LastOnDisk(DriveTable& drives, char drive, const std::string& base_folder, int camera);

 private:
  enum class Phase { kStart, kSetAside, kCameras, kNewest, kLevels, kEnded };

  // A sub-folder of a listed level: its number and its name (the writer's form of the number).
  struct Entry {
    int number;
    std::string name;
  };
  // One camera's position: the listings from its years down to the hours of one day, the next entry of each,
  // and the level it reads next.
  struct Cursor {
    int camera = 0;
    bool newest_first = false;               // the listings run from the highest number down
    std::vector<std::vector<Entry>> listed;  // [0] years, [1] months, [2] days, [3] hours
    std::vector<std::size_t> next;           // the next entry of each listing
    std::vector<std::string> names;          // the folder names from the camera's down to the deepest listed
    tm pending;                              // the level read next: an hour (minute -1) or one that holds nothing
    bool pending_hour = false;
    UniqueFd day;  // the folder of the hours listed, while the camera may keep it open
    bool keep_day = false;
    std::optional<tm> from;   // resumed: the levels before this one were read
    std::optional<tm> until;  // the hour read newest first down to: it and the levels after it were read
  };
  // A camera's next level, by its cursor (cursors_ are in the cameras' order).
  struct Waiting {
    tm level;
    int cursor;
  };
  struct LaterFirst {
    bool operator()(const Waiting& a, const Waiting& b) const;
  };

  // The sub-folders of the open folder `folder` that count on `level` (LevelNumber), by number; nothing with
  // errno set when it cannot be listed.
  static std::optional<std::vector<Entry>> ListLevelOf(int folder, ArchiveLevel level);
  // The same for the scan, which stops (Fail) where the folder `names` below the base cannot be listed, or
  // passes it over (nothing).
  std::optional<std::vector<Entry>> ListLevel(int folder, ArchiveLevel level, const std::vector<std::string>& names);
  [[noreturn]] void Fail(int error, std::string_view what, const std::vector<std::string>& names) const;
  ScanStep Start();
  ScanStep RemoveNextSetAside();
  ScanStep OpenNextCamera();
  // The next camera is opened next, or the oldest level of any once every camera is.
  void AfterCamera();
  // Reads the open camera's next level newest first; once its share is read, opens it down to its first hour.
  ScanStep ReadNewest();
  // The opened camera from its oldest level on, up to what was read newest first: `step` says where it starts.
  void BeginOldestFirst(Cursor cursor, ScanStep& step);
  ScanStep ReadOldest();
  // `said`: the reading's start was said (or this scan goes on from one that was), so its end is said too.
  ScanStep End(bool said);
  // The levels of `level` below the open folder `folder` (`names` below the base) in the cursor's order.
  std::optional<std::vector<Entry>> ListFor(const Cursor& cursor, int folder, ArchiveLevel level,
                                            const std::vector<std::string>& names);
  // The minutes of the hour folder `hour_name` of the day `day_names` below the base, opened below `day` where that
  // is open (-1: from the base); nothing where it is refused or gone, Fail where it cannot be opened or listed.
  std::optional<std::bitset<60>> ReadHour(int day, const std::vector<std::string>& day_names,
                                          const std::string& hour_name);
  // Moves the cursor to the next level it reads; false when the camera has nothing left.
  bool Advance(Cursor& cursor);
  // Opens the folders of `names` below the archive base folder, each judged as a level of the archive; -1 with
  // errno set where the scan goes on past it (EPERM: the refused folder named in the log), Fail otherwise.
  UniqueFd OpenBelowBase(const std::vector<std::string>& names);
  void TellPassedOver(const FolderRefusal& refusal, const std::vector<std::string>& above);
  // Whether the scan goes on past the folder `names` (below the base) whose opening or listing in its open parent
  // `parent` failed with `error`; a folder passed over for its owner, its mode or its damage is named and counted.
  // `folder` is the folder itself where it is open (-1 else); `refusal` names the owner of a refused one.
  bool GoesOnPast(int error, const std::vector<std::string>& names, int parent, int folder,
                  const FolderRefusal* refusal);
  ScanStep NextStep();
  std::string BelowDrive(const std::vector<std::string>& names) const;
  std::string Reader() const;

  DriveTable& drives_;
  const char drive_;
  const std::string base_folder_;
  GLog* const log_;
  const std::optional<ScanResume> resume_;
  const std::size_t newest_levels_;
  Phase phase_ = Phase::kStart;
  FolderBelowDrive root_;
  struct stat anchor_info_ {};
  dev_t device_ = 0;
  std::string base_path_;  // the archive base folder below the drive's folder, without a separator at its end
  std::vector<std::string> set_aside_;
  std::size_t set_aside_next_ = 0;
  std::size_t set_aside_over_ = 0;  // found beyond kMostSetAside
  int set_aside_removed_ = 0;
  int set_aside_stayed_ = 0;
  std::string first_stayed_;
  std::vector<Entry> cameras_;
  std::size_t camera_next_ = 0;
  std::vector<Cursor> cursors_;
  Cursor opened_;  // kNewest: the camera read newest first, from its oldest level
  Cursor newest_;  // kNewest: its reading newest first
  std::size_t newest_read_ = 0;
  std::priority_queue<Waiting, std::vector<Waiting>, LaterFirst> waiting_;
  std::int64_t minutes_read_ = 0;
  std::map<std::vector<std::string>, int> pass_over_;
  PassedOver passed_over_;
  RefusedFolders* named_ = nullptr;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace kd
