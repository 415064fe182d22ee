// The web interface over real servers on loopback: sessions, the login guard shared with the line protocol,
// origins, levels, static files with their headers, live pictures and the archive's days, spans and frames.
#include "client/server/web_interface.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "adapters/avifile/tests/clip_check.h"
#include "adapters/media/fragmented_mp4.h"
#include "adapters/media/tests/encoded_stream.h"
#include "adapters/paint/tests/gui_application.h"
#include "client/archive/tests/minute_fixture.h"
#include "client/server/tests/loader_frames.h"
#include "client/server/tests/modes_fixture.h"
#include "client/server/tests/web_reply.h"
#include "client/server/web_archive.h"
#include "client/server/web_clip.h"
#include "client/server/web_live_sender.h"
#include "client/server/web_live_video.h"
#include "client/server/web_sessions.h"
#include "client/users/auth_info.h"
#include "client/users/login_guard.h"
#include "foundation/conversions.h"
#include "localisation/language_source.h"
#include "platform/fd/make_folders.h"
#include "platform/process/thread_priority.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/tests/stream_minute_fixture.h"
#include "settings/camera_types/camera_property.h"
#include "testing/thread_nice.h"

namespace kd {
namespace {

constexpr const char* kWebCsp =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; media-src 'self' blob:; "
    "connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// Cameras 1 and 2 recorded minutes 10:00 to 10:09 of 5 March 2024, frame i of each minute at second i,
// millisecond 10 × i; camera 3 nothing. Users "u" (Administrator), "v" (Viewer), "l" (Only Live).
class WebInterfaceTest : public testing::ModesFixture {
 protected:
  explicit WebInterfaceTest(const std::string& camera_lines = DiskLines()) : ModesFixture(camera_lines) {
    for (int cam = 1; cam <= 2; ++cam) {
      for (int m = 0; m < 10; ++m) Record(cam, m);
    }
    root_.Drives().SetFolder('D', archive_.DriveFolder());
    Rescan();
  }

