#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/fd/unique_fd.h"

namespace kd {

// Opens `relative` ("a/b/c", names separated by '/') below the open folder `folder` with `flags`, never
// through a symbolic link and never outside the folder: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS
// where the kernel has it, else one openat with O_NOFOLLOW per name. The name is looked up once, so a name
// that changes between a check and the open cannot lead elsewhere; callers check the open descriptor
// (fstat), never the name. Empty names and "." are passed over; "..", an absolute path or an empty path
// give -1 with errno EXDEV (ENOENT for empty), a link -1 with ELOOP or ENOTDIR. O_CLOEXEC is always added.
// With O_CREAT a new file gets `mode` (narrowed by the umask); a link in the name's place is never followed
// to make its target.
UniqueFd OpenBeneath(int folder, std::string_view relative, int flags, mode_t mode = 0);

// Opens as OpenBeneath does and keeps only a regular file: anything else (a FIFO, a device, a folder) gives
// -1 with errno EINVAL. O_NONBLOCK is added for the open, so that a FIFO in the name's place never holds
// the caller, and taken off again once the file is known to be regular; O_NOCTTY is added.
UniqueFd OpenRegularBeneath(int folder, std::string_view relative, int flags, mode_t mode = 0);

// The same for a path whose folders are the caller's own: only the last name is opened without following
// a link (O_NOFOLLOW), and only a regular file is kept, as OpenRegularBeneath does.
UniqueFd OpenRegular(const std::filesystem::path& file, int flags, mode_t mode = 0);

// The same where a link in the last name's place is the user's own choice (a settings file kept elsewhere):
// the link is followed, and only a regular file at its end is kept.
UniqueFd OpenRegularFollowingLink(const std::filesystem::path& file, int flags, mode_t mode = 0);

// Makes OpenBeneath take its openat path as on a kernel without openat2 (true) or choose by the kernel.
void UseOpenBeneathFallbackForTesting(bool fallback);

// Opens `file` for writing as a new, empty file, in its folder only: an existing regular file is emptied
// and keeps its own mode narrowed to `mode`; a link, FIFO or device in its place is removed (the name is
// replaced, a link's target never touched) and a new file made; a new file gets `mode`, at most 0644
// whatever the umask, or in a folder shared with its group the mode FileModeIn gives. A folder in its place
// is left. -1 with errno set on failure.
UniqueFd CreateOrEmpty(const std::filesystem::path& file, mode_t mode);

}  // namespace kd
