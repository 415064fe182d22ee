#pragma once

namespace kd::camsim {

// Asio opens sockets without close-on-exec, so a program a test starts would hold the cameras' addresses and
// ports, and a later process given the same id (and so the same test addresses) could not bind them.
void CloseOnExec(int fd);

}  // namespace kd::camsim
