#include "client/server/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/server/http.h"
#include "client/server/server_process_real.h"
#include "client/server/tests/server_fixture.h"
#include "client/users/hash.h"
#include "client/users/login_guard.h"
#include "client/users/login_refusal_log.h"
#include "client/users/password_text.h"
#include "foundation/event.h"
#include "platform/process/thread_priority.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNotFound = "{\"error\":\"not_found\"}";
constexpr const char* kPassword = "Secr3t-pw";

std::string Http(int code, const std::string& text, const std::string& type, const std::string& body) {
  std::string header = "HTTP/1.1 " + std::to_string(code) + " " + text + "\r\n";
  if (!type.empty()) header += "Content-Type: " + type + "\r\n";
  return header + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A web interface's answer: its status line, Content-Type and body; its other headers are left out.
std::string WebAnswer(const std::string& got) {
  const std::size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return got;
  std::string shown = got.substr(0, got.find("\r\n") + 2);
  const std::size_t type = got.find("\r\nContent-Type: ");
  if (type != std::string::npos && type < end) shown += got.substr(type + 2, got.find("\r\n", type + 2) - type);
  return shown + "\r\n" + got.substr(end + 4);
}

std::string Web(int code, const std::string& text, const std::string& type, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(code) + " " + text + "\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

std::string ReadExactly(TestClient& client, std::size_t size) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < size) {
    const std::size_t n = client.Receive(buffer, std::min(sizeof buffer, size - bytes.size()));
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return bytes;
}

std::string Login(const std::string& user = "u", const std::string& password = kPassword) {
  return "&login=" + user + "&pwd=" + password;
}

class ServerTest : public ServerFixture {
 public:
  // A script of a client's conversation: "> x" sends x CR LF, "< x" expects the line x, "=" expects the
  // connection to end with nothing more.
  void RunScript(const std::vector<std::string>& script, const char* local_address = "127.0.0.1") {
    auto client = Connect(local_address);
    for (const std::string& step : script) {
      SCOPED_TRACE(step);
      if (step.rfind("> ", 0) == 0) {
        client->Send(step.substr(2) + "\r\n");
      } else if (step.rfind("< ", 0) == 0) {
        EXPECT_EQ(client->ReadLine().value_or("<nothing>"), step.substr(2));
      } else {
        ASSERT_EQ(step, "=");
        EXPECT_EQ(client->ReadToEnd(), "");
        EXPECT_TRUE(client->SawEnd());
      }
    }
  }

  int OpenConnections() { return statistic_.GetCommon(static_cast<STATISTIC_COMMON>(0)); }
};

// ---- first lines, over plain and TLS ----

class FirstLineTest : public ServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(FirstLineTest, TellsHttpFromTheLineProtocol) {
  AddUser("u", kPassword, 1);
  WriteBytes(temp_ / "app" / "web" / "index.html", "<p>index</p>");
  StartServer(GetParam());
  struct Row {
    std::string send;
    std::string expected;
    bool closes;
    bool web = false;  // an answer of the web interface, compared by WebAnswer
  };
  const std::string ok = Http(200, "OK", "text/html", "");
  const std::vector<Row> rows = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", Web(200, "OK", "text/html; charset=utf-8", "<p>index</p>"), true, true},
      {"GET /index.html?mode=ping HTTP/1.1\r\n\r\n", Web(200, "OK", "text/html; charset=utf-8", "<p>index</p>"), true,
       true},
      {"GET /none.html HTTP/1.1\r\n\r\n", Web(404, "Not Found", "application/json", kNotFound), true, true},
      {"GET /?mode=ping" + Login() + " HTTP/1.1\r\n\r\n", "TCP ?mode=auth&regime=3\r\n" + ok, false},
      {"TCP ?mode=test_server" + Login() + "\r\n", "TCP ?mode=auth&regime=3\r\nserver=ok\r\n", false},
      {"tcp ?mode=test_server" + Login() + "\r\n", "TCP ?mode=auth&regime=3\r\nserver=ok\r\n", false},
      {"TCP ?mode=ping" + Login() + "\r\n", "TCP ?mode=auth&regime=3\r\nTCP ?answer=ok&mode=ping\r\n", false},
      {"POST /?mode=ping HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody", "", true},
      {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody",
       Web(405, "Method Not Allowed", "application/json", "{\"error\":\"method\"}"), true, true},
      {"HEAD /?mode=ping HTTP/1.1\r\n\r\n", "", true},
      {"HEAD / HTTP/1.1\r\n\r\n", Web(200, "OK", "text/html; charset=utf-8", ""), true, true},
      {"GET / HTTP/1.1\r\nbad header\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
      {"GARBAGE\r\n", "", true},
      {"TCP ?mode=" + std::string(9000, 'x') + "\r\n", "", true},
      {"TCP ?mode=test_se", "", true},  // half a line, then silence: first_line ends it
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.send.substr(0, 60));
    auto client = Connect();
    client->Send(row.send);
    if (row.closes) {
      const std::string got = client->ReadToEnd();
      EXPECT_EQ(row.web ? WebAnswer(got) : got, row.expected);
      EXPECT_TRUE(client->SawEnd());
    } else {
      EXPECT_EQ(ReadExactly(*client, row.expected.size()), row.expected);
    }
  }
}

