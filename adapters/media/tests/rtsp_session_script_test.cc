#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "adapters/media/media_error.h"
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

  // The next request, waiting at most `wait`; an empty line when none came.
  Heard Next(std::chrono::milliseconds wait = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      while (!input_.empty() && input_[0] == '$') {  // the client's own interleaved bytes, if any
        if (input_.size() < 4) break;
        input_.erase(0, 4 + (static_cast<std::uint8_t>(input_[2]) << 8 | static_cast<std::uint8_t>(input_[3])));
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

}  // namespace
}  // namespace kd::media
