/*
 * Marks a descriptor close-on-exec, keeping its other flags; failures go unreported.
 */
#include "camsim/close_on_exec.h"

#include <fcntl.h>

namespace kd::camsim {

void CloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace kd::camsim
