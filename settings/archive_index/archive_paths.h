#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/archive_time.h"
#include "platform/drives/drive_use.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"

namespace kd {

class DriveTable;

// The archive's product identifier; its text without the dashes names the archive folder below
// "Video Storage" of each drive.
inline constexpr std::string_view kArchiveProductId = "3D91B6E2-7F04-4C5A-8E3B-19A6D0F47C25";

// The folder of one recorded minute in the system's own form: "D:\" + base + "\" + CameraMinutePath with
// '\' ("D:\base\12\2008\03\04\05\06\"). No separator is added after a base that ends in '\' or '/'.
std::string ArchiveFolderPath(char drive, std::string_view base, int camera, const tm& time);

// A folder text of that form taken apart: the drive letter and the folder names below the drive's folder,
// split on '\' and '/', empty names dropped, every name kept with its case.
struct DriveFolder {
  char drive = 0;
  std::vector<std::string> names;
};
// Nothing unless the text starts with a letter and ':'.
std::optional<DriveFolder> ParseDriveFolder(std::string_view text);
// The names split on '\' and '/' as above (the archive base folder of the settings).
std::vector<std::string> SplitFolderNames(std::string_view text);
// The drive's folder in the drive table followed by the names; nothing when the drive is not present.
std::optional<std::filesystem::path> ResolveDriveFolder(DriveTable& drives, const DriveFolder& folder);
std::optional<std::filesystem::path> ResolveDrivePath(DriveTable& drives, std::string_view text);

// The drive's folder, the anchor every folder of the archive is judged against, and a folder opened below it.
struct FolderBelowDrive {
  UniqueFd drive;
  UniqueFd folder;
};
// Opens the folder `relative` ("a/b/c") below the folder of drive `drive`, the one way every reader of the
// archive reaches a folder of it: the drive's folder as the drive table opens it (DriveTable::OpenRoot: the
// folder walked to and held open since the drive was first judged where another account could change its path,
// else by its path; none for a refused drive), every name below it a real folder opened without following a link and
// never outside (see OpenBeneath), and one the recorder would write into (OpenFoldersToRead against the drive's
// folder). `folder` -1 with errno set otherwise (ENOENT for a drive that is not there, ELOOP or ENOTDIR for a link or
// a file on the way, EXDEV for "..", EPERM for a folder another account could have made: named in `refusal`
// when given; EBUSY for a drive whose guard refuses `use`, which is to record or delete). Throws std::system_error
// when the drive table cannot be read.
FolderBelowDrive OpenBelowDrive(DriveTable& drives, char drive, std::string_view relative,
                                FolderRefusal* refusal = nullptr, DriveUse use = DriveUse::kRead);
// The names joined by '/', for OpenBelowDrive and MakeFoldersBeneath.
std::string JoinFolderNames(const std::vector<std::string>& names);

// A folder below drive `drive`'s folder ("a/b") as the system writes it: "D:\a\b".
std::string DriveFolderText(char drive, std::string_view below);
// "passes over D:\a\b of uid 4244: ...", the log line's text for a folder refused below drive `drive`'s
// folder, the folder named in the system's own form, and why: a folder of the reader's own account is
// passed over only because others may write it; the reader names itself in front of it.
std::string PassedOverText(char drive, const FolderRefusal& refusal);

// The folders a reader has named in its log already, so that none is named over and over. Bounded: past
// 1,024 folders it forgets them all and starts again.
class RefusedFolders {
 public:
  // True the first time the folder of `refusal` is given.
  bool First(const FolderRefusal& refusal);

 private:
  std::set<std::string> named_;
};

// The ASCII letters of the text, upper-cased, in order ("c, d;E1" gives C, D, E); other bytes are skipped.
std::vector<char> ParseDriveLetters(std::string_view text);

// How a folder removal ended: removed, absent (it or a folder on its path does not exist), or failed with
// the errno of the last step (an entry that stayed behind leaves ENOTEMPTY).
struct DeleteResult {
  enum class Outcome { kRemoved, kAbsent, kFailed };
  Outcome outcome = Outcome::kFailed;
  int error = 0;

