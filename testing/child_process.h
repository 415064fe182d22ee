#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

namespace kd {

// Forks a child that runs `body` and leaves through _exit with its result (0..255) as exit code, so the
// parent's test state is never torn down twice; an exception from `body` exits with 255.
pid_t StartChildProcess(const std::function<int()>& body);
// The child's exit code; 128 + the signal when a signal ended it.
int WaitForChildProcess(pid_t child);
// The same within `limit`: nothing when the child has not ended by then, which is then killed and reaped.
std::optional<int> WaitForChildProcess(pid_t child, std::chrono::milliseconds limit);
// Both of the above.
int RunInChildProcess(const std::function<int()>& body);

// In the calling process: empties the effective, permitted and inheritable capability sets, so even root
// (or the root of a user namespace) may no longer change the network or open raw sockets. True when done.
// Call it in a child.
bool ClearCapabilities();

// In the calling process: writes past `bytes` fail with EFBIG instead of raising SIGXFSZ. Call it in a child.
void LimitFileSize(off_t bytes);

}  // namespace kd
