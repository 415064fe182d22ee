#include "launcher/instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "launcher/program_table.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/unique_fd.h"

namespace kd {

bool FitsSocketPath(const std::filesystem::path& path) { return path.native().size() < sizeof(sockaddr_un{}.sun_path); }

bool WakeRunningCopy(const std::filesystem::path& socket_path) {
  if (!FitsSocketPath(socket_path)) return false;
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  const std::uint8_t message[4] = {kWakeMessage & 0xFF, (kWakeMessage >> 8) & 0xFF, 0, 0};
  if (!WriteAll(fd.get(), std::span<const std::uint8_t>(message))) return false;
  pollfd entry{fd.get(), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, 5000);
  } while (ready < 0 && errno == EINTR);
  std::uint8_t answer = 0;
  return ready == 1 && ::recv(fd.get(), &answer, 1, 0) == 1;
}

}  // namespace kd
