// Sockets handed over as a service manager hands them: lent by port to one server at a time, what no server can
// take closed, the connections of those no server serves ended at once, and nothing of them left for the programs
// the process starts.
#include "platform/service/handed_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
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

// Two listening sockets of one port at two loopback addresses, as a socket unit with two ListenStream= of one port
// hands them over; empty when the second address cannot have the port.
std::vector<LoopbackListener> OnePortTwoAddresses() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    LoopbackListener first = ListenOnLoopback("127.0.0.1", 0);
    LoopbackListener second = ListenOnLoopback("127.0.0.2", first.port);
    if (first.port == 0 || second.port == 0) continue;
    std::vector<LoopbackListener> both;
    both.push_back(std::move(first));
    both.push_back(std::move(second));
    return both;
  }
  return {};
}

// Accepts the connection that waits on `listener` (within a generous limit); -1 when none comes.
UniqueFd AcceptWaiting(int listener) {
  pollfd ready{listener, POLLIN, 0};
  if (::poll(&ready, 1, 60'000) != 1) return UniqueFd();
  return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// The local port of a connection, to tell which one an accept took.
std::uint16_t LocalPort(int fd) {
  sockaddr_in name{};
  socklen_t size = sizeof name;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &size) == 0 ? ntohs(name.sin_port) : 0;
}
std::uint16_t PeerPort(int fd) {
  sockaddr_in name{};
  socklen_t size = sizeof name;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&name), &size) == 0 ? ntohs(name.sin_port) : 0;
}