  static std::string DiskLines() {
    const std::string key = KDSetup::PropertyIniConformity::GetKey(cmDISK);
    return "[camera1]\r\n" + key + "=D\r\n[camera2]\r\n" + key + "=D\r\n[camera3]\r\n" + key + "=D\r\n";
  }
  // The server of `mode`, else of the mode it had.
  void Rescan(IndexScan scan = IndexScan::kNow, std::optional<int> mode = std::nullopt) {
    server_.reset();
    setup_.reset();
    setup_ = root_.Build(nullptr, scan);
    PutServerSettings(*setup_);
    Start(mode.value_or(mode_));
  }
  // A server of the mode with the sessions and the clips' slots of the test, which outlive it.
  void Start(int mode) {
    server_.reset();
    mode_ = mode;
    ServerServices services = Services(limits_);
    services.webSessions = sessions_;
    services.codedLive = codedLive_;
    services.clipSlots = clips_;
    server_ = std::make_unique<Server>(mode, std::move(services));
    server_->ListenOnForTesting("127.0.0.1", 0);
    server_->SetActive(true);
  }
  void Record(int cam, int minute) {
    std::vector<testing::TestFrame> frames;
    for (int i = 0; i < 10; ++i) {
      testing::TestFrame frame;
      frame.time = DateTime::Encode(2024, 3, 5, 10, minute, i, 10 * i);
      const std::string jpeg = Jpeg(160, 120, minute * 60'000 + i * 1000, cam);
      frame.bytes.assign(jpeg.begin(), jpeg.end());
      if (cam == 1) recorded_[Millis(minute, i, 10 * i)] = jpeg;
      frames.push_back(std::move(frame));
    }
    ASSERT_TRUE(testing::WriteMinute(archive_, cam, MakeTm(2024, 3, 5, 10, minute, 0), frames));
  }
  // Local milliseconds of 2024-03-05 10:minute:second.ms.
  static std::int64_t Millis(int minute, int second, int ms, int hour = 10) {
    return 19'787LL * 86'400'000 + ((hour * 60LL + minute) * 60 + second) * 1000 + ms;
  }

  std::string Origin() const { return std::string(mode_ == 1 ? "https" : "http") + "://" + HostName(); }
  std::string HostName() const { return "127.0.0.1:" + std::to_string(Port()); }
  std::string CookieName() const { return mode_ == 1 ? "__Host-kd_session" : "kd_session"; }
  // The header with the secret of a session that Login or IdOf gave, as the page sends it; empty for another id.
  std::string SecretHeader(const std::string& id) const {
    const auto it = secrets_.find(id);
    return it == secrets_.end() ? "" : "X-KD-Session-Secret: " + it->second + "\r\n";
  }
  // With the session's cookie and, where the test knows it, its secret.
  std::string Get(const std::string& target, const std::string& cookie = "", const std::string& extra = "") const {
    return "GET " + target + " HTTP/1.1\r\nHost: HOST\r\n" +
           (cookie.empty() ? "" : "Cookie: " + CookieName() + "=" + cookie + "\r\n" + SecretHeader(cookie)) + extra +
           "\r\n";
  }
  // A clip's slot is given back once its last byte is sent, a moment after the client read it: the request is
  // asked again while it is refused as busy.
  WebReply ClipOnceFree(const std::string& request) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    WebReply reply = Exchange(request);
    while (reply.status == 503 && reply.body == "{\"error\":\"busy\"}" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      reply = Exchange(request);
    }
    return reply;
  }
  // A clip request as the page sends it.
  std::string ClipRequest(int minutes, const std::string& cookie) const {
    return Get("/api/archive/1/clip.avi?from=" + std::to_string(Millis(0, 0, 0)) +
                   "&to=" + std::to_string(Millis(minutes, 0, 0)) + "&stamp=0",
               cookie, "Sec-Fetch-Site: same-origin\r\n");
  }
  std::string Post(const std::string& target, const std::string& body, const std::string& headers) const {
    return "POST " + target + " HTTP/1.1\r\nHost: HOST\r\n" + headers +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  std::string LoginRequest(const std::string& name, const std::string& password) const {
    return Post("/api/login", "name=" + name + "&password=" + password, "Origin: " + Origin() + "\r\n");
  }
  // One request on a new connection; HOST stands for the server's host and port.
  WebReply Exchange(std::string request) {
    const std::size_t host = request.find("HOST");
    if (host != std::string::npos) request.replace(host, 4, HostName());
    auto client = Connect();
    EXPECT_TRUE(client->Send(request));
    const std::optional<WebReply> reply = ReadWebReply(*client);
    EXPECT_TRUE(reply.has_value()) << request;
    return reply.value_or(WebReply{});
  }
  // The session id of a granted login's answer; its secret is kept for SecretHeader.
  std::string IdOf(const WebReply& reply) {
    const std::string cookie = reply.SessionCookie();
    const std::size_t start = cookie.find('=') + 1;
    std::string id = cookie.substr(start, cookie.find(';') - start);
    secrets_[id] = reply.SessionSecret();
    return id;
  }
  // The session id of a granted login.
  std::string Login(const std::string& name = "u") {
    const WebReply reply = Exchange(LoginRequest(name, kPassword));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return IdOf(reply);
  }
  // A refused login over the line protocol, counted by the same guard.
  void RefusedLineLogin() {
    auto client = Connect();
    client->Send("TCP ?mode=test_server&login=u&pwd=wrong\r\n");
    EXPECT_EQ(client->ReadLine().value_or(""), "TCP ?mode=auth&regime=2");
  }
  void WriteWebFile(const std::string& name, const std::string& bytes) {
    WriteBytes(temp_ / "app" / "web" / name, bytes);
  }

  testing::ArchiveTestRoot archive_;
  std::map<std::int64_t, std::string> recorded_;
  std::shared_ptr<WebSessions> sessions_ = std::make_shared<WebSessions>(clock_);
  std::shared_ptr<WebClipSlots> clips_ = std::make_shared<WebClipSlots>();
  std::map<std::string, std::string> secrets_;  // of the sessions the test logged in, by their ids
  ServerLimits limits_ = ShortLimits();
  std::shared_ptr<CodedLiveFeeds> codedLive_ = std::make_shared<CodedLiveFeeds>();
};

TEST_F(WebInterfaceTest, ALoginGivesASessionOfTheAccountsLevel) {
  struct Case {
    const char* user;
    int level;
  };
  for (const Case& c : {Case{"u", 1}, Case{"v", 2}, Case{"l", 3}}) {
    const WebReply reply = Exchange(LoginRequest(c.user, kPassword));
    ASSERT_EQ(reply.status, 200) << c.user;
    const std::string id = IdOf(reply);
    const std::string secret = reply.SessionSecret();
    const std::string account =
        "{\"name\":\"" + std::string(c.user) + "\",\"level\":" + std::to_string(c.level) + ",\"idle_seconds\":900";
    EXPECT_EQ(reply.body, account + ",\"secret\":\"" + secret + "\"}");
    const std::string cookie = reply.SessionCookie();
    EXPECT_NE(cookie.find("; Path=/; HttpOnly; SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "not on the plain port";
    EXPECT_EQ(cookie.rfind("kd_session=", 0), 0U) << cookie;
    EXPECT_EQ(id.size(), 64U) << "256 random bits in hex";
    EXPECT_EQ(secret.size(), 64U) << "256 random bits in hex";
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    EXPECT_NE(secret, id);
    EXPECT_EQ(cookie.find(secret), std::string::npos) << "the secret is no cookie's";
    const WebReply session = Exchange(Get("/api/session", id));
    EXPECT_EQ(session.status, 200);
    EXPECT_EQ(session.body, account + "}");
  }
  for (const std::string& line : TakePrints()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  EXPECT_EQ(LogText().find(kPassword), std::string::npos);
}

TEST_F(WebInterfaceTest, TheSecurePortsCookieIsAHostCookie) {
  Rescan(IndexScan::kNow, 1);
  const WebReply reply = Exchange(LoginRequest("u", kPassword));
  ASSERT_EQ(reply.status, 200);
  const std::string cookie = reply.SessionCookie();
  EXPECT_EQ(cookie.rfind("__Host-kd_session=", 0), 0U) << cookie;
  EXPECT_NE(cookie.find("; Path=/; HttpOnly; SameSite=Strict; Secure"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("Domain"), std::string::npos) << cookie;
  EXPECT_EQ(reply.Header("content-security-policy"), kWebCsp);
  const std::string id = IdOf(reply);
  EXPECT_EQ(id.size(), 64U);
  EXPECT_EQ(Exchange(Get("/api/session", id)).status, 200);
  EXPECT_EQ(Exchange("GET /api/session HTTP/1.1\r\nHost: HOST\r\nCookie: kd_session=" + id + "\r\n" + SecretHeader(id) +
                     "\r\n")
                .status,
            401)
      << "the plain port's name is not read on the secure port";
}

TEST_F(WebInterfaceTest, TenRefusalsOverBothProtocolsBlockTheEleventhUnverified) {
  for (int i = 0; i < 5; ++i) RefusedLineLogin();
  for (int i = 0; i < 5; ++i) {
    const WebReply reply = Exchange(LoginRequest("u", "wrong"));
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, "{\"error\":\"refused\"}");
  }
  const WebReply blocked = Exchange(LoginRequest("u", kPassword));
  EXPECT_EQ(blocked.status, 429) << "the right password, refused unverified";
  EXPECT_EQ(blocked.body, "{\"error\":\"blocked\"}");
  EXPECT_EQ(blocked.Header("set-cookie"), "");
  for (const std::string& line : TakePrints()) EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
}

// One login for both servers: the same steps give the same answers and the same lines over the line protocol
// and the pages, the refusal's line ending in the way it came.
TEST_F(WebInterfaceTest, BothServersRefuseLoginsByOneTable) {
  enum Answer { kGranted, kRefused, kBlocked };
  struct Step {
    const char* what;
    const char* name;
    const char* password;
    int times;
    Answer answer;
  };
  const Step steps[] = {
      {"a made-up name", "nobody", kPassword, 1, kRefused},
      {"a wrong password", "u", "Wr0ng-pw", 1, kRefused},
      {"the right one clears the count", "u", kPassword, 1, kGranted},
      {"ten guesses", "u", "Wr0ng-pw", LoginGuard::kChecks, kRefused},
      {"then the right password, refused unchecked", "u", kPassword, 1, kBlocked},
      {"and a made-up name too", "nobody", "Wr0ng-pw", 1, kBlocked},
  };
  struct Way {
    const char* name;
    const char* ending;  // of the refusal's line
    std::function<Answer(const std::string&, const std::string&)> login;
  };
  const Way ways[] = {
      {"line protocol", "",
       [&](const std::string& name, const std::string& password) {
         auto client = Connect();
         client->Send("TCP ?mode=test_server&login=" + name + "&pwd=" + password + "\r\n");
         const std::string line = client->ReadLine().value_or("");
         // The line protocol says no more than refused, checked or not.
         return line == "TCP ?mode=auth&regime=3" ? kGranted : line == "TCP ?mode=auth&regime=2" ? kRefused : kBlocked;
       }},
      {"pages", " (web)",
       [&](const std::string& name, const std::string& password) {
         const WebReply reply = Exchange(LoginRequest(name, password));
         return reply.status == 200 ? kGranted : reply.status == 401 ? kRefused : kBlocked;
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Rescan();  // a server with a guard of its own, counting from nothing
    TakePrints();
    int refusals = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      for (int i = 0; i < step.times; ++i) {
        const Answer expected = way.ending[0] == '\0' && step.answer == kBlocked ? kRefused : step.answer;
        EXPECT_EQ(way.login(step.name, step.password), expected) << i;
        if (step.answer != kGranted) ++refusals;
      }
    }
    const std::vector<std::string> prints = TakePrints();
    const auto refusal = [&](const std::string& line) {
      return line.starts_with("login refused: user \"") && line.find("\" from 127.0.0.1:") != std::string::npos &&
             line.ends_with(way.ending) && (way.ending[0] != '\0' || !line.ends_with(")"));
    };
    EXPECT_EQ(std::count_if(prints.begin(), prints.end(), refusal), refusals) << ::testing::PrintToString(prints);
    EXPECT_EQ(std::count(prints.begin(), prints.end(), "logins from this PC refused for 10 minutes: too many failures"),
              1)
        << ::testing::PrintToString(prints);
    for (const std::string& line : prints) EXPECT_EQ(line.find("Wr0ng-pw"), std::string::npos) << line;
  }
  EXPECT_EQ(Count(LogText(), "logins from this PC refused for 10 minutes: too many failures"), 2);
}

TEST_F(WebInterfaceTest, StateChangesComeOnlyFromThePagesOwnOrigin) {
  struct Case {
    std::string headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"Origin: http://evil.example\r\n", 403},
      {"Origin: https://" + HostName() + "\r\n", 403},  // another scheme
      {"Origin: http://127.0.0.2:" + std::to_string(Port()) + "\r\n", 403},
      {"", 403},
      {"Sec-Fetch-Site: cross-site\r\n", 403},
      {"Sec-Fetch-Site: same-origin\r\n", 200},
      {"Origin: " + Origin() + "\r\n", 200},
  };
  for (const Case& c : cases) {
    const WebReply login = Exchange(Post("/api/login", std::string("name=u&password=") + kPassword, c.headers));
    EXPECT_EQ(login.status, c.status) << c.headers;
    if (c.status == 403) {
      EXPECT_EQ(login.body, "{\"error\":\"origin\"}");
    }
  }
  const std::string id = Login();
  const WebReply logout = Exchange(
      Post("/api/logout", "", "Origin: http://evil.example\r\nCookie: kd_session=" + id + "\r\n" + SecretHeader(id)));
  EXPECT_EQ(logout.status, 403);
  EXPECT_EQ(Exchange(Get("/api/session", id)).status, 200) << "the session lives on";
}

TEST_F(WebInterfaceTest, ALogoutEndsTheSession) {
  const std::string id = Login();
  const WebReply logout = Exchange(
      Post("/api/logout", "", "Origin: " + Origin() + "\r\nCookie: kd_session=" + id + "\r\n" + SecretHeader(id)));
  EXPECT_EQ(logout.status, 204);
  EXPECT_NE(logout.Header("set-cookie").find("kd_session=; Max-Age=0; Path=/"), std::string::npos);
  const WebReply after = Exchange(Get("/api/cameras", id));
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, "{\"error\":\"login\"}");
}

TEST_F(WebInterfaceTest, ASessionEndsAfterItsIdleTime) {
  const std::string id = Login();
  clock_.Advance(std::chrono::seconds(899));
  EXPECT_EQ(Exchange(Get("/api/session", id)).status, 200) << "each request starts the idle time afresh";
  clock_.Advance(std::chrono::seconds(899));
  EXPECT_EQ(Exchange(Get("/api/session", id)).status, 200);
  clock_.Advance(std::chrono::seconds(900));
  EXPECT_EQ(Exchange(Get("/api/session", id)).status, 401);
}

TEST_F(WebInterfaceTest, EveryApiAnswerNeedsASessionAndOnlyLiveGetsNoRecordings) {
  const std::string admin = Login("u");
  const std::string viewer = Login("v");
  const std::string live = Login("l");
  const std::vector<std::string> archive = {"/api/archive/1/day?date=2024-03-05", "/api/archive/1/span",
                                            "/api/archive/1/frame?t=0&dir=at",
                                            "/api/archive/1/clip.avi?from=0&to=1000&stamp=0"};
  for (const std::string& target : archive) {
    EXPECT_EQ(Exchange(Get(target)).status, 401) << target;
    EXPECT_EQ(Exchange(Get(target, "0123")).status, 401) << target;
    const WebReply refused = Exchange(Get(target, live));
    EXPECT_EQ(refused.status, 403) << target;
    EXPECT_EQ(refused.body, "{\"error\":\"forbidden\"}");
  }
  EXPECT_EQ(Exchange(Get(archive[1], admin)).status, 200);
  EXPECT_EQ(Exchange(Get(archive[1], viewer)).status, 200);
  for (const char* target : {"/api/cameras", "/api/session", "/api/live/1.jpg"}) {
    EXPECT_EQ(Exchange(Get(target)).status, 401) << target;
  }
  const WebReply cameras = Exchange(Get("/api/cameras", live));
  EXPECT_EQ(cameras.status, 200);
  EXPECT_EQ(cameras.Header("content-type"), "application/json");
  EXPECT_NE(cameras.body.find("{\"cam\":3,"), std::string::npos) << cameras.body;
}

TEST_F(WebInterfaceTest, NobodyLogsInWhileNoAccountExists) {
  for (const char* name : {"u", "v", "l"}) users_.DeleteUser(name);
  const WebReply reply = Exchange(LoginRequest("u", kPassword));
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "{\"error\":\"no_accounts\"}");
}

TEST_F(WebInterfaceTest, StaticFilesCarryTypesValidatorsAndTheSecurityHeaders) {
  WriteWebFile("index.html", "<p>i</p>");
  WriteWebFile("app.js", "let a = 1;");
  WriteWebFile("style.css", "p {}");
  struct Case {
    const char* target;
    const char* type;
    const char* body;
  };
  for (const Case& c : {Case{"/", "text/html; charset=utf-8", "<p>i</p>"},
                        Case{"/app.js", "text/javascript; charset=utf-8", "let a = 1;"},
                        Case{"/style.css", "text/css; charset=utf-8", "p {}"}}) {
    const WebReply reply = Exchange(Get(c.target));
    ASSERT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(reply.Header("content-type"), c.type);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.Header("content-security-policy"), kWebCsp);
    EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff");
    EXPECT_EQ(reply.Header("referrer-policy"), "no-referrer");
    EXPECT_EQ(reply.Header("x-frame-options"), "DENY");
    EXPECT_EQ(reply.Header("cache-control"), "no-cache");
    const std::string etag = reply.Header("etag");
    ASSERT_FALSE(etag.empty());
    const WebReply again = Exchange(Get(c.target, "", "If-None-Match: " + etag + "\r\n"));
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    const WebReply since = Exchange(Get(c.target, "", "If-Modified-Since: " + reply.Header("last-modified") + "\r\n"));
    EXPECT_EQ(since.status, 304);
    EXPECT_EQ(Exchange(Get(c.target, "", "If-None-Match: \"other\"\r\n")).status, 200);
  }
  const WebReply missing = Exchange(Get("/nothing.js"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Header("content-type"), "application/json");
  EXPECT_EQ(missing.Header("content-security-policy"), kWebCsp);
}

TEST_F(WebInterfaceTest, ALivePictureIsTheStoresNewest) {
  const std::string id = Login("l");
  const std::string jpeg = Jpeg(320, 240, 5, 1);
  StorePicture(1, 1, DateTime::Now(clock_), jpeg);
  const WebReply reply = Exchange(Get("/api/live/1.jpg?size=half", id));
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("content-type"), "image/jpeg");
  EXPECT_EQ(reply.Header("cache-control"), "no-store");
  EXPECT_FALSE(reply.Header("x-frame-time").empty());
  EXPECT_EQ(reply.body, jpeg);
  EXPECT_NE(Exchange(Get("/api/cameras", id)).body.find("{\"cam\":1,\"name\":"), std::string::npos);
  struct Case {
    const char* target;
    const char* error;
  };
  for (const Case& c : {Case{"/api/live/4.jpg", "camera"}, Case{"/api/live/0.jpg", "camera"},
                        Case{"/api/live/99999.mjpeg", "camera"}, Case{"/api/live/2.jpg", "no_picture"}}) {
    const WebReply refused = Exchange(Get(c.target, id));
    EXPECT_EQ(refused.status, 404) << c.target;
    EXPECT_EQ(refused.body, "{\"error\":\"" + std::string(c.error) + "\"}") << c.target;
  }
}

TEST_F(WebInterfaceTest, AStreamSendsEachNewPictureAsAPart) {
  const std::string id = Login("v");
  StorePicture(1, 1, DateTime::Now(clock_), Jpeg(320, 240, 1, 1));
  auto client = Connect();
  std::string request = Get("/api/live/1.mjpeg?size=half", id);
  request.replace(request.find("HOST"), 4, HostName());
  client->Send(request);
  EXPECT_EQ(client->ReadLine().value_or(""), "HTTP/1.1 200 OK");
  bool typed = false;
  for (std::optional<std::string> line = client->ReadLine(); line && !line->empty(); line = client->ReadLine()) {
    typed = typed || *line == "Content-Type: multipart/x-mixed-replace; boundary=kdframe";
  }
  EXPECT_TRUE(typed);
  const auto part = [&] {
    EXPECT_EQ(client->ReadLine().value_or(""), "--kdframe");
    std::optional<WebReply> reply = WebReply{};
    for (std::optional<std::string> line = client->ReadLine(); line && !line->empty(); line = client->ReadLine()) {
      const std::size_t colon = line->find(':');
      reply->headers.emplace(line->substr(0, colon), line->substr(colon + 2));
    }
    reply->body = client->ReadBytes(std::stoul(reply->Header("Content-Length")));
    EXPECT_EQ(client->ReadLine().value_or("?"), "");
    EXPECT_EQ(reply->Header("Content-Type"), "image/jpeg");
    return *reply;
  };
  EXPECT_EQ(part().body, Jpeg(320, 240, 1, 1));
  const DateTime later(DateTime::Now(clock_).Value() + 1.0 / 86'400);
  StorePicture(1, 1, later, Jpeg(320, 240, 2, 1));
  const WebReply second = part();
  EXPECT_EQ(second.body, Jpeg(320, 240, 2, 1));
  EXPECT_FALSE(second.Header("X-Frame-Time").empty());
}

TEST_F(WebInterfaceTest, ADayListsItsRecordedMinutes) {
  const std::string id = Login("v");
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/api/archive/1/day?date=2024-03-05", 200,
       "{\"date\":\"2024-03-05\",\"ranges\":[[600,610]],\"reading\":false,\"reading_text\":\"\"}"},
      {"/api/archive/3/day?date=2024-03-05", 200,
       "{\"date\":\"2024-03-05\",\"ranges\":[],\"reading\":false,\"reading_text\":\"\"}"},
      {"/api/archive/1/day?date=2024-03-06", 200,
       "{\"date\":\"2024-03-06\",\"ranges\":[],\"reading\":false,\"reading_text\":\"\"}"},
      {"/api/archive/1/day?date=2024-02-30", 400, "{\"error\":\"date\"}"},
      {"/api/archive/1/day", 400, "{\"error\":\"date\"}"},
      {"/api/archive/4/day?date=2024-03-05", 404, "{\"error\":\"camera\"}"},
      {"/api/archive/1/span", 200,
       "{\"first\":" + std::to_string(Millis(0, 0, 0)) + ",\"last\":" + std::to_string(Millis(9, 9, 90)) + "}"},
      {"/api/archive/3/span", 200, "{\"first\":null,\"last\":null}"},
  };
  for (const Case& c : cases) {
    const WebReply reply = Exchange(Get(c.target, id));
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
}

TEST_F(WebInterfaceTest, AFrameIsFoundAtAfterOrBeforeATime) {
  const std::string id = Login("u");
  struct Case {
    std::int64_t t;
    const char* dir;
    std::optional<std::int64_t> found;
  };
  const std::vector<Case> cases = {
      {Millis(0, 0, 0), "at", Millis(0, 0, 0)},     {Millis(0, 0, 1), "at", Millis(0, 1, 10)},
      {Millis(0, 9, 91), "at", Millis(1, 0, 0)},    {Millis(0, 0, 0, 9), "at", Millis(0, 0, 0)},
      {Millis(0, 1, 10), "next", Millis(0, 2, 20)}, {Millis(0, 9, 90), "next", Millis(1, 0, 0)},
      {Millis(0, 1, 10), "prev", Millis(0, 0, 0)},  {Millis(1, 0, 0), "prev", Millis(0, 9, 90)},
      {Millis(0, 0, 0), "prev", std::nullopt},      {Millis(9, 9, 90), "next", std::nullopt},
      {Millis(9, 9, 91), "at", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string target = "/api/archive/1/frame?t=" + std::to_string(c.t) + "&dir=" + c.dir;
    const WebReply reply = Exchange(Get(target, id));
    if (!c.found) {
      EXPECT_EQ(reply.status, 404) << target;
      EXPECT_EQ(reply.body, "{\"error\":\"none\"}");
      continue;
    }
    ASSERT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.Header("x-frame-time"), std::to_string(*c.found)) << target;
    EXPECT_TRUE(reply.body == recorded_[*c.found]) << target;
  }
  const WebReply one = Exchange(Get("/api/archive/1/frame?t=" + std::to_string(Millis(3, 4, 40)) + "&dir=at", id));
  EXPECT_EQ(one.Header("x-frame-text"), "2024-03-05 10:03:04.040");
  EXPECT_EQ(one.Header("cache-control"), "no-store");
  for (const char* bad : {"t=abc&dir=at", "t=1&dir=up", "dir=at"}) {
    EXPECT_EQ(Exchange(Get(std::string("/api/archive/1/frame?") + bad, id)).status, 400) << bad;
  }
}

TEST_F(WebInterfaceTest, APartStillBeingReadIsSaidSo) {
  Rescan(IndexScan::kBeside);
  const std::string id = Login("v");
  const WebReply day = Exchange(Get("/api/archive/1/day?date=2024-03-05", id));
  EXPECT_EQ(day.status, 200);
  EXPECT_NE(day.body.find("\"reading\":true,\"reading_text\":\"The archive of drive D is still being read\""),
            std::string::npos)
      << day.body;
  const WebReply frame = Exchange(Get("/api/archive/1/frame?t=" + std::to_string(Millis(0, 0, 0)) + "&dir=at", id));
  EXPECT_EQ(frame.status, 503);
  EXPECT_EQ(frame.body, "{\"error\":\"reading\",\"text\":\"The archive of drive D is still being read\"}");
  ArchiveServiceThreadSafety& index = *setup_->GetArchiveService('D');
  ArchiveScan scan(root_.Drives(), 'D', setup_->GetArchiveFolder(), nullptr);
  while (index.ScanRunning()) index.TakeScanned(scan.Next());
  EXPECT_EQ(Exchange(Get("/api/archive/1/frame?t=" + std::to_string(Millis(0, 0, 0)) + "&dir=at", id)).status, 200);
}

// The newest hours are read first: they play at once, while a step back into the older part waits for it.
TEST_F(WebInterfaceTest, TheNewestHoursPlayWhileTheOlderPartIsRead) {
  testing::TestFrame older;
  older.time = DateTime::Encode(2024, 3, 4, 8, 0, 0, 0);
  const std::string older_jpeg = Jpeg(160, 120, 1, 1);
  older.bytes.assign(older_jpeg.begin(), older_jpeg.end());
  const std::vector<testing::TestFrame> frames{older};
  ASSERT_TRUE(testing::WriteMinute(archive_, 1, MakeTm(2024, 3, 4, 8, 0, 0), frames));
  Rescan(IndexScan::kBeside);
  const std::string id = Login("v");
  ArchiveServiceThreadSafety& index = *setup_->GetArchiveService('D');
  ArchiveScan scan(root_.Drives(), 'D', setup_->GetArchiveFolder(), nullptr, std::nullopt, 1);
  while (index.ScanRunning() && !index.Frontier(1).from) index.TakeScanned(scan.Next());
  ASSERT_TRUE(index.ScanRunning());
  const auto frame = [&](std::int64_t t, const char* dir) {
    return Exchange(Get("/api/archive/1/frame?t=" + std::to_string(t) + "&dir=" + dir, id));
  };
  EXPECT_EQ(frame(Millis(0, 0, 0), "at").status, 200) << "the newest hour plays at once";
  EXPECT_EQ(frame(Millis(9, 9, 90), "next").status, 404) << "nothing after it is unread";
  EXPECT_EQ(frame(Millis(0, 0, 0), "prev").status, 503) << "before it the older part is unread";
  const WebReply day = Exchange(Get("/api/archive/1/day?date=2024-03-05", id));
  EXPECT_NE(day.body.find("\"reading\":true"), std::string::npos) << "the day's first hours are unread";
  while (index.ScanRunning()) index.TakeScanned(scan.Next());
  const WebReply before = frame(Millis(0, 0, 0), "prev");
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(before.Header("x-frame-time"), std::to_string(Millis(0, 0, 0, 8) - 86'400'000));
  EXPECT_TRUE(before.body == older_jpeg);
}

// The clip's date stamp needs the application object that Kaleidan has.
struct ClipGui : GuiTest {
  static void Make() { SetUpTestSuite(); }
};

TEST_F(WebInterfaceTest, AClipIsTheExportersAviOfTheRange) {
  ClipGui::Make();
  const std::string id = Login("v");
  const WebReply clip = Exchange(Get("/api/archive/1/clip.avi?from=" + std::to_string(Millis(0, 0, 0)) +
                                         "&to=" + std::to_string(Millis(2, 0, 0)) + "&stamp=1",
                                     id, "Sec-Fetch-Site: same-origin\r\n"));
  ASSERT_EQ(clip.status, 200) << clip.body.substr(0, 100);
  EXPECT_EQ(clip.Header("content-type"), "video/x-msvideo");
  EXPECT_EQ(clip.Header("content-disposition"), "attachment; filename=\"cam1_20240305_100000.avi\"");
  const std::filesystem::path file = temp_ / "clip.avi";
  WriteBytes(file, clip.body);
  const clip_test::Probe probe = clip_test::ProbeClip(file);
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.frames, 20) << "the ten frames of 10:00 and of 10:01";
  EXPECT_EQ(probe.width, 160);
  struct Case {
    std::string query;
    int status;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"from=" + std::to_string(Millis(0, 0, 0)) + "&to=" + std::to_string(Millis(0, 0, 0, 11) + 1), 400,
       "{\"error\":\"range\"}"},
      {"from=" + std::to_string(Millis(2, 0, 0)) + "&to=" + std::to_string(Millis(1, 0, 0)), 400,
       "{\"error\":\"range\"}"},
      {"from=x&to=1", 400, "{\"error\":\"range\"}"},
      {"from=" + std::to_string(Millis(30, 0, 0)) + "&to=" + std::to_string(Millis(40, 0, 0)), 404,
       "{\"error\":\"none\"}"},
  };
  for (const Case& c : cases) {
    const WebReply reply = Exchange(Get("/api/archive/1/clip.avi?" + c.query, id, "Origin: " + Origin() + "\r\n"));
    EXPECT_EQ(reply.status, c.status) << c.query;
    EXPECT_EQ(reply.body, c.body) << c.query;
  }
}

// Camera 3 a standard camera: minute 10:20 of H.264 and minute 10:40 of H.265, frames every 100 ms, a key frame
// every 8 (at 10:20:00.000, 10:20:00.800 …).
class WebMp4ClipTest : public WebInterfaceTest {
 protected:
  static constexpr int kFrameMs = 100;
  static constexpr int kKeyInterval = 8;
  static constexpr int kFrames = 600;

