/*
 * Lets a second start wake the copy already running through a short exchange over a Unix stream
 * socket. The overload taking a root tries the run folders one by one and hands each socket it
 * finds to the overload taking a path, which does the whole exchange. The first copy that answers
 * ends the search; a failure in one folder only moves on to the next.
 */
#include "launcher/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "launcher/program_table.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"

namespace kd {

// Strictly less, so that the terminating zero fits too: with Linux's 108-byte sun_path the longest
// path is 107 bytes.
bool FitsSocketPath(const std::filesystem::path& path) { return path.native().size() < sizeof(sockaddr_un{}.sun_path); }

bool WakeRunningCopy(const std::filesystem::path& socket_path, pid_t listener) {
  if (!FitsSocketPath(socket_path)) return false;
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  if (listener > 0) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != listener) return false;
  }
  // 0x8001 goes out as the bytes 01 80 00 00.
  const std::uint8_t message[4] = {kWakeMessage & 0xFF, (kWakeMessage >> 8) & 0xFF, 0, 0};
  if (!WriteAll(fd.get(), std::span<const std::uint8_t>(message))) return false;
  pollfd entry{fd.get(), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, 5000);
  } while (ready < 0 && errno == EINTR);
  std::uint8_t answer = 0;
  // Poll also reports a peer that hung up; recv then gives 0 or -1, so only a byte really received
  // counts as an answer.
  return ready == 1 && ::recv(fd.get(), &answer, 1, 0) == 1;
}

bool WakeRunningCopy(const SystemRoot& root, pid_t listener, std::optional<uid_t> preferred) {
  const UniqueFd top = OpenFolder(root.Folder());
  if (top.get() < 0) return false;
  const std::string socket = InstanceWindowName();
  for (const std::string& name : root.RunFolderNames(preferred)) {
    const UniqueFd folder = OpenBeneath(top.get(), name, O_RDONLY | O_DIRECTORY);
    struct stat info {};
    if (folder.get() < 0 || ::fstatat(folder.get(), socket.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(info.st_mode)) {
      continue;
    }
    // Through the open folder: a short path whatever the root's, and no link on the way.
    if (WakeRunningCopy("/proc/self/fd/" + std::to_string(folder.get()) + "/" + socket, listener)) return true;
  }
  return false;
}

}  // namespace kd
