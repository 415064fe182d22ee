#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace kd {

// Whether process `pid` has a handler installed for `signal` (its caught-signal mask in procfs): a program's
// termination bridge is in place once it catches SIGTERM.
bool CatchesSignal(pid_t pid, int signal);

// How a child ended under TerminateOnceCaught.
struct Termination {
  bool ended_early = false;  // it ended before it caught SIGTERM
  bool ended = false;        // it ended within the limit (else it was killed)
  int status = 0;            // the wait status
};

// Waits until child `pid` catches SIGTERM, sends it and reaps the child, all within `limit`; a child still
// alive then is killed and reaped.
Termination TerminateOnceCaught(pid_t pid, std::chrono::milliseconds limit);

// How a child ended under TerminateStuckOnFifo.
struct StuckTermination {
  bool reached = false;     // it opened the FIFO within the limit
  std::optional<int> code;  // its exit code after SIGTERM (128 + the signal), nothing when it did not end
};

// For a child whose start reads the FIFO `fifo`: waits until it has the FIFO open, holds it in its read by
// opening the write end and sending nothing, sends SIGTERM and reaps it, all within `limit`; a child still
// alive then is killed and reaped.
StuckTermination TerminateStuckOnFifo(pid_t pid, const std::filesystem::path& fifo, std::chrono::milliseconds limit);

}  // namespace kd