  WebMp4ClipTest() : WebInterfaceTest(StandardLines()) {
    for (const auto& [minute, codec] : {std::pair{20, media::Codec::kH264}, std::pair{40, media::Codec::kH265}}) {
      const media::testing::EncodedStream stream = media::testing::EncodeStream(codec, kFrames, kKeyInterval);
      std::vector<testing::StreamTestFrame> frames;
      for (int i = 0; i < kFrames; ++i)
        frames.push_back({static_cast<std::uint32_t>(i * kFrameMs), i % kKeyInterval == 0,
                          stream.frames[static_cast<std::size_t>(i)].bytes});
      StreamStretch stretch;
      stretch.codec = codec == media::Codec::kH265 ? StreamCodec::kH265 : StreamCodec::kH264;
      stretch.width = static_cast<std::uint16_t>(stream.format.width);
      stretch.height = static_cast<std::uint16_t>(stream.format.height);
      stretch.parameter_sets = stream.format.parameter_sets;
      testing::WriteStreamMinute(archive_, 3, MakeTm(2024, 3, 5, 10, minute, 0), {stretch}, frames);
    }
  }
  static std::string StandardLines() {
    const std::string key = KDSetup::PropertyIniConformity::GetKey(cmDISK);
    return "[camera1]\r\n" + key + "=D\r\n[camera2]\r\n" + key + "=D\r\n[camera3]\r\n" + key +
           "=D\r\nurl=rtsp://127.0.0.1:8554/cam3\r\n";
  }
  std::string Mp4Clip(int camera, std::int64_t from, std::int64_t to) const {
    return "/api/archive/" + std::to_string(camera) + "/clip.mp4?from=" + std::to_string(from) +
           "&to=" + std::to_string(to) + "&stamp=0";
  }
};

TEST_F(WebMp4ClipTest, AStandardCamerasClipIsItsStreamCopiedAsMp4) {
  const std::string id = Login("v");
  struct Case {
    const char* codec;
    std::int64_t from, to;
    int first, last;  // frames of the minute
  };
  // From 10:20:03 (frame 30, after the key frame 24) to before 10:20:07; all of 10:40 to 10:40:59.
  for (const Case& c : {Case{"h264", Millis(20, 3, 0), Millis(20, 7, 0), 24, 69},
                        Case{"hevc", Millis(40, 0, 0), Millis(41, 0, 0), 0, kFrames - 1}}) {
    SCOPED_TRACE(c.codec);
    const WebReply clip = ClipOnceFree(Get(Mp4Clip(3, c.from, c.to), id, "Sec-Fetch-Site: same-origin\r\n"));
    ASSERT_EQ(clip.status, 200) << clip.body.substr(0, 100);
    EXPECT_EQ(clip.Header("content-type"), "video/mp4");
    const tm start = web_archive::TimeOf(c.from);
    char name[64];
    std::snprintf(name, sizeof name, "attachment; filename=\"cam3_20240305_10%02d%02d.mp4\"", start.minute,
                  start.second);
    EXPECT_EQ(clip.Header("content-disposition"), name);
    EXPECT_EQ(clip.Header("cache-control"), "no-store");
    const std::filesystem::path file = temp_ / "clip.mp4";
    WriteBytes(file, clip.body);
    const media::testing::Mp4Probe probe = media::testing::ProbeMp4(file);
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.codec_name, c.codec);
    EXPECT_EQ(probe.frames, c.last - c.first + 1);
    EXPECT_NEAR(probe.duration, (c.last - c.first + 1) * kFrameMs / 1000.0, 1e-6);
    ASSERT_FALSE(probe.packets.empty());
    EXPECT_TRUE(probe.packets.front().key);
  }
}

TEST_F(WebMp4ClipTest, AnMp4ClipHasTheBoundsAndSlotsOfAnAviClip) {
  const std::string id = Login("v");
  struct Case {
    std::string target;
    int status;
    const char* body;
  };
  const std::vector<Case> cases = {
      {Mp4Clip(3, Millis(20, 0, 0), Millis(20, 0, 0)), 400, "{\"error\":\"range\"}"},
      {Mp4Clip(3, Millis(20, 0, 0), Millis(20, 0, 0) + 60LL * 60'000 + 1), 400, "{\"error\":\"range\"}"},
      {Mp4Clip(3, Millis(21, 0, 0), Millis(20, 0, 0)), 400, "{\"error\":\"range\"}"},
      {"/api/archive/3/clip.mp4?from=x&to=1", 400, "{\"error\":\"range\"}"},
      {"/api/archive/3/clip.mp4?from=" + std::to_string(Millis(20, 0, 0)) + "&to=" + std::to_string(Millis(20, 5, 0)) +
           "&stamp=2",
       400, "{\"error\":\"range\"}"},
      {Mp4Clip(3, Millis(30, 0, 0), Millis(31, 0, 0)), 404, "{\"error\":\"none\"}"},
      {Mp4Clip(4, Millis(20, 0, 0), Millis(21, 0, 0)), 404, "{\"error\":\"camera\"}"},
      // A maker's camera has no MP4 clips, a standard camera no AVI ones.
      {Mp4Clip(1, Millis(0, 0, 0), Millis(1, 0, 0)), 404, "{\"error\":\"none\"}"},
      {"/api/archive/3/clip.avi?from=" + std::to_string(Millis(20, 0, 0)) + "&to=" + std::to_string(Millis(21, 0, 0)),
       404, "{\"error\":\"none\"}"},
  };
  for (const Case& c : cases) {
    const WebReply reply = ClipOnceFree(Get(c.target, id, "Origin: " + Origin() + "\r\n"));
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  const std::string clip = Mp4Clip(3, Millis(20, 0, 0), Millis(20, 2, 0));
  EXPECT_EQ(Exchange(Get(clip, id, "Sec-Fetch-Site: cross-site\r\n")).status, 403) << "another origin";
  EXPECT_EQ(Exchange(Get(clip, id)).status, 403) << "a request that says not where it comes from";
  EXPECT_EQ(Exchange(Get(clip, Login("l"), "Sec-Fetch-Site: same-origin\r\n")).status, 403) << "Only Live";
  {
    // The account's one clip is being written: another is refused until it is done. (A clip's slot is given
    // back a moment after its answer was read.)
    std::unique_ptr<WebClipSlots::Slot> held = clips_->Take("v", false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!held && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      held = clips_->Take("v", false);
    }
    ASSERT_NE(held, nullptr);
    const WebReply busy = Exchange(Get(clip, id, "Sec-Fetch-Site: same-origin\r\n"));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, "{\"error\":\"busy\"}");
    EXPECT_EQ(busy.Header("retry-after"), "10");
  }
  EXPECT_EQ(ClipOnceFree(Get(clip, id, "Sec-Fetch-Site: same-origin\r\n")).status, 200);
}

// Camera 3's minutes as above, and 10:50 of H.264 in two stretches: 96×64 to frame 303, 128×96 from the key frame 304.
class WebPlayTest : public WebMp4ClipTest {
 protected:
  static constexpr int kSecondStretch = 304;

  WebPlayTest() {
    const media::testing::EncodedStream small =
        media::testing::EncodeStream(media::Codec::kH264, kFrames, kKeyInterval);
    const media::testing::EncodedStream large =
        media::testing::EncodeStream(media::Codec::kH264, kFrames, kKeyInterval, 128, 96);
    std::vector<testing::StreamTestFrame> frames;
    for (int i = 0; i < kFrames; ++i) {
      const auto& stream = i < kSecondStretch ? small : large;
      frames.push_back({static_cast<std::uint32_t>(i * kFrameMs), i % kKeyInterval == 0,
                        stream.frames[static_cast<std::size_t>(i)].bytes});
    }
    std::vector<StreamStretch> stretches(2);
    for (std::size_t s = 0; s < 2; ++s) {
      const auto& stream = s == 0 ? small : large;
      stretches[s].width = static_cast<std::uint16_t>(stream.format.width);
      stretches[s].height = static_cast<std::uint16_t>(stream.format.height);
      stretches[s].parameter_sets = stream.format.parameter_sets;
    }
    stretches[1].first_record = kSecondStretch;
    testing::WriteStreamMinute(archive_, 3, MakeTm(2024, 3, 5, 10, 50, 0), stretches, frames);
    Rescan();
  }
  static std::string Play(int camera, std::int64_t from, std::int64_t to) {
    return "/api/archive/" + std::to_string(camera) + "/play.mp4?from=" + std::to_string(from) +
           "&to=" + std::to_string(to);
  }
  // The answer's head and its chunked body put together; the body stays empty where a chunk breaks the form or the
  // last chunk is missing.
  WebReply PlayReply(const std::string& target, const std::string& id) {
    std::string request = Get(target, id, "Sec-Fetch-Site: same-origin\r\n");
    request.replace(request.find("HOST"), 4, HostName());
    auto client = Connect();
    EXPECT_TRUE(client->Send(request));
    WebReply reply = ReadWebReply(*client).value_or(WebReply{});
    if (reply.Header("transfer-encoding") != "chunked") return reply;
    const std::string raw = client->ReadToEnd();
    std::size_t at = 0;
    for (;;) {
      const std::size_t line_end = raw.find("\r\n", at);
      if (line_end == std::string::npos) break;
      const std::size_t size = std::stoul(raw.substr(at, line_end - at), nullptr, 16);
      if (line_end + 2 + size + 2 > raw.size() || raw.compare(line_end + 2 + size, 2, "\r\n") != 0) break;
      if (size == 0) return reply;
      reply.body.append(raw, line_end + 2, size);
      at = line_end + 2 + size + 2;
    }
    ADD_FAILURE() << "a chunk broke the form or the last one is missing";
    reply.body.clear();
    return reply;
  }
  // What the fragments of a played stream say, box by box.
  struct PlayedSample {
    std::uint64_t tick;
    std::uint32_t duration;
    bool key;
  };
  struct Played {
    int init_segments = 0;
    int fragments = 0;
    std::vector<PlayedSample> samples;
  };
  static Played Walk(const std::string& body) {
    const std::vector<std::uint8_t> bytes(body.begin(), body.end());
    Played played;
    std::uint32_t sequence = 0;
    for (const media::testing::Mp4Box& top : media::testing::WalkMp4(bytes)) {
      if (top.type == "moov") ++played.init_segments;
      if (top.type != "moof") continue;
      ++played.fragments;
      const std::vector<media::testing::Mp4Box> one{top};
      const media::testing::Mp4Box* mfhd = media::testing::FindMp4Box(one, "moof/mfhd");
      const media::testing::Mp4Box* tfdt = media::testing::FindMp4Box(one, "moof/traf/tfdt");
      const media::testing::Mp4Box* trun = media::testing::FindMp4Box(one, "moof/traf/trun");
      if (mfhd == nullptr || tfdt == nullptr || trun == nullptr) {
        ADD_FAILURE() << "a moof without mfhd, tfdt or trun";
        return played;
      }
      const std::uint32_t next = media::testing::Mp4U32(bytes, mfhd->offset + 12);
      EXPECT_GT(next, sequence) << "sequence numbers grow";
      sequence = next;
      std::uint64_t tick = media::testing::Mp4U64(bytes, tfdt->offset + 12);
      const std::uint32_t count = media::testing::Mp4U32(bytes, trun->offset + 12);
      std::size_t size_sum = 0;
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = trun->offset + 20 + 12 * i;
        const std::uint32_t duration = media::testing::Mp4U32(bytes, at);
        size_sum += media::testing::Mp4U32(bytes, at + 4);
        const std::uint32_t flags = media::testing::Mp4U32(bytes, at + 8);
        played.samples.push_back({tick, duration, flags == media::FragmentedMp4::kKeySampleFlags});
        tick += duration;
      }
      // The mdat right after the moof holds exactly the samples.
      EXPECT_EQ(media::testing::Mp4U32(bytes, top.offset + top.size), size_sum + 8);
    }
    return played;
  }
  static std::uint64_t TickOf(std::int64_t millis) { return static_cast<std::uint64_t>(millis) * 90; }
};

TEST_F(WebPlayTest, ARangePlaysFromTheKeyFrameBeforeItAsFragmentsOfTheFramesTimes) {
  const std::string id = Login("v");
  struct Case {
    const char* codec;
    std::int64_t from, to;
    int first, last;  // frames of the minute
  };
  // 10:20:03.050 starts at the key frame 24 (10:20:02.400) and ends with frame 69; all of 10:40.
  for (const Case& c : {Case{"h264", Millis(20, 3, 50), Millis(20, 7, 0), 24, 69},
                        Case{"hevc", Millis(40, 0, 0), Millis(41, 0, 0), 0, kFrames - 1}}) {
    SCOPED_TRACE(c.codec);
    const WebReply reply = PlayReply(Play(3, c.from, c.to), id);
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 100);
    EXPECT_EQ(reply.Header("content-type"), "video/mp4");
    EXPECT_EQ(reply.Header("cache-control"), "no-store");
    EXPECT_EQ(reply.Header("cross-origin-resource-policy"), "same-origin");
    EXPECT_EQ(reply.Header("content-length"), "");
    const Played played = Walk(reply.body);
    EXPECT_EQ(played.init_segments, 1);
    ASSERT_EQ(played.samples.size(), static_cast<std::size_t>(c.last - c.first + 1));
    const std::int64_t minute = c.from - c.from % 60'000;
    for (std::size_t i = 0; i < played.samples.size(); ++i) {
      const int frame = c.first + static_cast<int>(i);
      EXPECT_EQ(played.samples[i].tick, TickOf(minute + frame * kFrameMs)) << frame;
      EXPECT_EQ(played.samples[i].duration, static_cast<std::uint32_t>(kFrameMs * 90)) << frame;
      EXPECT_EQ(played.samples[i].key, frame % kKeyInterval == 0) << frame;
    }
    // A fragment never spans a key frame: one for each group of pictures at least.
    EXPECT_GE(played.fragments, (c.last - c.first) / kKeyInterval);
    const std::filesystem::path file = temp_ / "play.mp4";
    WriteBytes(file, reply.body);
    const media::testing::Mp4Probe probe = media::testing::ProbeMp4(file);
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.codec_name, c.codec);
    EXPECT_EQ(probe.frames, c.last - c.first + 1);
    ASSERT_FALSE(probe.packets.empty());
    EXPECT_TRUE(probe.packets.front().key);
    EXPECT_NEAR(probe.packets.front().time, (minute + c.first * kFrameMs) / 1000.0, 1e-3);
  }
}

