// The fixture's own ports: a test process finds camera ports that no daemon of the machine holds.
#include "camsim/tests/emulator_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <utility>

#include "camsim/camera_config.h"
#include "platform/fd/unique_fd.h"

namespace kd::camsim {
namespace {

// A daemon's socket on every address at `port`, as a machine's own service (a web server, a DNS stub) holds one.
UniqueFd HoldOnEveryAddress(int type, int port) {
  UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  if (type == SOCK_STREAM && ::listen(fd.get(), 1) != 0) return UniqueFd();
  return fd;
}

TEST(PortOffsetTest, ASlotWhoseCameraPortADaemonHoldsIsPassedOver) {
  struct Row {
    const char* what;
    int type;
    int port;  // below the offset
  };
  for (const Row& row : {Row{"HTTP", SOCK_STREAM, 80}, Row{"TFTP", SOCK_DGRAM, 69}}) {
    SCOPED_TRACE(row.what);
    const auto pid = static_cast<unsigned>(::getpid());
    const int first = FindPortOffset(pid);
    const UniqueFd daemon = HoldOnEveryAddress(row.type, row.port + first);
    ASSERT_GE(daemon.get(), 0) << "port " << row.port + first;

    const int offset = FindPortOffset(pid);
    EXPECT_NE(offset, first);
    // An emulator on the slot found binds its camera where one on the first slot cannot.
    for (const auto& [slot, binds] : {std::pair{first, false}, std::pair{offset, true}}) {
      CameraEmulator::Options options;
      options.port_offset = slot;
      options.render_threads = 1;
      CameraEmulator emulator(options);
      bool bound = true;
      try {
        emulator.AddCamera(*ParseCameraConfig(TestAddress(1) + "=420/61705"));
      } catch (const std::exception&) {
        bound = false;
      }
      emulator.Stop();
      EXPECT_EQ(bound, binds) << "offset " << slot;
    }
  }
}

}  // namespace
}  // namespace kd::camsim
