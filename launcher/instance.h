#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "platform/root/system_root.h"

namespace kd {

// Whether a local socket can be bound at `path` (the system limits its length).
bool FitsSocketPath(const std::filesystem::path& path);

// The second start's side of the wake channel: connects to the running copy's socket, sends the wake
// message (four little-endian bytes) and waits up to 5 s for its one-byte answer. With `listener` (not 0),
// only a socket of that process counts. False when no copy answered; nothing is reported.
bool WakeRunningCopy(const std::filesystem::path& socket_path, pid_t listener = 0);

// Wakes the running copy on `root`, whose socket lies in "run" or, where that was not its account's to use,
// in one of the root's "run.*" folders (SystemRoot::RunFolderNames, those of the account `preferred` first):
// each folder is opened without following a link, and only a socket at the name is connected to, through that
// open folder. With `listener` (the lock's holder, where the system tells), only that process counts.
bool WakeRunningCopy(const SystemRoot& root, pid_t listener, std::optional<uid_t> preferred);

}  // namespace kd
