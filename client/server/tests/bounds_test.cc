// What accounts, sessions and strangers may hold of a server, and sessions that follow their accounts, over real
// servers on loopback.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/server/tests/modes_fixture.h"
#include "client/server/tests/web_reply.h"
#include "client/server/web_sessions.h"
#include "client/users/password_text.h"

namespace kd {
namespace {

using testing::Eventually;

// Users "u" (Administrator), "v" (Viewer) and "l" (Only Live); a half-size picture of camera 1 in the store.
class BoundsTest : public testing::ModesFixture {
 protected:
  BoundsTest() { StorePicture(1, 1, DateTime::Now(clock_), Jpeg(320, 240, 1, 1)); }

  std::string HostName() const { return "127.0.0.1:" + std::to_string(Port()); }
  // With the session's cookie and its secret, as the page sends them.
  std::string Get(const std::string& target, const std::string& session) const {
    const auto secret = secrets_.find(session);
    return "GET " + target + " HTTP/1.1\r\nHost: " + HostName() + "\r\nCookie: kd_session=" + session +
           "\r\nX-KD-Session-Secret: " + (secret == secrets_.end() ? "" : secret->second) + "\r\n\r\n";
  }
  // One request on a new connection from `from`; its answer (status 0 when the connection ended without one).
  WebReply Exchange(const std::string& request, const char* from = "127.0.0.1") {
    auto client = Connect(from);
    client->Send(request);
    return ReadWebReply(*client).value_or(WebReply{});
  }
  // The session id of a granted login.
  std::string Login(const std::string& name, const char* from = "127.0.0.1") {
    const std::string body = "name=" + name + "&password=" + kPassword;
    const WebReply reply = Exchange(
        "POST /api/login HTTP/1.1\r\nHost: " + HostName() + "\r\nOrigin: http://" + HostName() +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body,
        from);
    EXPECT_EQ(reply.status, 200) << name;
    const std::string cookie = reply.SessionCookie();
    const std::size_t start = cookie.find('=') + 1;
    std::string id = cookie.substr(start, cookie.find(';') - start);
    secrets_[id] = reply.SessionSecret();
    return id;
  }
  // A live stream of camera 1 asked for from `from`, its head read; the status in `status`.
  std::unique_ptr<TestClient> Stream(const std::string& session, const char* from, int& status) {
    auto client = Connect(from);
    client->Send(Get("/api/live/1.mjpeg?size=half", session));
    const std::optional<WebReply> head = ReadWebReply(*client);
    status = head ? head->status : 0;
    if (head && head->status != 200) {
      EXPECT_NE(head->body.find("\"error\":\"busy\""), std::string::npos) << head->body;
      EXPECT_FALSE(head->Header("retry-after").empty());
    }
    return client;
  }
  // The next part of a stream: its picture.
  static std::string Part(TestClient& client) {
    if (client.ReadLine().value_or("") != "--kdframe") return "";
    std::string length;
    for (std::optional<std::string> line = client.ReadLine(); line && !line->empty(); line = client.ReadLine()) {
      if (line->rfind("Content-Length: ", 0) == 0) length = line->substr(16);
    }
    std::string picture = length.empty() ? "" : client.ReadBytes(std::stoul(length));
    client.ReadLine();
    return picture;
  }
  int OpenConnections() { return statistic_.GetCommon(static_cast<STATISTIC_COMMON>(0)); }

