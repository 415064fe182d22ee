#include "testing/signal_mask.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "platform/fd/unique_fd.h"
#include "testing/child_process.h"

namespace kd {

bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask & (1ull << (signal - 1))) != 0;
  }
  return false;
}

Termination TerminateOnceCaught(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Termination end;
  while (!CatchesSignal(pid, SIGTERM) && std::chrono::steady_clock::now() < deadline) {
    end.ended = ::waitpid(pid, &end.status, WNOHANG) == pid;
    if (end.ended) {
      end.ended_early = true;
      return end;
    }
    std::this_thread::yield();
  }
  ::kill(pid, SIGTERM);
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

StuckTermination TerminateStuckOnFifo(pid_t pid, const std::filesystem::path& fifo, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  StuckTermination end;
  UniqueFd writer;
  int status = 0;
  bool exited = false;
  // A FIFO's write end opens without waiting only while a reader has it open.
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    writer = UniqueFd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (writer.get() >= 0) {
      end.reached = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!end.reached) {
    if (!exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    return end;
  }
  ::kill(pid, SIGTERM);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  end.code = WaitForChildProcess(pid, std::max(left, std::chrono::milliseconds(0)));
  return end;
}

}  // namespace kd
