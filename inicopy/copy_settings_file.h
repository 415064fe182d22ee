#pragma once

#include <filesystem>

#include "platform/fd/settings_file_bound.h"

namespace kd {

class SystemRoot;

// What one copy did; the program ignores it, the tests read it.
struct CopyResult {
  enum class Outcome { kCopied, kNothingToCopy, kSameFile, kRefused, kFailed, kNoDataFolder };
  Outcome outcome;
  int error = 0;  // errno when kFailed
};

// Copies "Kaleidan.ini" of `current_folder` into the root's data folder, made first even when there is
// nothing to copy. A data folder that cannot be made or taken as the client would take it (ForceDataFolder)
// gets nothing written: one line on standard error names it, its refused folder's owner and the reason, and
// the outcome is kNoDataFolder. The source is opened once in its folder, never through a symbolic link and
// without blocking, and copied only when the open file is a regular file of one link and at most
// kLargestSettingsFile bytes; a link, a file with a second link, any other kind of file or a larger one is
// refused (kRefused). A source that is the target itself is left alone. The target is replaced through the
// durable write in the data folder as judged below the system root, under the lock the settings store takes
// for its saves (opened through the one door there), so a failure leaves the old target whole and a client
// saving at the same moment never mixes its file with this one. A replaced target keeps its mode; a new one
// gets the store's 0600, no wider than the source's. A refusal, or a failure other than a missing source,
// writes one line naming the file to standard error.
CopyResult CopySettingsFile(const SystemRoot& root, const std::filesystem::path& current_folder);

}  // namespace kd
