#pragma once

#include <filesystem>

namespace kd {

class SystemRoot;

// What one copy did; the program ignores it, the tests read it.
struct CopyResult {
  enum class Outcome { kCopied, kNothingToCopy, kSameFile, kFailed };
  Outcome outcome;
  int error = 0;  // errno when kFailed
};

// Copies "Kaleidan.ini" of `current_folder` into the root's data folder, made first even when there is
// nothing to copy. Only a regular file is copied (opened without blocking, so a FIFO or a folder of that
// name never hangs); a source that is the target itself is left alone. The target is replaced through the
// durable write under the lock the settings store takes for its saves, so a failure leaves the old target
// whole and a client saving at the same moment never mixes its file with this one. A read or write failure
// writes one line naming the file and the system error to standard error.
CopyResult CopySettingsFile(const SystemRoot& root, const std::filesystem::path& current_folder);

}  // namespace kd
