#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd/folder_primitives.h"
#include "platform/fd/unique_fd.h"

namespace kd {

// The widest mode of a folder the programs make outside a folder shared with a group: others may read and
// enter it, never write in it.
inline constexpr mode_t kWidestFolderMode = 0755;

// Whether others may write the folder without the sticky bit: every account may replace what lies in it,
// so JudgeFolder takes every folder below it (a drive whose file system has fixed open modes).
bool OpenToAll(const struct stat& folder);

// Gives the open file `file` of this account in `folder` the mode FileModeIn gives for `mode` where the folder
// is shared with its group: the umask narrows a file that open(2) makes, and a file made by an older program
// may be its owner's alone. Elsewhere, and for a file of another account, changes nothing. False with errno
// set when the mode cannot be set (a file system that keeps no modes refuses none: SetFileMode).
bool ShareFileIn(const struct stat& folder, int file, mode_t mode);
// The same for an open folder; true when the folder cannot be looked at.
bool ShareFileIn(int folder, int file, mode_t mode);

// How a folder already there is taken below its anchor: the folder that everything the programs keep below
// it hangs from (a drive's folder for the archive, the system root for the settings, photo, log and print
// folders). Nothing below the anchor may be more open than the anchor itself: a folder is taken when
// everyone who could change it could already replace it through the anchor. So its owner is this account,
// root or the anchor's owner; or, while the anchor lets its group write without the sticky bit, its group is
// the anchor's; or the anchor lets others write without the sticky bit. Under an anchor with the sticky bit
// a folder of any other owner is refused. Its mode lets others write (or has the sticky bit, which lets them
// make names) only where the anchor lets others write without the sticky bit, and lets its group write only
// where that group may write the anchor too: beyond that a folder of this account is narrowed and another
// account's refused. A folder of this account below an anchor shared with its group (same group) gets the
// group's full access and the setgid bit.
struct FolderJudgement {
  bool taken = false;
  mode_t mode = 0;  // the folder's mode (07777) once taken: differs from its own where it is narrowed or shared
};
FolderJudgement JudgeFolder(const struct stat& anchor, const struct stat& folder, uid_t self);

// Whether a reader takes the folder as it is: JudgeFolder takes it without narrowing anything. A reader never
// changes a mode, so a folder of this account that is more open than the anchor allows (left so by an older
// build or a chmod -R) is passed over until the recorder narrows it.
bool FitToRead(const struct stat& anchor, const struct stat& folder, uid_t self);

// Takes the open folder `folder` below the open folder `anchor` as JudgeFolder says, setting its mode where
// it is this account's and the mode differs (SetFileMode). 0, or the error: EPERM for a refused folder, and
// for one whose mode stays too open after the change, refused or not (a file system with fixed modes under a
// narrower anchor).
int TakeFolder(int anchor, int folder);

// Whether the open folder `folder` below the open folder `anchor` is one the programs would write into as it
// is (FitToRead), changing nothing: readers take only what the recorder would write. False with errno set
// (EPERM) if not.
bool FolderFitToRead(int anchor, int folder);

// Makes the folder `name` in the open folder `parent` (an O_PATH descriptor as well) with `mode` (narrowed
// by the umask) and opens it (O_RDONLY | O_DIRECTORY), checked to be the folder just made: the name is opened
// without following a link, and the folder must be the one seen right after the mkdirat and this account's,
// or on a file system of fixed owners (FAT, exFAT, CIFS, an NFS export that squashes every account) the owner
// and group its parent shows. Nothing is re-moded here: the caller changes the mode on the descriptor.
// -1 with errno set otherwise: EEXIST for a name that was there before, ELOOP or ENOTDIR for a link or a
// file put in its place after the mkdirat, EPERM for another account's folder or another folder.
UniqueFd MakeFolderIn(int parent, const std::string& name, mode_t mode);

// Called by MakeFolderIn between the mkdirat and the open of the new folder, with the parent and the name;
// for the tests of a name swapped in that moment. Null (the default) calls nothing.
using FolderMadeHook = void (*)(int parent, const char* name);
void SetFolderMadeHookForTesting(FolderMadeHook hook);

// Makes the missing folders of `relative` ("a/b/c") below the open folder `anchor`, each with `mode`
// narrowed to at most 0755 whatever the umask (which may narrow it further), or 02770 in a folder shared
// with its group, and opens the last one (O_RDONLY | O_DIRECTORY), never through a link and never outside
// `anchor` (see OpenBeneath, MakeFolderIn). Every folder of `relative`, made now or before, is taken by
// TakeFolder against `anchor`. -1 with errno set on failure: ELOOP or ENOTDIR for a name that is a link or not
// a folder, EXDEV for "..", EPERM for a refused folder (named in `refusal` when given). With `made_in`, the
// folder holding each folder made now (the anchor or a folder of `relative`) is added to it, in the order
// made, for a caller that flushes the new entries before it counts on them.
UniqueFd MakeFoldersBeneath(int anchor, std::string_view relative, mode_t mode = kWidestFolderMode,
                            FolderRefusal* refusal = nullptr, std::vector<UniqueFd>* made_in = nullptr);

// Opens the folders of `relative` below the open folder `anchor` one by one as OpenBeneath does, each one
// checked by FolderFitToRead against `anchor`, and returns the last: the readers' way to what
// MakeFoldersBeneath makes. -1 with errno set as MakeFoldersBeneath sets it (EPERM: named in `refusal`).
UniqueFd OpenFoldersToRead(int anchor, std::string_view relative, FolderRefusal* refusal = nullptr);

// Makes `folder` and every missing folder above it, each new one as MakeFoldersBeneath makes them, through
// its parent (MakeFolderIn, then its mode set on its descriptor). Folders already there are taken as they
// are, links to folders included: on a path chosen by the user or above the system root they are the user's
// and the system's, never changed. Throws std::system_error: ENOTDIR when a name on the way is something
// other than a folder, and what MakeFolderIn refuses (a name another account swapped after the mkdirat).
void MakeFolders(const std::filesystem::path& folder, mode_t mode = kWidestFolderMode);
// The same, but every folder made is this account's alone with `mode` (at most 0755), whatever its parent
// shares: a system root that the programs make for themselves (0700) is never shared with a group; only one
// that an administrator made so is.
void MakeOwnFolders(const std::filesystem::path& folder, mode_t mode);

// Whether `folder` is `anchor` or lies below it, lexically; false for an empty `anchor`.
bool LiesBelow(const std::filesystem::path& anchor, const std::filesystem::path& folder);

// Makes `folder` and opens it. Below `anchor` (lexically) the anchor is made as MakeFolders makes it and the
// rest as MakeFoldersBeneath does, checked against the anchor; a folder elsewhere, or with an empty `anchor`,
// is the user's choice and made as MakeFolders makes it. Throws std::system_error: EPERM for a refused folder
// (named in `refusal` when given).
UniqueFd MakeFoldersBelow(const std::filesystem::path& anchor, const std::filesystem::path& folder,
                          mode_t mode = kWidestFolderMode, FolderRefusal* refusal = nullptr);

// Makes the folder `name` in the open folder `parent` when it is missing (MakeFolderIn) and opens it, never
// through a link: a folder that several accounts of one group share (the run-time folder of a system root).
// One of this account gets the owner's full access, the group's access of `parent` (its setgid bit
// included), never others', and the sticky bit, so that no account removes another's file in it; another
// account's that was there before is taken as it is. -1 with errno set on failure.
UniqueFd MakeGroupFolder(int parent, std::string_view name);

// Opens a folder made already that the program writes its own files into (its log's): below `anchor`
// (lexically) opened and taken as MakeFoldersBelow takes it, elsewhere taken as it is. -1 with errno set
// (EPERM for a refused folder, named in `refusal` when given).
UniqueFd OpenFolderToWrite(const std::filesystem::path& anchor, const std::filesystem::path& folder,
                           FolderRefusal* refusal = nullptr);

}  // namespace kd
