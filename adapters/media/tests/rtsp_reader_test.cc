#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "adapters/media/rtcp_receiver.h"
#include "adapters/media/rtp_depacketizer.h"
#include "adapters/media/rtsp_authorization.h"
#include "adapters/media/rtsp_interleaved_reader.h"
#include "adapters/media/rtsp_message.h"
#include "adapters/media/sdp_description.h"
#include "adapters/media/tests/encoded_stream.h"

namespace kd::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RtspMessage, ReadsRepliesAndTheCamerasOwnRequests) {
  RtspMessage message;
  const std::string reply =
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Base: rtsp://h/main/\r\nContent-Length: 4\r\n\r\nv=0\nRTSP";
  ASSERT_EQ(ParseRtspMessage(reply, message), RtspMessageParse::kComplete);
  EXPECT_EQ(message.status, 200);
  EXPECT_EQ(message.CSeq(), 3);
  EXPECT_EQ(message.Header("content-base"), "rtsp://h/main/");
  EXPECT_EQ(message.body, "v=0\n");
  EXPECT_EQ(message.length, reply.size() - 4);

  ASSERT_EQ(ParseRtspMessage("RTSP/1.0 401 Unauthorized\nCSeq: 2\nWWW-Authenticate: Basic realm=\"a\"\n"
                             "WWW-Authenticate: Digest realm=\"a\", nonce=\"n\"\n\n",
                             message),
            RtspMessageParse::kComplete);
  EXPECT_EQ(message.status, 401);
  EXPECT_EQ(message.Headers("www-authenticate").size(), 2u);

  ASSERT_EQ(ParseRtspMessage("GET_PARAMETER rtsp://c/ RTSP/1.0\r\nCSeq: 9\r\n\r\n", message),
            RtspMessageParse::kComplete);
  EXPECT_EQ(message.status, 0);
  EXPECT_EQ(message.method, "GET_PARAMETER");
  EXPECT_EQ(message.CSeq(), 9);
}

