#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "adapters/media/media_error.h"
#include "adapters/media/rtcp_receiver.h"
#include "adapters/media/rtsp_authorization.h"
#include "adapters/media/rtsp_message.h"
#include "adapters/media/rtsp_session.h"
#include "adapters/media/tests/encoded_stream.h"
#include "platform/fd/unique_fd.h"

namespace kd::media {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// One request as the scripted camera heard it.
struct Heard {
  std::string line;  // "METHOD URI RTSP/1.0"
  RtspMessage message;
};

// A camera on loopback that answers one client by a script of its own, over a real socket.
class ScriptedCamera {
 public:
  ScriptedCamera() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.get(), 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  std::string Base() const { return "rtsp://127.0.0.1:" + std::to_string(port_); }

  void Accept() { client_ = UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
  // The next connection, waiting at most `wait`; false when none came.
  bool AcceptWithin(std::chrono::milliseconds wait) {
    pollfd fd{listener_.get(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return false;
    Accept();
    input_.clear();
    return client_.get() >= 0;
  }
  std::uint16_t Port() const { return port_; }
  // The client's interleaved packets heard so far, by channel.
  const std::vector<std::pair<int, Bytes>>& Interleaved() const { return interleaved_; }

  // The next request, waiting at most `wait`; an empty line when none came.
  Heard Next(std::chrono::milliseconds wait = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      while (!input_.empty() && input_[0] == '$') {  // the client's own interleaved bytes (RTCP), kept
        if (input_.size() < 4) break;
        const std::size_t length = static_cast<std::uint8_t>(input_[2]) << 8 | static_cast<std::uint8_t>(input_[3]);
        if (input_.size() < 4 + length) break;
        interleaved_.emplace_back(static_cast<std::uint8_t>(input_[1]),
                                  Bytes(input_.begin() + 4, input_.begin() + 4 + length));
        input_.erase(0, 4 + length);
      }
      Heard heard;
      if (ParseRtspMessage(input_, heard.message) == RtspMessageParse::kComplete) {
        heard.line = input_.substr(0, input_.find("\r\n"));
        input_.erase(0, heard.message.length);
        return heard;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return {};
      pollfd fd{client_.get(), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::recv(client_.get(), chunk, sizeof chunk, 0);
      if (got <= 0) return {};
      input_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void Reply(const Heard& heard, const std::string& status, const std::string& headers = {},
             const std::string& body = {}) {
    std::string text = "RTSP/1.0 " + status + "\r\nCSeq: " + std::to_string(heard.message.CSeq()) + "\r\n" + headers;
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    Send(text + "\r\n" + body);
  }
  // An RTP packet of payload type 96 on an interleaved channel.
  void Rtp(int channel, std::uint16_t sequence, std::uint32_t timestamp, bool marker, const Bytes& payload) {
    const Bytes packet = testing::RtpPacketOf(sequence, timestamp, marker, payload);
    std::string framed = {'$', static_cast<char>(channel), static_cast<char>(packet.size() >> 8),
                          static_cast<char>(packet.size() & 0xFF)};
    framed.append(packet.begin(), packet.end());
    Send(framed);
  }

 private:
  UniqueFd listener_;
  UniqueFd client_;
  std::uint16_t port_ = 0;
  std::string input_;
  std::vector<std::pair<int, Bytes>> interleaved_;
};

std::string DigestParameter(std::string_view header, const std::string& name) {
  std::vector<std::pair<std::string, std::string>> parameters;
  if (header.rfind("Digest ", 0) != 0 || !ParseChallengeParameters(header.substr(7), parameters)) return {};
  for (const auto& [key, value] : parameters)
    if (key == name) return value;
  return {};
}

// The whole conversation of a session with a camera that asks Digest twice (the second nonce stale), names
// its stream's base by Content-Location, interleaves on channels 2 and 3, sends RTCP, garbage and a request
// of its own between packets, and asks for keep-alives every 2.5 s (a session timeout of 5 s).
TEST(RtspSessionScript, HandshakeKeepAliveAndTeardownAsACameraAsksThem) {
  ScriptedCamera camera;
  std::vector<Heard> heard;
  std::thread script([&] {
    camera.Accept();
    Heard options = camera.Next();
    camera.Reply(options, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n");
    Heard first = camera.Next();
    camera.Reply(first, "401 Unauthorized",
                 "WWW-Authenticate: Basic realm=\"cam\"\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\", "
                 "qop=\"auth\"\r\n");
    Heard second = camera.Next();
    camera.Reply(second, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n2\", stale=TRUE\r\n");
    Heard described = camera.Next();
    const std::string sdp =
        "v=0\r\ns=x\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
        "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IACpZUBQHsgA==,aM4xUg==\r\na=control:trackID=3\r\n";
    camera.Reply(described, "200 OK", "Content-Location: " + camera.Base() + "/other/\r\n", sdp);
    Heard setup = camera.Next();
    camera.Reply(setup, "200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: S42;timeout=5\r\n");
    Heard play = camera.Next();
    camera.Reply(play, "200 OK", "Session: S42\r\n");
    heard = {options, first, second, described, setup, play};
    // Ten frames a tenth of a second apart, with an RTCP packet, garbage and the camera's own request between.
    for (std::uint16_t n = 0; n < 40; ++n) {
      if (n == 1) camera.Send(std::string("$\x03\x00\x04\x81\xC8\x00\x00", 8));
      if (n == 2) camera.Send("\x01\x02garbage");
      if (n == 3) camera.Send("OPTIONS * RTSP/1.0\r\nCSeq: 77\r\n\r\n");
      camera.Rtp(2, n, 3000u * n, true,
                 {static_cast<std::uint8_t>(n == 0 ? 0x65 : 0x41), static_cast<std::uint8_t>(n)});
      std::this_thread::sleep_for(100ms);
    }
    // What the client sent meanwhile and at its close.
    for (Heard next = camera.Next(10000ms); !next.line.empty(); next = camera.Next(10000ms)) heard.push_back(next);
  });
  try {
    RtspSession::Options options;
    options.url = "rtsp://user:p%40ss@127.0.0.1:" + camera.Base().substr(camera.Base().rfind(':') + 1) + "/main";
    options.timeout = 10s;
    RtspSession session(options);
    EXPECT_EQ(session.Format().codec, Codec::kH264);
    EXPECT_EQ(session.Format().parameter_sets.size(), 22u);
    for (int n = 0; n < 40; ++n) {
      const Frame frame = session.Read();
      EXPECT_EQ(frame.bytes,
                (Bytes{0, 0, 0, 1, static_cast<std::uint8_t>(n == 0 ? 0x65 : 0x41), static_cast<std::uint8_t>(n)}))
          << n;
      EXPECT_EQ(frame.key, n == 0);
      EXPECT_EQ(frame.pts, 3000 * n);
    }
  } catch (const MediaError& e) {
    ADD_FAILURE() << e.what();
  }
  script.join();
  ASSERT_GE(heard.size(), 6u);
  EXPECT_EQ(heard[0].line, "OPTIONS " + camera.Base() + "/main RTSP/1.0");
  EXPECT_EQ(heard[1].message.Header("Authorization"), "") << "nothing before the challenge";
  const std::string_view answered = heard[2].message.Header("Authorization");
  EXPECT_EQ(DigestParameter(answered, "nonce"), "n1");
  EXPECT_EQ(DigestParameter(answered, "username"), "user");
  const std::string uri = camera.Base() + "/main";
  EXPECT_EQ(DigestParameter(answered, "response"),
            Md5HexOf(Md5HexOf("user:cam:p@ss") + ":n1:" + DigestParameter(answered, "nc") + ":" +
                     DigestParameter(answered, "cnonce") + ":auth:" + Md5HexOf("DESCRIBE:" + uri)));
  EXPECT_EQ(DigestParameter(heard[3].message.Header("Authorization"), "nonce"), "n2") << "the stale nonce taken anew";
  EXPECT_EQ(heard[4].line, "SETUP " + camera.Base() + "/other/trackID=3 RTSP/1.0");
  EXPECT_EQ(heard[4].message.Header("Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
  EXPECT_EQ(heard[5].message.Header("Session"), "S42");
  int keep_alives = 0, teardowns = 0, answers = 0;
  for (std::size_t i = 6; i < heard.size(); ++i) {
    if (heard[i].message.status != 0) {
      // The client's answer to the camera's own request.
      answers += heard[i].message.status == 200 && heard[i].message.CSeq() == 77 ? 1 : 0;
      continue;
    }
    EXPECT_EQ(heard[i].message.Header("Session"), "S42") << heard[i].line;
    keep_alives += heard[i].line.rfind("GET_PARAMETER ", 0) == 0 ? 1 : 0;
    teardowns += heard[i].line.rfind("TEARDOWN ", 0) == 0 ? 1 : 0;
  }
  EXPECT_GE(keep_alives, 1) << "four seconds of a session whose timeout is five";
  EXPECT_EQ(teardowns, 1);
  EXPECT_EQ(answers, 1) << "the camera's OPTIONS answered";
  EXPECT_EQ(heard.back().line.rfind("TEARDOWN ", 0), 0u);
}

// A camera named by a host name is looked up away from the session's thread and reached at the first of its
// addresses that answers (here "localhost", whose first may be ::1, where nothing listens).
TEST(RtspSessionScript, ACameraNamedByAHostNameIsFoundAndHeard) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* local = nullptr;
  if (::getaddrinfo("localhost", nullptr, &hints, &local) != 0) GTEST_SKIP() << "no name \"localhost\" here";
  ::freeaddrinfo(local);
  ScriptedCamera camera;
  std::thread script([&] {
    camera.Accept();
    for (Heard heard = camera.Next(); !heard.line.empty(); heard = camera.Next()) camera.Reply(heard, "404 Not Found");
  });
  RtspSession::Options options;
  options.url = "rtsp://localhost:" + camera.Base().substr(camera.Base().rfind(':') + 1) + "/main";
  options.timeout = 10s;
  try {
    RtspSession session(options);
    ADD_FAILURE() << "a camera that has no such stream was opened";
  } catch (const MediaError& e) {
    EXPECT_EQ(e.What(), Failure::kNotFound) << e.what();
  }
  script.join();
}

const char kRedirectSdp[] =
    "v=0\r\ns=x\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IACpZUBQHsgA==,aM4xUg==\r\na=control:trackID=0\r\n";

// Answers OPTIONS, DESCRIBE (kRedirectSdp, its base `content_base`), SETUP (interleaved on `channels`, in session
// `session`) and PLAY of the client just accepted; returns the four requests as heard.
std::vector<Heard> AnswerUpToPlay(ScriptedCamera& camera, const std::string& content_base, const std::string& channels,
                                  const std::string& session) {
  Heard options = camera.Next();
  camera.Reply(options, "200 OK");
  Heard describe = camera.Next();
  camera.Reply(describe, "200 OK", "Content-Base: " + content_base + "\r\n", kRedirectSdp);
  Heard setup = camera.Next();
  camera.Reply(setup, "200 OK",
               "Transport: RTP/AVP/TCP;unicast;interleaved=" + channels + "\r\nSession: " + session + "\r\n");
  Heard play = camera.Next();
  camera.Reply(play, "200 OK", "Session: " + session + "\r\n");
  return {options, describe, setup, play};
}

// Answers every connection's requests until `done` (at most 20 s): OPTIONS with 200, DESCRIBE by `status` with
// `location` (none when empty). Keeps every request heard.
std::thread RedirectEverything(ScriptedCamera& camera, std::string status, std::string location,
                               std::vector<Heard>& heard, const std::atomic<bool>& done) {
  return std::thread([&camera, &heard, &done, status = std::move(status), location = std::move(location)] {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < end) {
      if (!camera.AcceptWithin(100ms)) continue;
      for (Heard next = camera.Next(3000ms); !next.line.empty(); next = camera.Next(3000ms)) {
        heard.push_back(next);
        if (next.line.rfind("OPTIONS ", 0) == 0) {
          camera.Reply(next, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n");
        } else {
          camera.Reply(next, status, location.empty() ? std::string() : "Location: " + location + "\r\n");
        }
      }
    }
  });
}

// A DESCRIBE's answer in ServeEverything: a redirect (status and Location), or the stream where the status is empty.
struct ScriptedRedirect {
  std::string status;
  std::string location;
};

// Answers every connection's requests until `done` (at most 20 s), keeping every request heard: OPTIONS with
// 200; a DESCRIBE, where `basic` and it has no Authorization, with a Basic challenge, else the n-th such DESCRIBE
// by `redirects[n]` where there is one, else with kRedirectSdp; SETUP (over UDP: the client's ports and two of
// the camera's), PLAY and TEARDOWN with 200.
std::thread ServeEverything(ScriptedCamera& camera, bool basic, std::vector<ScriptedRedirect> redirects,
                            std::vector<Heard>& heard, const std::atomic<bool>& done) {
  return std::thread([&camera, basic, &heard, &done, redirects = std::move(redirects)] {
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::size_t described = 0;
    while (!done && std::chrono::steady_clock::now() < end) {
      if (!camera.AcceptWithin(100ms)) continue;
      for (Heard next = camera.Next(3000ms); !next.line.empty(); next = camera.Next(3000ms)) {
        heard.push_back(next);
        const std::string method = next.line.substr(0, next.line.find(' '));
        if (method == "DESCRIBE" && basic && next.message.Header("Authorization").empty()) {
          camera.Reply(next, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n");
        } else if (method == "DESCRIBE" && described < redirects.size() && !redirects[described].status.empty()) {
          camera.Reply(next, redirects[described].status, "Location: " + redirects[described].location + "\r\n");
          ++described;
        } else if (method == "DESCRIBE") {
          ++described;
          const std::string request = next.line.substr(9, next.line.rfind(' ') - 9);
          camera.Reply(next, "200 OK", "Content-Base: " + request + "/\r\n", kRedirectSdp);
        } else if (method == "SETUP") {
          std::string transport(next.message.Header("Transport"));
          if (transport.find("client_port=") != std::string::npos) transport += ";server_port=6970-6971";
          camera.Reply(next, "200 OK", "Transport: " + transport + "\r\nSession: U7\r\n");
        } else {
          camera.Reply(next, "200 OK",
                       method == "OPTIONS" ? "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n" : "");
        }
      }
    }
  });
}

std::string ConfiguredAddress(const ScriptedCamera& camera) {
  return "rtsp://user:s3cret@127.0.0.1:" + std::to_string(camera.Port()) + "/main";
}

// A camera that moved its stream to another port: the session follows, and the password, which the first
// camera asked for, never goes to the second.
TEST(RtspSessionRedirect, IsFollowedToASecondPortWithoutTheCredentials) {
  ScriptedCamera first;
  ScriptedCamera second;
  const std::string moved = "rtsp://127.0.0.1:" + std::to_string(second.Port()) + "/moved";
  std::vector<Heard> heard_first;
  std::vector<Heard> heard_second;
  std::thread script_first([&] {
    first.Accept();
    Heard options = first.Next();
    first.Reply(options, "200 OK");
    Heard describe = first.Next();
    first.Reply(describe, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n");
    Heard authorized = first.Next();
    first.Reply(authorized, "302 Moved Temporarily", "Location: " + moved + "\r\n");
    heard_first = {options, describe, authorized};
  });
  std::thread script_second([&] {
    second.Accept();
    heard_second = AnswerUpToPlay(second, moved + "/", "0-1", "R1");
    for (std::uint16_t n = 0; n < 3; ++n)
      second.Rtp(0, n, 3000u * n, true, {static_cast<std::uint8_t>(n ? 0x41 : 0x65), 1});
    for (Heard next = second.Next(3000ms); !next.line.empty(); next = second.Next(3000ms)) heard_second.push_back(next);
  });
  try {
    RtspSession::Options options;
    options.url = ConfiguredAddress(first);
    options.timeout = 10s;
    RtspSession session(options);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(session.Read().key, n == 0);
  } catch (const MediaError& e) {
    ADD_FAILURE() << e.what();
  }
  script_first.join();
  script_second.join();
  ASSERT_EQ(heard_first.size(), 3u);
  EXPECT_EQ(heard_first[2].message.Header("Authorization"), "Basic dXNlcjpzM2NyZXQ=") << "the configured camera asked";
  ASSERT_GE(heard_second.size(), 4u);
  EXPECT_EQ(heard_second[1].line, "DESCRIBE " + moved + " RTSP/1.0");
  EXPECT_EQ(heard_second[2].line, "SETUP " + moved + "/trackID=0 RTSP/1.0");
  for (const Heard& heard : heard_second) EXPECT_EQ(heard.message.Header("Authorization"), "") << heard.line;
}

// A redirect to another path of the configured host and port keeps the credentials.
TEST(RtspSessionRedirect, KeepsTheCredentialsForTheConfiguredHostAndPort) {
  ScriptedCamera camera;
  std::vector<Heard> heard;
  std::thread script([&] {
    for (int connection = 0; connection < 2; ++connection) {
      camera.Accept();
      Heard options = camera.Next();
      camera.Reply(options, "200 OK");
      Heard describe = camera.Next();
      camera.Reply(describe, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n");
      Heard authorized = camera.Next();
      camera.Reply(authorized, connection == 0 ? "301 Moved Permanently" : "404 Not Found",
                   connection == 0 ? "Location: rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/other\r\n" : "");
      heard.insert(heard.end(), {options, describe, authorized});
    }
  });
  RtspSession::Options options;
  options.url = ConfiguredAddress(camera);
  options.timeout = 10s;
  try {
    RtspSession session(options);
    ADD_FAILURE() << "opened a stream the camera does not have";
  } catch (const MediaError& e) {
    EXPECT_EQ(e.What(), Failure::kNotFound) << e.what();
  }
  script.join();
  ASSERT_EQ(heard.size(), 6u);
  EXPECT_EQ(heard[4].line, "DESCRIBE rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/other RTSP/1.0");
  EXPECT_EQ(heard[5].message.Header("Authorization"), "Basic dXNlcjpzM2NyZXQ=");
}

// Redirects that are not followed are refusals that say why, never with the password of the configured address
// or of the Location.
TEST(RtspSessionRedirect, ALoopAForeignSchemeOrABadLocationIsARefusalWithItsReason) {
  const struct {
    const char* name;
    const char* status;
    std::string location;  // "loop": the other camera, which sends back here
    const char* reason;
  } cases[] = {
      {"a loop between two cameras", "302 Moved Temporarily", "loop", "more than 3 times"},
      {"a foreign scheme", "301 Moved Permanently", "http://admin:l0cati0n@127.0.0.1/x", "a http: address"},
      {"rtsps", "302 Found", "rtsps://127.0.0.1/x", "a rtsps: address"},
      {"no scheme", "303 See Other", "/relative/path", "without a scheme"},
      {"no Location", "302 Moved Temporarily", "", "without a Location"},
      {"a Location over the bound", "302 Moved Temporarily", "rtsp://127.0.0.1:1/" + std::string(5000, 'a'),
       "over 4096 bytes"},
      {"multiple choices, not one address", "300 Multiple Choices", "rtsp://127.0.0.1:1/x", "RTSP 300"},
  };
  // Over UDP too: libavformat's reader, which takes the stream there, would follow a loop without end and take
  // the password wherever a Location points; the own reader resolves the address first.
  for (const bool udp : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(udp ? "over UDP" : "over TCP");
      ScriptedCamera camera;
      ScriptedCamera other;
      const bool loop = c.location == "loop";
      std::vector<Heard> heard;
      std::vector<Heard> heard_other;
      std::atomic<bool> done{false};
      std::thread script = RedirectEverything(
          camera, c.status, loop ? "rtsp://127.0.0.1:" + std::to_string(other.Port()) + "/b" : c.location, heard, done);
      std::thread script_other = RedirectEverything(
          other, c.status, "rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/a", heard_other, done);
      RtspSession::Options options;
      options.url = ConfiguredAddress(camera);
      options.udp = udp;
      options.timeout = 10s;
      try {
        RtspSession session(options);
        ADD_FAILURE() << c.name << ": opened";
      } catch (const MediaError& e) {
        const std::string text = e.what();
        EXPECT_EQ(e.What(), Failure::kRefused) << c.name << ": " << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find("l0cati0n"), std::string::npos) << c.name << ": " << text;
      }
      done = true;
      script.join();
      script_other.join();
      // A loop: the configured camera, the other, the configured again, the other again; then no more.
      const auto describes = [](const std::vector<Heard>& all) {
        return std::count_if(all.begin(), all.end(), [](const Heard& h) { return h.line.rfind("DESCRIBE ", 0) == 0; });
      };
      EXPECT_EQ(describes(heard), loop ? 2 : 1) << c.name;
      EXPECT_EQ(describes(heard_other), loop ? 2 : 0) << c.name;
    }
}

// Over UDP the stream is libavformat's, at the address the own reader was redirected to: its requests go there
// alone, and the password, which the configured camera asked for, goes to neither reader there.
TEST(RtspSessionRedirect, OverUdpLibavformatIsHandedTheAddressRedirectedToWithoutTheCredentials) {
  ScriptedCamera first;
  ScriptedCamera second;
  const std::string moved = "rtsp://127.0.0.1:" + std::to_string(second.Port()) + "/moved";
  std::vector<Heard> heard_first;
  std::vector<Heard> heard_second;
  std::atomic<bool> done{false};
  std::thread script_first = ServeEverything(first, true, {{"302 Moved Temporarily", moved}}, heard_first, done);
  std::thread script_second = ServeEverything(second, false, {}, heard_second, done);
  try {
    RtspSession::Options options;
    options.url = ConfiguredAddress(first);
    options.udp = true;
    options.timeout = 10s;
    RtspSession session(options);
    EXPECT_EQ(session.Format().codec, Codec::kH264);
  } catch (const MediaError& e) {
    ADD_FAILURE() << e.what();
  }
  done = true;
  script_first.join();
  script_second.join();
  ASSERT_EQ(heard_first.size(), 3u) << "OPTIONS, DESCRIBE, DESCRIBE with the password: nothing more";
  EXPECT_EQ(heard_first[2].message.Header("Authorization"), "Basic dXNlcjpzM2NyZXQ=");
  std::vector<std::string> methods;
  for (const Heard& heard : heard_second) {
    methods.push_back(heard.line.substr(0, heard.line.find(' ')));
    EXPECT_EQ(heard.message.Header("Authorization"), "") << heard.line;
  }
  const auto count = [&](const char* method) { return std::count(methods.begin(), methods.end(), method); };
  EXPECT_EQ(count("DESCRIBE"), 2) << "the own reader's, then libavformat's";
  ASSERT_EQ(count("SETUP"), 1);
  EXPECT_EQ(count("PLAY"), 1);
  for (const Heard& heard : heard_second) {
    if (heard.line.rfind("SETUP ", 0) != 0) continue;
    EXPECT_EQ(heard.line, "SETUP " + moved + "/trackID=0 RTSP/1.0");
    EXPECT_NE(heard.message.Header("Transport").find("client_port="), std::string_view::npos) << "over UDP";
  }
}

// A camera that answers the own reader with its stream, then libavformat's DESCRIBE with a redirect: libavformat
// would go there with the password; it is stopped before it connects, and the open is a refusal that says why.
TEST(RtspSessionRedirect, ARedirectOnlyLibavformatMeetsIsARefusalNotFollowed) {
  ScriptedCamera first;
  ScriptedCamera second;
  const std::string moved = "rtsp://admin:l0cati0n@127.0.0.1:" + std::to_string(second.Port()) + "/moved";
  std::vector<Heard> heard_first;
  std::vector<Heard> heard_second;
  std::atomic<bool> done{false};
  std::thread script_first =
      ServeEverything(first, true, {{"", ""}, {"302 Moved Temporarily", moved}}, heard_first, done);
  std::thread script_second = ServeEverything(second, false, {}, heard_second, done);
  RtspSession::Options options;
  options.url = ConfiguredAddress(first);
  options.udp = true;
  options.timeout = 10s;
  try {
    RtspSession session(options);
    ADD_FAILURE() << "opened";
  } catch (const MediaError& e) {
    const std::string text = e.what();
    EXPECT_EQ(e.What(), Failure::kRefused) << text;
    EXPECT_NE(text.find("redirected again (to rtsp://127.0.0.1:" + std::to_string(second.Port()) + "/moved)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("l0cati0n"), std::string::npos) << text;
  }
  done = true;
  script_first.join();
  script_second.join();
  const auto describes = std::count_if(heard_first.begin(), heard_first.end(),
                                       [](const Heard& h) { return h.line.rfind("DESCRIBE ", 0) == 0; });
  EXPECT_EQ(describes, 4) << "each reader's, asked and then with the password";
  EXPECT_TRUE(heard_second.empty()) << "libavformat went on to " << heard_second.front().line;
}

std::uint32_t ReportWord(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// One receiver report as the camera reads it: a compound of an RR with one report block and an SDES with a CNAME.
struct HeardReport {
  std::uint32_t own_ssrc = 0;
  std::uint32_t source = 0;
  std::uint32_t fraction = 0;
  std::int32_t lost = 0;
  std::uint32_t highest = 0;
  std::uint32_t jitter = 0;
  std::uint32_t lsr = 0;
  std::uint32_t dlsr = 0;
  std::string cname;
};

// The compound's parts, checked as RFC 3550 6.4.2 and 6.5 lay them out; a failure of the test where not.
HeardReport ReadReceiverReport(const Bytes& compound) {
  HeardReport report;
  EXPECT_GE(compound.size(), 32u + 12u);
  if (compound.size() < 44) return report;
  EXPECT_EQ(compound[0], 0x81) << "version 2, no padding, one report block";
  EXPECT_EQ(compound[1], 201) << "RR";
  EXPECT_EQ(ReportWord(compound, 0) & 0xFFFF, 7u) << "eight words";
  report.own_ssrc = ReportWord(compound, 4);
  report.source = ReportWord(compound, 8);
  report.fraction = compound[12];
  report.lost = static_cast<std::int32_t>(ReportWord(compound, 12) << 8) >> 8;
  report.highest = ReportWord(compound, 16);
  report.jitter = ReportWord(compound, 20);
  report.lsr = ReportWord(compound, 24);
  report.dlsr = ReportWord(compound, 28);
  EXPECT_EQ(compound[32], 0x81) << "SDES of one chunk";
  EXPECT_EQ(compound[33], 202);
  const std::size_t sdes_bytes = ((ReportWord(compound, 32) & 0xFFFF) + 1) * 4;
  EXPECT_EQ(32 + sdes_bytes, compound.size()) << "the compound is the RR and the SDES, whole";
  EXPECT_EQ(ReportWord(compound, 36), report.own_ssrc);
  EXPECT_EQ(compound[40], 1) << "CNAME";
  const std::size_t length = compound[41];
  EXPECT_LE(42 + length, compound.size());
  if (42 + length > compound.size()) return report;
  report.cname.assign(compound.begin() + 42, compound.begin() + 42 + static_cast<std::ptrdiff_t>(length));
  for (std::size_t i = 42 + length; i < compound.size(); ++i) EXPECT_EQ(compound[i], 0) << "the END item and padding";
  return report;
}

// A camera that sends a sender report, then frames whose sequence numbers wrap and skip two, and that hears
// the receiver reports on the RTCP channel it named (5): each well formed, about its source, the loss counted,
// the highest sequence number extended past the wrap, the LSR echoing its report's NTP time and a DLSR since.
TEST(RtspSessionRtcp, ReceiverReportsEchoTheSenderReportAndCountTheLoss) {
  ScriptedCamera camera;
  constexpr std::uint16_t kFirstSequence = 65530;
  constexpr int kPackets = 31;  // 0 to 30; 10 and 11 never sent
  // The highest sequence number before the last packet, extended past the wrap.
  const std::uint32_t wanted_highest = 65536u + static_cast<std::uint16_t>(kFirstSequence + kPackets - 2);
  std::vector<Bytes> reports;
  std::thread script([&] {
    camera.Accept();
    AnswerUpToPlay(camera, camera.Base() + "/main/", "4-5", "T1");
    // SR: NTP 0x83AA7E80.12345678, then an SDES of the camera's own, as one compound on channel 5.
    const Bytes sr = {0x80, 200, 0,    6,    0x01, 0x02, 0x03, 0x04, 0x83, 0xAA, 0x7E, 0x80, 0x12, 0x34, 0x56,
                      0x78, 0,   0,    0x10, 0,    0,    0,    0,    5,    0,    0,    0x10, 0,    0x81, 202,
                      0,    3,   0x01, 0x02, 0x03, 0x04, 1,    2,    'c',  'a',  0,    0,    0,    0};
    std::string framed = {'$', 5, 0, static_cast<char>(sr.size())};
    framed.append(sr.begin(), sr.end());
    camera.Send(framed);
    for (int i = 0; i < kPackets - 1; ++i) {
      if (i == 10 || i == 11) continue;
      camera.Rtp(4, static_cast<std::uint16_t>(kFirstSequence + i), 3000u * i, true,
                 {static_cast<std::uint8_t>(i == 0 ? 0x65 : 0x41), static_cast<std::uint8_t>(i)});
      std::this_thread::sleep_for(20ms);
    }
    // Until a report has heard every packet sent (at most 20 s: the client reports while the camera is quiet);
    // then the last frame, which the client reads before it closes.
    const auto end = std::chrono::steady_clock::now() + 20s;
    const auto reported = [&] {
      for (const auto& [channel, bytes] : camera.Interleaved())
        if (channel == 5 && bytes.size() >= 20 && ReportWord(bytes, 16) == wanted_highest) return true;
      return false;
    };
    while (!reported() && std::chrono::steady_clock::now() < end) camera.Next(100ms);
    camera.Rtp(4, static_cast<std::uint16_t>(kFirstSequence + kPackets - 1), 3000u * (kPackets - 1), true,
               {0x41, static_cast<std::uint8_t>(kPackets - 1)});
    for (Heard next = camera.Next(3000ms); !next.line.empty(); next = camera.Next(3000ms)) {
    }
    for (const auto& [channel, bytes] : camera.Interleaved()) {
      EXPECT_EQ(channel, 5) << "RTCP on the channel the camera named";
      reports.push_back(bytes);
    }
    // The session's last compound ends with a BYE of the client's SSRC (RFC 3550 6.6), before its TEARDOWN.
    ASSERT_FALSE(reports.empty());
    Bytes goodbye = reports.back();
    reports.pop_back();
    ASSERT_GE(goodbye.size(), 8u);
    const Bytes bye(goodbye.end() - 8, goodbye.end());
    EXPECT_EQ(bye[0], 0x81);
    EXPECT_EQ(bye[1], 203);
    EXPECT_EQ(ReportWord(bye, 0) & 0xFFFF, 1u);
    goodbye.resize(goodbye.size() - 8);
    const HeardReport last_report = ReadReceiverReport(goodbye);
    EXPECT_EQ(ReportWord(bye, 4), last_report.own_ssrc);
  });
  try {
    RtspSession::Options options;
    options.url = camera.Base() + "/main";
    options.timeout = 20s;
    options.report_interval = 300ms;
    RtspSession session(options);
    for (;;) {
      const Frame frame = session.Read();
      ASSERT_EQ(frame.bytes.size(), 6u);
      if (frame.bytes[5] == kPackets - 1) break;
    }
  } catch (const MediaError& e) {
    ADD_FAILURE() << e.what();
  }
  script.join();
  ASSERT_FALSE(reports.empty());
  std::uint32_t own = 0;
  bool lost_in_an_interval = false;
  HeardReport last;  // the first that heard every packet before the last
  for (const Bytes& bytes : reports) {
    const HeardReport report = ReadReceiverReport(bytes);
    if (own == 0) own = report.own_ssrc;
    EXPECT_EQ(report.own_ssrc, own) << "one SSRC of the client's";
    EXPECT_NE(report.own_ssrc, 0x01020304u) << "not the camera's";
    EXPECT_EQ(report.source, 0x01020304u) << "about the camera's stream";
    EXPECT_FALSE(report.cname.empty());
    EXPECT_LE(report.highest, wanted_highest + 1);
    lost_in_an_interval = lost_in_an_interval || report.fraction > 0;
    if (report.highest == wanted_highest && last.highest != wanted_highest) last = report;
  }
  ASSERT_EQ(last.highest, wanted_highest) << "extended past the wrap";
  EXPECT_EQ(last.lost, 2);
  EXPECT_TRUE(lost_in_an_interval) << "the report after the gap gives its fraction";
  EXPECT_EQ(last.lsr, 0x7E801234u) << "the middle 32 bits of the sender report's NTP time";
  EXPECT_GT(last.dlsr, 0u);
  EXPECT_LT(last.jitter, 90000u * 20) << "within the session's own length";
}

}  // namespace
}  // namespace kd::media