TEST_F(WebPlayTest, ANewStretchStartsWithItsOwnInitSegment) {
  const std::string id = Login("v");
  // 10:50:25 to 10:50:35: frames 248 to 349, the second stretch from frame 304.
  const WebReply reply = PlayReply(Play(3, Millis(50, 25, 0), Millis(50, 35, 0)), id);
  ASSERT_EQ(reply.status, 200);
  const std::vector<std::uint8_t> bytes(reply.body.begin(), reply.body.end());
  const std::vector<media::testing::Mp4Box> boxes = media::testing::WalkMp4(bytes);
  std::vector<std::string> order;
  for (const media::testing::Mp4Box& box : boxes) {
    if (box.type == "ftyp" || box.type == "moov") order.push_back(box.type);
    if (box.type == "moof" && (order.empty() || order.back() != "frag")) order.push_back("frag");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ftyp", "moov", "frag", "ftyp", "moov", "frag"}));
  const Played played = Walk(reply.body);
  ASSERT_EQ(played.samples.size(), 102u);
  EXPECT_EQ(played.samples[56].tick, TickOf(Millis(50, 30, 400)));
  EXPECT_TRUE(played.samples[56].key);
  // Each init segment describes its own stretch's size.
  int second = 0;
  for (const media::testing::Mp4Box& box : boxes) {
    if (box.type != "moov" || second++ == 0) continue;
    const std::vector<media::testing::Mp4Box> one{box};
    const media::testing::Mp4Box* tkhd = media::testing::FindMp4Box(one, "moov/trak/tkhd");
    ASSERT_NE(tkhd, nullptr);
    EXPECT_EQ(media::testing::Mp4U32(bytes, tkhd->offset + tkhd->size - 8) >> 16, 128u);
    EXPECT_EQ(media::testing::Mp4U32(bytes, tkhd->offset + tkhd->size - 4) >> 16, 96u);
  }
}

TEST_F(WebPlayTest, APlayedRangeHasTheArchivesBoundsAndRefusals) {
  const std::string id = Login("v");
  struct Case {
    std::string target;
    int status;
    const char* body;
  };
  const std::int64_t day = 24LL * 60 * 60'000;
  const std::vector<Case> cases = {
      {Play(3, Millis(20, 0, 0), Millis(20, 0, 0)), 400, "{\"error\":\"range\"}"},
      {Play(3, Millis(21, 0, 0), Millis(20, 0, 0)), 400, "{\"error\":\"range\"}"},
      {Play(3, Millis(20, 0, 0), Millis(20, 0, 0) + day + 1), 400, "{\"error\":\"range\"}"},
      {"/api/archive/3/play.mp4?from=x&to=1", 400, "{\"error\":\"range\"}"},
      {"/api/archive/3/play.mp4?from=" + std::to_string(Millis(20, 0, 0)), 400, "{\"error\":\"range\"}"},
      {Play(3, Millis(30, 0, 0), Millis(31, 0, 0)), 404, "{\"error\":\"none\"}"},
      {Play(4, Millis(20, 0, 0), Millis(21, 0, 0)), 404, "{\"error\":\"camera\"}"},
      {Play(0, Millis(20, 0, 0), Millis(21, 0, 0)), 404, "{\"error\":\"camera\"}"},
      // A maker's camera's JPEG minutes play through its pictures.
      {Play(1, Millis(0, 0, 0), Millis(1, 0, 0)), 404, "{\"error\":\"none\"}"},
  };
  for (const Case& c : cases) {
    const WebReply reply = Exchange(Get(c.target, id, "Sec-Fetch-Site: same-origin\r\n"));
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(reply.Header("cache-control"), "no-store") << c.target;
  }
  const std::string play = Play(3, Millis(20, 0, 0), Millis(20, 2, 0));
  EXPECT_EQ(PlayReply(play, id).status, 200);
  EXPECT_EQ(Exchange(Get(play, id, "Sec-Fetch-Site: cross-site\r\n")).status, 403) << "another origin";
  EXPECT_EQ(Exchange(Get(play, "", "Sec-Fetch-Site: same-origin\r\n")).status, 401) << "no session";
  EXPECT_EQ(Exchange(Get(play, Login("l"), "Sec-Fetch-Site: same-origin\r\n")).status, 403) << "Only Live";
  std::string elsewhere = Get(play, id, "Sec-Fetch-Site: same-origin\r\n");
  elsewhere.replace(elsewhere.find("HOST"), 4, "rebound.example:" + std::to_string(Port()));
  EXPECT_EQ(Exchange(elsewhere).status, 421) << "a Host of another name";
}

TEST_F(WebPlayTest, AStartNotReadYetIsSaidSoAndPlaysOnceRead) {
  Rescan(IndexScan::kBeside);
  const std::string id = Login("v");
  const std::string play = Play(3, Millis(20, 0, 0), Millis(21, 0, 0));
  const WebReply reading = Exchange(Get(play, id, "Sec-Fetch-Site: same-origin\r\n"));
  EXPECT_EQ(reading.status, 503);
  EXPECT_EQ(reading.body, "{\"error\":\"reading\",\"text\":\"The archive of drive D is still being read\"}");
  ArchiveServiceThreadSafety& index = *setup_->GetArchiveService('D');
  ArchiveScan scan(root_.Drives(), 'D', setup_->GetArchiveFolder(), nullptr);
  while (index.ScanRunning()) index.TakeScanned(scan.Next());
  const WebReply read = PlayReply(play, id);
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(Walk(read.body).samples.size(), static_cast<std::size_t>(kFrames));
}

TEST_F(WebMp4ClipTest, TheCameraListSaysWhichCamerasAreStandard) {
  const WebReply cameras = Exchange(Get("/api/cameras", Login("v")));
  ASSERT_EQ(cameras.status, 200);
  EXPECT_NE(cameras.body.find("{\"cam\":1,"), std::string::npos);
  for (int cam = 1; cam <= 3; ++cam) {
    const std::size_t at = cameras.body.find("{\"cam\":" + std::to_string(cam) + ",");
    ASSERT_NE(at, std::string::npos) << cam;
    const std::string entry = cameras.body.substr(at, cameras.body.find('}', at) - at);
    EXPECT_NE(entry.find(cam == 3 ? "\"standard\":true" : "\"standard\":false"), std::string::npos) << entry;
  }
}

// Camera 3 a standard camera whose frames the test publishes to the servers' live feed as its loader would:
// real coded frames of StreamEncoder, 40 ms apart from 12:00.
class WebLiveVideoFixture : public WebInterfaceTest {
 protected:
  static constexpr int kLiveWidth = 96;
  static constexpr int kLiveHeight = 64;

  WebLiveVideoFixture() : WebInterfaceTest(LiveLines()) {}
  // The server of `mode` with the product's bound of a login's phase, the TLS handshake included: on loaded cores
  // or under a sanitizer the server's lowered threads take longer than the fixture's 400 ms for it now and then.
  void StartLiveOn(int mode) {
    limits_.first_line = ServerLimits().first_line;
    limits_.auth_read = ServerLimits().auth_read;
    Start(mode);
  }
  static std::string LiveLines() {
    const std::string key = KDSetup::PropertyIniConformity::GetKey(cmDISK);
    return "[camera1]\r\n" + key + "=D\r\n[camera2]\r\n" + key + "=D\r\n[camera3]\r\n" + key +
           "=D\r\nurl=rtsp://127.0.0.1:8554/cam3\r\n";
  }

  static DateTime FrameTime(int i) {
    return DateTime(DateTime::Encode(2024, 3, 5, 12, 0, 0, 0).Value() + 40.0 * i / DateTime::kMillisecondsPerDay);
  }
  // Frame i's local milliseconds from frame 0's.
  static std::uint64_t FrameTicks(int i) { return static_cast<std::uint64_t>(40 * i) * 90; }
  void Publish(const std::shared_ptr<const StreamStretch>& stretch, const std::vector<std::uint8_t>& bytes, bool key,
               int i, int camera = 3) {
    codedLive_->Publish(testing::LoaderFrame(camera, FrameTime(i), bytes, key, stretch));
  }
  // A live video of camera 3 asked for, its head read into `head`.
  std::unique_ptr<TestClient> Watch(const std::string& id, WebReply& head,
                                    const std::string& target = "/api/live/3.mp4") {
    auto client = Connect();
    std::string request = Get(target, id, "Sec-Fetch-Site: same-origin\r\n");
    request.replace(request.find("HOST"), 4, HostName());
    client->Send(request);
    head = ReadWebReply(*client).value_or(WebReply{});
    return client;
  }
  // The next box of a stream, whole; empty at its end.
  static std::vector<std::uint8_t> NextBox(TestClient& client) {
    const std::string size_and_type = client.ReadBytes(8);
    if (size_and_type.size() != 8) return {};
    std::vector<std::uint8_t> box(size_and_type.begin(), size_and_type.end());
    const std::uint32_t size = media::testing::Mp4U32(box, 0);
    if (size < 8 || size > (64u << 20)) return {};
    const std::string rest = client.ReadBytes(size - 8);
    if (rest.size() != size - 8) return {};
    box.insert(box.end(), rest.begin(), rest.end());
    return box;
  }
  static std::string TypeOf(const std::vector<std::uint8_t>& box) {
    return box.size() < 8 ? "" : std::string(box.begin() + 4, box.begin() + 8);
  }
  // One frame's moof and mdat: the tfdt, the sample count and the first sample's flags.
  struct LiveFragment {
    std::uint64_t tfdt = 0;
    std::uint32_t samples = 0;
    bool key = false;
    std::vector<std::uint8_t> bytes;  // moof and mdat
  };
  static std::optional<LiveFragment> NextFragment(TestClient& client, std::vector<std::uint8_t>* init = nullptr) {
    std::vector<std::uint8_t> box = NextBox(client);
    // A new stretch's init segment comes before its first fragment.
    while (TypeOf(box) == "ftyp" || TypeOf(box) == "moov") {
      if (init != nullptr) init->insert(init->end(), box.begin(), box.end());
      box = NextBox(client);
    }
    if (TypeOf(box) != "moof") return std::nullopt;
    const std::vector<std::uint8_t> mdat = NextBox(client);
    if (TypeOf(mdat) != "mdat") return std::nullopt;
    LiveFragment fragment;
    fragment.bytes = box;
    fragment.bytes.insert(fragment.bytes.end(), mdat.begin(), mdat.end());
    const std::vector<media::testing::Mp4Box> boxes = media::testing::WalkMp4(fragment.bytes);
    const media::testing::Mp4Box* tfdt = media::testing::FindMp4Box(boxes, "moof/traf/tfdt");
    const media::testing::Mp4Box* trun = media::testing::FindMp4Box(boxes, "moof/traf/trun");
    if (tfdt == nullptr || trun == nullptr) return std::nullopt;
    fragment.tfdt = media::testing::Mp4U64(fragment.bytes, tfdt->offset + 12);
    fragment.samples = media::testing::Mp4U32(fragment.bytes, trun->offset + 12);
    fragment.key = media::testing::Mp4U32(fragment.bytes, trun->offset + 28) == media::FragmentedMp4::kKeySampleFlags;
    return fragment;
  }
};

// The port's name, for the names of the tests that run on both.
std::string WebPortName(int mode) { return mode == 1 ? "secure" : "plain"; }

// Each codec on each port.
class WebLiveVideoTest : public WebLiveVideoFixture,
                         public ::testing::WithParamInterface<std::tuple<media::Codec, int>> {
 protected:
  WebLiveVideoTest() { StartLiveOn(std::get<1>(GetParam())); }
  static media::Codec LiveCodec() { return std::get<0>(GetParam()); }
};

TEST_P(WebLiveVideoTest, ALiveVideoStartsAtTheKeyFrameAndTakesANewStretchWithANewInitSegment) {
  const media::testing::EncodedStream first = media::testing::EncodeStream(LiveCodec(), 12, 8, kLiveWidth, kLiveHeight);
  const media::testing::EncodedStream second = media::testing::EncodeStream(LiveCodec(), 4, 8, 128, 96);
  const auto first_stretch = testing::StretchOf(first.format);
  const auto second_stretch = testing::StretchOf(second.format);
  // Frames 0-9 published before the viewer comes: it starts at the key frame 8.
  for (int i = 0; i < 10; ++i) Publish(first_stretch, first.frames[static_cast<std::size_t>(i)].bytes, i % 8 == 0, i);
  WebReply head;
  auto client = Watch(Login("l"), head);
  ASSERT_EQ(head.status, 200) << "Only Live watches live";
  EXPECT_EQ(head.Header("content-type"), "video/mp4");
  EXPECT_EQ(head.Header("cache-control"), "no-store");
  EXPECT_EQ(head.Header("cross-origin-resource-policy"), "same-origin");
  EXPECT_EQ(head.Header("x-video-codecs"), LiveVideoCodecs(*first_stretch));
  EXPECT_EQ(head.Header("x-video-codecs").substr(0, 4), LiveCodec() == media::Codec::kH264 ? "avc1" : "hvc1");
  EXPECT_EQ(head.Header("x-video-origin"), std::to_string(LiveVideoMuxer::LocalMillis(FrameTime(8))));
  std::vector<std::uint8_t> whole;
  std::vector<std::uint8_t> init;
  std::vector<LiveFragment> fragments;
  const auto take = [&](int count) {
    for (int n = 0; n < count; ++n) {
      const std::size_t had = init.size();
      std::optional<LiveFragment> fragment = NextFragment(*client, &init);
      ASSERT_TRUE(fragment.has_value()) << fragments.size();
      whole.insert(whole.end(), init.begin() + static_cast<std::ptrdiff_t>(had), init.end());
      whole.insert(whole.end(), fragment->bytes.begin(), fragment->bytes.end());
      fragments.push_back(std::move(*fragment));
    }
  };
  take(2);
  // Then each frame as it is published.
  for (int i = 10; i < 12; ++i) {
    Publish(first_stretch, first.frames[static_cast<std::size_t>(i)].bytes, false, i);
    take(1);
  }
  ASSERT_EQ(fragments.size(), 4u);
  for (std::size_t f = 0; f < fragments.size(); ++f) {
    EXPECT_EQ(fragments[f].samples, 1u) << f;
    EXPECT_EQ(fragments[f].key, f == 0) << f;
    EXPECT_EQ(fragments[f].tfdt, FrameTicks(static_cast<int>(f))) << "frames 8 to 11 from frame 8's time";
  }
  const std::vector<media::testing::Mp4Box> init_boxes = media::testing::WalkMp4(init);
  ASSERT_EQ(init_boxes.size(), 2u) << "one init segment before the first fragment";
  EXPECT_EQ(init_boxes[0].type, "ftyp");
  EXPECT_EQ(init_boxes[1].type, "moov");
  // What ffprobe reads of the stream so far: the four frames at their times, the first a key frame.
  const std::filesystem::path file = temp_ / "live.mp4";
  WriteBytes(file, std::string(whole.begin(), whole.end()));
  const media::testing::Mp4Probe probe = media::testing::ProbeMp4(file);
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.codec_tag, LiveCodec() == media::Codec::kH264 ? "avc1" : "hvc1");
  EXPECT_EQ(probe.width, kLiveWidth);
  EXPECT_EQ(probe.frames, 4);
  ASSERT_EQ(probe.packets.size(), 4u);
  for (std::size_t p = 0; p < 4; ++p) {
    EXPECT_NEAR(probe.packets[p].time, 0.04 * static_cast<double>(p), 1e-6) << p;
    EXPECT_EQ(probe.packets[p].key, p == 0) << p;
  }

  // Other parameter sets (the camera's new size, or its next session): a frame of them that is no key frame
  // waits, the key frame brings a new init segment of the new size, and the times go on.
  Publish(second_stretch, second.frames[1].bytes, false, 12);
  Publish(second_stretch, second.frames[0].bytes, true, 13);
  Publish(second_stretch, second.frames[1].bytes, false, 14);
  std::vector<std::uint8_t> next_init;
  std::optional<LiveFragment> key = NextFragment(*client, &next_init);
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->key);
  EXPECT_EQ(key->tfdt, FrameTicks(13 - 8));
  const std::vector<media::testing::Mp4Box> boxes = media::testing::WalkMp4(next_init);
  ASSERT_EQ(boxes.size(), 2u);
  const media::testing::Mp4Box* tkhd = media::testing::FindMp4Box(boxes, "moov/trak/tkhd");
  ASSERT_NE(tkhd, nullptr);
  // tkhd's width, 16.16, at its end.
  EXPECT_EQ(media::testing::Mp4U32(next_init, tkhd->offset + tkhd->size - 8) >> 16, 128u);
  const std::optional<LiveFragment> after = NextFragment(*client);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->key);
  EXPECT_EQ(after->tfdt, FrameTicks(14 - 8));
  // The camera's session ended: the viewer waits for the next session's key frame.
  codedLive_->Reset(3);
  Publish(first_stretch, first.frames[9].bytes, false, 15);
  Publish(first_stretch, first.frames[8].bytes, true, 16);
  next_init.clear();
  key = NextFragment(*client, &next_init);
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->key);
  EXPECT_EQ(key->tfdt, FrameTicks(16 - 8));
  EXPECT_EQ(TypeOf(next_init), "ftyp");
  // The viewer goes: its stream ends and says what it delivered.
  client->Close();
  std::string said;
  EXPECT_TRUE(WaitUntilTrue([&] {
    for (const std::string& line : TakePrints())
      if (line.rfind("web live video of camera 3 ended: ", 0) == 0) said = line;
    return !said.empty();
  }));
  // Frames 8 and 9 were there before the viewer came: its start, not its delay.
  EXPECT_NE(said.find("ended: 5 frames, delivery median "), std::string::npos) << said;
  EXPECT_NE(said.find(", 0 moves to a key frame"), std::string::npos) << said;
}

