#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/critical_section.h"
#include "settings/archive_index/archive_service.h"

namespace kd {

// The archive index of one drive as every thread uses it: ArchiveService behind its own re-entrant lock, plus
// the operations that change it (Add, Remove and the scan's TakeScanned). Each query holds the lock for its walk and
// returns a value. Lock order: the index lock, then the node pools' locks inside it; an img.dat lock is never taken
// while it is held. A minute deleted past another holder's lock leaves its name while the lock is held, so that no
// writer of this process takes it up meanwhile (BeginWriting takes the lock too). The index is a private base and the
// lock a private member: no caller reaches the index unlocked, and none can hold the lock across calls.
class ArchiveServiceThreadSafety : private ArchiveService {
 public:
  using ArchiveService::GetBaseFolder;  // these three never change after construction: read without the lock
  using ArchiveService::GetDrive;
  using ArchiveService::GetDrives;
  using ArchiveService::OpenMinute;  // read only what never changes and the drive table
  using ArchiveService::OpenRootFolder;

  // Scans the drive at once, or leaves that to ArchiveScanner (see ArchiveService).
  ArchiveServiceThreadSafety(std::string base_folder, char drive, DriveTable& drives, GLog* log = nullptr,
                             IndexScan scan = IndexScan::kNow);
  virtual ~ArchiveServiceThreadSafety();

  // --- The scan beside the index's users. Its invariant: for each camera a point before which every minute
  // that was on the drive when the scan began is in the index, moving only forward (ScanFrontier). The scan
  // reads only what lies at or after that point and adds it under the lock; the keeper deletes a camera's minute
  // only before that camera's point (Frontier); the recorder adds wherever it records. So nothing deleted
  // comes back, and a minute both recorded and read is in the index once.

  // Whether a scan beside is still to run or running: neither ended nor failed. Any thread, without the lock.
  bool ScanRunning() const { return scan_running_.load(); }
  // Takes in what one step of the scan read (ArchiveService::TakeScanned), under the lock. With `reading`, only
  // while the drive's reading is still that one (Reading): false and nothing taken once it was begun again.
  bool TakeScanned(const ScanStep& step, std::optional<std::uint64_t> reading = std::nullopt);
  // Which reading of the drive is current: each ReadAgain begins a new one.
  std::uint64_t Reading();
  // Looks at the folder at the drive's path as the drive table opens it now: where it is another folder than
  // the last one looked at (a drive mounted, unmounted or mounted again there, or one that appeared), says so
  // once in the log and reads the drive again (ReadAgain); true then. Nothing changes where the drive cannot be
  // looked at now. The scanner looks before each scan and once a second after its end, the keeper before each
  // pass, so no pass deletes by a frontier of another folder.
  bool FollowDrive();
  // Where a scan that stopped short (a folder that could not be listed, an unreadable drive table) goes on: the
  // cameras still unread, each from its frontier; nothing where the cameras were not listed yet, or no scan runs
  // (a new scan then reads from the start). Meanwhile the frontier stays: readers wait there, the keeper deletes
  // only before it.
  std::optional<ScanResume> ResumePoint();
  // The drive is to be read again from the start (the folder at its path changed): every camera unread again,
  // the minutes known kept. Until the new scan's steps come, readers wait and the keeper deletes nothing.
  void ReadAgain();
  // How far the camera's minutes have been read, for a reader: what the index says at or after `unread` may
  // be missing minutes still on the drive ("the archive of drive D is still being read").
  ScanFrontier Frontier(int camera);
  // How far every camera's minutes have been read: the oldest camera's frontier.
  ScanFrontier DriveFrontier();
  // The folders this reading's scan passed over (refused, not this account's to read, damaged) and the space they
  // hold as far as known, for the keeper's shortfall line.
  PassedOver PassedOverFolders();
  // The folders of deleted minutes that the scan's removals left, each handed over once; for the keeper's tries.
  std::vector<LeftFolder> TakeLeftFolders();

  // Registers a saved minute (year narrowed to 16 bits, month .. hour to 8); no range test but the minute's: one
  // past kLastMinuteBit registers its hour alone. A minute that is there already changes nothing.
  void Add(int camera, const tm& minute);

  // What Remove does with a complete minute whose img.dat another holder has locked: a reader of this or another
  // program, a writer, or any account that may read the file.
  enum class Locked {
    kKeep,          // in use: nothing changes
    kDeleteAnyway,  // taken off its name and deleted all the same, unless a writer of this process holds it
                    // (BeginWriting); a reader keeps reading the file it holds open, whose bytes go when it closes
  };
  // How Remove found that lock.
  enum class LockFound {
    kNone,    // no lock in the way (or no complete minute)
    kKept,    // locked, and kept: nothing changed
    kPassed,  // locked, and deleted anyway
  };