TEST(HandedSocketsTest, LendsEveryListeningTcpSocketOfAPortToOneServerAtATimeAndClosesWhatCannotServe) {
  std::vector<LoopbackListener> pair = OnePortTwoAddresses();
  ASSERT_EQ(pair.size(), 2u) << "127.0.0.2 cannot have a port of 127.0.0.1";
  const std::uint16_t port = pair[0].port;
  TcpSocket idle = LoopbackTcp(true);
  TcpSocket bound_only = LoopbackTcp(false);
  ASSERT_NE(idle.port, 0);
  ASSERT_NE(bound_only.port, 0);
  UniqueFd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  UniqueFd local(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int first_fd = pair[0].fd.get();
  const int second_fd = pair[1].fd.get();
  const int idle_fd = idle.fd.get();
  const int bound_fd = bound_only.fd.get();
  const int datagram_fd = datagram.get();
  const int local_fd = local.get();
  std::vector<UniqueFd> fds;
  for (UniqueFd* fd : {&pair[0].fd, &idle.fd, &bound_only.fd, &pair[1].fd, &datagram, &local}) {
    fds.push_back(std::move(*fd));
  }
  HandedSockets handed(std::move(fds));
  EXPECT_EQ(handed.Problem(), "");

  {
    HandedSockets::Loan first = handed.Lend(port);
    ASSERT_TRUE(first);
    // Both addresses of the port, in the order they were handed.
    ASSERT_EQ(first.Sockets().size(), 2u);
    EXPECT_EQ(first.Sockets()[0].fd, first_fd);
    EXPECT_EQ(first.Sockets()[1].fd, second_fd);
    EXPECT_EQ(first.Sockets()[0].family, AF_INET);
    // One server at a time: a second server of the same port binds its own.
    EXPECT_FALSE(handed.Lend(port));
    // Only a listening TCP socket serves; no socket, no loan.
    EXPECT_FALSE(handed.Lend(bound_only.port));
    EXPECT_FALSE(handed.Lend(static_cast<std::uint16_t>(port == 1 ? 2 : 1)));
    HandedSockets::Loan moved = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_FALSE(handed.Lend(port));
  }
  // Given back: a server made again takes them again.
  HandedSockets::Loan again = handed.Lend(port);
  EXPECT_EQ(again.Sockets().size(), 2u);

  const std::string line = handed.StartRefusing();
  const std::string closed = "Sockets handed over by the service manager that no server can take, closed: ";
  const std::string refused =
      "Sockets handed over by the service manager that no server serves, whose "
      "connections are closed at once: ";
  EXPECT_EQ(line.rfind(closed, 0), 0u) << line;
  for (const int fd : {bound_fd, datagram_fd, local_fd}) {
    EXPECT_NE(line.find(std::to_string(fd) + " (not a listening TCP socket)"), std::string::npos) << line;
    EXPECT_FALSE(IsOpen(fd)) << fd;
  }
  // A lent socket whose server does not serve (switched off, or its key unusable) is refused as well.
  const std::string shown = refused + std::to_string(first_fd) + " (127.0.0.1:" + std::to_string(port) + "), " +
                            std::to_string(idle_fd) + " (127.0.0.1:" + std::to_string(idle.port) + "), " +
                            std::to_string(second_fd) + " (127.0.0.2:" + std::to_string(port) + ")";
  EXPECT_NE(line.find("; " + shown), std::string::npos) << line;
  // Every listening one stays, and holds its port.
  for (const int fd : {first_fd, second_fd, idle_fd}) EXPECT_TRUE(IsOpen(fd)) << fd;
  EXPECT_FALSE(PortFree(idle.port));
  EXPECT_FALSE(PortFree(port));
  handed.StopRefusing();
  EXPECT_EQ(handed.StartRefusing().find(closed), std::string::npos) << "closed once";
}

TEST(HandedSocketsTest, AnIpv6SocketIsLentWithItsFamily) {
  TcpSocket v6 = LoopbackTcp(true, AF_INET6);
  if (v6.port == 0) GTEST_SKIP() << "no IPv6 loopback here";
  const std::uint16_t port = v6.port;
  std::vector<UniqueFd> fds;
  fds.push_back(std::move(v6.fd));
  HandedSockets handed(std::move(fds));
  const HandedSockets::Loan loan = handed.Lend(port);
  ASSERT_EQ(loan.Sockets().size(), 1u);
  EXPECT_EQ(loan.Sockets()[0].family, AF_INET6);
}

// While refusing is on, a connection to a handed socket that no server serves ends at once, at either address of a
// port; one that a server serves waits for its accept, from the moment SetServing returns; one that comes while
// refusing is off waits too. The port stays this process's throughout.
TEST(HandedSocketsTest, ConnectionsNoServerServesEndAtOnceAndServedOnesWaitForTheServer) {
  std::vector<LoopbackListener> pair = OnePortTwoAddresses();
  ASSERT_EQ(pair.size(), 2u) << "127.0.0.2 cannot have a port of 127.0.0.1";
  const std::uint16_t port = pair[0].port;
  LoopbackListener spare = ListenOnLoopback("127.0.0.1", 0);
  ASSERT_NE(spare.port, 0);
  std::vector<UniqueFd> fds;
  for (LoopbackListener* listener : {&pair[0], &pair[1], &spare}) fds.push_back(std::move(listener->fd));
  HandedSockets handed(std::move(fds));
  HandedSockets::Loan loan = handed.Lend(port);
  ASSERT_EQ(loan.Sockets().size(), 2u);
  ASSERT_FALSE(handed.StartRefusing().empty());
  const auto ends_at_once = [](std::uint16_t to, const char* address) {
    const UniqueFd knock = ConnectToLoopback(to, address);
    return knock.get() >= 0 && EndedByPeer(knock.get(), std::chrono::seconds(60));
  };
  // Served: the server's accept takes the very connection, still open.
  const auto waits_for_the_server = [&](const char* address, int listener) {
    const UniqueFd viewer = ConnectToLoopback(port, address);
    const UniqueFd accepted = AcceptWaiting(listener);
    return viewer.get() >= 0 && accepted.get() >= 0 && PeerPort(accepted.get()) == LocalPort(viewer.get()) &&
           !EndedByPeer(viewer.get(), std::chrono::milliseconds(0));
  };

  for (const char* address : {"127.0.0.1", "127.0.0.2"}) EXPECT_TRUE(ends_at_once(port, address)) << address;
  EXPECT_TRUE(ends_at_once(spare.port, "127.0.0.1"));
  // Many at once are all ended, more than one round takes.
  std::vector<UniqueFd> crowd;
  for (int i = 0; i < 40; ++i) crowd.push_back(ConnectToLoopback(port));
  for (const UniqueFd& knock : crowd)
    EXPECT_TRUE(knock.get() >= 0 && EndedByPeer(knock.get(), std::chrono::seconds(60)));

  loan.SetServing(true);
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(waits_for_the_server("127.0.0.1", loan.Sockets()[0].fd)) << round;
    EXPECT_TRUE(waits_for_the_server("127.0.0.2", loan.Sockets()[1].fd)) << round;
  }
  EXPECT_TRUE(ends_at_once(spare.port, "127.0.0.1"));
  // Switched off, and then given back: refused again, the port still held.
  loan.SetServing(false);
  EXPECT_TRUE(ends_at_once(port, "127.0.0.2"));
  const int first_fd = loan.Sockets()[0].fd;
  loan = HandedSockets::Loan();
  EXPECT_TRUE(ends_at_once(port, "127.0.0.1"));
  EXPECT_FALSE(PortFree(port));
  // Refusing off: connections wait for whoever serves next.
  handed.StopRefusing();
  EXPECT_TRUE(waits_for_the_server("127.0.0.1", first_fd));
  ASSERT_FALSE(handed.StartRefusing().empty());
  EXPECT_TRUE(ends_at_once(port, "127.0.0.1"));
}

