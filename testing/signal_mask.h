#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fd/unique_fd.h"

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

// How a child ended after TerminateOnceCaught, for one comparison: "exit N", "signal N", "ended by itself,
// exit N" (before it caught SIGTERM), "killed at the limit".
std::string HowItEnded(const Termination& end);

// Waits until child `pid` catches SIGTERM, sends it and reaps the child, all within `limit`; a child still
// alive then is killed and reaped.
Termination TerminateOnceCaught(pid_t pid, std::chrono::milliseconds limit);

// A FIFO made at `path` and held open at both ends while it lives: a reader's blocking open passes and its
// read then waits for ever, as on a file that never answers.
class HeldFifo {
 public:
  explicit HeldFifo(const std::filesystem::path& path);
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;
  bool Held() const { return both_ends_.get() >= 0; }

 private:
  UniqueFd both_ends_;
};

}  // namespace kd