  // Deletes one minute from the disk and the index and returns what the drive got back: the bytes of the blocks
  // of the files and folders it deleted (BlockBytes), the minute's emptied parents included.
  // The drive's folder is opened first, and the minute is judged and deleted on that one folder: where it is
  // another folder (device and inode) than the one FollowDrive last looked at (the scanner before each scan, the
  // keeper before each pass; the first Remove takes the folder as it is where none looked before), nothing changes
  // (0) and the next FollowDrive reads the drive again.
  // The time must name what the index holds down to its last set field: a complete minute, or a path that
  // ends at an empty level (as GetFirst gives it), before the camera's frontier (Frontier); anything else is
  // refused (0, nothing changed).
  // A complete minute: its img.dat is locked exclusively (in use by a writer or reader: 0, nothing changed),
  // the minute's folder is renamed to its set-aside name in the archive base folder (SetAsideName) while the
  // lock is held, the lock is closed and the set-aside folder deleted with everything in it. Where the rename
  // fails (no room for the name, no right to move the folder) the folder is deleted in place instead, its
  // descriptor first while the lock is held. A folder that stays (an entry in it could not be deleted) is
  // given in `left` and counts nothing (0); the index loses the minute all the same. A path ending at an empty
  // level: that folder is removed only when it is empty, and its key is erased either way (it holds no minute)
  // unless minutes were added below it meanwhile. Then each parent folder, hour up to camera, is removed while
  // it is empty; never the archive base folder. The index then loses the minute and every level left empty
  // above it. The disk work runs without the index lock.
  // A folder on the way that the recorder would not write into (FolderFitToRead against the drive's folder)
  // holds no minute of the archive: nothing on the disk changes and nothing counts (0), the path leaves the
  // index as above, and `refusal` (when given) names the folder below the drive's folder and its owner.
  // With Locked::kDeleteAnyway a minute that another holder has locked goes as an unlocked one goes (the bytes of
  // files still open elsewhere count as freed), except the minute a writer of this process holds; `found` says
  // how its lock was met.
  std::int64_t Remove(int camera, const tm& minute, FolderRefusal* refusal = nullptr, LeftFolder* left = nullptr,
                      Locked locked = Locked::kKeep, LockFound* found = nullptr);
  // Tries again to remove a folder Remove left, each folder on its way judged as Remove judges it, then every
  // folder above it while empty. Removed or absent: Gone(). Disk only, without the index lock.
  DeleteResult RemoveLeftFolder(const LeftFolder& left);
  // The system's text of a folder below the archive base folder ("D:\Video Storage\...\.deleting-...").
  std::string FolderText(std::string_view below) const;

  // The minute that a writer of this process holds for the camera now (a writer holds one minute at a time),
  // which Remove never deletes past its lock; EndWriting forgets it.
  void BeginWriting(int camera, const tm& minute);
  void EndWriting(int camera);
  // Whether a writer of this process holds that minute of the camera now: it may still grow.
  bool IsWriting(int camera, const tm& minute);

  // The drive's recorder asks its free-space keeper for room now: the free space fell below the reserve, or a
  // write found the drive full. The keeper takes the request when it can act on it. Any thread, without the lock.
  void AskForRoom() { room_asked_.store(true); }
  bool TakeRoomRequest() { return room_asked_.exchange(false); }

  tm GetFirst(int camera);
  tm GetLast(int camera);
  tm GetFirstValid(int camera);
  tm GetLastValid(int camera);
  tm GetNext(int camera, const tm& t);
  tm GetPrevious(int camera, const tm& t);
  bool Contains(int camera, const tm& t);
  std::vector<int> GetCameras();

  // Runs after every file Remove deletes and after its attempt to remove an empty level's folder, without
  // the index lock.
  void SetDeletionHookForTesting(std::function<void()> hook) { deletion_hook_ = std::move(hook); }
  // Runs in Remove once the minute has been judged on the drive's folder it opened, before anything is deleted,
  // without the index lock.
  void SetJudgedHookForTesting(std::function<void()> hook) { judged_hook_ = std::move(hook); }

 private:
  // A drive's folder as the system tells one from another, and the device of its archive base folder.
  struct DriveId {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    dev_t base_device = 0;
    bool operator==(const DriveId&) const = default;
  };
  // The drive's folder as opened (OpenRootFolder, which left `error` in errno): absent where it is not there or
  // refused, nothing where that cannot be told.
  static std::optional<DriveId> IdOf(const FolderBelowDrive& root, int error);
  // The same for the drive's folder opened now.
  static std::optional<DriveId> LookAt(DriveTable& drives, char drive, const std::string& base_folder);

  void ReadAgainLocked();
  // Remove's end for a refused folder: `refused` to `refusal`, the path out of the index, 0.
  std::int64_t Forget(int camera, const tm& minute, const FolderRefusal& refused, FolderRefusal* refusal);

  GSysCriticalSection lock_;   // guards the camera map of the index, its scan's state and writing_
  std::map<int, tm> writing_;  // each camera's minute a writer of this process holds
  std::atomic<bool> room_asked_{false};
  std::atomic<bool> scan_running_;
  // The folder at the drive's path when last looked at (FollowDrive, or the first Remove where none came before),
  // and the current reading; under lock_.
  std::optional<DriveId> followed_;
  std::uint64_t reading_ = 0;
  std::function<void()> deletion_hook_;
  std::function<void()> judged_hook_;
};

}  // namespace kd
