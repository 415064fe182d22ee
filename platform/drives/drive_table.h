#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/drive_use.h"
#include "platform/drives/path_changer.h"
#include "platform/fd/unique_fd.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_tree.h"

namespace kd {

enum class DriveKind { kNoRootFolder, kFixed, kCdRom, kRemovable, kRemote, kRamDisk };

// What a drive's file system reports. A sector is the file system's block size, so writes aligned to it
// are always valid unbuffered writes; a cluster is one sector.
struct DiskSpace {
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint64_t free_clusters = 0;  // available to an unprivileged caller
  std::uint64_t total_clusters = 0;
};

// Drive letters of the system root: the table letter -> folder lives in the registry store, one text value
// per letter under HKEY_LOCAL_MACHINE "\System\Drives". A letter is present only while its folder exists and
// is a folder; an absent letter never falls back to any other place. Letters are accepted in either case.
// A letter's folder is read from the registry at its first use, waiting for the registry's lock as every read
// does; later uses read it again without waiting (a change of the table is seen, a new folder judged afresh),
// and while another program holds the lock they take the folder last read: no use of a known letter ever
// waits for the registry (TakeRegistryNotice says once per episode who holds it).
// A letter whose path another account could change is held: its folder is walked to and opened once, and
// every later use of the letter takes that folder (Hold). For a program run as root a letter whose folder
// another account may write or whose path it could change is refused (RootRefusal). A letter reached by its
// path is judged again when the folder found there is another one (a drive mounted in its mount folder).
// Where the program guards its drives (GuardFolders), each judged letter's folder holds its guard, and one that
// another program guards is refused. Registry failures reach the caller as std::system_error. Any thread may
// call it: the judged letters are under the table's own lock.
class DriveTable {
 public:
  static constexpr std::string_view kKeyPath = "\\System\\Drives";
  // How often a letter refused for its guard is judged again, at the most.
  static constexpr std::chrono::milliseconds kGuardRetry{500};
  // How often a held guard is judged again, at the most, as its letter is used.
  static constexpr std::chrono::milliseconds kGuardCheck{1000};

  // The statfs file-system type of a folder, or nothing when it cannot be examined.
  using TypeProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
  static std::optional<std::uint64_t> StatfsType(const std::filesystem::path& folder);
  // Whether the block device holding a folder, or the disk of that partition, has sysfs's "removable" flag.
  using RemovableProbe = std::function<bool(const std::filesystem::path&)>;
  static bool SysfsRemovable(const std::filesystem::path& folder);

  // This program's guard on a drive's folder (a named mutex on it): `held` keeps it for as long as the letter's
  // judgement stands; a `refusal` that is not empty is the line that refuses the drive instead (another program
  // holds the guard), "drive D: FOLDER ...".
  // What judging a held guard again found: nothing while it holds; a `notice` when it had been taken away and
  // is put back ("drive D: ..."); a `refusal` when it could not be had again, which refuses the drive.
  struct GuardJudgement {
    std::string notice;
    std::string refusal;
  };
  struct FolderGuard {
    std::shared_ptr<void> held;
    std::string refusal;
    // Judges `held` again; a std::system_error refuses the drive with its words.
    std::function<GuardJudgement()> judge_again;
  };
  // Takes the guard of letter `upper` on the folder open as `folder`, called `path` in texts, at once or not at
  // all (it is called under the letter's judgement, which other users of the letter may wait for). A
  // std::system_error (the folder cannot be locked) refuses the drive with its words. An empty `held` with no
  // refusal leaves the folder unguarded.
  using GuardTaker = std::function<FolderGuard(char upper, int folder, const std::filesystem::path& path)>;

  // `self`: the account whose programs use the table (a program's own effective uid).
  explicit DriveTable(RegistryStore& registry, TypeProbe probe = StatfsType, RemovableProbe removable = SysfsRemovable,
                      uid_t self = ::geteuid());

  // From now on each letter's folder is guarded as the letter is judged: the folder as opened then (the held
  // one where held, once found), and the new one whenever a letter reached by its path is judged again; the
  // guard goes with the judgement. A letter whose guard cannot be taken is refused (Refusal: the taker's line;
  // OpenRoot: EBUSY) and judged again at an OpenRoot once kGuardRetry has passed, so it is taken soon after it is
  // let go. A held guard is judged again (its judge_again) at an OpenRoot once kGuardCheck has passed: one taken
  // away and put back is said (TakeGuardNotices), one that could not be had again refuses the letter as above.
  // Call it before the table is used.
  void GuardFolders(GuardTaker taker) { guard_ = std::move(taker); }
  // Lets every guard go and takes none from now on: the program ends, and a successor it starts (the client's
  // restart) must find its drives free. The judgements stand otherwise.
  void LetGuardsGo();

