// A port the server cannot listen on: one in use is waited for and listened on once free, one the settings make
// impossible is refused once and never tried again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/server/server.h"
#include "client/server/tests/server_fixture.h"
#include "foundation/fatal_exit.h"
#include "platform/service/handed_sockets.h"
#include "testing/child_process.h"
#include "testing/free_port.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

// A connection the server's side ends at once, without a byte.
bool EndsAtOnce(std::uint16_t port, const char* address = "127.0.0.1") {
  const UniqueFd knock = ConnectToLoopback(port, address);
  return knock.get() >= 0 && EndedByPeer(knock.get(), 60s);
}

class ListenTest : public ServerFixture {
 protected:
  static ServerLimits Limits(std::chrono::milliseconds retry) {
    ServerLimits limits = ShortLimits();
    limits.listen_retry = retry;
    return limits;
  }
  // A server of `mode` for 127.0.0.1:port, made but not switched on.
  std::unique_ptr<Server> Make(int mode, std::uint16_t port, std::chrono::milliseconds retry) {
    auto server = std::make_unique<Server>(mode, Services(Limits(retry)));
    server->ListenOnForTesting("127.0.0.1", port);
    return server;
  }
  // Whether a server of `mode` on `port` answers a real request: the page of a document that is not there.
  bool Answers(int mode, std::uint16_t port) {
    try {
      TestClient::Options options;
      if (mode == 1) options.tls = ClientTls();
      TestClient client(port, options);
      if (mode == 1 && !client.Handshake()) return false;
      return client.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n") &&
             client.ReadToEnd().find("HTTP/1.1 404 Not Found") != std::string::npos;
    } catch (const std::runtime_error&) {
      return false;  // nobody listens yet
    }
  }
  static std::string Key(int mode) { return mode == 0 ? "http_port " : "ssl_port "; }
};

