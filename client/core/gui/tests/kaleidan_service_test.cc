// The real Kaleidan program run as a service manager runs it: its ports handed over by socket activation
// (systemd-socket-activate), and told when it is up and when its end begins (NOTIFY_SOCKET). No camera answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "camsim/tests/emulator_fixture.h"
#include "client/core/gui/tests/program_fixture.h"
#include "client/server/tests/test_certificate.h"
#include "client/server/tests/test_client.h"
#include "platform/fd/unique_fd.h"
#include "settings/tests/settings_test_root.h"
#include "testing/free_port.h"
#include "testing/notify_socket.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CountOf;
using testing::WaitFor;

constexpr const char* kKeyPassword = "key-Pw-7";
constexpr const char* kSocketActivate = "/usr/bin/systemd-socket-activate";

bool Accepts(std::uint16_t port) {
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A variable of this test process, which the programs it starts inherit, for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedVariable() { ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

class KaleidanServiceTest : public testing::ClientProgramTest {
 protected:
  KaleidanServiceTest() : httpPort_(FreeLoopbackPort()), sslPort_(FreeLoopbackPort()) {
    WriteTestCertificates(App() / "cert", kKeyPassword);
    // Cameras at this process's emulator addresses, where no emulator runs: none answers.
    std::string ini = "[common]\r\ncameras=2\r\n";
    for (int k = 1; k <= 2; ++k) {
      ini += "[camera" + std::to_string(k) + "]\r\nip=" + camsim::TestAddress(k) + "\r\nmodel=4\r\n";
    }
    ini += std::string("[storage]\r\n") + testing::kNoReserveStorage;
    ini += "[httpserver]\r\nenabled=1\r\nhttp_port=" + std::to_string(httpPort_) +
           "\r\nssl_port=" + std::to_string(sslPort_) + "\r\nssl_pwd=" + kKeyPassword + "\r\n";
    WriteIni(ini);
  }

  fs::path App() const { return folder_.path() / "app"; }

  // Whether the server of `mode` on `port` answers a real request: the page of a document that is not there.
  bool Answers(int mode, std::uint16_t port, std::chrono::milliseconds patience = 20s) {
    try {
      TestClient::Options options;
      options.timeout = patience;
      if (mode == 1) {
        if (!tls_) tls_ = MakeClientTls((App() / "cert" / "root.pem").string());
        options.tls = tls_.get();
      }
      TestClient client(port, options);
      if (mode == 1 && !client.Handshake()) return false;
      return client.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n") &&
             client.ReadToEnd().find("HTTP/1.1 404 Not Found") != std::string::npos;
    } catch (const std::runtime_error&) {
      return false;  // nobody listens
    }
  }

  std::string Said() const { return testing::ReadFile(folder_.path() / "client.log"); }

  void EndWithSigterm() {
    ASSERT_EQ(::kill(client_, SIGTERM), 0);
    EXPECT_EQ(testing::WaitForExit(client_), 0) << Said();
    client_ = -1;
  }

  const std::uint16_t httpPort_;
  const std::uint16_t sslPort_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_{nullptr, &SSL_CTX_free};
};

// As a socket unit hands them over: both servers serve on the handed sockets and bind nothing, a third socket
// that no server takes ends its connections at once, said in one line, and no "cannot listen" is said. The service
// manager starts the client at the first connection, which waits for the client's start and is then answered.
TEST_F(KaleidanServiceTest, ServesOnTheSocketsHandedOverAndRefusesOnTheOneNoServerTakes) {
  if (!fs::exists(kSocketActivate)) GTEST_SKIP() << kSocketActivate << " is missing (Debian package systemd)";
  const std::uint16_t spare = FreeLoopbackPort();
  ASSERT_NE(spare, 0);
  std::vector<std::string> argv{kSocketActivate};
  for (const std::uint16_t port : {httpPort_, sslPort_, spare}) {
    argv.insert(argv.end(), {"-l", "127.0.0.1:" + std::to_string(port)});
  }
  // It hands on only the variables it is told to (and a few of the session's): those Spawn sets, and the
  // sanitizers' of this run.
  for (const char* name : {"KALEIDAN_ROOT", "QT_QPA_PLATFORM", "KALEIDAN_CAMERA_PORT_OFFSET"}) {
    argv.insert(argv.end(), {"-E", name});
  }
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "XDG_RUNTIME_DIR"}) {
    if (std::getenv(name) != nullptr) argv.insert(argv.end(), {"-E", name});
  }
  argv.push_back(KALEIDAN_PROGRAM);
  client_ = Spawn(argv, folder_.path() / "client.log", App());
  ASSERT_GT(client_, 0);
  ASSERT_TRUE(WaitFor([&] { return Accepts(httpPort_); })) << Said();

  // The first connection starts the client; it is answered once the client is up.
  EXPECT_TRUE(Answers(0, httpPort_, 120s)) << Said() << Log();
  EXPECT_TRUE(Answers(1, sslPort_)) << Log();
  const std::string handed = ": serves on the socket the service manager handed over";
  const std::string refused =
      "[Start] Sockets handed over by the service manager that no server serves, whose connections are closed at "
      "once: 5 (127.0.0.1:" +
      std::to_string(spare) + ")";
  ASSERT_TRUE(WaitFor([&] { return Log().find(refused) != std::string::npos; })) << Log();
  // The port stays the client's, and a viewer there is told at once instead of waiting for its own time-out.
  const UniqueFd knock = ConnectToLoopback(spare);
  ASSERT_GE(knock.get(), 0);
  EXPECT_TRUE(EndedByPeer(knock.get(), 60s));
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "[Server] http_port " + std::to_string(httpPort_) + handed), 1) << log;
  EXPECT_EQ(CountOf(log, "[Server] ssl_port " + std::to_string(sslPort_) + handed), 1) << log;
  EXPECT_EQ(CountOf(log, refused), 1) << log;
  EXPECT_EQ(log.find("cannot listen"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EndWithSigterm();
}

// READY=1 comes once the servers are up, from the client itself, though no camera answers and another program
// holds the plain port (its retry is said and goes on: a busy port never holds the start); STOPPING=1 when
// the end begins.
TEST_F(KaleidanServiceTest, TellsTheServiceManagerItIsUpThoughNoCameraAnswersAndAPortIsBusy) {
  NotifySocket manager(folder_.path() / "notify");
  HeldLoopbackPort other_program(httpPort_, true);
  ASSERT_EQ(other_program.Port(), httpPort_);
  {
    const ScopedVariable notify("NOTIFY_SOCKET", (folder_.path() / "notify").string());
    StartClient(KALEIDAN_PROGRAM, App());
  }
  const std::optional<NotifySocket::Message> ready = manager.Receive(120s);
  ASSERT_TRUE(ready) << Said() << Log();
  EXPECT_EQ(ready->text, "READY=1");
  EXPECT_EQ(ready->sender, client_);
  EXPECT_TRUE(Accepts(sslPort_));
  const std::string log = Log();
  EXPECT_NE(log.find("started=success"), std::string::npos) << log;
  EXPECT_NE(log.find("[Server] http_port " + std::to_string(httpPort_) +
                     ": cannot listen (Address already in use), tried again every 5000 ms: another program holds "
                     "this port, and viewers who reach it meanwhile talk to that program"),
            std::string::npos)
      << log;
  EXPECT_FALSE(manager.Receive(100ms)) << "said once";

  ASSERT_EQ(::kill(client_, SIGTERM), 0);
  const std::optional<NotifySocket::Message> stopping = manager.Receive(60s);
  ASSERT_TRUE(stopping) << Log();
  EXPECT_EQ(stopping->text, "STOPPING=1");
  EXPECT_EQ(testing::WaitForExit(client_), 0) << Said();
  client_ = -1;
}

}  // namespace
}  // namespace kd
