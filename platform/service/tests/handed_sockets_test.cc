// Sockets handed over as a service manager hands them: lent by port to one server at a time, the rest closed,
// and nothing of them left for the programs the process starts.
#include "platform/service/handed_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/free_port.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace kd {
namespace {

// A TCP socket on 127.0.0.1 (or ::1), listening or only bound, and its port.
struct TcpSocket {
  UniqueFd fd;
  std::uint16_t port = 0;
};

TcpSocket LoopbackTcp(bool listening, int family = AF_INET) {
  TcpSocket made{UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  sockaddr_storage address{};
  socklen_t size = 0;
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    size = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof v4;
  }
  if (made.fd.get() < 0 || ::bind(made.fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      (listening && ::listen(made.fd.get(), 8) != 0) ||
      ::getsockname(made.fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return TcpSocket();
  }
  made.port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                       : reinterpret_cast<sockaddr_in&>(address).sin_port);
  return made;
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
bool CloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Whether a listener on 127.0.0.1:port may be had: nobody else holds the port.
bool PortFree(std::uint16_t port) {
  HeldLoopbackPort probe(port, true);
  return probe.Port() == port;
}

TEST(HandedSocketsTest, LendsTheListeningTcpSocketOfAPortToOneServerAtATimeAndClosesTheRestOnce) {
  TcpSocket lent = LoopbackTcp(true);
  TcpSocket idle = LoopbackTcp(true);
  TcpSocket bound_only = LoopbackTcp(false);
  ASSERT_NE(lent.port, 0);
  ASSERT_NE(idle.port, 0);
  ASSERT_NE(bound_only.port, 0);
  UniqueFd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  UniqueFd local(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int lent_fd = lent.fd.get();
  const int idle_fd = idle.fd.get();
  const int bound_fd = bound_only.fd.get();
  const int datagram_fd = datagram.get();
  const int local_fd = local.get();
  std::vector<UniqueFd> fds;
  for (UniqueFd* fd : {&lent.fd, &idle.fd, &bound_only.fd, &datagram, &local}) fds.push_back(std::move(*fd));
  HandedSockets handed(std::move(fds));
  EXPECT_EQ(handed.Problem(), "");

  {
    HandedSockets::Loan first = handed.Lend(lent.port);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Fd(), lent_fd);
    EXPECT_EQ(first.Family(), AF_INET);
    // One server at a time: a second server of the same port binds its own.
    EXPECT_FALSE(handed.Lend(lent.port));
    // Only a listening TCP socket serves; no socket, no loan.
    EXPECT_FALSE(handed.Lend(bound_only.port));
    EXPECT_FALSE(handed.Lend(static_cast<std::uint16_t>(lent.port == 1 ? 2 : 1)));
    HandedSockets::Loan moved = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_FALSE(handed.Lend(lent.port));
  }
  // Given back: a server made again takes it again.
  EXPECT_TRUE(handed.Lend(lent.port));

  const std::string closed = handed.CloseNeverLent();
  EXPECT_EQ(closed.rfind("Sockets handed over by the service manager that no server takes, closed: ", 0), 0u) << closed;
  EXPECT_NE(closed.find(std::to_string(idle_fd) + " (127.0.0.1:" + std::to_string(idle.port) + ")"), std::string::npos)
      << closed;
  for (const int fd : {bound_fd, datagram_fd, local_fd}) {
    EXPECT_NE(closed.find(std::to_string(fd) + " (not a listening TCP socket)"), std::string::npos) << closed;
  }
  EXPECT_EQ(closed.find("127.0.0.1:" + std::to_string(lent.port)), std::string::npos) << closed;
  for (const int fd : {idle_fd, bound_fd, datagram_fd, local_fd}) EXPECT_FALSE(IsOpen(fd)) << fd;
  EXPECT_TRUE(PortFree(idle.port));
  // The lent one stays, and holds its port, while no loan does.
  EXPECT_TRUE(IsOpen(lent_fd));
  EXPECT_FALSE(PortFree(lent.port));
  EXPECT_EQ(handed.CloseNeverLent(), "");
  EXPECT_TRUE(handed.Lend(lent.port));
}

TEST(HandedSocketsTest, AnIpv6SocketIsLentWithItsFamily) {
  TcpSocket v6 = LoopbackTcp(true, AF_INET6);
  if (v6.port == 0) GTEST_SKIP() << "no IPv6 loopback here";
  const std::uint16_t port = v6.port;
  std::vector<UniqueFd> fds;
  fds.push_back(std::move(v6.fd));
  HandedSockets handed(std::move(fds));
  const HandedSockets::Loan loan = handed.Lend(port);
  ASSERT_TRUE(loan);
  EXPECT_EQ(loan.Family(), AF_INET6);
}

// Runs `script` in /bin/sh as a program this process starts, with this process's environment and descriptors;
// its exit status.
int RunShell(const std::string& script) {
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Puts the sockets at descriptors 3, 4 … without close-on-exec, as the service manager does, and says they are
// for the process `pid`.
bool HandOver(std::vector<TcpSocket>& sockets, pid_t pid, const std::string& count = {}) {
  // Out of the way first: a socket may itself be at 3 or 4.
  std::vector<int> high;
  for (TcpSocket& socket : sockets) high.push_back(::fcntl(socket.fd.get(), F_DUPFD, 100));
  sockets.clear();
  for (std::size_t i = 0; i < high.size(); ++i) {
    if (high[i] < 0 || ::dup2(high[i], 3 + static_cast<int>(i)) < 0) return false;
    ::close(high[i]);
  }
  return ::setenv("LISTEN_FDS", (count.empty() ? std::to_string(high.size()) : count).c_str(), 1) == 0 &&
         ::setenv("LISTEN_PID", std::to_string(pid).c_str(), 1) == 0 &&
         ::setenv("LISTEN_FDNAMES", "plain:secure", 1) == 0;
}

bool EnvironmentCleared() {
  return std::getenv("LISTEN_FDS") == nullptr && std::getenv("LISTEN_PID") == nullptr &&
         std::getenv("LISTEN_FDNAMES") == nullptr;
}

// In a child of the test, which may give away descriptors 3 and 4.
TEST(HandedSocketsTest, TakesTheEnvironmentsSocketsCloseOnExecAndLeavesNothingOfThemToChildren) {
  const int result = RunInChildProcess([] {
    std::vector<TcpSocket> sockets;
    sockets.push_back(LoopbackTcp(true));
    sockets.push_back(LoopbackTcp(true));
    const std::uint16_t plain = sockets[0].port;
    const std::uint16_t secure = sockets[1].port;
    if (plain == 0 || secure == 0 || !HandOver(sockets, ::getpid())) return 10;
    if (CloseOnExec(3) || CloseOnExec(4)) return 11;
    const auto handed = HandedSockets::TakeFromEnvironment();
    if (!handed->Problem().empty()) return 12;
    const HandedSockets::Loan first = handed->Lend(plain);
    const HandedSockets::Loan second = handed->Lend(secure);
    if (first.Fd() != 3 || second.Fd() != 4) return 13;
    if (!CloseOnExec(3) || !CloseOnExec(4)) return 14;
    if (!EnvironmentCleared()) return 15;
    // What a started program sees: neither the variables nor the descriptors.
    const int child = RunShell(
        "[ -z \"$LISTEN_FDS$LISTEN_PID$LISTEN_FDNAMES\" ] || exit 1; "
        "[ -e /proc/$$/fd/3 ] && exit 2; [ -e /proc/$$/fd/4 ] && exit 3; exit 0");
    if (child != 0) return 20 + child;
    return 0;
  });
  EXPECT_EQ(result, 0) << "10: no hand-over, 11: handed close-on-exec already, 12: a problem, 13: not lent, "
                          "14: not close-on-exec, 15: the variables remain, 2x: the started program got x";
}

TEST(HandedSocketsTest, TakesNothingHandedToAnotherProcessOrMiscountedAndNothingWithoutTheVariables) {
  const int result = RunInChildProcess([] {
    std::vector<TcpSocket> sockets;
    sockets.push_back(LoopbackTcp(true));
    const std::uint16_t port = sockets[0].port;
    // For the parent, which a started program inherits from: not this process's to take or to close.
    if (port == 0 || !HandOver(sockets, ::getppid())) return 10;
    auto handed = HandedSockets::TakeFromEnvironment();
    if (handed->Lend(port) || !handed->Problem().empty()) return 11;
    if (!handed->CloseNeverLent().empty() || !IsOpen(3)) return 12;
    if (!EnvironmentCleared()) return 13;

    if (!HandOver(sockets, ::getpid(), "two")) return 14;
    handed = HandedSockets::TakeFromEnvironment();
    if (handed->Lend(port) || handed->Problem().find("cannot be taken: ") == std::string::npos) return 15;
    if (!EnvironmentCleared()) return 16;

    handed = HandedSockets::TakeFromEnvironment();
    if (handed->Lend(port) || !handed->Problem().empty()) return 17;
    return 0;
  });
  EXPECT_EQ(result, 0) << "11: another's taken, 12: another's closed, 13 and 16: the variables remain, 15: a "
                          "miscount taken or unsaid, 17: taken without the variables";
}

}  // namespace
}  // namespace kd
