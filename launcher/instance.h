#pragma once

#include <filesystem>

namespace kd {

// Whether a local socket can be bound at `path` (the system limits its length).
bool FitsSocketPath(const std::filesystem::path& path);

// The second start's side of the wake channel: connects to the running copy's socket, sends the wake
// message (four little-endian bytes) and waits up to 5 s for its one-byte answer. False when no copy
// answered; nothing is reported.
bool WakeRunningCopy(const std::filesystem::path& socket_path);

}  // namespace kd
