#pragma once

#include <string_view>

#include "platform/fd/unique_fd.h"

namespace kd {

// Opens `relative` ("a/b/c", names separated by '/') below the open folder `folder` with `flags`, never
// through a symbolic link and never outside the folder: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS
// where the kernel has it, else one openat with O_NOFOLLOW per name. The name is looked up once, so a name
// that changes between a check and the open cannot lead elsewhere; callers check the open descriptor
// (fstat), never the name. Empty names and "." are passed over; "..", an absolute path or an empty path
// give -1 with errno EXDEV (ENOENT for empty), a link -1 with ELOOP or ENOTDIR. O_CLOEXEC is always added.
UniqueFd OpenBeneath(int folder, std::string_view relative, int flags);

// Makes OpenBeneath take its openat path as on a kernel without openat2 (true) or choose by the kernel.
void UseOpenBeneathFallbackForTesting(bool fallback);

}  // namespace kd
