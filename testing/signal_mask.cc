/*
 * Polls a child's caught-signal mask in /proc until its SIGTERM handler is there, sends the
 * signal, and polls again for its end. One deadline covers both waits, and SIGKILL follows when it
 * passes. A separate class keeps a FIFO open at both ends.
 */
#include "testing/signal_mask.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/fd/unique_fd.h"

namespace kd {

bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    // Bit 0 stands for signal 1, so SIGTERM, 15, is bit 14: a mask of 4002 in hex means that
    // signals 2 and 15 are caught.
    return (mask & (1ull << (signal - 1))) != 0;
  }
  return false;
}

Termination TerminateOnceCaught(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Termination end;
  while (!CatchesSignal(pid, SIGTERM) && std::chrono::steady_clock::now() < deadline) {
    // A child that ends first would never show a handler, so its end is looked for here too. Once
    // reaped, its pid may belong to another process and must not be signalled, hence the return.
    end.ended = ::waitpid(pid, &end.status, WNOHANG) == pid;
    if (end.ended) {
      end.ended_early = true;
      return end;
    }
    std::this_thread::yield();
  }
  ::kill(pid, SIGTERM);
  // If the first wait used up the limit, this loop does not run and SIGKILL follows SIGTERM at
  // once.
  while (!end.ended && std::chrono::steady_clock::now() < deadline) {
    end.ended = ::waitpid(pid, &end.status, WNOHANG) == pid;
    if (!end.ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!end.ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &end.status, 0);
  }
  return end;
}

std::string HowItEnded(const Termination& end) {
  // Tested first because a killed child has a wait status as well, which would otherwise read
  // "signal 9".
  if (!end.ended) return "killed at the limit";
  const std::string how = WIFEXITED(end.status)     ? "exit " + std::to_string(WEXITSTATUS(end.status))
                          : WIFSIGNALED(end.status) ? "signal " + std::to_string(WTERMSIG(end.status))
                                                    : "status " + std::to_string(end.status);
  return end.ended_early ? "ended by itself, " + how : how;
}

HeldFifo::HeldFifo(const std::filesystem::path& path) {
  // Failure is not thrown; the caller asks Held().
  if (::mkfifo(path.c_str(), 0600) != 0) return;
  // Linux opens a FIFO for reading and writing at once, without waiting for a peer.
  both_ends_ = UniqueFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace kd