TEST_P(WebLiveVideoTest, ViewersOfACameraGetTheSameBytesFromTheirKeyFrameOn) {
  const media::testing::EncodedStream stream =
      media::testing::EncodeStream(LiveCodec(), 20, 8, kLiveWidth, kLiveHeight);
  const auto stretch = testing::StretchOf(stream.format);
  const auto publish = [&](int i) {
    Publish(stretch, stream.frames[static_cast<std::size_t>(i)].bytes, i % 8 == 0, i);
  };
  for (int i = 0; i < 10; ++i) publish(i);
  WebReply first_head;
  auto first = Watch(Login("v"), first_head);
  ASSERT_EQ(first_head.status, 200);
  std::vector<std::uint8_t> first_init;
  std::vector<LiveFragment> first_fragments;
  const auto take = [&](TestClient& client, std::vector<std::uint8_t>& init, std::vector<LiveFragment>& into,
                        int count) {
    for (int n = 0; n < count; ++n) {
      std::optional<LiveFragment> fragment = NextFragment(client, &init);
      ASSERT_TRUE(fragment.has_value()) << into.size();
      into.push_back(std::move(*fragment));
    }
  };
  take(*first, first_init, first_fragments, 2);
  for (int i = 10; i < 18; ++i) {
    publish(i);
    take(*first, first_init, first_fragments, 1);
  }
  // A second viewer, of another account, starts at the newest key frame, 16: in the stream's time, from the
  // first viewer's start, with the same init segment and, frame by frame, the same bytes as the first viewer got.
  WebReply second_head;
  auto second = Watch(Login("u"), second_head);
  ASSERT_EQ(second_head.status, 200);
  EXPECT_EQ(second_head.Header("x-video-origin"), std::to_string(LiveVideoMuxer::LocalMillis(FrameTime(8))));
  std::vector<std::uint8_t> second_init;
  std::vector<LiveFragment> second_fragments;
  take(*second, second_init, second_fragments, 2);
  for (int i = 18; i < 20; ++i) {
    publish(i);
    take(*first, first_init, first_fragments, 1);
    take(*second, second_init, second_fragments, 1);
  }
  ASSERT_EQ(first_fragments.size(), 12u);
  ASSERT_EQ(second_fragments.size(), 4u);
  EXPECT_EQ(second_init, first_init);
  for (std::size_t f = 0; f < first_fragments.size(); ++f) {
    EXPECT_EQ(first_fragments[f].tfdt, FrameTicks(static_cast<int>(f))) << f;
  }
  EXPECT_TRUE(second_fragments[0].key);
  for (std::size_t f = 0; f < second_fragments.size(); ++f) {
    EXPECT_EQ(second_fragments[f].bytes, first_fragments[f + 8].bytes) << f;
  }
  // With every viewer gone the stream's fragments go: the next viewer's time 0 is its own key frame's.
  first->Close();
  second->Close();
  int ended = 0;
  EXPECT_TRUE(WaitUntilTrue([&] {
    for (const std::string& line : TakePrints()) ended += line.rfind("web live video of camera 3 ended: ", 0) == 0;
    return ended == 2;
  }));
  Publish(stretch, stream.frames[0].bytes, true, 16);
  WebReply third_head;
  auto third = Watch(Login("v"), third_head);
  ASSERT_EQ(third_head.status, 200);
  EXPECT_EQ(third_head.Header("x-video-origin"), std::to_string(LiveVideoMuxer::LocalMillis(FrameTime(16))));
  const std::optional<LiveFragment> again = NextFragment(*third);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->key);
  EXPECT_EQ(again->tfdt, 0u);
}

INSTANTIATE_TEST_SUITE_P(StandardCodecs, WebLiveVideoTest,
                         ::testing::Combine(::testing::Values(media::Codec::kH264, media::Codec::kH265),
                                            ::testing::Values(0, 1)),
                         [](const auto& info) {
                           return std::string(media::CodecName(std::get<0>(info.param))) + "_" +
                                  WebPortName(std::get<1>(info.param));
                         });