// What waits when a start ends without serving is closed: the socket, which the service manager keeps too, no longer
// looks as if a viewer waited (it would start the program again at once), and each waiting viewer is told.
TEST(HandedSocketsTest, WaitingConnectionsAreClosedAndLeaveTheSocketQuiet) {
  LoopbackListener plain = ListenOnLoopback("127.0.0.1", 0, 64);
  LoopbackListener secure = ListenOnLoopback("127.0.0.1", 0, 64);
  ASSERT_NE(plain.port, 0);
  ASSERT_NE(secure.port, 0);
  // The service manager's own copies.
  const UniqueFd manager_plain(::fcntl(plain.fd.get(), F_DUPFD_CLOEXEC, 0));
  const UniqueFd manager_secure(::fcntl(secure.fd.get(), F_DUPFD_CLOEXEC, 0));
  std::vector<UniqueFd> knocks;
  for (int i = 0; i < 5; ++i) knocks.push_back(ConnectToLoopback(plain.port));
  knocks.push_back(ConnectToLoopback(secure.port));
  std::vector<UniqueFd> fds;
  fds.push_back(std::move(plain.fd));
  fds.push_back(std::move(secure.fd));
  HandedSockets handed(std::move(fds));
  const auto quiet = [](int fd) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0;
  };
  ASSERT_FALSE(quiet(manager_plain.get()));
  handed.CloseWaitingConnections();
  EXPECT_TRUE(quiet(manager_plain.get()));
  EXPECT_TRUE(quiet(manager_secure.get()));
  for (const UniqueFd& knock : knocks) {
    EXPECT_TRUE(knock.get() >= 0 && EndedByPeer(knock.get(), std::chrono::seconds(60)));
  }
  // Still listening: the next viewer waits in turn.
  const UniqueFd next = ConnectToLoopback(plain.port);
  EXPECT_GE(next.get(), 0);
  EXPECT_FALSE(quiet(manager_plain.get()));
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
    if (first.Sockets().size() != 1 || first.Sockets()[0].fd != 3 || second.Sockets().size() != 1 ||
        second.Sockets()[0].fd != 4) {
      return 13;
    }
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

TEST(HandedSocketsTest, ClosesWhatIsHandedToAnotherProcessAndTakesNothingMiscountedOrWithoutTheVariables) {
  const int result = RunInChildProcess([] {
    std::vector<TcpSocket> sockets;
    sockets.push_back(LoopbackTcp(true));
    sockets.push_back(LoopbackTcp(true));
    const std::uint16_t port = sockets[0].port;
    const std::uint16_t other_port = sockets[1].port;
    // For the parent, which a started program inherits from: neither this process's to take, nor its children's to
    // inherit, so closed (descriptors 3 and 4 held the only copies: their ports are free).
    if (port == 0 || other_port == 0 || !HandOver(sockets, ::getppid())) return 10;
    auto handed = HandedSockets::TakeFromEnvironment();
    if (handed->Lend(port) || !handed->Problem().empty()) return 11;
    if (!PortFree(port) || !PortFree(other_port)) return 12;
    if (!EnvironmentCleared()) return 13;
    const int child = RunShell("[ -e /proc/$$/fd/3 ] && exit 1; [ -e /proc/$$/fd/4 ] && exit 2; exit 0");
    if (child != 0) return 20 + child;

    sockets.push_back(LoopbackTcp(true));
    const std::uint16_t miscounted = sockets[0].port;
    if (miscounted == 0 || !HandOver(sockets, ::getpid(), "two")) return 14;
    handed = HandedSockets::TakeFromEnvironment();
    if (handed->Lend(miscounted) || handed->Problem().find("cannot be taken: ") == std::string::npos) return 15;
    if (!EnvironmentCleared()) return 16;

    handed = HandedSockets::TakeFromEnvironment();
    if (handed->Lend(miscounted) || !handed->Problem().empty()) return 17;
    return 0;
  });
  EXPECT_EQ(result, 0)
      << "11: another's taken, 12: another's left open, 13 and 16: the "
         "variables remain, 15: a miscount taken or unsaid, 17: taken without the variables, 2x: the started program "
         "got descriptor x + 2";
}

}  // namespace
}  // namespace kd