  // The lines of guards judged again (FolderGuard::judge_again) that were put back, each once, oldest first.
  std::vector<std::string> TakeGuardNotices();

  // Enters letter -> folder, to be judged afresh at its first use; false for a character that is not a letter.
  // This is a change of the registry: it waits for its lock.
  bool SetFolder(char letter, const std::filesystem::path& folder);
  // The same on a tree being preset (the system root's first opening).
  static bool SetFolder(RegistryTree& tree, char letter, const std::filesystem::path& folder);

  // Bit 0 = A ... bit 25 = Z, for every present letter.
  std::uint32_t LogicalDrives();
  // CD-ROM when the folder's file system is iso9660 or udf; remote on nfs, cifs or smb2; RAM disk on tmpfs
  // or ramfs; removable when its device says so; fixed otherwise.
  DriveKind DriveType(char letter);
  std::optional<DiskSpace> DiskFreeSpace(char letter);
  // Free bytes of drive 1 (A) ... 26 (Z); -1 for an absent drive or a number outside 1..26.
  std::int64_t DiskFree(int drive);
  // The folder of a present letter, as the table names it (for texts; a held letter's folder is OpenRoot's).
  std::optional<std::filesystem::path> RootOf(char letter);
  // The folder the table names for the letter, whether or not it can be used now.
  std::optional<std::filesystem::path> NamedFolder(char letter) { return FolderOf(letter); }

  // The letter's folder opened (O_RDONLY | O_DIRECTORY): the folder held for it, else by its path, so a drive
  // mounted there meanwhile is the one opened; a folder found there that is not the one judged (another device
  // or inode, or one that appeared) has the letter judged again first. `path`, when given, gets the table's
  // folder for texts. -1 with errno set: ENOENT for an absent letter, EPERM for a letter refused (Refusal) as
  // root's or, for a program run as root, a folder found there that another account may write, ELOOP for a
  // held letter whose walk meets a link, EBUSY for a folder whose guard could not be had (another program holds
  // it, or this account may write nowhere it could lie) and for a bare mount folder: for DriveUse::kRecord only, a
  // reader opens it as found. A letter reached by its path whose folder was seen holding a drive (on another device
  // than its parent, or a mount whose drive is gone: ENOTCONN, EIO) is away while the folder found there is the bare
  // mount folder (on its parent's device, and not the folder the letter used before a drive was seen there): refused
  // (Refusal: "drive D: FOLDER is away: ...") and judged again as a guard refused is, so nothing is made there that
  // would hide under the drive or keep it from being mounted there again.
  UniqueFd OpenRoot(char letter, std::filesystem::path* path = nullptr, DriveUse use = DriveUse::kRecord);
  // Holds the letter's folder from now on where an account other than this one and root could change its path
  // (FindPathChanger): the folder is walked to name by name (WalkToFolder), never through a link at or below
  // the first place that account could change, and every later OpenRoot, DiskFree and DiskFreeSpace of the
  // letter takes that folder, wherever the path leads then. The first OpenRoot of a letter judges it so too. A letter
  // whose folder is not there yet is walked to again at each OpenRoot until it is found, and held then. A link met on
  // the walk refuses the letter, as for a program run as root does any folder that another account could change
  // (Refusal). Returns what makes the path changeable (also when judged before); nothing where only this account and
  // root can change it, which leaves the letter reached by its path, or for a refused letter.
  std::optional<PathChanger> Hold(char letter);
  // Why the letter may not be used, judged as Hold judges it (and holding it so): its one line, "drive D: ...",
  // naming the folder and the account; for a program run as root also a folder reached by its path that
  // another account may write now. Nothing for a letter that may be used, and for one not in the table.
  std::optional<std::string> Refusal(char letter);

  // Forgets the letter's judgement at once: its guard and a held folder are closed, so nothing of this program
  // keeps a drive that is gone (a dead FUSE daemon, a pulled disk) mounted. The next use judges it afresh.
  void LetGo(char letter);