class WebLiveVideoBoundsTest : public WebLiveVideoFixture {
 protected:
  // A write stall bound that no run of a test reaches, for a viewer that stops reading while the test goes on.
  static constexpr std::chrono::milliseconds kLongStall{300'000};
  // The server started anew over a live feed with room for frames of a quarter MiB each; with `write_stall`, its
  // writes wait up to that bound.
  void StartOnRoomyFeed(std::optional<std::chrono::milliseconds> write_stall = std::nullopt) {
    if (write_stall) {
      limits_.write_stall = *write_stall;
      Rescan();
    }
    CodedLiveLimits roomy;
    roomy.maxBytes = 256u << 20;
    codedLive_ = std::make_shared<CodedLiveFeeds>(roomy);
    Start(mode_);
  }
  // An H.264 key frame and the frame after it, each made large (256 KiB) by filler data after its picture: a
  // socket's buffer fills after a few dozen.
  struct PaddedFrames {
    std::shared_ptr<const StreamStretch> stretch;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> other;
  };
  static PaddedFrames Padded() {
    const media::testing::EncodedStream stream = media::testing::EncodeStream(media::Codec::kH264, 2, 8);
    PaddedFrames padded{testing::StretchOf(stream.format), stream.frames[0].bytes, stream.frames[1].bytes};
    for (std::vector<std::uint8_t>* bytes : {&padded.key, &padded.other}) {
      bytes->insert(bytes->end(), {0, 0, 0, 1, 0x0c});
      bytes->insert(bytes->end(), 256u << 10, 0xff);
      bytes->push_back(0x80);
    }
    return padded;
  }
  // A live video of camera 3 watched in session `id`, into `client`, and its first fragment read: the key frame
  // it starts at.
  void WatchFromTheKeyFrame(const std::string& id, std::unique_ptr<TestClient>& client) {
    WebReply head;
    client = Watch(id, head);
    ASSERT_EQ(head.status, 200);
    const std::optional<LiveFragment> fragment = NextFragment(*client);
    ASSERT_TRUE(fragment.has_value());
    EXPECT_TRUE(fragment->key);
  }
  // Session `id` watches `count` live videos of camera 3 at once, each granted.
  void ExpectLiveVideosGranted(const std::string& id, int count) {
    std::vector<std::unique_ptr<TestClient>> watching;
    for (int n = 0; n < count; ++n) {
      WebReply head;
      watching.push_back(Watch(id, head));
      EXPECT_EQ(head.status, 200) << n;
    }
  }
  // A viewer that read nothing while the frames up to `backlog` came gets what its socket held, then the key frame
  // `backlog` and the frame after it: the frames between were never kept for it.
  static void ExpectHeldThenTheKeyFrame(TestClient& client, int backlog) {
    int before_key = 0;
    std::optional<LiveFragment> fragment;
    for (;;) {
      fragment = NextFragment(client);
      ASSERT_TRUE(fragment.has_value()) << before_key;
      if (fragment->key) break;
      ++before_key;
      EXPECT_LT(fragment->tfdt, FrameTicks(backlog));
    }
    EXPECT_EQ(fragment->tfdt, FrameTicks(backlog));
    EXPECT_LT(before_key, backlog - 1 - 10) << "frames past the socket's room were sent";
    fragment = NextFragment(client);
    ASSERT_TRUE(fragment.has_value());
    EXPECT_EQ(fragment->tfdt, FrameTicks(backlog + 1));
  }
};

// The handed streams' rules on each port: the plain one writes the socket, the secure one through the TLS state the
// connection let go of.
class WebLiveVideoPortTest : public WebLiveVideoBoundsTest, public ::testing::WithParamInterface<int> {
 protected:
  WebLiveVideoPortTest() { StartLiveOn(GetParam()); }
};

TEST_P(WebLiveVideoPortTest, ALiveVideoHasTheBoundsOfALiveStream) {
  const media::testing::EncodedStream stream = media::testing::EncodeStream(media::Codec::kH264, 2, 8);
  const auto stretch = testing::StretchOf(stream.format);
  const std::string id = Login("v");
  struct Case {
    std::string target;
    std::string extra;
    int status;
    const char* body;
  };
  // Refused at once: no camera but 3 has a frame to wait for.
  Publish(stretch, stream.frames[0].bytes, true, 0);
  const std::vector<Case> cases = {
      {"/api/live/4.mp4", "", 404, "{\"error\":\"camera\"}"},
      {"/api/live/0.mp4", "", 404, "{\"error\":\"camera\"}"},
      {"/api/live/99999999999.mp4", "", 404, "{\"error\":\"camera\"}"},
      {"/api/live/1.mp4", "", 404, "{\"error\":\"not_standard\"}"},
      {"/api/live/3.mp4", "Sec-Fetch-Site: cross-site\r\n", 403, "{\"error\":\"origin\"}"},
      {"/api/live/3.mp4", "Sec-Fetch-Site: same-site\r\n", 403, "{\"error\":\"origin\"}"},
  };
  for (const Case& c : cases) {
    const WebReply reply = Exchange(Get(c.target, id, c.extra));
    EXPECT_EQ(reply.status, c.status) << c.target << c.extra;
    EXPECT_EQ(reply.body, c.body) << c.target << c.extra;
    EXPECT_EQ(reply.Header("cache-control"), "no-store") << c.target;
  }
  EXPECT_EQ(Exchange(Get("/api/live/3.mp4")).status, 401) << "no session";
  EXPECT_EQ(Exchange("GET /api/live/3.mp4 HTTP/1.1\r\nHost: attacker.example\r\n\r\n").status, 421);
  // Four live streams of one account, of either kind; the fifth is refused. Another account than the one whose
  // kept connections above the server may not have seen closed yet on a loaded machine.
  const std::string holder = Login("u");
  std::vector<std::unique_ptr<TestClient>> held;
  for (int n = 0; n < 4; ++n) {
    WebReply head;
    if (n % 2 == 0) {
      held.push_back(Watch(holder, head));
    } else {
      StorePicture(1, 1, DateTime::Now(clock_), Jpeg(160, 120, n, 1));
      held.push_back(Watch(holder, head, "/api/live/1.mjpeg?size=half"));
    }
    ASSERT_EQ(head.status, 200) << n;
  }
  WebReply fifth;
  auto refused = Watch(holder, fifth);
  EXPECT_EQ(fifth.status, 429);
  // Another account is not held back by this one's streams.
  WebReply other;
  auto watching = Watch(Login("l"), other);
  EXPECT_EQ(other.status, 200);
}

TEST_F(WebLiveVideoBoundsTest, AStreamsFragmentsAreBuiltInOrderAndKeptFromTheKeyFrameBeforeTheNewest) {
  const media::testing::EncodedStream stream = media::testing::EncodeStream(media::Codec::kH264, 24, 8);
  const auto stretch = testing::StretchOf(stream.format);
  // The feed's groups as its viewers read them.
  std::vector<LiveCodedFrame> frames;
  const auto publish_group = [&](int from) {
    for (int i = from; i < from + 8; ++i)
      Publish(stretch, stream.frames[static_cast<std::size_t>(i)].bytes, i == from, i);
    const std::vector<LiveCodedFrame> group = codedLive_->Group(3);
    frames.insert(frames.end(), group.begin(), group.end());
  };
  publish_group(0);
  ASSERT_EQ(frames.size(), 8u);
  LiveVideoFragments fragments;
  std::shared_ptr<LiveVideoFragments::Stream> watched = fragments.Watch(3, false);
  EXPECT_EQ(fragments.Watch(3, false), watched) << "one stream for all its viewers";
  EXPECT_NE(fragments.Watch(3, true), watched) << "the sub-stream is another";
  const std::shared_ptr<const LiveVideoFragments::Piece> key = watched->Get(frames[0]);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->key);
  ASSERT_NE(key->init, nullptr);
  EXPECT_EQ(media::testing::WalkMp4(*key->init).front().type, "ftyp");
  EXPECT_EQ(media::testing::WalkMp4(key->fragment).front().type, "moof");
  // Frame 2 asked for before frame 1: frame 1 is never built, so that no time goes back.
  ASSERT_NE(watched->Get(frames[2]), nullptr);
  EXPECT_EQ(watched->Get(frames[1]), nullptr);
  EXPECT_EQ(watched->Get(frames[0]), key) << "built once, given to each viewer";
  for (std::size_t f = 3; f < 8; ++f) ASSERT_NE(watched->Get(frames[f]), nullptr) << f;
  publish_group(8);
  publish_group(16);
  ASSERT_EQ(frames.size(), 24u);
  std::vector<std::shared_ptr<const LiveVideoFragments::Piece>> second;
  for (std::size_t f = 8; f < 17; ++f) second.push_back(watched->Get(frames[f]));
  for (const auto& piece : second) ASSERT_NE(piece, nullptr);
  EXPECT_EQ(second.back()->init, key->init) << "one init segment for the stretch";
  // With key frame 16 built, the pieces from key frame 8 on are kept, those before it are gone.
  EXPECT_EQ(watched->Get(frames[7]), nullptr);
  EXPECT_EQ(watched->Get(frames[8]), second.front());
  EXPECT_EQ(watched->Get(frames[15]), second[7]);
  EXPECT_EQ(watched->OriginMs(frames[16]), LiveVideoMuxer::LocalMillis(FrameTime(0)));
  // With its last viewer gone the stream goes: the next viewer's stream starts anew, at its own key frame.
  watched.reset();
  std::shared_ptr<LiveVideoFragments::Stream> again = fragments.Watch(3, false);
  EXPECT_EQ(again->Get(frames[15]), nullptr) << "no key frame of the new stream yet";
  EXPECT_EQ(again->OriginMs(frames[16]), LiveVideoMuxer::LocalMillis(FrameTime(16)));
  const std::shared_ptr<const LiveVideoFragments::Piece> restarted = again->Get(frames[16]);
  ASSERT_NE(restarted, nullptr);
  EXPECT_NE(restarted, second.back());
}

TEST_P(WebLiveVideoPortTest, AViewerWhoseSocketStaysFullIsMovedToTheNextKeyFrame) {
  // A viewer that stops reading for long: its writes wait far past the test's run (a sanitizer's build on a loaded
  // machine takes longer than the product's 30 s over these 50 MiB).
  StartOnRoomyFeed(kLongStall);
  const auto [stretch, key_bytes, other_bytes] = Padded();
  constexpr int kBacklog = 200;
  Publish(stretch, key_bytes, true, 0);
  std::unique_ptr<TestClient> client;
  ASSERT_NO_FATAL_FAILURE(WatchFromTheKeyFrame(Login("v"), client));
  // The viewer reads nothing while 8 s of the camera come (50 MiB, more than loopback sockets hold); then the
  // next key frame.
  for (int i = 1; i < kBacklog; ++i) Publish(stretch, other_bytes, false, i);
  Publish(stretch, key_bytes, true, kBacklog);
  Publish(stretch, other_bytes, false, kBacklog + 1);
  ExpectHeldThenTheKeyFrame(*client, kBacklog);
}

// Live videos leave their connections' threads once their heads are written: more streams than the pool's
// connections are served, each frame by frame from its key frame, and the pool still answers.
TEST_P(WebLiveVideoPortTest, MoreLiveVideosThanThePoolHoldsAreAllServed) {
  // One group: a key frame would start the feed's next group, and a stream not yet at it would go on there.
  const media::testing::EncodedStream stream = media::testing::EncodeStream(media::Codec::kH264, 12, 12);
  const auto stretch = testing::StretchOf(stream.format);
  const auto publish = [&](int i) { Publish(stretch, stream.frames[static_cast<std::size_t>(i)].bytes, i == 0, i); };
  publish(0);
  // 40 streams, an account's 4 each.
  constexpr int kAccounts = 10;
  std::vector<std::unique_ptr<TestClient>> viewers;
  for (int a = 0; a < kAccounts; ++a) {
    const std::string name = "w" + std::to_string(a);
    AddUser(name, kPassword, 2);
    const std::string id = Login(name);
    for (int n = 0; n < limits_.streams_per_account; ++n) {
      WebReply head;
      viewers.push_back(Watch(id, head));
      ASSERT_EQ(head.status, 200) << viewers.size();
    }
  }
  ASSERT_GT(viewers.size(), static_cast<std::size_t>(limits_.processors));
  for (int i = 1; i < 12; ++i) publish(i);
  for (std::size_t v = 0; v < viewers.size(); ++v) {
    for (int f = 0; f < 12; ++f) {
      const std::optional<LiveFragment> fragment = NextFragment(*viewers[v]);
      ASSERT_TRUE(fragment.has_value()) << v << " " << f;
      EXPECT_EQ(fragment->tfdt, FrameTicks(f)) << v;
      EXPECT_EQ(fragment->key, f == 0) << v;
    }
  }
  EXPECT_EQ(Exchange(Get("/api/session", Login("u"))).status, 200);
}

// One thread writes every handed stream: a viewer that reads nothing holds back no other, holds no queue (it goes
// on at the next key frame once it reads again), and is ended by the stall bound.
TEST_P(WebLiveVideoPortTest, AStalledViewerHoldsBackNoOther) {
  StartOnRoomyFeed(kLongStall);
  const auto [stretch, key_bytes, other_bytes] = Padded();
  constexpr int kBacklog = 200;
  Publish(stretch, key_bytes, true, 0);
  std::unique_ptr<TestClient> stalled;
  ASSERT_NO_FATAL_FAILURE(WatchFromTheKeyFrame(Login("v"), stalled));
  const std::string reader_id = Login("l");
  std::vector<std::unique_ptr<TestClient>> readers(2);
  for (auto& reader : readers) ASSERT_NO_FATAL_FAILURE(WatchFromTheKeyFrame(reader_id, reader));
  // 8 s of the camera (50 MiB, more than loopback sockets hold): the readers get every frame.
  for (int i = 1; i <= kBacklog; ++i) {
    Publish(stretch, i == kBacklog ? key_bytes : other_bytes, i == kBacklog, i);
    for (auto& reader : readers) {
      const std::optional<LiveFragment> fragment = NextFragment(*reader);
      ASSERT_TRUE(fragment.has_value()) << i;
      EXPECT_EQ(fragment->tfdt, FrameTicks(i));
    }
  }
  Publish(stretch, other_bytes, false, kBacklog + 1);
  ExpectHeldThenTheKeyFrame(*stalled, kBacklog);
}

// A handed stream whose socket stays full is ended by the stall bound (the fixture's 400 ms): it holds nothing
// more meanwhile, and the account's stream is its own again.
TEST_P(WebLiveVideoPortTest, AHandedStreamThatStallsIsEnded) {
  StartOnRoomyFeed();
  const PaddedFrames padded = Padded();
  const auto& stretch = padded.stretch;
  const std::vector<std::uint8_t>& key_bytes = padded.key;
  int next = 0;
  Publish(stretch, key_bytes, true, next++);
  const std::string id = Login("v");
  WebReply head;
  auto stalled = Watch(id, head);
  ASSERT_EQ(head.status, 200);
  TakePrints();
  // Key frames of 256 KiB until the socket is full and the write has moved nothing for the bound.
  bool ended = false;
  EXPECT_TRUE(WaitUntilTrue([&] {
    Publish(stretch, key_bytes, true, next++);
    for (const std::string& line : TakePrints()) ended = ended || line.find("(write stalled)") != std::string::npos;
    return ended;
  }));
  ExpectLiveVideosGranted(id, limits_.streams_per_account);
}

