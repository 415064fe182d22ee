#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fd/folder_primitives.h"
#include "platform/fd/unique_fd.h"

namespace kd {

// Opens as OpenBeneath does and keeps only a regular file with one link: anything else (a FIFO, a device, a
// folder) gives -1 with errno EINVAL, a file with a second link EMLINK, since that name may lie outside every
// folder the programs judge (OpenFileIn takes one where only this account and root could have made it). O_NONBLOCK is
// added for the open, so that a FIFO in the name's place never holds the caller, and taken off again once the file is
// known to be regular; O_NOCTTY is added. O_TRUNC empties the file only once it is known to be such a file.
UniqueFd OpenRegularBeneath(int folder, std::string_view relative, int flags, mode_t mode = 0);

// The same for a path whose folders are the caller's own: only the last name is opened without following
// a link (O_NOFOLLOW), and only a regular file with one link is kept, as OpenRegularBeneath does.
UniqueFd OpenRegular(const std::filesystem::path& file, int flags, mode_t mode = 0);

// Whether a symbolic link in `folder` is its owner's own choice: no account but `self` and root may write
// the folder.
bool LinksFollowedIn(const struct stat& folder, uid_t self);

// The one door of every file the programs keep: opens the name `name` (no '/') in the open folder `folder`
// as a regular file with one link, as OpenRegularBeneath does. Where LinksFollowedIn says the folder is this
// account's and root's alone, only they could have made the name: a symbolic link in its place is followed
// (the user's own choice, such as a settings file kept elsewhere) and a file of that name with a second link
// is taken (a root copied with cp -al; what is replaced goes through the durable write, which leaves the
// other link's file as it was), though not one a link leads to. Anywhere else a link is refused (ELOOP), and
// a second link (EMLINK). EXDEV for a name that is not one.
UniqueFd OpenFileIn(int folder, std::string_view name, int flags, mode_t mode = 0);

// Opens the name `name` (no '/') in the open folder `folder` to read, as a regular file, never through a
// symbolic link (ELOOP). A file with a second link is taken by OpenFileIn's rule: only where no account but
// this one and root may write the folder (a root copied with cp -al reads its own copies), else EMLINK.
UniqueFd OpenToReadIn(int folder, std::string_view name);

// OpenFileIn in the folder of `file`, opened by its path (links on it followed).
UniqueFd OpenRegularFollowingLink(const std::filesystem::path& file, int flags, mode_t mode = 0);

// The one log line's text for a file that could not be opened with `error` (errno): "the file F is refused:"
// and why (FileRefusalReason).
std::string FileRefusalText(const std::filesystem::path& file, int error, const FolderRefusal* refusal = nullptr);
// `text` in single quotes for a shell command line, each ' in it written '\''.
std::string ShellQuoted(std::string_view text);
// The command that gives the folder `path` (status `info`) with everything below it back to this account: to it and
// `group` where another account owns it, else its owner's rights on every entry.
std::string GiveBackCommand(const struct stat& info, const std::string& path, gid_t group);
// Whether `error` is one of the door's own refusals, which FileRefusalText puts in words: ELOOP, EMLINK,
// EINVAL, EPERM. A caller reports those as refusals and any other error as the failure it is.
bool RefusedByTheDoor(int error);
// Why, for a line that names the file in its own way (the log's own line on standard error): in words for the
// door's own refusals (a link, a second link, no regular file, a refused folder named by `refusal`), the
// system's text for any other error.
std::string FileRefusalReason(int error, const FolderRefusal* refusal = nullptr);

// Opens `file` for writing as a new, empty file, in its folder only: an existing regular file of one link is
// emptied and keeps its own mode narrowed to `mode`; a link, FIFO, device or a file with further links in its
// place is removed (the name is replaced, a link's target or the other links' file never touched) and a new
// file made; a new file gets `mode`, at most 0644 whatever the umask, or in a folder shared with its group
// the mode FileModeIn gives (on a file system that keeps no modes, what it shows: SetFileMode). A folder in
// its place is left. -1 with errno set on failure.
UniqueFd CreateOrEmpty(const std::filesystem::path& file, mode_t mode);

}  // namespace kd