  // Whether the letter is refused for now because its guard could not be had (another program holds it): its
  // cameras wait for it rather than losing it.
  bool WaitsForGuard(char letter);

  // The one line, once per episode, saying that reads of a known letter met the registry's lock held by another
  // program for the registry's lock wait (10 s) and took the folders last read: "the registry's lock FILE has
  // been held for 10 s by HOLDER; ...". An episode ends at the first read that gets through. Nothing otherwise.
  std::optional<std::string> TakeRegistryNotice();

 private:
  // A folder as the system tells one from another.
  struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
  };

  // The table's folder of the letter, whether or not it is there: the registry's, read without waiting once
  // the letter is known.
  std::optional<std::filesystem::path> FolderOf(char letter);
  // statvfs of the letter's folder (the held one where held); false when it cannot be examined.
  bool StatOf(char letter, struct statvfs& info);

  // How a letter was judged: held (a folder, -1 until first found, and what made its path changeable), refused
  // (a line and the errno OpenRoot gives), or neither; a letter reached by its path notes the folder judged.
  struct Judged {
    std::uint64_t number = 0;       // which judgement: a caller that found it outdated has it judged again once
    std::filesystem::path path;     // the folder judged, as the table named it then
    bool by_path = false;           // reached by its path (held or refused for good otherwise)
    std::optional<FolderId> found;  // by its path: the folder judged, nothing while none was there
    UniqueFd folder;
    std::optional<PathChanger> because;
    std::string refusal;
    int error = 0;
    std::shared_ptr<void> guard;                  // GuardFolders' guard on the folder judged
    std::function<GuardJudgement()> judge_guard;  // and how it is judged again
    std::chrono::steady_clock::time_point guard_judged;
    std::chrono::steady_clock::time_point at;  // when
  };
  // What a letter's folder reached by its path was seen to be: `mounted` once a drive was seen there (on another
  // device than its parent, or a mount whose drive is gone), and the folder on its parent's device the letter used
  // before that, if any (the drive's folder then, not a bare mount folder).
  struct MountSeen {
    std::filesystem::path path;
    bool mounted = false;
    std::optional<FolderId> plain;
  };
  // Notes a drive mounted in the walked folder; the refusal while the folder is bare where one was seen.
  std::optional<std::string> Away(char upper, const std::filesystem::path& folder, const FolderWalk& walk);
  // Judges the letter's folder afresh, unless it was judged again since judgement `seen` (0: none) was found.
  void Judge(char upper, const std::filesystem::path& folder, std::uint64_t seen);
  // Judges the letter unless a judgement of `folder` stands.
  void JudgeOnce(char upper, const std::filesystem::path& folder);
  // Walks to the folder of a held letter not found yet; keeps (and guards) the first folder found.
  UniqueFd FindHeld(char upper, const std::filesystem::path& folder, std::uint64_t seen, DriveUse use);
  // GuardFolders' guard on a folder about to be judged so; the refusal in `judged` where it cannot be had.
  void Guard(char upper, int folder, const std::filesystem::path& path, Judged& judged);
  // Judges the letter's held guard again once kGuardCheck has passed since it was last judged.
  void JudgeGuardAgain(char upper);
  // The table's text for a letter, "drive D:".
  static std::string DriveText(char upper);

  // Reads of known letters that met the registry's lock held by another program.
  struct RegistryHeld {
    std::optional<std::chrono::steady_clock::time_point> since;  // the episode's first, nothing between
    bool named = false;                                          // its holder was looked for
  };

  RegistryStore& registry_;
  TypeProbe probe_;
  RemovableProbe removable_;
  const uid_t self_;
  GuardTaker guard_;
  bool guards_let_go_ = false;          // under judged_lock_
  std::array<std::mutex, 26> judging_;  // one judgement of a letter at a time: its walk and its guard
  std::mutex judged_lock_;  // guards judged_, folders_, judgements_, registry_held_, registry_notice_, guards_let_go_
  std::map<char, Judged> judged_;                                 // by upper-case letter
  std::map<char, std::optional<std::filesystem::path>> folders_;  // each known letter's folder as last read
  std::uint64_t judgements_ = 0;
  RegistryHeld registry_held_;
  std::optional<std::string> registry_notice_;
  std::vector<std::string> guard_notices_;  // under judged_lock_
  std::map<char, MountSeen> mounts_seen_;   // under judged_lock_
};

}  // namespace kd
