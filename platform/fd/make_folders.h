#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/fd/unique_fd.h"

namespace kd {

// The widest mode of a folder the programs make: others may read and enter it, never write in it.
inline constexpr mode_t kWidestFolderMode = 0755;

// Makes `folder` and every missing folder above it, each with `mode` narrowed to at most 0755 whatever the
// umask (which may narrow it further). Folders already there are taken as the user's or the settings'
// choice, links to folders included, with two exceptions: one that others may write without the sticky bit
// is this account's to narrow (others' write access taken off) or else refused, and `folder` itself, when
// another account than this one or root owns it, is refused. Throws std::system_error: ENOTDIR when a name
// on the way is something other than a folder, EPERM for a refused folder.
void MakeFolders(const std::filesystem::path& folder, mode_t mode = kWidestFolderMode);

// Makes the missing folders of `relative` ("a/b/c") below the open folder `folder`, each with `mode` narrowed
// as MakeFolders does, and opens the last one (O_RDONLY | O_DIRECTORY), never through a link and never
// outside `folder` (see OpenBeneath). Every folder of `relative` must be fit to write into: one of this
// account is narrowed to 0755 at most, one that another account than root owns, or that others may write
// without the sticky bit, is refused. -1 with errno set on failure: ELOOP or ENOTDIR for a name that is a
// link or not a folder, EXDEV for "..", EPERM for a refused folder.
UniqueFd MakeFoldersBeneath(int folder, std::string_view relative, mode_t mode = kWidestFolderMode);

// Makes the folder `name` in the open folder `parent` when it is missing and opens it, never through a
// link: a folder that several accounts of one group share (the named mutexes' folder of a system root).
// One of this account gets the owner's full access and the group's access of `parent` (its setgid bit
// included), never others'; another account's is taken as it is. -1 with errno set on failure.
UniqueFd MakeGroupFolder(int parent, std::string_view name);

// Opens a folder by its path for *at calls and OpenBeneath; links on the path are followed. -1 with errno.
UniqueFd OpenFolder(const std::filesystem::path& folder);

// OpenFolder for a folder the program writes its own files into (its log's): taken as MakeFolders takes its
// target, narrowed when it is this account's, refused (-1, EPERM) when another account than root owns it or
// others may write in it without the sticky bit.
UniqueFd OpenFolderToWrite(const std::filesystem::path& folder);

}  // namespace kd
