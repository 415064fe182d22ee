/*
 * Runs test code in forked children and turns their end into one exit code, with helpers that
 * restrict the calling process. Each started child must be waited for once, with or without a time
 * limit, or it stays a zombie.
 */
#include "testing/child_process.h"

#include <linux/capability.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <stdexcept>

namespace kd {

pid_t StartChildProcess(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Stays 255 when the body throws. The child leaves by _exit, so it neither runs the parent's
    // exit handlers nor flushes its buffered output a second time.
    int code = 255;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return child;
}

int WaitForChildProcess(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) != child) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // A child ended by a signal gives 128 plus its number: SIGKILL, 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> WaitForChildProcess(pid_t child, std::chrono::milliseconds limit) {
  // A pidfd turns readable when the child ends, so the wait needs no polling loop of its own.
  const int fd = ::pidfd_open(child, 0);
  if (fd < 0) throw std::runtime_error("pidfd_open failed");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    // Clamped to 0 because poll takes a negative timeout as endless. After EINTR the loop works
    // out the remaining time again.
    const int got = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (got > 0) ended = true;
    if (got >= 0 || errno != EINTR) break;
  }
  ::close(fd);
  // The child is not reaped yet, so its pid cannot belong to another process.
  if (!ended) ::kill(child, SIGKILL);
  const int code = WaitForChildProcess(child);
  if (!ended) return std::nullopt;
  return code;
}

int RunInChildProcess(const std::function<int()>& body) { return WaitForChildProcess(StartChildProcess(body)); }

bool ClearCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 takes two 32-bit halves per set; all zero drops every capability.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return ::syscall(SYS_capset, &header, data) == 0;
}

void LimitFileSize(off_t bytes) {
  // With the signal ignored, a write past the limit fails with EFBIG instead of ending the
  // process.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

}  // namespace kd