  std::map<std::string, std::string> secrets_;  // of the sessions of Login, by their ids
};

// 48 streams of one Only Live account, from three addresses and six sessions: four are served, the rest refused
// with 429, and the Administrator, a Viewer and the line protocol still log in and get a picture.
TEST_F(BoundsTest, OneAccountsStreamsLeaveRoomForEveryoneElse) {
  StartServer(0);
  const ServerLimits limits;
  std::vector<std::string> sessions;
  for (int i = 0; i < 6; ++i) sessions.push_back(Login("l"));
  // The logins' own connections have ended: only the streams count below.
  ASSERT_TRUE(Eventually([&] { return OpenConnections() == 0; }));
  std::vector<std::unique_ptr<TestClient>> held;
  int refused = 0;
  for (int i = 0; i < 48; ++i) {
    const std::string from = "127.0.0." + std::to_string(2 + i / 16);
    int status = 0;
    auto client = Stream(sessions[static_cast<std::size_t>(i % 6)], from.c_str(), status);
    if (status == 200) {
      held.push_back(std::move(client));
      continue;
    }
    EXPECT_EQ(status, 429) << i;
    ++refused;
    // The refused connection has ended before the next one comes from the same address.
    ASSERT_TRUE(Eventually([&] { return OpenConnections() == static_cast<int>(held.size()); }));
  }
  EXPECT_EQ(held.size(), static_cast<std::size_t>(limits.streams_per_account));
  EXPECT_EQ(refused, 48 - limits.streams_per_account);
  for (auto& stream : held) EXPECT_EQ(Part(*stream), Jpeg(320, 240, 1, 1));
  for (const char* user : {"u", "v"}) {
    const WebReply picture = Exchange(Get("/api/live/1.jpg?size=half", Login(user)));
    EXPECT_EQ(picture.status, 200) << user;
    EXPECT_EQ(picture.body, Jpeg(320, 240, 1, 1)) << user;
  }
  auto line = LoggedIn("mode=test_server", "u");
  EXPECT_EQ(line->ReadLine().value_or(""), "server=ok");
  TakeEvents();
  EXPECT_TRUE(std::any_of(prints_.begin(), prints_.end(), [](const std::string& p) {
    return p.find("refused: account \"l\" holds 4 live streams") != std::string::npos;
  }));
}

// Accounts below Administrator hold the pool but its reserved part together: past it a Viewer gets 503, while an
// Administrator still gets in, also when strangers that never log in fill what is left.
TEST_F(BoundsTest, TheReservedPartIsAnAdministratorsAndAFullPoolClosesAStrangerForANewcomer) {
  ServerLimits limits = ShortLimits();
  limits.processors = 8;
  limits.reserved = 2;
  limits.per_account = 4;
  limits.first_line = std::chrono::seconds(20);
  StartServer(0, limits);
  const std::string live = Login("l");
  const std::string viewer = Login("v");
  ASSERT_TRUE(Eventually([&] { return OpenConnections() == 0; }));
  std::vector<std::unique_ptr<TestClient>> held;
  int status = 0;
  for (int i = 0; i < 4; ++i) {
    held.push_back(Stream(live, "127.0.0.2", status));
    ASSERT_EQ(status, 200) << i;
  }
  for (int i = 0; i < 2; ++i) {
    held.push_back(Stream(viewer, "127.0.0.3", status));
    ASSERT_EQ(status, 200) << i;
  }
  held.push_back(Stream(viewer, "127.0.0.3", status));
  EXPECT_EQ(status, 503);
  held.pop_back();
  ASSERT_TRUE(Eventually([&] { return OpenConnections() == 6; }));
  // Two strangers take the rest of the pool and say nothing.
  for (int i = 0; i < 2; ++i) held.push_back(Connect("127.0.0.4"));
  ASSERT_TRUE(Eventually([&] { return OpenConnections() == 8; }));
  const std::string administrator = Login("u");
  // The login took a stranger's place; its own connection is gone once the server has seen it end.
  ASSERT_TRUE(Eventually([&] { return OpenConnections() == 7; }));
  const WebReply picture = Exchange(Get("/api/live/1.jpg?size=half", administrator));
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.body, Jpeg(320, 240, 1, 1));
  TakeEvents();
  EXPECT_TRUE(std::any_of(prints_.begin(), prints_.end(), [](const std::string& p) {
    return p.find("refused: accounts below Administrator hold 6 connections") != std::string::npos;
  }));
}

// A login whose request came whole is not closed for a newcomer while its password is checked, though its peer is
// the idlest of the network that holds most connections without a login: the next idlest goes. On the line protocol
// and on the web.
TEST_F(BoundsTest, ALoginBeingCheckedIsNeverClosedForANewcomer) {
  ServerLimits limits = ShortLimits();
  limits.processors = 4;  // three places before a login
  limits.first_line = std::chrono::seconds(20);
  // The product's password check: the newcomer comes while it runs.
  SetScryptCostForTesting(32768, 8, 1);
  AddUser("slow", kPassword, 1);
  struct Case {
    const char* name;
    std::function<std::string()> request;
    std::function<bool(TestClient&)> granted;
  };
  const std::string form = "name=slow&password=" + std::string(kPassword);
  const std::vector<Case> cases{
      {"line protocol", [] { return "TCP ?mode=test_server&login=slow&pwd=" + std::string(kPassword) + "\r\n"; },
       [](TestClient& client) { return client.ReadLine().value_or("") == "TCP ?mode=auth&regime=3"; }},
      {"web",
       [&] {
         return "POST /api/login HTTP/1.1\r\nHost: " + HostName() + "\r\nOrigin: http://" + HostName() +
                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(form.size()) + "\r\n\r\n" + form;
       },
       [](TestClient& client) { return ReadWebReply(client).value_or(WebReply{}).status == 200; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer(0, limits);
    prints_.clear();
    auto login = Connect("127.0.0.1");
    login->Send(c.request());
    std::vector<std::unique_ptr<TestClient>> others;
    for (int i = 0; i < 2; ++i) {
      others.push_back(Connect("127.0.0.1"));
      others.back()->Send("T");
    }
    auto newcomer = Connect("127.0.0.9");
    EXPECT_TRUE(c.granted(*login));
    // The room was made all the same, by one of the others.
    EXPECT_TRUE(Eventually([&] {
      TakeEvents();
      return std::any_of(prints_.begin(), prints_.end(), [](const std::string& p) {
        return p == "connection from 127.0.0.1 closed: too many connections without a login";
      });
    }));
  }
}

// A change of the account reaches its open session at its next request and its streams, web and line protocol, at
// once: a deleted account or a new password ends them; a lowered level is what the session may do from then on.
TEST_F(BoundsTest, SessionsAndStreamsFollowTheirAccount) {
  struct Case {
    const char* name;
    std::function<void(KDUsers&)> change;
    bool ends;
  };
  const std::vector<Case> cases{
      {"deleted", [](KDUsers& users) { users.DeleteUser("x"); }, true},
      {"new password", [](KDUsers& users) { users.SaveUser(AuthInfo("x", "N3w-pass", 1), false); }, true},
      {"lowered", [](KDUsers& users) { users.SaveUser(AuthInfo("x", users.GetUser("x").password, 3), true); }, false},
  };
  StartServer(0);
  int second = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddUser("x", kPassword, 1);
    const std::string session = Login("x");
    ASSERT_EQ(Exchange(Get("/api/archive/1/span", session)).status, 200);
    int status = 0;
    auto stream = Stream(session, "127.0.0.1", status);
    ASSERT_EQ(status, 200);
    ASSERT_FALSE(Part(*stream).empty());
    auto line = LoggedIn("mode=stream&cam=1&wait=50", "x");
    ASSERT_TRUE(testing::ReadOneFrame(*line));
    c.change(users_);
    if (c.ends) {
      EXPECT_EQ(Exchange(Get("/api/session", session)).status, 401);
      stream->ReadToEnd();
      EXPECT_TRUE(stream->SawEnd());
      line->ReadToEnd();
      EXPECT_TRUE(line->SawEnd());
    } else {
      const WebReply now = Exchange(Get("/api/session", session));
      EXPECT_EQ(now.status, 200);
      EXPECT_NE(now.body.find("\"level\":3"), std::string::npos) << now.body;
      EXPECT_EQ(Exchange(Get("/api/archive/1/span", session)).status, 403);
      // Only Live may watch: both streams go on, and the line protocol refuses what the level no longer allows.
      StorePicture(1, 1, DateTime(DateTime::Now(clock_).Value() + ++second / 86'400.0), Jpeg(320, 240, 2, 1));
      EXPECT_EQ(Part(*stream), Jpeg(320, 240, 2, 1));
      ASSERT_TRUE(testing::ReadOneFrame(*line));
      line->Send("TCP ?mode=test_server\r\n");
      std::string rest = line->ReadToEnd();
      EXPECT_NE(rest.find("TCP ?mode=permission&value=0"), std::string::npos);
      users_.DeleteUser("x");
    }
  }
}

// 1,025 logins of one account end only that account's own sessions, idle longest first: another account's session
// is still answered.
TEST_F(BoundsTest, OneAccountsLoginsEndOnlyItsOwnSessions) {
  StartServer(0);
  const std::string administrator = Login("u");
  std::vector<std::string> sessions;
  for (int i = 0; i < 1025; ++i) {
    // Spread over addresses, so that no address waits for the connections it ended.
    const std::string from = "127.0.1." + std::to_string(1 + i % 200);
    sessions.push_back(Login("l", from.c_str()));
  }
  EXPECT_EQ(Exchange(Get("/api/session", administrator)).status, 200);
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const bool kept = i + WebSessions::kPerAccount >= sessions.size();
    if (i % 100 == 0 || i + 20 >= sessions.size()) {
      EXPECT_EQ(Exchange(Get("/api/session", sessions[i])).status, kept ? 200 : 401) << i;
    }
  }
}

}  // namespace
}  // namespace kd