// A handed stream ends with its session: a logout, a deleted account, a new password; another level goes on, as
// every level watches live. Each end gives back the account's stream.
TEST_P(WebLiveVideoPortTest, AHandedStreamEndsWithItsSession) {
  const media::testing::EncodedStream stream = media::testing::EncodeStream(media::Codec::kH264, 8, 8);
  const auto stretch = testing::StretchOf(stream.format);
  int next = 0;
  const auto publish = [&] {
    Publish(stretch, stream.frames[static_cast<std::size_t>(next % 8)].bytes, next % 8 == 0, next);
    ++next;
  };
  publish();
  struct Case {
    const char* name;
    std::function<void(KDUsers&, const std::string&)> change;
    bool ends;
  };
  const std::vector<Case> cases{
      {"logout",
       [&](KDUsers&, const std::string& id) {
         EXPECT_EQ(Exchange(Post("/api/logout", "",
                                 "Origin: " + Origin() + "\r\nCookie: " + CookieName() + "=" + id + "\r\n" +
                                     SecretHeader(id)))
                       .status,
                   204);
       },
       true},
      {"deleted", [](KDUsers& users, const std::string&) { users.DeleteUser("x"); }, true},
      {"new password", [](KDUsers& users, const std::string&) { users.SaveUser(AuthInfo("x", "N3w-pass", 2), false); },
       true},
      {"lowered",
       [](KDUsers& users, const std::string&) { users.SaveUser(AuthInfo("x", users.GetUser("x").password, 3), true); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddUser("x", kPassword, 2);
    const std::string id = Login("x");
    std::vector<std::unique_ptr<TestClient>> held;
    for (int n = 0; n < limits_.streams_per_account; ++n) {
      WebReply head;
      held.push_back(Watch(id, head));
      ASSERT_EQ(head.status, 200);
    }
    std::vector<std::uint64_t> first;
    for (auto& client : held) {
      const std::optional<LiveFragment> fragment = NextFragment(*client);
      ASSERT_TRUE(fragment.has_value());
      first.push_back(fragment->tfdt);
    }
    TakePrints();
    c.change(users_, id);
    publish();
    if (c.ends) {
      for (auto& client : held) {
        client->ReadToEnd();
        EXPECT_TRUE(client->SawEnd());
      }
      int ended = 0;
      EXPECT_TRUE(WaitUntilTrue([&] {
        for (const std::string& line : TakePrints()) ended += line.find("(its session ended)") != std::string::npos;
        return ended == limits_.streams_per_account;
      }));
    } else {
      for (std::size_t n = 0; n < held.size(); ++n) {
        const std::optional<LiveFragment> fragment = NextFragment(*held[n]);
        ASSERT_TRUE(fragment.has_value());
        EXPECT_EQ(fragment->tfdt, first[n] + FrameTicks(1)) << "the frame after its first";
      }
    }
    if (!c.ends || std::string(c.name) != "deleted") users_.DeleteUser("x");
    for (auto& client : held) client->ReadToEnd();
  }
  // The ended streams hold nothing of the account's bound: a new session of it watches its four.
  AddUser("x", kPassword, 2);
  const std::string again = Login("x");
  ExpectLiveVideosGranted(again, limits_.streams_per_account);
}

// A viewer that ends its sending (a half-close, over TLS its close_notify alone) ends its stream within a look, and
// the account's stream is its own again; the account's other streams go on.
TEST_P(WebLiveVideoPortTest, AViewerThatEndsItsSendingEndsItsStream) {
  const media::testing::EncodedStream stream = media::testing::EncodeStream(media::Codec::kH264, 2, 8);
  const auto stretch = testing::StretchOf(stream.format);
  Publish(stretch, stream.frames[0].bytes, true, 0);
  const std::string id = Login("v");
  std::vector<std::unique_ptr<TestClient>> held(static_cast<std::size_t>(limits_.streams_per_account));
  for (auto& client : held) ASSERT_NO_FATAL_FAILURE(WatchFromTheKeyFrame(id, client));
  TakePrints();
  held.front()->EndSending();
  held.front()->ReadToEnd();
  EXPECT_TRUE(held.front()->SawEnd());
  bool ended = false;
  EXPECT_TRUE(WaitUntilTrue([&] {
    for (const std::string& line : TakePrints()) ended = ended || line.find("(its peer closed)") != std::string::npos;
    return ended;
  }));
  WebReply head;
  held.front() = Watch(id, head);
  EXPECT_EQ(head.status, 200);
  Publish(stretch, stream.frames[1].bytes, false, 1);
  for (std::size_t n = 1; n < held.size(); ++n) {
    const std::optional<LiveFragment> fragment = NextFragment(*held[n]);
    ASSERT_TRUE(fragment.has_value()) << n;
    EXPECT_EQ(fragment->tfdt, FrameTicks(1)) << n;
  }
}

// A handed stream ends once its camera is no standard camera: its url taken away, or its section removed. The peer
// sees the end after the last fragment it was sent, and the account's streams are its own again.
TEST_P(WebLiveVideoPortTest, AHandedStreamEndsWhenItsCameraIsNoStandardCamera) {
  const media::testing::EncodedStream stream = media::testing::EncodeStream(media::Codec::kH264, 2, 8);
  const auto stretch = testing::StretchOf(stream.format);
  const std::string address = "rtsp://127.0.0.1:8554/cam3";
  struct Case {
    const char* name;
    std::function<void(KDSetup&)> change;
  };
  const std::vector<Case> cases{
      {"url emptied", [](KDSetup& setup) { setup.Put("camera3", "url", "", true); }},
      {"section removed", [](KDSetup& setup) { setup.EraseSection("camera3"); }},
  };
  const std::string id = Login("v");
  int next = 0;
  // The account's every stream, each from its key frame; granted again after each end.
  std::vector<std::unique_ptr<TestClient>> held(static_cast<std::size_t>(limits_.streams_per_account));
  const auto watch_all = [&] {
    setup_->Put("camera3", "url", address, true);
    Publish(stretch, stream.frames[0].bytes, true, next++);
    for (auto& client : held) ASSERT_NO_FATAL_FAILURE(WatchFromTheKeyFrame(id, client));
  };
  ASSERT_NO_FATAL_FAILURE(watch_all());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakePrints();
    c.change(*setup_);
    for (auto& client : held) {
      // Nothing after the key frame: the next box is the connection's end.
      EXPECT_FALSE(NextFragment(*client).has_value());
      EXPECT_EQ(client->ReadToEnd(), "");
      EXPECT_TRUE(client->SawEnd());
    }
    int ended = 0;
    for (const std::string& line : TakePrints()) {
      ended += line.find("(its camera is no standard camera)") != std::string::npos;
    }
    EXPECT_EQ(ended, limits_.streams_per_account);
    ASSERT_NO_FATAL_FAILURE(watch_all());
  }
}

// The server's stop ends its handed streams and gives back what they held; past the server's bound of handed
// streams the answer is the busy one.
TEST_P(WebLiveVideoPortTest, HandedStreamsEndWithTheServerAndHaveABound) {
  limits_.video_streams = 3;
  Rescan();
  const media::testing::EncodedStream stream = media::testing::EncodeStream(media::Codec::kH264, 2, 8);
  const auto stretch = testing::StretchOf(stream.format);
  Publish(stretch, stream.frames[0].bytes, true, 0);
  const std::string id = Login("v");
  std::vector<std::unique_ptr<TestClient>> held(3);
  for (auto& client : held) ASSERT_NO_FATAL_FAILURE(WatchFromTheKeyFrame(id, client));
  WebReply refused;
  auto fourth = Watch(Login("l"), refused);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body.rfind("{\"error\":\"busy\"", 0), 0u) << refused.body;
  TakePrints();
  server_->SetActive(false);
  for (auto& client : held) {
    client->ReadToEnd();
    EXPECT_TRUE(client->SawEnd());
  }
  int ended = 0;
  for (const std::string& line : TakePrints()) ended += line.find("(the server stopped)") != std::string::npos;
  EXPECT_EQ(ended, 3);
  // Switched on again, the account's streams are its own again.
  server_->SetActive(true);
  const std::string again = Login("v");
  held.clear();
  ExpectLiveVideosGranted(again, 3);
}

// A sender stopped on one thread and opened on another while the stop still joins its threads (a stream's end
// waits there): the open waits for the join, and the streams handed after it are served by threads of their own.
TEST_F(WebLiveVideoBoundsTest, AnOpenWhileAStopJoinsServesTheNextStreams) {
  const media::testing::EncodedStream stream = media::testing::EncodeStream(media::Codec::kH264, 2, 8);
  Publish(testing::StretchOf(stream.format), stream.frames[0].bytes, true, 0);
  const std::string id = Login("v");
  std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;
  bool let_go = false;
  bool opened = false;
  LiveVideoSender::Services services;
  services.feeds = codedLive_.get();
  services.sessions = sessions_.get();
  services.users = &users_;
  services.setup = setup_.get();
  // The stop's end of a stream waits until the test lets it go.
  services.say = [&](const std::string& text) {
    if (text.find("(the server stopped)") == std::string::npos) return;
    std::unique_lock hold(lock);
    stopping = true;
    changed.notify_all();
    changed.wait_for(hold, std::chrono::seconds(20), [&] { return let_go; });
  };
  LiveVideoSender sender("test-video", 8, services);
  // A stream of camera 3 handed over one end of a socket pair; the other end, or none where no place was given.
  const auto hand = [&]() -> UniqueFd {
    LiveVideoSender::Place place = sender.Reserve();
    std::array<int, 2> pair{};
    if (!place || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0) return UniqueFd();
    LiveVideoSender::Handed handed;
    handed.stream = LiveStreamWriter(UniqueFd(pair[0]));
    handed.camera = 3;
    handed.muxer = std::make_unique<LiveVideoMuxer>(codedLive_->Attached<LiveVideoFragments>().Watch(3, false));
    handed.first = codedLive_->WaitAfter(3, false, 0, std::chrono::steady_clock::now() + std::chrono::seconds(3),
                                         LiveVideoSender::kBatch);
    handed.session = id;
    handed.secret = secrets_[id];
    handed.place = "http:" + std::to_string(Port());
    handed.started = std::chrono::steady_clock::now();
    sender.Add(std::move(place), std::move(handed));
    return UniqueFd(pair[1]);
  };
  // The stream's first bytes, waited for within a generous bound.
  const auto served = [](const UniqueFd& client) {
    pollfd ready{client.get(), POLLIN, 0};
    std::array<char, 8> start{};
    return ::poll(&ready, 1, 20'000) == 1 && ::recv(client.get(), start.data(), start.size(), 0) == 8 &&
           std::string(start.data() + 4, 4) == "ftyp";
  };
  const UniqueFd first = hand();
  ASSERT_TRUE(served(first));
  std::thread stopper([&] { sender.Stop(); });
  {
    std::unique_lock hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return stopping; }));
  }
  UniqueFd second;
  std::thread opener([&] {
    sender.Open();
    second = hand();
    const std::lock_guard hold(lock);
    opened = true;
    changed.notify_all();
  });
  {
    // Time for an open that would not wait to come before the join ends; one that waits is let go meanwhile.
    std::unique_lock hold(lock);
    changed.wait_for(hold, std::chrono::milliseconds(500), [&] { return opened; });
    let_go = true;
    changed.notify_all();
  }
  stopper.join();
  opener.join();
  ASSERT_GE(second.get(), 0) << "no place after the open";
  EXPECT_TRUE(served(second));
  EXPECT_EQ(sender.Streams(), 1u);
  sender.Stop();
  std::array<char, 4096> rest{};
  while (::recv(second.get(), rest.data(), rest.size(), 0) > 0) {
  }
  EXPECT_EQ(sender.Streams(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothPorts, WebLiveVideoPortTest, ::testing::Values(0, 1),
                         [](const auto& info) { return WebPortName(info.param); });

TEST_F(WebInterfaceTest, TextsComeInTheBestAcceptedShippedLanguage) {
  const std::string lang = MakeLanguageFile({u"Live", u"Recordings"}, {{u"ger", {{u"Live", u"Direkt"}}}});
  languageFile_ = temp_ / "lang.ini";
  WriteBytes(languageFile_, lang);
  Rescan();
  WriteWebFile("texts.txt", "Live\r\nRecordings\nSay \"hi\"\n");
  struct Case {
    const char* accept;
    const char* body;
  };
  for (const Case& c :
       {Case{"fr;q=0.9, de;q=0.5, en;q=0.1",
             "{\"lang\":\"de\",\"texts\":{\"Live\":\"Direkt\",\"Recordings\":\"Recordings\",\"Say \\\"hi\\\"\":\"Say "
             "\\\"hi\\\"\"}}"},
        Case{"",
             "{\"lang\":\"en\",\"texts\":{\"Live\":\"Live\",\"Recordings\":\"Recordings\",\"Say \\\"hi\\\"\":\"Say "
             "\\\"hi\\\"\"}}"},
        Case{"de;q=0, xx",
             "{\"lang\":\"en\",\"texts\":{\"Live\":\"Live\",\"Recordings\":\"Recordings\",\"Say \\\"hi\\\"\":\"Say "
             "\\\"hi\\\"\"}}"}}) {
    const WebReply reply = Exchange(Get("/api/texts", "", std::string("Accept-Language: ") + c.accept + "\r\n"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.body) << c.accept;
  }
}

TEST_F(WebInterfaceTest, ALoggedInConnectionIsKeptAndTheBoundsHold) {
  const std::string id = Login("v");
  auto client = Connect();
  std::string request = Get("/api/session", id);
  request.replace(request.find("HOST"), 4, HostName());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client->Send(request));
    const std::optional<WebReply> reply = ReadWebReply(*client);
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("connection"), "keep-alive");
  }
  // Before a login a connection is not kept.
  const WebReply anonymous = Exchange(Get("/api/texts"));
  EXPECT_EQ(anonymous.Header("connection"), "close");
  // A body beyond the bound is refused before it is read.
  const WebReply big = Exchange("POST /api/login HTTP/1.1\r\nHost: HOST\r\nContent-Length: 5000\r\n\r\n");
  EXPECT_EQ(big.status, 413);
  // A header beyond max_header ends the connection with 400.
  std::string header = "GET /api/texts HTTP/1.1\r\n";
  for (int i = 0; i < 200; ++i) header += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'x') + "\r\n";
  auto flood = Connect();
  flood->Send(header + "\r\n");
  EXPECT_NE(flood->ReadToEnd().find("400 Bad Request"), std::string::npos);
}

// Two session cookies are what a page of another port (or anyone answering plain HTTP for the host's name)
// leaves behind with a cookie of a longer path, which the browser sends first: neither is served.
TEST_F(WebInterfaceTest, TwoSessionCookiesServeNeitherAndAreCleared) {
  const std::string admin = Login("u");
  const std::string tossed = Login("l");
  const WebReply both = Exchange("GET /api/session HTTP/1.1\r\nHost: HOST\r\nCookie: kd_session=" + tossed +
                                 "; kd_session=" + admin + "\r\n" + SecretHeader(admin) + "\r\n");
  EXPECT_EQ(both.status, 401);
  EXPECT_EQ(both.body, "{\"error\":\"login\"}");
  const std::vector<std::string> clears = both.All("set-cookie");
  for (const char* path : {"/", "/api", "/api/", "/api/session"}) {
    const std::string clear = "kd_session=; Max-Age=0; Path=" + std::string(path) + "; HttpOnly; SameSite=Strict";
    EXPECT_NE(std::find(clears.begin(), clears.end(), clear), clears.end()) << path;
  }
  EXPECT_EQ(Exchange("GET /api/session HTTP/1.1\r\nHost: HOST\r\nCookie: kd_session=" + admin +
                     "; kd_session=" + admin + "\r\n" + SecretHeader(admin) + "\r\n")
                .status,
            401)
      << "the same id twice is two cookies too";
  // A login with a tossed cookie of the API's path clears it beside setting its own.
  const WebReply login = Exchange(Post("/api/login", std::string("name=u&password=") + kPassword,
                                       "Origin: " + Origin() + "\r\nCookie: kd_session=" + tossed + "\r\n"));
  ASSERT_EQ(login.status, 200);
  const std::vector<std::string> set = login.All("set-cookie");
  EXPECT_NE(std::find(set.begin(), set.end(), "kd_session=; Max-Age=0; Path=/api/; HttpOnly; SameSite=Strict"),
            set.end());
  EXPECT_NE(login.SessionCookie().find("; Path=/; HttpOnly"), std::string::npos);
  EXPECT_EQ(login.body.find("\"name\":\"l\""), std::string::npos);
  // Each alone is still its own session.
  EXPECT_EQ(Exchange(Get("/api/session", admin)).body.find("\"name\":\"u\""), 1U);
  EXPECT_EQ(Exchange(Get("/api/session", tossed)).body.find("\"name\":\"l\""), 1U);
}