TEST(RtspMessage, WaitsForWhatMayStillComeAndRefusesWhatPassesTheBounds) {
  RtspMessage message;
  for (const std::string incomplete :
       {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n", "RTSP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nab", "RTSP/1.0 2", ""})
    EXPECT_EQ(ParseRtspMessage(incomplete, message), RtspMessageParse::kIncomplete) << incomplete;
  std::string many = "RTSP/1.0 200 OK\r\n";
  for (std::size_t i = 0; i <= kRtspMaxHeaders; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  const std::string bad[] = {"HTTP/1.1 200 OK\r\n\r\n",
                             "RTSP/1.0 20 OK\r\n\r\n",
                             "RTSP/1.0 abc OK\r\n\r\n",
                             "RTSP/1.0\r\n\r\n",
                             "get / RTSP/1.0\r\n\r\n",
                             "RTSP/1.0 200 OK\r\nno colon here\r\n\r\n",
                             "RTSP/1.0 200 OK\r\n: empty name\r\n\r\n",
                             "RTSP/1.0 200 OK\r\nContent-Length: 65537\r\n\r\n",
                             "RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n",
                             "RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
                             many + "\r\n",
                             "RTSP/1.0 200 OK\r\nX: " + std::string(kRtspMaxHead, 'a')};
  for (const std::string& text : bad)
    EXPECT_EQ(ParseRtspMessage(text, message), RtspMessageParse::kBad) << text.substr(0, 60);
}

TEST(RtspMessage, ASessionHeaderGivesItsIdAndABoundedTimeout) {
  const struct {
    const char* value;
    const char* id;  // nullptr: refused
    int timeout;
  } cases[] = {{"12345678", "12345678", 60},    {"ABC;timeout=30", "ABC", 30}, {" abc ; timeout=1", "abc", 5},
               {"x;timeout=999999", "x", 3600}, {"x;timeout=zz", "x", 60},     {"", nullptr, 0},
               {";timeout=10", nullptr, 0}};
  for (const auto& c : cases) {
    const auto session = ParseRtspSessionHeader(c.value);
    ASSERT_EQ(session.has_value(), c.id != nullptr) << c.value;
    if (!session) continue;
    EXPECT_EQ(session->id, c.id) << c.value;
    EXPECT_EQ(session->timeout_seconds, c.timeout) << c.value;
  }
}

TEST(SdpVideo, TakesTheFirstVideoStreamsCodecControlAndParameterSets) {
  // "Z0IACpZUBQHsgA==" and "aM4xUg==": an SPS and a PPS.
  const std::string h264 =
      "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=x\r\na=control:*\r\nm=audio 0 RTP/AVP 0\r\na=control:audio\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
      "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=Z0IACpZUBQHsgA==,aM4xUg==; profile-level-id=42000A\r\n"
      "a=control:streamid=0\r\nm=video 0 RTP/AVP 97\r\na=control:second\r\n";
  auto video = ParseSdpVideo(h264);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->kind, SdpVideo::Kind::kH264);
  EXPECT_EQ(video->payload_type, 96);
  EXPECT_EQ(video->control, "streamid=0");
  EXPECT_EQ(video->session_control, "*");
  EXPECT_EQ(video->parameter_sets, (Bytes{0,    0,    0,    1, 0x67, 0x42, 0x00, 0x0A, 0x96, 0x54, 0x05,
                                          0x01, 0xEC, 0x80, 0, 0,    0,    1,    0x68, 0xCE, 0x31, 0x52}));

  // H.265: VPS, SPS, PPS in that order whatever the fmtp's; LF-only lines.
  auto hevc = ParseSdpVideo(
      "m=video 0 RTP/AVP 98\na=rtpmap:98 H265/90000\n"
      "a=fmtp:98 sprop-pps=AQI=; sprop-sps=AwQ=; sprop-vps=BQY=\n");
  ASSERT_TRUE(hevc);
  EXPECT_EQ(hevc->kind, SdpVideo::Kind::kH265);
  EXPECT_EQ(hevc->parameter_sets, (Bytes{0, 0, 0, 1, 5, 6, 0, 0, 0, 1, 3, 4, 0, 0, 0, 1, 1, 2}));
  EXPECT_FALSE(hevc->decoding_order_numbers);
  auto donl = ParseSdpVideo("m=video 0 RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\na=fmtp:98 sprop-max-don-diff=2\r\n");
  ASSERT_TRUE(donl);
  EXPECT_TRUE(donl->decoding_order_numbers);
}

TEST(SdpVideo, OddOrMissingFieldsGiveWhatCanBeKnownAndNoMore) {
  const struct {
    const char* name;
    const char* sdp;
    bool video;
    SdpVideo::Kind kind;
    std::size_t parameter_bytes;
  } cases[] = {
      {"mjpeg's static type", "m=video 0 RTP/AVP 26\r\na=control:streamid=0\r\n", true, SdpVideo::Kind::kOther, 0},
      {"no rtpmap", "m=video 0 RTP/AVP 96\r\n", true, SdpVideo::Kind::kOther, 0},
      {"rtpmap of another type", "m=video 0 RTP/AVP 96\r\na=rtpmap:97 H264/90000\r\n", true, SdpVideo::Kind::kOther, 0},
      {"no sprop", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 h264/90000\r\n", true, SdpVideo::Kind::kH264, 0},
      {"bad base64", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 sprop-parameter-sets=!!,,\r\n", true,
       SdpVideo::Kind::kH264, 0},
      {"no video", "v=0\r\nm=audio 0 RTP/AVP 0\r\n", false, SdpVideo::Kind::kOther, 0},
      {"no format", "m=video 0 RTP/AVP\r\n", false, SdpVideo::Kind::kOther, 0},
      {"a format past 127", "m=video 0 RTP/AVP 300\r\n", false, SdpVideo::Kind::kOther, 0},
      {"garbage", "\x01\x02=\n==\nm\na=rtpmap:\nm=video", false, SdpVideo::Kind::kOther, 0},
      {"empty", "", false, SdpVideo::Kind::kOther, 0},
  };
  for (const auto& c : cases) {
    const auto video = ParseSdpVideo(c.sdp);
    ASSERT_EQ(video.has_value(), c.video) << c.name;
    if (!video) continue;
    EXPECT_EQ(video->kind, c.kind) << c.name;
    EXPECT_EQ(video->parameter_sets.size(), c.parameter_bytes) << c.name;
  }
}

TEST(SdpVideo, ControlUrlsJoinTheBaseOrStandAlone) {
  EXPECT_EQ(ResolveControl("rtsp://h:554/main/", "streamid=0"), "rtsp://h:554/main/streamid=0");
  EXPECT_EQ(ResolveControl("rtsp://h:554/main", "trackID=1"), "rtsp://h:554/main/trackID=1");
  EXPECT_EQ(ResolveControl("rtsp://h:554/main", "RTSP://other/x"), "RTSP://other/x");
  EXPECT_EQ(ResolveControl("rtsp://h:554/main", "*"), "rtsp://h:554/main");
  EXPECT_EQ(ResolveControl("rtsp://h:554/main", ""), "rtsp://h:554/main");
}

TEST(RtspUrl, SplitsTheAddressAndKeepsTheCredentialsOutOfTheRequests) {
  auto url = ParseRtspUrl("rtsp://ad%40min:p%3Aw@10.0.0.5:8554/Streaming/101?x=1");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "10.0.0.5");
  EXPECT_EQ(url->port, 8554);
  EXPECT_EQ(url->user, "ad@min");
  EXPECT_EQ(url->password, "p:w");
  EXPECT_EQ(url->request, "rtsp://10.0.0.5:8554/Streaming/101?x=1");
  auto six = ParseRtspUrl("rtsp://[fe80::1]/sub");
  ASSERT_TRUE(six);
  EXPECT_EQ(six->host, "fe80::1");
  EXPECT_EQ(six->request, "rtsp://[fe80::1]:554/sub");
  EXPECT_EQ(ParseRtspUrl("rtsp://h")->request, "rtsp://h:554/");
  for (const char* bad : {"http://h/", "rtsp://", "rtsp://:554/", "rtsp://h:0/", "rtsp://h:65536/", "rtsp://h:x/",
                          "rtsp://u:%zz@h/", "rtsp://[::1/", "rtsp://[::1]x/"})
    EXPECT_FALSE(ParseRtspUrl(bad)) << bad;
}

// The value of one parameter of an Authorization header.
std::string AuthParameter(const std::string& header, const std::string& name) {
  std::vector<std::pair<std::string, std::string>> parameters;
  const std::string text = header.substr(header.find("Digest ") + 7, header.size() - header.find("Digest ") - 9);
  EXPECT_TRUE(ParseChallengeParameters(text, parameters)) << header;
  for (const auto& [key, value] : parameters)
    if (key == name) return value;
  return {};
}

TEST(RtspAuthorization, AnswersDigestWithItsNonceCountAndTakesAStaleNonceAnew) {
  RtspAuthorization authorization("Mufasa", "Circle Of Life");
  EXPECT_EQ(authorization.HeaderFor("DESCRIBE", "rtsp://h/"), "") << "nothing before a challenge";
  ASSERT_TRUE(authorization.Challenged(
      {"Basic realm=\"x\"",
       "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"n1\", opaque=\"op\""}));
  const std::string first = authorization.HeaderFor("DESCRIBE", "rtsp://h/main");
  const std::string second = authorization.HeaderFor("SETUP", "rtsp://h/main/streamid=0");
  EXPECT_EQ(AuthParameter(first, "nc"), "00000001");
  EXPECT_EQ(AuthParameter(second, "nc"), "00000002");
  EXPECT_EQ(AuthParameter(first, "opaque"), "op");
  const std::string cnonce = AuthParameter(second, "cnonce");
  const std::string expected =
      Md5HexOf(Md5HexOf("Mufasa:testrealm@host.com:Circle Of Life") + ":n1:00000002:" + cnonce +
               ":auth:" + Md5HexOf("SETUP:rtsp://h/main/streamid=0"));
  EXPECT_EQ(AuthParameter(second, "response"), expected);

  EXPECT_FALSE(authorization.Challenged({"Digest realm=\"testrealm@host.com\", nonce=\"n2\""}))
      << "a second challenge that is not stale refuses the credentials";
  ASSERT_TRUE(authorization.Challenged({"Digest realm=\"testrealm@host.com\", nonce=\"n3\", stale=true"}));
  const std::string again = authorization.HeaderFor("PLAY", "rtsp://h/main/");
  EXPECT_EQ(AuthParameter(again, "nonce"), "n3");
  EXPECT_EQ(AuthParameter(again, "response"),
            Md5HexOf(Md5HexOf("Mufasa:testrealm@host.com:Circle Of Life") + ":n3:" + Md5HexOf("PLAY:rtsp://h/main/")));
}

TEST(RtspAuthorization, Sha256HexOfIsTheStandardsDigest) {
  EXPECT_EQ(Sha256HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// RFC 7616's algorithms: SHA-256 preferred where the camera lists it first, MD5 where it lists that first, and
// the -sess forms that hash the nonces into A1 (RFC 7616 3.4.2), each answer's algorithm named as the camera's.
TEST(RtspAuthorization, AnswersTheFirstDigestAlgorithmItKnowsInTheCamerasOrder) {
  const struct {
    const char* name;
    std::vector<std::string_view> challenges;
    const char* algorithm;
  } cases[] = {
      {"SHA-256 first",
       {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256",
        "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=MD5"},
       "SHA-256"},
      {"MD5 first",
       {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=MD5",
        "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256"},
       "MD5"},
      {"an unknown one passed over",
       {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-512-256",
        "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=sha-256"},
       "SHA-256"},
      {"MD5-sess", {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=MD5-sess"}, "MD5-sess"},
      {"SHA-256-sess", {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256-sess"}, "SHA-256-sess"},
  };
  for (const auto& c : cases) {
    RtspAuthorization authorization("Mufasa", "Circle of Life");
    ASSERT_TRUE(authorization.Challenged(c.challenges)) << c.name;
    const std::string header = authorization.HeaderFor("DESCRIBE", "rtsp://h/main");
    const std::string algorithm = c.algorithm;
    EXPECT_EQ(AuthParameter(header, "algorithm"), algorithm) << c.name;
    const bool sha = algorithm.rfind("SHA-256", 0) == 0;
    const auto hash = [sha](const std::string& text) { return sha ? Sha256HexOf(text) : Md5HexOf(text); };
    const std::string cnonce = AuthParameter(header, "cnonce");
    std::string a1 = hash("Mufasa:r:Circle of Life");
    if (algorithm.find("-sess") != std::string::npos) a1 = hash(a1 + ":n:" + cnonce);
    EXPECT_EQ(AuthParameter(header, "response"),
              hash(a1 + ":n:00000001:" + cnonce + ":auth:" + hash("DESCRIBE:rtsp://h/main")))
        << c.name;
  }
}

TEST(RtspAuthorization, BasicAndWhatIsNotAnswered) {
  RtspAuthorization basic("Aladdin", "open sesame");
  ASSERT_TRUE(basic.Challenged({"Basic realm=\"WallyWorld\""}));
  EXPECT_EQ(basic.HeaderFor("OPTIONS", "*"), "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
  EXPECT_FALSE(basic.Challenged({"Basic realm=\"WallyWorld\""})) << "refused credentials are not sent again";
  RtspAuthorization nobody("", "");
  EXPECT_FALSE(nobody.Challenged({"Basic realm=\"x\""}));
  RtspAuthorization other("u", "p");
  EXPECT_FALSE(other.Challenged({"Digest realm=\"x\", nonce=\"n\", algorithm=SHA-512-256", "Bearer x"}));
  EXPECT_FALSE(other.Challenged({"Digest realm=\"x\", nonce=\"n\", algorithm=MD5-sess"}))
      << "a session hash without qop=auth has no client nonce to hash";
  EXPECT_FALSE(other.Challenged({"Digest realm=\"x\", nonce=\"n\", qop=auth-int"}));
  EXPECT_FALSE(other.Challenged({"Digest realm=\"unterminated"}));
  EXPECT_FALSE(other.Challenged({"Digest realm=\"a\rInjected: 1\", nonce=\"n\""}))
      << "a value that would end the request's header line early";
}

Bytes Rtp(std::uint16_t sequence, std::uint32_t timestamp, bool marker, const Bytes& payload) {
  return testing::RtpPacketOf(sequence, timestamp, marker, payload);
}

struct Pushing {
  Codec codec;
  std::vector<Bytes> packets;
  std::vector<Bytes> units;  // in Annex B, in order
  std::vector<bool> keys;
  std::uint64_t damaged = 0;
};

std::vector<Frame> PushAll(RtpDepacketizer& depacketizer, const std::vector<Bytes>& packets) {
  std::vector<Frame> frames;
  for (const Bytes& packet : packets) {
    for (;;) {
      const auto pushed = depacketizer.Push(packet);
      if (pushed == RtpDepacketizer::Pushed::kTaken) break;
      frames.emplace_back();
      depacketizer.Take(frames.back());
      if (pushed == RtpDepacketizer::Pushed::kUnitReady) break;
    }
  }
  return frames;
}

TEST(RtpDepacketizer, PutsTogetherEachPacketizationModesUnits) {
  const Pushing cases[] = {
      // Single NAL units: an SPS, a PPS and an IDR slice in one unit.
      {Codec::kH264,
       {Rtp(1, 100, false, {0x67, 1}), Rtp(2, 100, false, {0x68, 2}), Rtp(3, 100, true, {0x65, 3, 3})},
       {{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 3, 3}},
       {true}},
      // STAP-A with two units, then a slice cut in three FU-A fragments (not a key frame).
      {Codec::kH264,
       {Rtp(7, 5, false, {0x18, 0, 2, 0x67, 9, 0, 1, 0x68}), Rtp(8, 5, false, {0x7C, 0x81, 10}),
        Rtp(9, 5, false, {0x7C, 0x01, 11}), Rtp(10, 5, true, {0x7C, 0x41, 12})},
       {{0, 0, 0, 1, 0x67, 9, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x61, 10, 11, 12}},
       {false}},
      // No marker: a new timestamp ends the unit; a timestamp that goes back is only another unit.
      {Codec::kH264,
       {Rtp(1, 9000, false, {0x65, 1}), Rtp(2, 12600, false, {0x41, 2}), Rtp(3, 5400, true, {0x41, 3})},
       {{0, 0, 0, 1, 0x65, 1}, {0, 0, 0, 1, 0x41, 2}, {0, 0, 0, 1, 0x41, 3}},
       {true, false, false}},
      // A gap drops the unit it damaged; the next whole unit comes.
      {Codec::kH264,
       {Rtp(1, 0, false, {0x7C, 0x85, 1}), Rtp(3, 0, true, {0x7C, 0x45, 3}), Rtp(4, 3600, true, {0x41, 4})},
       {{0, 0, 0, 1, 0x41, 4}},
       {false},
       1},
      // A fragment whose start was lost, an aggregate whose size runs past the packet, a unit of refused types.
      {Codec::kH264,
       {Rtp(1, 0, true, {0x7C, 0x05, 1}), Rtp(2, 1, true, {0x18, 0, 9, 0x67}), Rtp(3, 2, true, {0x1D, 0x80, 1}),
        Rtp(4, 3, true, {0x41, 7})},
       {{0, 0, 0, 1, 0x41, 7}},
       {false},
       2},
      // H.265: an AP of VPS, SPS, PPS, then an IDR_W_RADL cut in two FUs, then a trailing picture.
      {Codec::kH265,
       {Rtp(1, 0, false, {0x60, 0x01, 0, 3, 0x40, 0x01, 7, 0, 3, 0x42, 0x01, 8, 0, 3, 0x44, 0x01, 9}),
        Rtp(2, 0, false, {0x62, 0x01, 0x93, 5}), Rtp(3, 0, true, {0x62, 0x01, 0x53, 6}),
        Rtp(4, 3600, true, {0x02, 0x01, 4})},
       {{0, 0, 0, 1, 0x40, 0x01, 7, 0, 0, 0, 1, 0x42, 0x01, 8, 0, 0, 0, 1, 0x44, 0x01, 9, 0, 0, 0, 1, 0x26, 0x01, 5, 6},
        {0, 0, 0, 1, 0x02, 0x01, 4}},
       {true, false}},
  };
  int index = 0;
  for (const Pushing& c : cases) {
    RtpDepacketizer depacketizer(c.codec, 96);
    const std::vector<Frame> frames = PushAll(depacketizer, c.packets);
    ASSERT_EQ(frames.size(), c.units.size()) << index;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].bytes, c.units[i]) << index << " unit " << i;
      EXPECT_EQ(frames[i].key, c.keys[i]) << index << " unit " << i;
    }
    EXPECT_EQ(depacketizer.Damaged(), c.damaged) << index;
    ++index;
  }
}

TEST(RtpDepacketizer, TimesUnwrapFromTheFirstPacketAndGoBackWhenTheStreamDoes) {
  RtpDepacketizer depacketizer(Codec::kH264, 96);
  const std::vector<Frame> frames =
      PushAll(depacketizer, {Rtp(1, 0xFFFFF000u, true, {0x65}), Rtp(2, 0x00000E10u, true, {0x41}),
                             Rtp(3, 0xFFFFFFF0u, true, {0x41}), Rtp(4, 0x10000u, true, {0x41})});
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].pts, 0);
  EXPECT_EQ(frames[1].pts, 0x1000 + 0xE10);
  EXPECT_EQ(frames[2].pts, 0xFF0);
  EXPECT_EQ(frames[3].pts, 0x1000 + 0x10000);
}

TEST(RtpDepacketizer, RefusesForeignPacketsAndReadsPastExtensionsAndPadding) {
  RtpDepacketizer depacketizer(Codec::kH264, 96);
  Bytes other = Rtp(1, 0, true, {0x65});
  other[1] = 0x80 | 97;
  Bytes version = Rtp(1, 0, true, {0x65});
  version[0] = 0x40;
  Bytes extended = {0x90 | 0x01, 0x80 | 96, 0, 5,    0,    0, 0, 9, 1, 2, 3, 4,    7,
                    7,           7,         7, 0xBE, 0xDE, 0, 1, 1, 1, 1, 1, 0x65, 8};
  Bytes padded = Rtp(6, 10, true, {0x41, 5, 0, 0, 3});
  padded[0] |= 0x20;
  Bytes overlong = Rtp(7, 20, true, {});
  overlong[0] = 0x9F;  // fifteen CSRCs and an extension in 12 bytes
  const std::vector<Frame> frames = PushAll(depacketizer, {other, version, {0x80, 96}, overlong, extended, padded});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes, (Bytes{0, 0, 0, 1, 0x65, 8}));
  EXPECT_EQ(frames[1].bytes, (Bytes{0, 0, 0, 1, 0x41, 5}));
  EXPECT_EQ(depacketizer.Refused(), 4u);
}

TEST(RtpDepacketizer, AUnitPastTheBoundIsDroppedAndTheNextComes) {
  RtpDepacketizer depacketizer(Codec::kH264, 96);
  std::vector<Bytes> packets = {Rtp(0, 0, false, {0x7C, 0x85})};
  Bytes piece(60000, 0xAB);
  piece.insert(piece.begin(), {0x7C, 0x05});
  std::uint16_t sequence = 1;
  for (std::size_t sent = 0; sent <= RtpDepacketizer::kMaxUnitBytes; sent += 60000)
    packets.push_back(Rtp(sequence++, 0, false, piece));
  packets.push_back(Rtp(sequence++, 0, true, {0x7C, 0x45, 1}));
  packets.push_back(Rtp(sequence++, 3600, true, {0x41, 2}));
  const std::vector<Frame> frames = PushAll(depacketizer, packets);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes, (Bytes{0, 0, 0, 1, 0x41, 2}));
  EXPECT_EQ(depacketizer.Damaged(), 1u);
}

}  // namespace
}  // namespace kd::media