struct HeldCase {
  const char* name;
  int mode;
  bool listening;
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class HeldPortTest : public ListenTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldPortTest, IsTriedAgainAndListenedOnOnceFreeSaidOnceEachWay) {
  const HeldCase& c = GetParam();
  HeldLoopbackPort holder(0, c.listening);
  ASSERT_NE(holder.Port(), 0);
  const std::uint16_t port = holder.Port();
  auto server = Make(c.mode, port, 20ms);
  server->SetActive(true);
  // Switched on and waiting: the settings window shows it on, with its port.
  EXPECT_TRUE(server->IsActive());
  EXPECT_EQ(server->GetPort(), port);
  ASSERT_TRUE(WaitUntilTrue([&] { return server->ListenTriesForTesting() >= 5; }));
  const std::string failed = "[Server] " + Key(c.mode) + std::to_string(port) + ": cannot listen (";
  EXPECT_EQ(Count(LogText(), failed), 1) << LogText();
  // Whoever reaches the port meanwhile (with a password) reaches the holder: the line says so.
  EXPECT_NE(LogText().find("(Address already in use), tried again every 20 ms: another program holds this port, "
                           "and viewers who reach it meanwhile talk to that program"),
            std::string::npos)
      << LogText();
  EXPECT_EQ(Count(LogText(), ": listening"), 0) << LogText();

  holder.Release();
  ASSERT_TRUE(WaitUntilTrue([&] { return Answers(c.mode, port); })) << LogText();
  EXPECT_EQ(server->GetPort(), port);
  const int tries = server->ListenTriesForTesting();
  // Listening now: nothing is tried any more, and each way was said once.
  ASSERT_TRUE(Answers(c.mode, port));
  EXPECT_EQ(server->ListenTriesForTesting(), tries);
  EXPECT_EQ(Count(LogText(), failed), 1) << LogText();
  EXPECT_EQ(Count(LogText(), "[Server] " + Key(c.mode) + std::to_string(port) + ": listening"), 1) << LogText();
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, HeldPortTest,
                         ::testing::Values(HeldCase{"PlainHeldByAListener", 0, true},
                                           HeldCase{"PlainHeldByABoundSocket", 0, false},
                                           HeldCase{"TlsHeldByAListener", 1, true},
                                           HeldCase{"TlsHeldByABoundSocket", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two servers wait each on its own: a free port is listened on at once while the other's is waited for.
TEST_F(ListenTest, EachServerWaitsForItsOwnPort) {
  HeldLoopbackPort plain_holder(0, true);
  HeldLoopbackPort tls_holder(0, false);
  ASSERT_NE(plain_holder.Port(), 0);
  ASSERT_NE(tls_holder.Port(), 0);
  auto plain = Make(0, plain_holder.Port(), 20ms);
  auto tls = Make(1, tls_holder.Port(), 20ms);
  plain->SetActive(true);
  tls->SetActive(true);

  tls_holder.Release();
  ASSERT_TRUE(WaitUntilTrue([&] { return Answers(1, tls_holder.Port()); })) << LogText();
  const int plain_tries = plain->ListenTriesForTesting();
  ASSERT_TRUE(WaitUntilTrue([&] { return plain->ListenTriesForTesting() > plain_tries + 2; }));
  EXPECT_EQ(Count(LogText(), "[Server] http_port " + std::to_string(plain_holder.Port()) + ": listening"), 0);

  plain_holder.Release();
  ASSERT_TRUE(WaitUntilTrue([&] { return Answers(0, plain_holder.Port()); })) << LogText();
  EXPECT_TRUE(Answers(1, tls_holder.Port()));
  for (const std::string& key :
       {"http_port " + std::to_string(plain_holder.Port()), "ssl_port " + std::to_string(tls_holder.Port())}) {
    EXPECT_EQ(Count(LogText(), "[Server] " + key + ": cannot listen ("), 1) << LogText();
    EXPECT_EQ(Count(LogText(), "[Server] " + key + ": listening"), 1) << LogText();
  }
}

// Switching the server off ends a wait for the port at once, however long the next try is away; switched on
// again it tries the port at once.
TEST_F(ListenTest, SwitchingOffEndsTheWaitAtOnceAndOnTriesAgain) {
  ResetFatalExitForTesting();
  HeldLoopbackPort holder(0, true);
  ASSERT_NE(holder.Port(), 0);
  ServerLimits limits = Limits(1h);
  // A stop that waited for the try would hit this deadline and end the client through the fatal-exit path.
  limits.stop_wait = 60s;
  auto server = std::make_unique<Server>(0, Services(limits));
  server->ListenOnForTesting("127.0.0.1", holder.Port());
  server->SetActive(true);
  server->SetActive(false);
  EXPECT_FALSE(server->IsActive());
  EXPECT_EQ(FatalExitCode(), -1);
  EXPECT_EQ(LogText().find("server thread did not end"), std::string::npos) << LogText();
  EXPECT_EQ(server->ListenTriesForTesting(), 1);

  holder.Release();
  server->SetActive(true);
  EXPECT_EQ(server->ListenTriesForTesting(), 2);
  EXPECT_TRUE(Answers(0, holder.Port()));
  // Listening at once is no recovery: only the wait says that it listens.
  EXPECT_EQ(Count(LogText(), ": listening"), 0) << LogText();
  server.reset();
  EXPECT_EQ(FatalExitCode(), -1);
  ResetFatalExitForTesting();
}

// What the settings make impossible raises at once, names the port and its reason, is not waited for and is
// never tried again; the caller says it (the client's log holds its one line). The port test of a disabled
// server refuses it too, and lets a port in use pass.
TEST_F(ListenTest, AnImpossiblePortIsRefusedOnceAndNeverTriedAgain) {
  const struct {
    const char* name;
    const char* address;
  } cases[] = {{"an address this machine lacks", "192.0.2.1"}, {"no address", "not-an-address"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int mode : {0, 1}) {
      auto server = std::make_unique<Server>(mode, Services(Limits(20ms)));
      server->ListenOnForTesting(c.address, 4250);
      EXPECT_THROW(server->ProbePort(), EIdException);
      try {
        server->SetActive(true);
        ADD_FAILURE() << "listened on " << c.address;
      } catch (const EIdException& e) {
        EXPECT_NE(e.Message().find("cannot listen on port 4250: "), std::string::npos) << e.Message();
      }
      EXPECT_FALSE(server->IsActive());
      // Ten intervals of a port in use would have brought ten tries.
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(server->ListenTriesForTesting(), 1);
    }
  }
  EXPECT_EQ(LogText().find("[Server]"), std::string::npos) << LogText();

  HeldLoopbackPort holder(0, true);
  auto disabled = Make(0, holder.Port(), 20ms);
  EXPECT_NO_THROW(disabled->ProbePort());
}

// Sockets a service manager handed over, as a socket unit does: each server serves on the one bound to its port
// (plain and TLS), never binds, and keeps it while switched off or made again; a port that no handed socket
// matches is bound as before.
TEST_F(ListenTest, ServersServeOnTheSocketsHandedOverForTheirPortsAndNeverBind) {
  HeldLoopbackPort plain_socket(0, true);
  HeldLoopbackPort tls_socket(0, true);
  HeldLoopbackPort unmatched_socket(0, true);
  const std::uint16_t plain_port = plain_socket.Port();
  const std::uint16_t tls_port = tls_socket.Port();
  const std::uint16_t unmatched_port = unmatched_socket.Port();
  ASSERT_NE(plain_port, 0);
  ASSERT_NE(tls_port, 0);
  ASSERT_NE(unmatched_port, 0);
  std::vector<UniqueFd> fds;
  for (HeldLoopbackPort* socket : {&plain_socket, &tls_socket, &unmatched_socket}) fds.emplace_back(socket->Take());
  HandedSockets handed(std::move(fds));
  setup_->PutServer(spHTTP_PORT, std::to_string(plain_port), true);
  setup_->PutServer(spSSL_PORT, std::to_string(tls_port), true);
  const auto make = [&](int mode) {
    ServerServices services = Services(Limits(20ms));
    services.handed = &handed;
    return std::make_unique<Server>(mode, services);
  };
  const auto held = [](std::uint16_t port) { return HeldLoopbackPort(port, true).Port() != port; };
  const auto said = [&](const std::string& key) {
    return Count(LogText(), "[Server] " + key + ": serves on the socket the service manager handed over");
  };
  const std::string plain_key = "http_port " + std::to_string(plain_port);
  const std::string tls_key = "ssl_port " + std::to_string(tls_port);

  auto plain = make(0);
  auto tls = make(1);
  // A disabled server's port test takes the handed port as its own.
  EXPECT_NO_THROW(plain->ProbePort());
  plain->SetActive(true);
  tls->SetActive(true);
  EXPECT_TRUE(Answers(0, plain_port));
  EXPECT_TRUE(Answers(1, tls_port));
  EXPECT_EQ(plain->GetPort(), plain_port);
  EXPECT_EQ(tls->GetPort(), tls_port);
  EXPECT_EQ(plain->ListenTriesForTesting(), 0);
  EXPECT_EQ(tls->ListenTriesForTesting(), 0);
  EXPECT_EQ(said(plain_key), 1) << LogText();
  EXPECT_EQ(said(tls_key), 1) << LogText();

  // Off, the port stays this process's; on again, and made again, the server serves on the same socket.
  plain->SetActive(false);
  EXPECT_TRUE(held(plain_port));
  plain->SetActive(true);
  EXPECT_TRUE(Answers(0, plain_port));
  plain.reset();
  EXPECT_TRUE(held(plain_port));
  plain = make(0);
  plain->SetActive(true);
  EXPECT_TRUE(Answers(0, plain_port));
  EXPECT_EQ(plain->ListenTriesForTesting(), 0);
  EXPECT_EQ(said(plain_key), 3) << LogText();
  EXPECT_EQ(LogText().find("cannot listen"), std::string::npos) << LogText();

  // A port that no handed socket matches is bound as without them.
  tls.reset();
  const std::uint16_t bound_port = FreeLoopbackPort();
  ASSERT_NE(bound_port, 0);
  setup_->PutServer(spSSL_PORT, std::to_string(bound_port), true);
  tls = make(1);
  tls->SetActive(true);
  EXPECT_EQ(tls->ListenTriesForTesting(), 1);
  EXPECT_TRUE(Answers(1, bound_port));
  EXPECT_EQ(said("ssl_port " + std::to_string(bound_port)), 0) << LogText();

  // While refusing is on, what no server serves is ended at once: a port no server has, and the one whose server
  // binds its own now. What a server serves is still served, and ended at once while that server is off.
  const std::string line = handed.StartRefusing();
  EXPECT_NE(line.find("127.0.0.1:" + std::to_string(unmatched_port)), std::string::npos) << line;
  EXPECT_NE(line.find("127.0.0.1:" + std::to_string(tls_port)), std::string::npos) << line;
  EXPECT_EQ(line.find("127.0.0.1:" + std::to_string(plain_port)), std::string::npos) << line;
  EXPECT_TRUE(EndsAtOnce(unmatched_port));
  EXPECT_TRUE(EndsAtOnce(tls_port));
  EXPECT_TRUE(held(unmatched_port));
  EXPECT_TRUE(Answers(0, plain_port));
  plain->SetActive(false);
  EXPECT_TRUE(EndsAtOnce(plain_port));
  plain->SetActive(true);
  EXPECT_TRUE(Answers(0, plain_port));
  handed.StopRefusing();
}

// Two handed sockets of one port (two ListenStream= of one port at two addresses): the server serves on both,
// turn by turn, and still binds nothing.
TEST_F(ListenTest, AServerServesEveryHandedSocketOfItsPort) {
  LoopbackListener first, second;
  for (int attempt = 0; attempt < 20 && second.port == 0; ++attempt) {
    first = ListenOnLoopback("127.0.0.1", 0);
    second = ListenOnLoopback("127.0.0.2", first.port);
  }
  ASSERT_NE(second.port, 0) << "127.0.0.2 cannot have a port of 127.0.0.1";
  const std::uint16_t port = first.port;
  std::vector<UniqueFd> fds;
  fds.push_back(std::move(first.fd));
  fds.push_back(std::move(second.fd));
  HandedSockets handed(std::move(fds));
  setup_->PutServer(spHTTP_PORT, std::to_string(port), true);
  ServerServices services = Services(Limits(20ms));
  services.handed = &handed;
  auto server = std::make_unique<Server>(0, services);
  server->SetActive(true);
  const auto answers_at = [&](const char* address) {
    try {
      TestClient::Options options;
      options.server_address = address;
      TestClient client(port, options);
      return client.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n") &&
             client.ReadToEnd().find("HTTP/1.1 404 Not Found") != std::string::npos;
    } catch (const std::runtime_error&) {
      return false;
    }
  };
  // Alternating, so that a wait one leader left on the other address is met by the next.
  for (int round = 0; round < 4; ++round) {
    EXPECT_TRUE(answers_at("127.0.0.2")) << round;
    EXPECT_TRUE(answers_at("127.0.0.1")) << round;
  }
  // Both at once, each waiting before the other is taken.
  {
    TestClient one(port, TestClient::Options{"127.0.0.1", "127.0.0.2"});
    TestClient two(port, TestClient::Options{"127.0.0.1", "127.0.0.1"});
    ASSERT_TRUE(two.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(one.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_NE(one.ReadToEnd().find("HTTP/1.1 404 Not Found"), std::string::npos);
    EXPECT_NE(two.ReadToEnd().find("HTTP/1.1 404 Not Found"), std::string::npos);
  }
  EXPECT_EQ(server->ListenTriesForTesting(), 0);
  EXPECT_EQ(Count(LogText(), "[Server] http_port " + std::to_string(port) +
                                 ": serves on the 2 sockets the service manager handed over"),
            1)
      << LogText();
  // Off: neither address is served, and the refusal ends what comes to either.
  server->SetActive(false);
  ASSERT_FALSE(handed.StartRefusing().empty());
  EXPECT_TRUE(EndsAtOnce(port, "127.0.0.1"));
  EXPECT_TRUE(EndsAtOnce(port, "127.0.0.2"));
  server->SetActive(true);
  EXPECT_TRUE(answers_at("127.0.0.2"));
  EXPECT_TRUE(answers_at("127.0.0.1"));
  server.reset();
  handed.StopRefusing();
}

// The secure server whose key cannot be used never switches on: its handed socket is the refusal's, so a viewer is
// told at once instead of waiting for its own time-out.
TEST_F(ListenTest, TheSecureServerWithoutItsKeyLeavesItsHandedSocketToTheRefusal) {
  HeldLoopbackPort socket(0, true);
  const std::uint16_t port = socket.Port();
  ASSERT_NE(port, 0);
  std::vector<UniqueFd> fds;
  fds.emplace_back(socket.Take());
  HandedSockets handed(std::move(fds));
  setup_->PutServer(spSSL_PORT, std::to_string(port), true);
  setup_->PutServer(spSSL_PWD, "not-the-key-password", true);
  ServerServices services = Services(Limits(20ms));
  services.handed = &handed;
  auto server = std::make_unique<Server>(1, services);
  EXPECT_THROW(server->SetActive(true), EIdException);
  ASSERT_NE(handed.StartRefusing().find("127.0.0.1:" + std::to_string(port)), std::string::npos);
  EXPECT_TRUE(EndsAtOnce(port));
  // The dispatcher drops such a server: the socket stays the refusal's, and the port this process's.
  server.reset();
  EXPECT_TRUE(EndsAtOnce(port));
  EXPECT_NE(HeldLoopbackPort(port, true).Port(), port);
  handed.StopRefusing();
}

// A port below 1024 without the right to it (a process whose capabilities are gone, as an ordinary user's).
TEST_F(ListenTest, APrivilegedPortWithoutTheRightIsRefusedOnce) {
  const int result = RunInChildProcess([this] {
    if (!ClearCapabilities()) return 10;
    auto server = std::make_unique<Server>(0, Services(Limits(20ms)));
    server->ListenOnForTesting("127.0.0.1", 1);
    try {
      server->ProbePort();
      return 11;
    } catch (const EIdException&) {
    }
    try {
      server->SetActive(true);
      return 12;
    } catch (const EIdException& e) {
      if (e.Message().find("cannot listen on port 1: Permission denied") == std::string::npos) return 13;
    }
    std::this_thread::sleep_for(200ms);
    if (server->IsActive() || server->ListenTriesForTesting() != 1) return 14;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace kd