// A page of another port of the host can set the session cookie (to a session of its own account) but cannot
// read the viewer's page's secret: a cookie without its own session's secret acts for nobody, on either port.
TEST_F(WebInterfaceTest, ASessionCookieWithoutItsSecretActsForNobody) {
  for (const int mode : {0, 1}) {
    Start(mode);
    const std::string viewer = Login("u");
    const std::string other = Login("l");
    std::string changed = secrets_[other];
    changed.back() = changed.back() == '0' ? '1' : '0';
    std::string capitals = secrets_[other];
    std::transform(capitals.begin(), capitals.end(), capitals.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    struct Case {
      std::string what;
      std::string secret;  // the X-KD-Session-Secret header sent with the other account's cookie
    };
    const std::vector<Case> cases = {
        {"no secret", ""},
        {"an empty secret", "X-KD-Session-Secret: \r\n"},
        {"the viewer's own session's secret", SecretHeader(viewer)},
        {"the secret with one digit changed", "X-KD-Session-Secret: " + changed + "\r\n"},
        {"the secret in capitals", "X-KD-Session-Secret: " + capitals + "\r\n"},
        {"the cookie's id as its secret", "X-KD-Session-Secret: " + other + "\r\n"},
    };
    for (const Case& c : cases) {
      const std::string cookie = "Cookie: " + CookieName() + "=" + other + "\r\n";
      const auto get = [&](const std::string& target) {
        return "GET " + target + " HTTP/1.1\r\nHost: HOST\r\n" + cookie + c.secret + "\r\n";
      };
      for (const char* target :
           {"/api/session", "/api/cameras", "/api/live/1.jpg", "/api/archive/1/span", "/api/live/1.mjpeg"}) {
        const WebReply reply = Exchange(get(target));
        EXPECT_EQ(reply.status, 401) << mode << ", " << c.what << ": " << target;
        EXPECT_EQ(reply.body, "{\"error\":\"login\"}") << c.what << ": " << target;
      }
      const WebReply logout = Exchange(Post("/api/logout", "", "Origin: " + Origin() + "\r\n" + cookie + c.secret));
      EXPECT_EQ(logout.status, 204) << c.what;
      EXPECT_EQ(Exchange(Get("/api/session", other)).status, 200) << c.what << ": a logout without it ends nothing";
    }
    // Each with its own secret is its own session.
    EXPECT_EQ(Exchange(Get("/api/session", viewer)).body.find("\"name\":\"u\""), 1U);
    EXPECT_EQ(Exchange(Get("/api/session", other)).body.find("\"name\":\"l\""), 1U);
  }
}

// A header that decides who is served or for whom, given twice, is refused whole: neither copy decides.
TEST_F(WebInterfaceTest, ARepeatedDecidingHeaderIsABadRequest) {
  const std::string id = Login("u");
  const std::string cookie = "Cookie: kd_session=" + id + "\r\n";
  const std::string secret = SecretHeader(id);
  const std::string session = "GET /api/session HTTP/1.1\r\nHost: HOST\r\n";
  const std::string login = "POST /api/login HTTP/1.1\r\nHost: HOST\r\n";
  const std::string body = std::string("name=u&password=") + kPassword;
  const std::string form =
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  struct Case {
    std::string what;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"each once", session + cookie + secret + "Sec-Fetch-Site: same-origin\r\n\r\n", 200},
      {"two cookie headers, the good one first", session + cookie + "Cookie: junk=1\r\n" + secret + "\r\n", 400},
      {"two cookie headers, the good one last", session + "cookie: kd_session=0\r\n" + cookie + secret + "\r\n", 400},
      {"two Sec-Fetch-Site",
       session + cookie + secret + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n\r\n", 400},
      {"two secrets", session + cookie + secret + secret + "\r\n", 400},
      {"two Host", "GET /api/session HTTP/1.1\r\nHost: HOST\r\nHost: evil.example\r\n" + cookie + secret + "\r\n", 400},
      {"a login with one Origin", login + "Origin: " + Origin() + "\r\n" + form, 200},
      {"a login with two Origin", login + "Origin: " + Origin() + "\r\nOrigin: http://evil.example\r\n" + form, 400},
      {"a static file with two Host", "GET /index.html HTTP/1.1\r\nHost: HOST\r\nHost: HOST\r\n\r\n", 400},
      {"a line protocol query with two Host", "GET /?mode=test_server HTTP/1.1\r\nHost: HOST\r\nHost: x\r\n\r\n", 400},
  };
  WriteWebFile("index.html", "<p>page</p>");
  for (const Case& c : cases) {
    std::string request = c.request;
    for (std::size_t at = request.find("HOST"); at != std::string::npos; at = request.find("HOST", at)) {
      request.replace(at, 4, HostName());
    }
    const WebReply reply = Exchange(request);
    EXPECT_EQ(reply.status, c.status) << c.what;
    if (c.status == 400) {
      EXPECT_EQ(reply.body, "") << c.what;
      EXPECT_TRUE(reply.All("set-cookie").empty()) << c.what;
    }
  }
}

TEST_F(WebInterfaceTest, ASessionIsGoodOnlyOnTheSchemeAndPortItWasMadeOn) {
  struct Case {
    int made;
    int used;
  };
  for (const Case& c : {Case{1, 0}, Case{0, 1}}) {
    Start(c.made);
    const std::string id = Login("u");
    EXPECT_EQ(Exchange(Get("/api/session", id)).status, 200) << c.made;
    Start(c.used);
    EXPECT_EQ(Exchange(Get("/api/session", id)).status, 401) << "made on " << c.made << ", used on " << c.used;
    EXPECT_EQ(Exchange(Get("/api/archive/1/span", id)).status, 401);
    auto client = Connect();
    std::string request = Get("/api/live/1.mjpeg", id);
    request.replace(request.find("HOST"), 4, HostName());
    client->Send(request);
    EXPECT_EQ(client->ReadLine().value_or(""), "HTTP/1.1 401 Unauthorized");
  }
}

// A page of another port of the host is same-site, not same-origin: it neither shows a viewer's picture nor
// starts a clip in the viewer's session.
TEST_F(WebInterfaceTest, AnotherOriginActsInNoSession) {
  const std::string id = Login("u");
  StorePicture(1, 1, DateTime::Now(clock_), Jpeg(320, 240, 5, 1));
  const std::string frame = "/api/archive/1/frame?t=" + std::to_string(Millis(0, 0, 0)) + "&dir=at";
  const std::string clip = "/api/archive/1/clip.avi?from=" + std::to_string(Millis(0, 0, 0)) +
                           "&to=" + std::to_string(Millis(0, 5, 0)) + "&stamp=0";
  struct Case {
    std::string headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"Sec-Fetch-Site: same-site\r\n", 403},   {"Sec-Fetch-Site: cross-site\r\n", 403},
      {"Sec-Fetch-Site: none\r\n", 403},        {"Sec-Fetch-Site: same-site\r\nOrigin: " + Origin() + "\r\n", 403},
      {"Sec-Fetch-Site: same-origin\r\n", 200},
  };
  for (const std::string& target : {std::string("/api/live/1.jpg"), frame, clip, std::string("/api/session")}) {
    for (const Case& c : cases) {
      const WebReply reply = ClipOnceFree(Get(target, id, c.headers));
      EXPECT_EQ(reply.status, c.status) << target << " " << c.headers;
      if (c.status == 403) {
        EXPECT_EQ(reply.body, "{\"error\":\"origin\"}") << target;
      }
      EXPECT_EQ(reply.Header("cross-origin-resource-policy"), "same-origin") << target;
    }
  }
  // Without a word of where it comes from, a clip is not started; with the page's own origin it is.
  EXPECT_EQ(Exchange(Get(clip, id)).status, 403);
  EXPECT_EQ(Exchange(Get(clip, id, "Origin: http://127.0.0.1:1\r\n")).status, 403);
  EXPECT_EQ(ClipOnceFree(Get(clip, id, "Origin: " + Origin() + "\r\n")).status, 200);
  EXPECT_EQ(Exchange(Get(frame, id)).status, 200) << "a request that says nothing is no browser's";
}

TEST_F(WebInterfaceTest, OnlyTheClientsOwnHostNamesAreAnswered) {
  const std::string id = Login("u");
  const std::string port = std::to_string(Port());
  const auto session = [&](const std::string& host) {
    return Exchange("GET /api/session HTTP/1.1\r\nHost: " + host + "\r\nCookie: kd_session=" + id + "\r\n" +
                    SecretHeader(id) + "\r\n");
  };
  const auto login = [&](const std::string& host) {
    const std::string body = std::string("name=u&password=") + kPassword;
    return Exchange("POST /api/login HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                    "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  struct Case {
    std::string host;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"LocalHost", true},
      {"evil.example:" + port, false},
      {"127.0.0.2:" + port, false},
      {"cams.example:" + port, false},
      {"", false},
      {"127.0.0.1:x", false},
  };
  for (const Case& c : cases) {
    const WebReply reply = session(c.host);
    EXPECT_EQ(reply.status, c.answered ? 200 : 421) << c.host;
    const WebReply granted = login(c.host);
    EXPECT_EQ(granted.status, c.answered ? 200 : 421) << c.host;
    if (!c.answered) {
      EXPECT_EQ(granted.body, "{\"error\":\"host\"}");
      EXPECT_EQ(granted.Header("set-cookie"), "") << c.host;
    }
  }
  setup_->PutServer(spWEB_HOST_NAMES, "other.example:443, Cams.Example.", true);
  EXPECT_EQ(session("cams.example:" + port).status, 200) << "a name of the settings";
  EXPECT_EQ(session("other.example").status, 200);
  EXPECT_EQ(session("evil.example").status, 421);
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n").status, 404)
      << "the pages themselves hold nothing of a session";
}

TEST(WebClipSlotsTest, OneClipAnAccountAndOneKeptForAnAdministrator) {
  WebClipSlots table;
  std::unique_ptr<WebClipSlots::Slot> v = table.Take("v", false);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(table.Take("v", false), nullptr) << "one an account, whichever session asks";
  std::unique_ptr<WebClipSlots::Slot> w = table.Take("w", false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(table.Take("x", false), nullptr) << "the last slot is kept for an Administrator";
  std::unique_ptr<WebClipSlots::Slot> u = table.Take("u", true);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(table.Take("u", true), nullptr) << "an Administrator's account too holds one";
  EXPECT_EQ(table.Take("a", true), nullptr) << "three in all";
  EXPECT_EQ(v->FreeBeside(1000, 300), 1000);
  EXPECT_EQ(w->FreeBeside(1000, 200), 700) << "v holds back 300";
  EXPECT_EQ(v->FreeBeside(900, 100), 700) << "w holds back 200";
  w.reset();
  EXPECT_EQ(v->FreeBeside(900, 100), 900);
  std::unique_ptr<WebClipSlots::Slot> x = table.Take("x", false);
  EXPECT_NE(x, nullptr) << "w's slot went with it";
  u.reset();
  EXPECT_EQ(table.Take("y", false), nullptr) << "the kept slot stays kept while no Administrator writes";
  EXPECT_NE(table.Take("a", true), nullptr);
}

// Clips held in their writing by the test. One Viewer asks from two sessions: one clip is written and the other
// refused with a time to come back, while a second Viewer's clip and the Administrator's are written beside it;
// a third account below Administrator then waits for a slot. All that ran are whole.
TEST_F(WebInterfaceTest, OneViewerLeavesClipsToTheOtherAccounts) {
  AddUser("w", kPassword, 2);
  AddUser("x", kPassword, 2);
  const std::string viewer = Login("v");
  const std::string viewer_again = Login("v");
  const std::string second_viewer = Login("w");
  const std::string third_viewer = Login("x");
  const std::string administrator = Login("u");
  std::mutex lock;
  std::condition_variable changed;
  std::set<std::filesystem::path> running;
  std::set<int> clip_nice;  // of the threads that write the clips
  bool release = false;
  clips_->SetFrameHookForTesting([&](const std::filesystem::path& file) {
    const int nice = CallingThreadNice();
    std::unique_lock held(lock);
    clip_nice.insert(nice);
    running.insert(file);
    changed.notify_all();
    changed.wait_for(held, std::chrono::seconds(60), [&] { return release; });
  });
  const auto start = [&](const std::string& id) {
    return std::async(std::launch::async, [this, id] { return Exchange(ClipRequest(2, id)); });
  };
  const auto wait_running = [&](std::size_t count) {
    std::unique_lock held(lock);
    return changed.wait_for(held, std::chrono::seconds(60), [&] { return running.size() >= count; });
  };
  auto one = start(viewer);
  ASSERT_TRUE(wait_running(1));
  const WebReply again = Exchange(ClipRequest(2, viewer_again));
  EXPECT_EQ(again.status, 503) << "one clip an account";
  EXPECT_EQ(again.Header("retry-after"), "10");
  EXPECT_EQ(again.body, "{\"error\":\"busy\"}");
  auto two = start(second_viewer);
  ASSERT_TRUE(wait_running(2)) << "a second Viewer's clip is written beside the first";
  EXPECT_EQ(Exchange(ClipRequest(2, viewer_again)).status, 503);
  const WebReply kept = Exchange(ClipRequest(2, third_viewer));
  EXPECT_EQ(kept.status, 503) << "the last slot is kept for an Administrator";
  EXPECT_EQ(kept.Header("retry-after"), "10");
  auto three = start(administrator);
  ASSERT_TRUE(wait_running(3)) << "the Administrator's clip is written beside both";
  {
    const std::lock_guard held(lock);
    release = true;
  }
  changed.notify_all();
  for (auto* done : {&one, &two, &three}) {
    const WebReply clip = done->get();
    EXPECT_EQ(clip.status, 200);
    EXPECT_EQ(clip.Header("content-type"), "video/x-msvideo");
    EXPECT_GT(clip.body.size(), 1000u);
  }
  EXPECT_EQ(ClipOnceFree(ClipRequest(2, third_viewer)).status, 200) << "the slots are free again";
  clips_->SetFrameHookForTesting(nullptr);
  // The clips wait for the recording, as the server's threads (their decodes and password checks) do.
  const int process = CallingThreadNice();
  EXPECT_EQ(clip_nice, std::set<int>{std::max(process, static_cast<int>(WaitingWork::kServing))});
  const std::map<int, int> serving = testing::NiceOfThreads("srv");
  EXPECT_FALSE(serving.empty());
  for (const auto& [thread, nice] : serving) {
    EXPECT_EQ(nice, std::max(process, static_cast<int>(WaitingWork::kServing))) << thread;
  }
}

// The requester goes after the first frame: the writing stops at the next, and its folder goes.
TEST_F(WebInterfaceTest, AClipStopsWhenItsRequesterGoes) {
  for (const int mode : {0, 1}) {
    Start(mode);
    const std::string id = Login("v");
    std::mutex lock;
    std::condition_variable changed;
    std::filesystem::path file;
    int frames = 0;
    bool closed = false;
    clips_->SetFrameHookForTesting([&](const std::filesystem::path& written) {
      std::unique_lock held(lock);
      file = written;
      ++frames;
      changed.notify_all();
      changed.wait_for(held, std::chrono::seconds(60), [&] { return closed; });
    });
    auto client = Connect();
    std::string request = ClipRequest(10, id);
    request.replace(request.find("HOST"), 4, HostName());
    ASSERT_TRUE(client->Send(request));
    {
      std::unique_lock held(lock);
      ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(60), [&] { return frames > 0; }));
    }
    client->Close();
    {
      const std::lock_guard held(lock);
      closed = true;
    }
    changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code error;
    while (std::filesystem::exists(file.parent_path(), error) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(std::filesystem::exists(file.parent_path(), error)) << mode;
    const std::lock_guard held(lock);
    EXPECT_LT(frames, 100) << "the clip's 100 frames were not all written, mode " << mode;
  }
  bool said = false;
  for (const std::string& line : TakePrints()) said = said || line.find("its requester has gone") != std::string::npos;
  EXPECT_TRUE(said);
  clips_->SetFrameHookForTesting(nullptr);
}

}  // namespace
}  // namespace kd