namespace kd::media {
namespace {

using RtcpBytes = std::vector<std::uint8_t>;

RtcpBytes SenderReportOf(std::uint32_t ssrc, int blocks = 0) {
  RtcpBytes sr = {static_cast<std::uint8_t>(0x80 | blocks), 200, 0, static_cast<std::uint8_t>(6 + 6 * blocks)};
  for (int shift = 24; shift >= 0; shift -= 8) sr.push_back(static_cast<std::uint8_t>(ssrc >> shift));
  const RtcpBytes rest = {0xE0, 0, 0, 1, 0x80, 0, 0, 0, 0, 0, 0x0B, 0xB8, 0, 0, 0, 9, 0, 0, 0x10, 0};
  sr.insert(sr.end(), rest.begin(), rest.end());
  sr.resize(sr.size() + 24 * static_cast<std::size_t>(blocks), 0);
  return sr;
}

RtcpBytes Joined(std::initializer_list<RtcpBytes> parts) {
  RtcpBytes all;
  for (const RtcpBytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// RFC 3550 A.2's checks of a compound, and the bound on its packets.
TEST(RtcpCompound, TakesTheSenderReportsOfAValidCompoundOnly) {
  const RtcpBytes sdes = {0x81, 202, 0, 2, 0, 0, 0, 7, 1, 1, 'x', 0};
  const RtcpBytes bye = {0x81, 203, 0, 1, 0, 0, 0, 7};
  const RtcpBytes rr = {0x80, 201, 0, 1, 0, 0, 0, 9};
  RtcpBytes many;
  for (std::size_t i = 0; i <= RtcpCompound::kMostPackets; ++i) many.insert(many.end(), rr.begin(), rr.end());
  RtcpBytes padded_first = Joined({SenderReportOf(7), sdes});
  padded_first[0] |= 0x20;
  RtcpBytes cut = SenderReportOf(7);
  cut.pop_back();
  const struct {
    const char* name;
    RtcpBytes bytes;
    bool valid;
    std::size_t reports;
    bool bye;
  } cases[] = {
      {"SR and SDES", Joined({SenderReportOf(7), sdes}), true, 1, false},
      {"SR with a report block", SenderReportOf(7, 1), true, 1, false},
      {"RR, SDES and BYE", Joined({rr, sdes, bye}), true, 0, true},
      {"SDES first", Joined({sdes, SenderReportOf(7)}), false, 0, false},
      {"padding on the first of two", padded_first, false, 0, false},
      {"a length past the end", cut, false, 0, false},
      {"an SR too short for its blocks",
       {0x81, 200, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       false,
       0,
       false},
      {"version 1", {0x40, 201, 0, 1, 0, 0, 0, 9}, false, 0, false},
      {"three bytes", {0x80, 201, 0}, false, 0, false},
      {"empty", {}, false, 0, false},
      {"more packets than the bound", many, false, 0, false},
  };
  for (const auto& c : cases) {
    RtcpCompound compound;
    EXPECT_EQ(ParseRtcpCompound(c.bytes, compound), c.valid) << c.name;
    EXPECT_EQ(compound.sender_reports.size(), c.reports) << c.name;
    EXPECT_EQ(compound.bye, c.bye) << c.name;
  }
  RtcpCompound compound;
  ASSERT_TRUE(ParseRtcpCompound(SenderReportOf(0x0A0B0C0D), compound));
  EXPECT_EQ(compound.sender_reports[0].ssrc, 0x0A0B0C0Du);
  EXPECT_EQ(compound.sender_reports[0].ntp, 0xE0000001'80000000u);
  EXPECT_EQ(compound.sender_reports[0].rtp_timestamp, 3000u);
  EXPECT_EQ(compound.sender_reports[0].packets, 9u);
}

RtcpBytes RtpOfSource(std::uint16_t sequence, std::uint32_t ssrc) {
  RtcpBytes packet = testing::RtpPacketOf(sequence, 0, true, {0x41});
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
  return packet;
}

// A.1: duplicates counted, a jump taken as a restart only once the packet after it follows, a new SSRC a new
// source; the report's counts follow.
TEST(RtcpReceiver, CountsAsRfc3550SaysAndReportsAboutTheSource) {
  RtcpReceiver receiver(0x11223344, "cname");
  const auto now = RtcpReceiver::Clock::now();
  for (const std::uint16_t sequence : {100, 101, 101, 103}) receiver.Received(RtpOfSource(sequence, 5), now);
  std::vector<std::uint8_t> report = receiver.Report(now);
  ASSERT_EQ(report.size(), 32u + 16u) << "RR, then SDES: its header, SSRC, CNAME of 5 and END in 8 bytes";
  EXPECT_EQ(report[1], 201);
  EXPECT_EQ(report[11], 5) << "about source 5";
  EXPECT_EQ(report[15], 0) << "4 received (one twice) of 4 expected: none lost";
  EXPECT_EQ(report[19], 103);
  // A jump of 10000: not taken alone; taken with the packet after it, the counts begun anew.
  receiver.Received(RtpOfSource(10103, 5), now);
  report = receiver.Report(now);
  EXPECT_EQ(report[18] << 8 | report[19], 103) << "a lone jump is not the highest";
  receiver.Received(RtpOfSource(10104, 5), now);
  report = receiver.Report(now);
  EXPECT_EQ(report[18] << 8 | report[19], 10104);
  EXPECT_EQ(report[15], 0);
  // Another SSRC: another source.
  receiver.Received(RtpOfSource(7, 6), now);
  report = receiver.Report(now);
  EXPECT_EQ(report[11], 6);
  EXPECT_EQ(report[19], 7);
  // A sender report of another source is not echoed; its own is.
  ASSERT_TRUE(receiver.Take(SenderReportOf(5), now));
  EXPECT_FALSE(receiver.LastSenderReport());
  ASSERT_TRUE(receiver.Take(SenderReportOf(6), now));
  report = receiver.Report(now + std::chrono::seconds(2));
  EXPECT_EQ((report[24] << 24 | report[25] << 16 | report[26] << 8 | report[27]), 0x00018000) << "LSR";
  EXPECT_EQ((report[28] << 24 | report[29] << 16 | report[30] << 8 | report[31]), 2 * 65536) << "DLSR";
  // Before any packet: an empty RR and the SDES.
  RtcpReceiver quiet(1, std::string(300, 'n'));
  report = quiet.Report(now);
  EXPECT_EQ(report[0], 0x80);
  EXPECT_EQ(report.size(), 8u + 8 + 260) << "the CNAME cut to 255 bytes, its item and END padded to 260";
  RtcpCompound compound;
  EXPECT_TRUE(ParseRtcpCompound(report, compound)) << "our own report is a valid compound";
}

}  // namespace
}  // namespace kd::media