  // Removed and absent alike: the folder is gone.
  bool Gone() const { return outcome != Outcome::kFailed; }
};

// A deleted minute's folder that could not be removed yet: an entry stayed in it (a file the removal did not
// know arrived meanwhile, a mount, a file still open through FUSE, a folder a reader holds). `below` names it below the
// archive base folder: a set-aside folder (".deleting-...", emptied again at each try) or the minute's folder left in
// its place (removed only once empty). `error` is the errno of the failed removal.
struct LeftFolder {
  std::string below;
  bool set_aside = false;
  int error = 0;
};

// Two decimal digits, "0" in front below 10 (7 gives "07", 12 gives "12").
std::string TwoDigitText(unsigned char n);

// The levels of the archive tree below the base folder.
enum class ArchiveLevel { kCamera, kYear, kMonth, kDay, kHour, kMinute };
// The folder name the writer gives `number` on that level: decimal for a camera and a year ("7", "2008"),
// two digits below them ("03").
std::string ArchiveLevelName(ArchiveLevel level, int number);
// The number a folder name stands for, only when the name is the writer's own form of it: "06", "+6" or
// "0006" are no camera and "3" is no month, so no second name can reach a numbered folder.
std::optional<int> ParseArchiveLevelName(ArchiveLevel level, std::string_view name);
// Opens the sub-folder `name` of the open folder `parent` as a level of the archive: a real folder on
// `device`, never through a link, that the recorder would write into (FolderFitToRead against the drive's
// folder `anchor`). -1 with errno set otherwise (ELOOP or ENOTDIR for a link, EXDEV for another file system,
// EPERM for a folder another account could have made: `refusal`, when given, names it by `name` alone).
UniqueFd OpenArchiveLevel(int anchor, int parent, const std::string& name, dev_t device,
                          FolderRefusal* refusal = nullptr);

// What the file system gives back when the entry goes: its allocated blocks (st_blocks), not its length.
std::int64_t BlockBytes(const struct stat& info);
// Deletes everything inside the open folder `folder` (never following a link, never entering another file
// system than `device`) and adds to `bytes` what the file system gives back: the allocated blocks (st_blocks) of
// every regular file it deleted that had no other name, and of every folder it removed; `after_each_file` as
// below. Entries that cannot be deleted stay.
void EmptyFolderTree(int folder, dev_t device, std::int64_t* bytes, const std::function<void()>& after_each_file);
// EmptyFolderTree of the open folder `folder`, then the removal of its name `name` in the open folder `parent`
// (its blocks counted too once removed).
DeleteResult EmptyAndRemoveFolder(int parent, const std::string& name, int folder, dev_t device, std::int64_t* bytes,
                                  const std::function<void()>& after_each_file = {});

// The name a removal gives a minute's folder in the archive base folder while it deletes it:
// ".deleting-<camera>-<yyyymmddhhmm>-<inode>". No reader or writer opens a folder of that name, and the
// folder's inode keeps two such folders of one minute apart.
std::string SetAsideName(int camera, const tm& minute, ino_t folder);
// Whether the name is of that form exactly: the only names the start's scan removes as set aside.
bool IsSetAsideName(std::string_view name);
// Removes the set-aside folder `name` of the open archive base folder `base` with everything in it, the folder
// judged like every level of the archive (OpenArchiveLevel against the drive's folder `anchor`, on `device`).
// One that another account could have made stays: kFailed with EPERM, named in `refusal` when given.
DeleteResult RemoveSetAsideFolder(int anchor, int base, const std::string& name, dev_t device,
                                  FolderRefusal* refusal = nullptr);

// Deletes the folder with everything in it and adds the blocks it gave back to `bytes`, as EmptyFolderTree counts
// them, the folder's own once removed.
// Entries that cannot be deleted stay (with every entry deleted before them still deleted and counted) and
// the folder's removal then fails. Never follows a link (a link is removed as an entry) and never descends
// into a folder of another file system (it stays). `after_each_file` runs after each deleted entry that is
// not a folder (tests hold a deletion part way with it). Raises nothing.
DeleteResult DeleteFolderTree(const std::filesystem::path& folder, std::int64_t* bytes,
                              const std::function<void()>& after_each_file = {});

}  // namespace kd