TEST_P(FirstLineTest, QueryAfterTheLastBlankOnly) {
  AddUser("u", kPassword, 1);
  StartServer(GetParam());
  // "HTTP/1.0" is the query: no parameter arrives, so credentials are asked for, and then no mode is there.
  RunScript({"> TCP ?mode=ping HTTP/1.0", "< TCP ?mode=auth&regime=1", "> TCP ?login=u&pwd=" + std::string(kPassword),
             "< TCP ?mode=auth&regime=3", "="});
  const auto prints = TakePrints();
  EXPECT_NE(std::find(prints.begin(), prints.end(), "key: \"mode\" not found"), prints.end());
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FirstLineTest, ::testing::Values(0, 1));

// ---- static files ----

TEST_F(ServerTest, ServesFilesOfTheWebFolderOnly) {
  const auto web = temp_ / "app" / "web";
  WriteBytes(web / "index.html", "<p>i</p>");
  WriteBytes(web / "a.css", "p{}");
  std::filesystem::create_directories(web / "sub" / "dir");
  WriteBytes(web / "sub" / "b.js", "var b;");
  WriteBytes(web / "noext", "plain");
  std::string big(5 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  WriteBytes(web / "big.bin", big);
  WriteBytes(temp_ / "app" / "secret.txt", "secret");
  std::filesystem::create_symlink(temp_ / "app" / "secret.txt", web / "link.txt");
  // Opened without blocking and then refused: no writer ever comes.
  ASSERT_EQ(::mkfifo((web / "fifo").c_str(), 0600), 0);
  // A large file under a sanitizer's slow reads must not meet the short write-stall limit.
  ServerLimits limits = ShortLimits();
  limits.write_stall = std::chrono::seconds(10);
  StartServer(0, limits);

  struct Row {
    std::string document;
    std::string type;  // "" for 404
    std::string body;
  };
  const std::vector<Row> rows = {
      {"/index.html", "text/html; charset=utf-8", "<p>i</p>"},
      {"/a.css", "text/css; charset=utf-8", "p{}"},
      {"/sub/b.js", "text/javascript; charset=utf-8", "var b;"},
      {"/noext", "application/octet-stream", "plain"},
      {"/big.bin", "application/octet-stream", big},
      {"/sub%2Fb.js", "text/javascript; charset=utf-8", "var b;"},
      {"/sub/dir", "", ""},
      {"/sub", "", ""},
      {"/../secret.txt", "", ""},
      {"/sub/../../secret.txt", "", ""},
      {"/%2e%2e%2fsecret.txt", "", ""},
      {"/index.html%00", "", ""},
      {"/index.html%zz", "", ""},
      {"/%zz?mode=ping", "", ""},
      {"/link.txt", "", ""},
      {"//etc/passwd", "", ""},
      {(temp_ / "app" / "secret.txt").string(), "", ""},
      {"/fifo", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.document);
    auto client = Connect();
    client->Send("GET " + row.document + " HTTP/1.1\r\n\r\n");
    const std::string expected =
        row.type.empty() ? Web(404, "Not Found", "application/json", kNotFound) : Web(200, "OK", row.type, row.body);
    const std::string got = WebAnswer(client->ReadToEnd());
    EXPECT_TRUE(got == expected) << got.substr(0, 200);
    EXPECT_TRUE(client->SawEnd());
  }
}

// A name of the web folder that keeps switching between the inside and a link to the outside, as someone
// with write access there could make it: the file and a folder on its path. Nothing outside is ever served.
TEST_F(ServerTest, ANameSwitchedToALinkNeverServesFromOutside) {
  const auto web = temp_ / "app" / "web";
  const auto outside = temp_ / "outside";
  std::filesystem::create_directories(web / "dir");
  std::filesystem::create_directories(outside);
  WriteBytes(web / "flip", "inside");
  WriteBytes(web / "dir" / "f", "inside");
  WriteBytes(outside / "f", "SECRET");
  std::filesystem::create_symlink(outside / "f", web / ".flip-link");
  std::filesystem::create_symlink(outside, web / ".dir-link");
  StartServer(0);

  std::atomic<bool> stop = false;
  std::atomic<int> swaps = 0;
  std::thread switcher([&] {
    while (!stop) {
      // Each exchange swaps the two names at once, so "flip" and "dir" are always there, as one or the other.
      ASSERT_EQ(::renameat2(AT_FDCWD, (web / "flip").c_str(), AT_FDCWD, (web / ".flip-link").c_str(), RENAME_EXCHANGE),
                0);
      ASSERT_EQ(::renameat2(AT_FDCWD, (web / "dir").c_str(), AT_FDCWD, (web / ".dir-link").c_str(), RENAME_EXCHANGE),
                0);
      ++swaps;
    }
  });
  const std::string inside = Web(200, "OK", "application/octet-stream", "inside");
  const std::string not_found = Web(404, "Not Found", "application/json", kNotFound);
  int served = 0;
  for (int i = 0; i < 400; ++i) {
    auto client = Connect();
    client->Send(std::string("GET ") + (i % 2 == 0 ? "/flip" : "/dir/f") + " HTTP/1.1\r\n\r\n");
    const std::string got = WebAnswer(client->ReadToEnd());
    EXPECT_EQ(got.find("SECRET"), std::string::npos);
    EXPECT_TRUE(got == inside || got == not_found) << got;
    if (got == inside) ++served;
  }
  stop = true;
  switcher.join();
  EXPECT_GT(swaps.load(), 0);
  // The inside file is still served whenever its name is the file.
  EXPECT_GT(served, 0);
}

TEST(ContentType, ByExtensionWithFallback) {
  EXPECT_EQ(ContentTypeOf("a/b.HTM"), "text/html");
  EXPECT_EQ(ContentTypeOf("x.jar"), "application/java-archive");
  EXPECT_EQ(ContentTypeOf("x.exe"), "application/octet-stream");
}

// ---- logins ----

TEST_F(ServerTest, RefusesEveryoneWhileNoAccountExists) {
  StartServer(0);
  RunScript({"> TCP ?mode=test_server" + Login(), "< TCP ?mode=auth&regime=4", "="});
  RunScript({"> GET /?mode=ping" + Login() + " HTTP/1.1", "> ", "< TCP ?mode=auth&regime=4", "="});
  auto prints = TakePrints();
  EXPECT_EQ(std::count(prints.begin(), prints.end(), "remote access refused: no user account exists"), 2);

  WriteBytes(temp_ / "registry", "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:12\n");
  RunScript({"> TCP ?mode=test_server" + Login(), "< TCP ?mode=auth&regime=4", "="});
  prints = TakePrints();
  EXPECT_TRUE(std::any_of(prints.begin(), prints.end(), [](const std::string& p) {
    return p.rfind("remote access refused: ", 0) == 0 && p.find("no user account") == std::string::npos;
  }));
}

// The password work of a login runs on the server's thread at the servers' priority, below the recording's: a
// stranger's guess in the later lane, and an Administrator's login in the first lane, which goes first for a turn
// but is lowered all the same. The test's own thread keeps its priority.
TEST_F(ServerTest, BothLanesOfPasswordChecksRunAtTheServersPriority) {
  AddUser("u", kPassword, 1);
  StartServer(0);
  const int process = CallingThreadNice();
  const int serving = std::max(process, static_cast<int>(WaitingWork::kServing));
  struct LaneCase {
    const char* what;
    CheckLane lane;
    std::vector<std::string> script;
  };
  // The guess first: once this PC has been granted a login, its guesses are checked in the first lane too.
  const std::vector<LaneCase> cases{
      {"a made-up name, the later lane",
       CheckLane::kLater,
       {"> TCP ?mode=test_server" + Login("nobody", "Wr0ng-1"), "< TCP ?mode=auth&regime=2"}},
      {"an Administrator, the first lane",
       CheckLane::kFirst,
       {"> TCP ?mode=test_server" + Login(), "< TCP ?mode=auth&regime=3", "< server=ok"}},
  };
  for (const LaneCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = ScryptLaneRunsForTesting(c.lane).runs;
    RunScript(c.script);
    const ScryptLaneRuns after = ScryptLaneRunsForTesting(c.lane);
    EXPECT_GT(after.runs, before) << "no check ran in the lane";
    EXPECT_EQ(after.last_nice, serving);
  }
  EXPECT_EQ(CallingThreadNice(), process);
}

TEST_F(ServerTest, LoginDialogue) {
  AddUser("u", kPassword, 1);
  StartServer(0);
  const std::string good = "TCP ?login=u&pwd=" + std::string(kPassword);
  struct Row {
    const char* what;
    std::vector<std::string> script;
  };
  const std::vector<Row> rows = {
      {"good credentials", {"> TCP ?mode=test_server" + Login(), "< TCP ?mode=auth&regime=3", "< server=ok"}},
      {"wrong, then good",
       {"> TCP ?mode=test_server" + Login("u", "Wr0ng-1"), "< TCP ?mode=auth&regime=2", "> " + good,
        "< TCP ?mode=auth&regime=3", "< server=ok"}},
      {"no login, then good",
       {"> TCP ?mode=test_server", "< TCP ?mode=auth&regime=1", "> " + good, "< TCP ?mode=auth&regime=3",
        "< server=ok"}},
      {"four refusals and a fourth further line",
       {"> TCP ?mode=test_server" + Login("u", "Wr0ng-1"), "< TCP ?mode=auth&regime=2", "> TCP ?login=u&pwd=Wr0ng-2",
        "< TCP ?mode=auth&regime=2", "> TCP ?login=u&pwd=Wr0ng-3", "< TCP ?mode=auth&regime=2",
        "> TCP ?login=u&pwd=Wr0ng-4", "< TCP ?mode=auth&regime=2", "> " + good, "< TCP ?mode=auth&regime=4", "="}},
      {"silence after regime=1",
       {"> TCP ?mode=test_server", "< TCP ?mode=auth&regime=1", "< TCP ?mode=auth&regime=4", "="}},
      {"HTTP GET, wrong, then a good line",
       {"> GET /?mode=ping" + Login("u", "Wr0ng-5") + " HTTP/1.1", "> ", "< TCP ?mode=auth&regime=2", "> " + good,
        "< TCP ?mode=auth&regime=3", "< HTTP/1.1 200 OK", "< Content-Type: text/html", "< Content-Length: 0",
        "< Connection: close", "< "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RunScript(row.script);
  }
  TakePrints();
  const std::string log = LogText();
  for (const char* secret : {kPassword, "Wr0ng-1", "Wr0ng-2", "Wr0ng-3", "Wr0ng-4", "Wr0ng-5"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(ServerTest, PrintLinesHoldNoPassword) {
  AddUser("u", kPassword, 1);
  StartServer(0);
  RunScript({"> TCP ?mode=test_server&login=u&pwd=Wr0ng-9", "< TCP ?mode=auth&regime=2",
             "> TCP ?login=u&pwd=" + std::string(kPassword), "< TCP ?mode=auth&regime=3", "< server=ok",
             "> TCP ?mode=test_server&passwd=" + std::string(kPassword) + "&x=1", "< server=ok",
             "> TCP ?mode=test_server&&pwd=" + std::string(kPassword) + "&", "< server=ok"});
  // The line break inside the name is removed before the split, so the login reads this password.
  RunScript({"> TCP ?login=u&p\rwd=" + std::string(kPassword) + "&mode=test_server", "< TCP ?mode=auth&regime=3",
             "< server=ok"});
  const auto prints = TakePrints();
  EXPECT_NE(std::find(prints.begin(), prints.end(), "primary request: TCP ?login=u&pwd=***&mode=test_server"),
            prints.end());
  EXPECT_NE(std::find(prints.begin(), prints.end(), "primary request: TCP ?mode=test_server&login=u&pwd=***"),
            prints.end());
  EXPECT_NE(
      std::find(prints.begin(), prints.end(),
                "login refused: user \"u\" from 127.0.0.1:" + prints.front().substr(prints.front().rfind(':') + 1)),
      prints.end());
  for (const std::string& print : prints) {
    EXPECT_EQ(print.find(kPassword), std::string::npos) << print;
    EXPECT_EQ(print.find("Wr0ng-9"), std::string::npos) << print;
  }
  const std::string log = LogText();
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(log.find("Wr0ng-9"), std::string::npos);
}

// Every refused login is shown in the message list, while the log gets its source's first refusal of a minute
// and one line summing the rest, so a login flood never pushes the log's history out.
TEST_F(ServerTest, RefusedLoginsReachTheLogAtABoundedRate) {
  AddUser("u", kPassword, 1);
  StartServer(0);
  log_->Write("a line from before the flood");
  const auto refuse = [&] {
    auto client = Connect();
    client->Send("TCP ?mode=test_server&login=u&pwd=Wr0ng-1\r\n");
    EXPECT_EQ(client->ReadLine().value_or("<nothing>"), "TCP ?mode=auth&regime=2");
  };
  for (int i = 0; i < 30; ++i) refuse();
  const auto prints = TakePrints();
  EXPECT_EQ(std::count_if(prints.begin(), prints.end(),
                          [](const std::string& print) { return print.starts_with("login refused: user \"u\""); }),
            30);
  EXPECT_EQ(Count(LogText(), "login refused: user \"u\" from 127.0.0.1:"), 1) << LogText();
  clock_.Advance(LoginRefusalLog::kMinute);
  refuse();
  const std::string log = LogText();
  EXPECT_NE(log.find("a line from before the flood"), std::string::npos);
  EXPECT_EQ(Count(log, "logins from this PC: 29 more refused in the minute after the first"), 1) << log;
  EXPECT_EQ(Count(log, "login refused: user \"u\" from 127.0.0.1:"), 2) << log;
}

TEST(RedactPasswords, ReplacesSecretValues) {
  EXPECT_EQ(RedactPasswords("TCP ?login=u&pwd=x&Password=y&a=b"), "TCP ?login=u&pwd=***&Password=***&a=b");
  EXPECT_EQ(RedactPasswords("?ssl_pwd=a=b&c=d HTTP/1.0"), "?ssl_pwd=***&c=d HTTP/1.0");
  EXPECT_EQ(RedactPasswords("pwd=&x"), "pwd=***&x");
  // A camera's address with a user and password in it goes whole; one without stays.
  EXPECT_EQ(RedactPasswords("?mode=set&url=rtsp%3A%2F%2Fadmin%3Ak3y%40cam%2Fmain&cam=2"), "?mode=set&url=***&cam=2");
  EXPECT_EQ(RedactPasswords("?substream_url=rtsp://a:b@cam/sub HTTP/1.0"), "?substream_url=*** HTTP/1.0");
  EXPECT_EQ(RedactPasswords("?url=rtsp%3A%2F%2Fcam%2Fmain&x=1"), "?url=rtsp%3A%2F%2Fcam%2Fmain&x=1");
}

TEST(MaskedSettingValue, ShowsSecretsAsTheMaskAndAddressesWithoutCredentials) {
  const struct {
    const char* name;
    const char* value;
    const char* shown;
  } cases[] = {
      {"password", "k3y", "***"},
      {"ssl_pwd", "k3y", "***"},
      {"url", "rtsp://admin:k3y@10.0.0.5/Streaming/101", "rtsp://10.0.0.5:554/Streaming/101"},
      {"substream_url", "rtsp://admin:k3y@10.0.0.5:8554/sub", "rtsp://10.0.0.5:8554/sub"},
      {"url", "rtsp://10.0.0.5/main", "rtsp://10.0.0.5/main"},
      {"url", "http://admin:k3y@cam/", "(not an rtsp:// address)"},
      {"user", "admin", "admin"},
      {"ip", "10.0.0.5", "10.0.0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedSettingValue(c.name, c.value), c.shown) << c.name << "=" << c.value;
}

TEST_F(ServerTest, LegacyDigestLogsInAndIsReplaced) {
  const std::string key = users_.UsersKey() + "old";
  ASSERT_TRUE(registry_.WriteValues(RegistryRoot::kLocalMachine, key,
                                    {{"pwd", Hash().Digest(kPassword)}, {"prm", std::int32_t{1}}}, true));
  StartServer(0);
  RunScript({"> TCP ?mode=test_server" + Login("old"), "< TCP ?mode=auth&regime=3", "< server=ok"});
  EXPECT_EQ(registry_.ReadString(RegistryRoot::kLocalMachine, key, "pwd").value_or("").rfind("$scrypt$", 0), 0u);
}

// Any account on this PC may connect from any loopback address: they all count as one source, shared with
// the login window, so guesses spread over them are locked out together.
TEST_F(ServerTest, GuessingLocksOutEveryLoopbackAddressAtOnce) {
  AddUser("u", kPassword, 1);
  AddUser("w", kPassword, 2);
  StartServer(0);
  const ScryptRuns before = ScryptRunsForTesting();
  for (int i = 0; i < LoginGuard::kChecks; ++i) {
    const std::string from = "127.0.77." + std::to_string(30 + i % 5);
    RunScript({"> TCP ?mode=test_server" + Login("u", "Wr0ng-" + std::to_string(i)), "< TCP ?mode=auth&regime=2"},
              from.c_str());
  }
  // After 10 refusals even the right password is refused, unchecked, from a sixth loopback address and for
  // another account.
  for (const char* user : {"u", "w"}) {
    RunScript({"> TCP ?mode=test_server" + Login(user), "< TCP ?mode=auth&regime=2"}, "127.0.77.35");
  }
  EXPECT_EQ(ScryptRunsForTesting().all - before.all, static_cast<std::uint64_t>(LoginGuard::kChecks));
  TakePrints();
  EXPECT_NE(LogText().find("logins from this PC refused for 10 minutes"), std::string::npos);
  // Ten minutes after the last refusal this PC may try again.
  clock_.Advance(LoginGuard::kWindow);
  RunScript({"> TCP ?mode=test_server" + Login(), "< TCP ?mode=auth&regime=3", "< server=ok"}, "127.0.77.35");
}

// A granted login clears the count: nine wrong, right, log off, one typo and right again logs in.
TEST_F(ServerTest, AGrantedLoginClearsTheCount) {
  AddUser("u", kPassword, 1);
  StartServer(0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < LoginGuard::kChecks - 1; ++i) {
      RunScript({"> TCP ?mode=test_server" + Login("u", "Wr0ng-" + std::to_string(i)), "< TCP ?mode=auth&regime=2"});
    }
    RunScript({"> TCP ?mode=test_server" + Login(), "< TCP ?mode=auth&regime=3", "< server=ok"});
  }
  RunScript({"> TCP ?mode=test_server" + Login("u", "typo"), "< TCP ?mode=auth&regime=2"}, "127.0.0.2");
  RunScript({"> TCP ?mode=test_server" + Login(), "< TCP ?mode=auth&regime=3", "< server=ok"}, "127.0.0.2");
}

// The right password over the limit of one account's checks at once is not checked and answered busy, not as a
// wrong password; once the checks running end it logs in.
TEST_F(ServerTest, TheRightPasswordOverTheChecksAtOnceIsAnsweredBusy) {
  AddUser("u", kPassword, 1);
  loginGuard_ = std::make_shared<LoginGuard>(clock_, kAmpleBudget);
  StartServer(0);
  std::vector<LoginGuard::Attempt> running;  // logins of the account from elsewhere, still being checked
  for (int i = 0; i < LoginGuard::kChecks; ++i) {
    running.push_back(loginGuard_->Begin("192.0.2." + std::to_string(i), "u", true, true));
    ASSERT_TRUE(running.back().MayCheck()) << i;
  }
  const ScryptRuns before = ScryptRunsForTesting();
  RunScript({"> TCP ?mode=test_server" + Login(), "< TCP ?mode=busy", "="});
  EXPECT_EQ(ScryptRunsForTesting().all, before.all) << "checked over the limit";
  running.clear();
  RunScript({"> TCP ?mode=test_server" + Login(), "< TCP ?mode=auth&regime=3", "< server=ok"});
}

// Only a name spelt as an account's key counts as that account; any other is counted with the made-up
// names, which never make an account share their count.
TEST_F(ServerTest, ANameCountsAsAnAccountOnlyWhenTheStoreHasIt) {
  AddUser("u", kPassword, 1);
  loginGuard_ = std::make_shared<LoginGuard>(clock_, kAmpleBudget);
  StartServer(0);
  struct Case {
    const char* user;
    std::size_t accounts;  // counted after its refusal
    std::size_t made_up;
  };
  const Case cases[] = {{"nobody", 0, 1}, {"u", 1, 1}, {"U", 1, 2}, {"u", 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    RunScript({"> TCP ?mode=test_server" + Login(c.user, "Wr0ng"), "< TCP ?mode=auth&regime=2"});
    EXPECT_EQ(loginGuard_->NamesCountedForTesting().accounts, c.accounts);
    EXPECT_EQ(loginGuard_->NamesCountedForTesting().made_up, c.made_up);
  }
}

// Guesses from one address at once on the plain and the secure port share one count, taken before any
// password is checked: however they interleave, the address gets 10 checks in all and is then shut out of
// both ports.
TEST_F(ServerTest, ParallelGuessesOnBothPortsGetTheLimitsChecksInAll) {
  constexpr int kPerPort = 12;
  AddUser("u", kPassword, 1);
  ServerLimits limits = ShortLimits();
  limits.first_line = 20s;  // two dozen TLS handshakes at once on a loaded machine
  ServerServices services = Services(limits);
  services.loginGuard = std::make_shared<LoginGuard>(clock_, kAmpleBudget);
  std::vector<std::unique_ptr<Server>> servers;
  for (const int mode : {0, 1}) {
    servers.push_back(std::make_unique<Server>(mode, services));
    servers.back()->ListenOnForTesting("127.0.0.1", 0);
    servers.back()->SetActive(true);
  }
  SSL_CTX* const tls = ClientTls();  // made once, before the threads share it
  // The first line of the answer to one login on a port.
  const auto answer = [&](int mode, const std::string& password, const char* address = "127.0.0.1") {
    TestClient::Options options;
    options.local_address = address;
    if (mode == 1) options.tls = tls;
    TestClient client(servers[mode]->GetPort(), options);
    if (mode == 1 && !client.Handshake()) return std::string("<no handshake>");
    client.Send("TCP ?mode=test_server" + Login("u", password) + "\r\n");
    return client.ReadLine().value_or("<nothing>");
  };

  const ScryptRuns before = ScryptRunsForTesting();
  std::vector<std::string> answers(2 * kPerPort);
  std::vector<std::thread> guesses;
  for (int i = 0; i < 2 * kPerPort; ++i) {
    guesses.emplace_back([&, i] { answers[i] = answer(i % 2, "Wr0ng-" + std::to_string(i)); });
  }
  for (std::thread& guess : guesses) guess.join();
  // Those beyond the checks at once are busy, those after the block refused unchecked.
  for (const std::string& line : answers)
    EXPECT_TRUE(line == "TCP ?mode=auth&regime=2" || line == "TCP ?mode=busy") << line;
  EXPECT_EQ(ScryptRunsForTesting().all - before.all, static_cast<std::uint64_t>(LoginGuard::kChecks));

  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(answer(mode, kPassword), "TCP ?mode=auth&regime=2") << "the blocked address got in";
    EXPECT_EQ(answer(mode, kPassword, "127.0.0.2"), "TCP ?mode=auth&regime=2") << "another loopback address got in";
  }
  EXPECT_EQ(ScryptRunsForTesting().all - before.all, static_cast<std::uint64_t>(LoginGuard::kChecks));
  TakePrints();
  const std::string log = LogText();
  EXPECT_NE(log.find("logins from this PC refused for 10 minutes"), std::string::npos);
}

// ---- permissions ----

TEST_F(ServerTest, LevelsAllowTheirModesOnly) {
  AddUser("admin", kPassword, 1);
  AddUser("viewer", kPassword, 2);
  AddUser("live", kPassword, 3);
  StartServer(0);
  struct Row {
    const char* what;
    std::vector<std::string> script;
  };
  const std::vector<Row> rows = {
      // An allowed stream without a camera ends without the refusal line ("camera not found").
      {"viewer streaming", {"> TCP ?mode=stream" + Login("viewer"), "< TCP ?mode=auth&regime=3", "="}},
      {"viewer playing back", {"> TCP ?mode=newstorage" + Login("viewer"), "< TCP ?mode=auth&regime=3", "="}},
      {"viewer testing",
       {"> TCP ?mode=test_server" + Login("viewer"), "< TCP ?mode=auth&regime=3", "< TCP ?mode=permission&value=0",
        "="}},
      {"viewer writing settings",
       {"> TCP ?mode=setup&regime=set" + Login("viewer"), "< TCP ?mode=auth&regime=3", "< TCP ?mode=permission&value=0",
        "="}},
      {"only live streaming", {"> TCP ?mode=stream" + Login("live"), "< TCP ?mode=auth&regime=3", "="}},
      {"only live playing back",
       {"> TCP ?mode=newstorage" + Login("live"), "< TCP ?mode=auth&regime=3", "< TCP ?mode=permission&value=0", "="}},
      {"administrator",
       {"> TCP ?mode=test_server" + Login("admin"), "< TCP ?mode=auth&regime=3", "< server=ok", "> TCP ?mode=alarm2",
        "> TCP ?mode=test_server", "< server=ok", "> TCP ?mode=nothing", "< TCP ?mode=bad_request", "="}},
      {"capital letter",
       {"> TCP ?mode=State" + Login("admin"), "< TCP ?mode=auth&regime=3", "< TCP ?mode=bad_request", "="}},
      {"refusal after HTTP GET",
       {"> GET /?mode=test_server" + Login("viewer") + " HTTP/1.1", "> ", "< TCP ?mode=auth&regime=3",
        "< TCP ?mode=permission&value=0", "="}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RunScript(row.script);
  }
}

TEST(ModeTable, HoldsTheModesInOrderWithTheLongLivedSet) {
  const auto& table = ServerProcessReal::Operations();
  const std::vector<std::string> expected = {
      "test_server", "state",      "ping",      "live",    "stream", "applet",     "motion",   "ini",        "ini_get",
      "setup",       "setup_ini",  "terminate", "restart", "alarm2", "newstorage", "shutdown", "unshutdown", "show",
      "log",         "test_image", "loader",    "test_a",  "form",   "settings",   "recreate", "set"};
  EXPECT_EQ(table.Order(), expected);
  for (const std::string& mode : expected) EXPECT_NE(table.Find(mode), nullptr) << mode;
  EXPECT_EQ(table.Find("State"), nullptr);
  EXPECT_EQ(table.Find("ping "), nullptr);
  EXPECT_TRUE(table.IsLongLived("stream"));
  EXPECT_TRUE(table.IsLongLived("newstorage"));
  EXPECT_FALSE(table.IsLongLived("live"));
}

}  // namespace
}  // namespace kd
