// The request loop, property pushes, the pool's bounds, stopping, TLS versions and a real client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/server/server.h"
#include "client/server/server_process_real.h"
#include "client/server/tests/modes_fixture.h"
#include "client/server/tests/server_fixture.h"
#include "foundation/class_library.h"
#include "foundation/event.h"
#include "settings/kd_setup.h"
#include "testing/run_program.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLoopPassword = "Secr3t-pw";

template <class Done>
bool EventuallyLoop(const Done& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class LoopTest : public ServerFixture {
 public:
  LoopTest() { AddUser("u", kLoopPassword, 1); }

  // A client logged in with the first request `query` (without credentials), its first answer read.
  std::unique_ptr<TestClient> LoggedIn(const std::string& query, const std::string& answer,
                                       const char* local_address = "127.0.0.1") {
    auto client = Connect(local_address);
    client->Send("TCP ?" + query + "&login=u&pwd=" + kLoopPassword + "\r\n");
    EXPECT_EQ(client->ReadLine().value_or(""), "TCP ?mode=auth&regime=3");
    if (!answer.empty()) {
      EXPECT_EQ(client->ReadLine().value_or(""), answer);
    }
    return client;
  }
  static void ExpectEnd(TestClient& client) {
    EXPECT_EQ(client.ReadToEnd(), "");
    EXPECT_TRUE(client.SawEnd());
  }
  int OpenConnections() { return statistic_.GetCommon(static_cast<STATISTIC_COMMON>(0)); }
  // Takes events off the message list until one of the name comes.
  std::optional<Event> AwaitEvent(const std::string& name) {
    std::optional<Event> found;
    EventuallyLoop([&] {
      while (!messages_.Empty()) {
        Event event = messages_.Receive();
        if (event.GetName() == name) {
          found = event;
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

TEST(ReadWait, BoundsAndConversionErrors) {
  struct Row {
    const char* wait;  // null: missing
    unsigned int expected;
  };
  for (const Row& row : {Row{"16000", 15000}, Row{"-1", 15000}, Row{"1500.7", 1500}, Row{nullptr, 5000}, Row{"0", 0},
                         Row{"15000", 15000}}) {
    AssociativeArray request;
    if (row.wait != nullptr) request["wait"] = row.wait;
    EXPECT_EQ(ServerProcessReal::WaitOf(request), row.expected) << (row.wait ? row.wait : "none");
  }
  for (const char* bad : {"abc", "1e30", "nan", ""}) {
    AssociativeArray request;
    request["wait"] = bad;
    EXPECT_THROW(ServerProcessReal::WaitOf(request), EConvertError) << bad;
  }
}

TEST_F(LoopTest, ABadWaitEndsTheConnection) {
  StartServer(0);
  auto client = LoggedIn("mode=test_server&wait=1e30", "");
  ExpectEnd(*client);
}

TEST_F(LoopTest, IdleConnectionEndsAfter300Seconds) {
  StartServer(0);
  TestClient::Options options;
  options.timeout = 200ms;
  TestClient client(Port(), options);
  // A read gives up after 200 ms; a loaded machine may send a line later than that.
  auto next_line = [&] {
    std::optional<std::string> got;
    EventuallyLoop([&] { return (got = client.ReadLine()) || client.SawEnd(); });
    return got.value_or("");
  };
  auto answer = [&](const std::string& line) {
    client.Send(line + "\r\n");
    return next_line();
  };
  EXPECT_EQ(answer("TCP ?mode=test_server&wait=0&login=u&pwd=" + std::string(kLoopPassword)),
            "TCP ?mode=auth&regime=3");
  EXPECT_EQ(next_line(), "server=ok");
  clock_.Advance(299s);
  EXPECT_EQ(answer("TCP ?mode=test_server&wait=0"), "server=ok");
  clock_.Advance(299s);
  EXPECT_EQ(answer("TCP ?mode=test_server&wait=0"), "server=ok");
  // The answer's last piece may move lastActivity after the client has read it: advance until idle shows.
  EXPECT_TRUE(EventuallyLoop([&] {
    clock_.Advance(300s);
    client.ReadToEnd();
    return client.SawEnd();
  }));
}

TEST_F(LoopTest, OneShotModes) {
  StartServer(0);
  {
    auto client = LoggedIn("mode=applet", "");
    ExpectEnd(*client);
  }
  // test_server answers once however many read time-outs pass.
  TestClient::Options options;
  options.timeout = 300ms;
  TestClient client(Port(), options);
  client.Send("TCP ?mode=test_server&wait=0&login=u&pwd=" + std::string(kLoopPassword) + "\r\n");
  // The answer waits for the password's check, which a loaded machine may take longer than one short read for.
  const auto answer_line = [&] {
    std::optional<std::string> line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!line && !client.SawEnd() && std::chrono::steady_clock::now() < deadline) line = client.ReadLine();
    return line.value_or("");
  };
  EXPECT_EQ(answer_line(), "TCP ?mode=auth&regime=3");
  EXPECT_EQ(answer_line(), "server=ok");
  EXPECT_FALSE(client.ReadLine().has_value());
  EXPECT_FALSE(client.SawEnd());
  client.Send("TCP ?mode=applet\r\n");
  EXPECT_EQ(client.ReadToEnd(), "");
}

TEST_F(LoopTest, StateAsksTheDispatcherAndWaits) {
  StartServer(0);
  auto client = LoggedIn("mode=state", "");
  std::optional<Event> request = AwaitEvent("state");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->GetPriority(), 7);
  Event answer = *request;
  answer.Set("state", "0");
  answer.RemoveFlags(Event::kToHandle);
  ASSERT_TRUE(mailboxes_.PutTo(request->GetSenderId(), answer));
  EXPECT_EQ(client->ReadLine().value_or(""), "TCP ?state=0");
}

TEST_F(LoopTest, CameraPropertyReachesEveryConnectedClient) {
  StartServer(0);
  // Properties of camera 1 as the settings give them: one with a range, one without, one it lacks.
  int no_range = 0;
  int unsupported = 0;
  for (int p = cmENABLED; p <= cmAFTER_MD_TIME_CONTINUE && (no_range == 0 || unsupported == 0); ++p) {
    const auto property = static_cast<CAMERA_PROPERTY>(p);
    if (!setup_->IsSupported(property, 1)) {
      if (unsupported == 0) unsupported = p;
      continue;
    }
    try {
      setup_->GetPropertyRange(property, 1);
    } catch (const EKDSetupException&) {
      if (no_range == 0) no_range = p;
    }
  }
  ASSERT_NE(no_range, 0);
  ASSERT_NE(unsupported, 0);
  const auto [low, high] = setup_->GetPropertyRange(cmBRIGHTNESS, 1);

  auto first = LoggedIn("mode=test_server&wait=0", "server=ok");
  auto second = LoggedIn("mode=test_server&wait=0", "server=ok");
  auto offer = [&](int property) {
    Event event("kdm_camera_property_updated", 5);
    event.Set("cam", "1");
    event.Set("property", std::to_string(property));
    return mailboxes_.PutToAll(event);
  };
  // Idle processors take nothing.
  EXPECT_EQ(offer(cmBRIGHTNESS), 2);
  const std::string line = "TCP ?cam=1&max=" + std::to_string(high) + "&min=" + std::to_string(low) +
                           "&mode=set&object=camera&property=12&regime=get&value=12";
  EXPECT_EQ(first->ReadLine().value_or(""), line);
  EXPECT_EQ(second->ReadLine().value_or(""), line);

  EXPECT_EQ(offer(no_range), 2);
  const std::string value = setup_->GetCameraProperty(1, static_cast<CAMERA_PROPERTY>(no_range));
  EXPECT_EQ(first->ReadLine().value_or(""),
            "TCP ?cam=1&mode=set&object=camera&property=" + std::to_string(no_range) + "&regime=get&value=" + value);

  // Nothing is written for a property the camera lacks, and the connection stays.
  EXPECT_EQ(offer(unsupported), 2);
  first->Send("TCP ?mode=test_server\r\n");
  EXPECT_EQ(first->ReadLine().value_or(""), "server=ok");
}

// ---- the pool and its bounds ----

TEST_F(LoopTest, PoolRefusesBeyondItsProcessors) {
  ServerLimits limits = ShortLimits();
  limits.per_address = 64;
  limits.per_account = 64;
  limits.reserved = 0;
  StartServer(0, limits);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 32; ++i) clients.push_back(LoggedIn("mode=test_server", "server=ok"));
  {
    auto refused = Connect();
    ExpectEnd(*refused);
  }
  clients.pop_back();
  ASSERT_TRUE(EventuallyLoop([&] { return OpenConnections() == 31; }));
  clients.push_back(LoggedIn("mode=test_server", "server=ok"));
  clients.clear();
  ASSERT_TRUE(EventuallyLoop([&] { return OpenConnections() == 0; }));
  TakePrints();
  const auto count = [&](const char* name) { return std::count(events_.begin(), events_.end(), name); };
  EXPECT_EQ(count("kdm_connect_to_server"), 33);
  EXPECT_EQ(count("kdm_disconnect_from_server"), 33);
}

// The server's threads in this process, by their names.
int ServerThreads(int mode) {
  const std::string prefix = "srv" + std::to_string(mode) + "-";
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread that ends meanwhile has no name to read.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

TEST_F(LoopTest, ThreadsOfEndedConnectionsLeadAgainAndTheirNumberStaysBounded) {
  ServerLimits limits = ShortLimits();
  limits.per_address = 64;
  limits.per_account = 64;
  limits.parked_threads = 2;
  StartServer(0, limits);
  // At most the leader and the parked ones once nothing is served.
  const auto settled = [&] {
    return EventuallyLoop([&] { return OpenConnections() == 0 && ServerThreads(0) <= limits.parked_threads + 1; });
  };
  for (int i = 0; i < 20; ++i) LoggedIn("mode=test_server", "server=ok");
  EXPECT_TRUE(settled()) << ServerThreads(0);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<TestClient>> held;
    for (int i = 0; i < 12; ++i) held.push_back(LoggedIn("mode=test_server&wait=15000", "server=ok"));
    // A thread for each connection served and one that leads.
    EXPECT_GE(ServerThreads(0), 13);
    held.clear();
    EXPECT_TRUE(settled()) << ServerThreads(0);
    // A thread is still leading: the next connection is served.
    LoggedIn("mode=test_server", "server=ok");
  }
}

TEST_F(LoopTest, PerAddressLimit) {
  ServerLimits limits = ShortLimits();
  limits.per_address = 2;
  StartServer(0, limits);
  auto a = LoggedIn("mode=test_server", "server=ok");
  auto b = LoggedIn("mode=test_server", "server=ok");
  {
    auto refused = Connect();
    ExpectEnd(*refused);
  }
  auto other = LoggedIn("mode=test_server", "server=ok", "127.0.0.2");
}

TEST_F(LoopTest, AClientThatNeverReadsEndsAtTheWriteStall) {
  std::filesystem::resize_file((WriteBytes(temp_ / "app" / "web" / "big.bin", ""), temp_ / "app" / "web" / "big.bin"),
                               64 << 20);
  ServerLimits limits = ShortLimits();
  limits.processors = 1;
  StartServer(0, limits);
  auto stalled = Connect();
  stalled->Send("GET /big.bin HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(EventuallyLoop([&] { return OpenConnections() == 1; }));
  ASSERT_TRUE(EventuallyLoop([&] { return OpenConnections() == 0; }));
  auto next = LoggedIn("mode=test_server", "server=ok");
}

// ---- the phase before a login ----

TEST_F(LoopTest, TheWholeLoginPhaseEndsAtTheFirstLineLimit) {
  ServerLimits limits = ShortLimits();
  limits.first_line = 3s;
  // Longer than the client's own read bound: one whole login read would make the client give up first.
  limits.auth_read = 60s;
  StartServer(0, limits);
  auto client = Connect();
  client->Send("TCP ?mode=ping\r\n");
  EXPECT_EQ(client->ReadLine().value_or(""), "TCP ?mode=auth&regime=1");
  client->Send("TCP ?login=u&pwd=wrong\r\n");
  EXPECT_EQ(client->ReadLine().value_or(""), "TCP ?mode=auth&regime=2");
  EXPECT_EQ(client->ReadLine().value_or("<nothing>"), "TCP ?mode=auth&regime=4");
  ExpectEnd(*client);
}

// Connections that never log in, idle or asking without credentials, from two addresses.
class HeldProcessorsTest : public testing::ModesFixture {};

TEST_F(HeldProcessorsTest, ConnectionsWithoutALoginLeaveAQuarterOfTheProcessors) {
  ServerLimits limits = ShortLimits();
  // Nothing ends by time here: only the share held back can let a user in.
  limits.first_line = 120s;
  limits.auth_read = 120s;
  StartServer(0, limits);
  const std::string picture = Jpeg(64, 48);
  StorePicture(1, 1, DateTime::Encode(2024, 3, 5, 10, 0, 0, 0), picture);
  std::vector<std::unique_ptr<TestClient>> held;
  const auto hold = [&](int count, bool asking) {
    for (int i = 0; i < count; ++i) {
      held.push_back(Connect(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3"));
      if (asking) held.back()->Send("TCP ?mode=ping\r\n");
    }
  };
  hold(32, false);
  hold(32, true);
  const auto open = [&] { return statistic_.GetCommon(STATISTIC_COMMON{0}); };
  // Three quarters of the 32 processors at most: the two addresses hold them evenly, and the newer ones are held
  // unread rather than closing one of their own.
  ASSERT_TRUE(EventuallyLoop([&] { return open() == 24; })) << open();

  // Connections closed for newer ones may still hold their processors for a moment, so the pool can refuse
  // the user's first try; the user tries again, as the client does.
  std::unique_ptr<TestClient> user;
  ASSERT_TRUE(EventuallyLoop([&] {
    user = Connect();
    user->Send("TCP ?mode=stream&cam=1&wait=50&login=v&pwd=" + std::string(kLoopPassword) + "\r\n");
    return user->ReadLine() == "TCP ?mode=auth&regime=3";
  }));
  std::optional<testing::ReadFrame> frame = testing::ReadOneFrame(*user);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->picture, picture);
  // A connection that has logged in is never closed for newer ones and leaves the share to them.
  hold(16, false);
  EXPECT_TRUE(EventuallyLoop([&] { return open() == 25; })) << open();
  StorePicture(1, 1, DateTime::Encode(2024, 3, 5, 10, 0, 1, 0), picture);
  frame = testing::ReadOneFrame(*user);
  ASSERT_TRUE(frame);
  EXPECT_EQ(testing::HeaderValue(frame->header, "second"), "1");
}

// ---- stopping ----

TEST_F(LoopTest, StopEndsEveryConnectionAtOnce) {
  StartServer(0);
  // The mailbox clock stands still, so only the stop can end this send-and-wait.
  auto waiting = LoggedIn("mode=state", "");
  ASSERT_TRUE(AwaitEvent("state"));
  auto looping = LoggedIn("mode=test_server&wait=15000", "server=ok");
  server_->SetActive(false);
  EXPECT_FALSE(server_->IsActive());
  EXPECT_EQ(OpenConnections(), 0);
  ExpectEnd(*waiting);
  ExpectEnd(*looping);

  server_->SetActive(true);
  auto again = LoggedIn("mode=test_server&wait=15000", "server=ok");
  auto more = LoggedIn("mode=test_server&wait=15000", "server=ok");
  server_.reset();  // destruction while clients are connected
  ExpectEnd(*again);
  ExpectEnd(*more);
}

TEST_F(LoopTest, SwitchingOffAndOnWhileClientsComeAndGo) {
  ServerLimits limits = ShortLimits();
  limits.per_address = 64;
  StartServer(0, limits);
  const std::uint16_t port = Port();
  std::vector<std::thread> clients;
  for (int i = 0; i < 32; ++i) {
    clients.emplace_back([port] {
      for (int round = 0; round < 3; ++round) {
        try {
          TestClient client(port);
          client.Send("TCP ?mode=test_server&login=u&pwd=" + std::string(kLoopPassword) + "\r\n");
          client.ReadLine();
          client.ReadLine();
        } catch (const std::exception&) {
          // Refused while the server is off: the next round tries again.
        }
      }
    });
  }
  for (int i = 0; i < 3; ++i) {
    server_->SetActive(false);
    server_->ListenOnForTesting("127.0.0.1", port);
    server_->SetActive(true);
  }
  for (auto& client : clients) client.join();
  server_->SetActive(false);
  EXPECT_EQ(OpenConnections(), 0);
}

// ---- TLS ----

TEST_F(LoopTest, TlsVersionsAndFailures) {
  StartServer(1);
  const std::string root = CertFolder() + "/root.pem";
  struct Row {
    int min, max, security;
    bool accepted;
  };
  for (const Row& row : {Row{TLS1_2_VERSION, TLS1_2_VERSION, -1, true}, Row{TLS1_3_VERSION, TLS1_3_VERSION, -1, true},
                         Row{TLS1_1_VERSION, TLS1_1_VERSION, 0, false}}) {
    SCOPED_TRACE(row.max);
    auto context = MakeClientTls(root, row.min, row.max, row.security);
    TestClient::Options options;
    options.tls = context.get();
    TestClient client(Port(), options);
    EXPECT_EQ(client.Handshake(), row.accepted);
  }
  // A plain client on the TLS port: closed, no answer line, one print line.
  TestClient plain(Port());
  plain.Send("TCP ?mode=test_server\r\n");
  EXPECT_EQ(plain.ReadToEnd().find("TCP"), std::string::npos);
  EXPECT_TRUE(plain.SawEnd());
  // The line is printed by the server's thread, which need not have printed it when the client sees the end.
  std::vector<std::string> prints;
  EXPECT_TRUE(WaitUntilTrue([&] {
    for (std::string& line : TakePrints()) prints.push_back(std::move(line));
    return std::any_of(prints.begin(), prints.end(),
                       [](const std::string& p) { return p.rfind("TLS handshake with 127.0.0.1:", 0) == 0; });
  })) << ::testing::PrintToString(prints);
  server_.reset();

  setup_->PutServer(spSSL_PWD, "Wr0ng-key-pw", true);
  try {
    StartServer(1);
    ADD_FAILURE() << "a wrong key password was accepted";
  } catch (const EIdException& e) {
    EXPECT_NE(std::string(e.what()).find("key.pem"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("Wr0ng-key-pw"), std::string::npos);
  }
  setup_->PutServer(spSSL_PWD, kKeyPassword, true);
  std::filesystem::remove(temp_ / "app" / "cert" / "cert.pem");
  try {
    StartServer(1);
    ADD_FAILURE() << "a missing certificate was accepted";
  } catch (const EIdException& e) {
    EXPECT_NE(std::string(e.what()).find("cert.pem"), std::string::npos) << e.what();
  }
  server_.reset();
  const std::string log = LogText();
  EXPECT_EQ(log.find("Wr0ng-key-pw"), std::string::npos);
  EXPECT_EQ(log.find(kKeyPassword), std::string::npos);
}

TEST_F(LoopTest, CurlFetchesOverHttps) {
  WriteBytes(temp_ / "app" / "web" / "index.html", "<p>curl</p>");
  // The short limits' 400 ms from the accept to the request's header hold a process of our own, not curl's
  // handshake and certificate check on a loaded machine: a server that gave up there closed the connection, and
  // curl's next send met the reset (its exit 55).
  ServerLimits limits = ShortLimits();
  limits.first_line = 20s;
  limits.auth_read = 20s;
  StartServer(1, limits);
  const std::string base = "https://127.0.0.1:" + std::to_string(Port());
  const std::string root = CertFolder() + "/root.pem";
  auto curl = [&](std::vector<std::string> args) {
    // -S: a failure says what failed.
    args.insert(args.begin(), {"/usr/bin/curl", "-sS", "--max-time", "20", "--cacert", root});
    return RunProgram(args);
  };
  ProgramOutput file = curl({base + "/index.html"});
  EXPECT_EQ(file.exit_code, 0) << file.err;
  EXPECT_EQ(file.out, "<p>curl</p>");

  ProgramOutput login = curl({"--http0.9", base + "/?mode=applet&login=u&pwd=" + kLoopPassword});
  EXPECT_EQ(login.exit_code, 0) << login.err;
  EXPECT_EQ(login.out, "TCP ?mode=auth&regime=3\r\n");

  ProgramOutput climbing = curl({"--path-as-is", "-o", "/dev/null", "-w", "%{http_code}", base + "/../Kaleidan.ini"});
  EXPECT_EQ(climbing.out, "404");

  users_.DeleteUser("u");
  ProgramOutput refused = curl({"--http0.9", base + "/?mode=applet&login=u&pwd=" + kLoopPassword});
  EXPECT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_EQ(refused.out, "TCP ?mode=auth&regime=4\r\n");
}

}  // namespace
}  // namespace kd
