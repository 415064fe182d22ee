#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kd {

// A folder whose path no account but root can change, with a file system of its own, for a test of a drive
// reached by its path rather than held open: in a mount namespace of the calling
// process's own, a tmpfs laid over the first of /mnt, /srv, /media and /opt that root owns and that no one
// else may write, as "/" too, root's alone (0755). Call it as root in a child process before the child has a
// second thread; everything mounted goes with the process. Nothing, with the reason in `why`, where no such
// folder can be had.
std::optional<std::filesystem::path> MountRootOnlyFolder(std::string& why);

}  // namespace kd
