#pragma once

#include <sys/types.h>

namespace kd {

// Whether process `pid` has a handler installed for `signal` (its caught-signal mask in procfs): a program's
// termination bridge is in place once it catches SIGTERM.
bool CatchesSignal(pid_t pid, int signal);

}  // namespace kd
