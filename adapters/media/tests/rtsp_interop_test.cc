// The client's RTSP session against a server it did not write: GStreamer's (gst-rtsp-server), serving
// x264enc's and x265enc's streams live with Basic and Digest authentication, read over TCP by the client's own
// reader and over UDP by libavformat. Over TCP the server's RTP session says what it heard of the own reader's
// RTCP: its receiver reports and its BYE.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/media/media_error.h"
#include "adapters/media/rtsp_session.h"
#include "adapters/media/tests/gst_rtsp_server.h"
#include "adapters/media/video_decoder.h"

namespace kd::media {
namespace {

using namespace std::chrono_literals;
using testing::GstreamerRtspServer;

constexpr char kInteropUser[] = "viewer";
constexpr char kInteropPassword[] = "pa:ss@word";
// Three seconds of the server's 25 frames a second.
constexpr int kInteropFrames = 75;

struct InteropCase {
  const char* codec;  // the server's: "h264", "h264-bframes", "h265"
  const char* auth;   // "basic", "digest"
  bool udp;
};

void PrintTo(const InteropCase& c, std::ostream* out) { *out << c.codec << " " << c.auth << (c.udp ? " udp" : " tcp"); }

std::string InteropCaseName(const ::testing::TestParamInfo<InteropCase>& info) {
  std::string name = std::string(info.param.codec) + "_" + info.param.auth + (info.param.udp ? "_udp" : "_tcp");
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

// One field of a line the server printed about RTCP ("name=value"); empty where it has none.
std::string RtcpLineField(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

class RtspInterop : public ::testing::TestWithParam<InteropCase> {
 protected:
  void SetUp() override {
    GstreamerRtspServer::Config config;
    config.codec = GetParam().codec;
    config.auth = GetParam().auth;
    config.user = kInteropUser;
    config.password = kInteropPassword;
    config.report_rtcp = !GetParam().udp;
    server_ = std::make_unique<GstreamerRtspServer>(config);
    if (server_->Missing()) GTEST_SKIP() << "GStreamer's RTSP server is not installed: " << server_->Why();
    ASSERT_TRUE(server_->Listening()) << server_->Why();
  }

  RtspSession::Options Options(const std::string& password) const {
    RtspSession::Options options;
    options.url = server_->Url(kInteropUser, password);
    options.udp = GetParam().udp;
    options.timeout = 10s;  // the server starts its encoder at the DESCRIBE
    return options;
  }

  // GStreamer's RTP session heard the own reader's receiver reports while frames came (the first goes at half
  // the 5 s interval: read a few seconds more of frames at most), each an RR about the server's stream from
  // the reader's SSRC with its CNAME, and the BYE the close sends.
  void ExpectTheServerHeardTheReports(std::unique_ptr<RtspSession> session) {
    const std::optional<RtspSession::ReportSource> own = session->OwnReportSource();
    ASSERT_TRUE(own) << "the own reader reads over TCP";
    const std::string ssrc = std::to_string(own->ssrc);
    std::vector<std::string> lines = server_->RtcpLines({}, 0ms);
    // A report, and the SDES of its compound.
    const auto reported = [&] {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("SDES ", 0) == 0 && RtcpLineField(line, "ssrc") == ssrc;
      });
    };
    for (int n = 0; n < 150 && !reported(); ++n) {
      session->Read();
      for (std::string& line : server_->RtcpLines({}, 0ms)) lines.push_back(std::move(line));
    }
    ASSERT_TRUE(reported()) << "no receiver report with its SDES in 9 s";
    session.reset();
    for (std::string& line : server_->RtcpLines("BYE ssrc=" + ssrc, 10s)) lines.push_back(std::move(line));
    std::string sender;
    int reports = 0;
    bool named = false;
    bool bye = false;
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      if (line.rfind("SENDER ", 0) == 0) sender = RtcpLineField(line, "ssrc");
      if (line.rfind("BYE ", 0) == 0) {
        EXPECT_EQ(RtcpLineField(line, "ssrc"), ssrc) << "a BYE of another source";
        bye = true;
      }
      if (line.rfind("SDES ", 0) == 0) {
        EXPECT_EQ(RtcpLineField(line, "ssrc"), ssrc) << "an SDES of another source";
        named = named || RtcpLineField(line, "cname") == own->cname;
      }
      if (line.rfind("RTCP ", 0) != 0) continue;
      EXPECT_EQ(RtcpLineField(line, "ssrc"), ssrc) << "a report of another source";
      EXPECT_EQ(RtcpLineField(line, "have-rb"), "1") << "a receiver report with its report block";
      EXPECT_EQ(RtcpLineField(line, "rb-ssrc"), sender) << "about the server's stream";
      EXPECT_NE(RtcpLineField(line, "rb-exthighestseq"), "0");
      ++reports;
    }
    EXPECT_FALSE(sender.empty()) << "the server named its stream's SSRC";
    EXPECT_GE(reports, 1);
    EXPECT_TRUE(named) << "the SDES's CNAME, " << own->cname;
    EXPECT_TRUE(bye) << "no BYE at the close";
  }

  std::unique_ptr<GstreamerRtspServer> server_;
};

TEST_P(RtspInterop, FramesComeKeyFirstInTimeAndEveryOneDecodes) {
  auto session = std::make_unique<RtspSession>(Options(kInteropPassword));
  const StreamFormat format = session->Format();
  EXPECT_EQ(format.codec, std::string(GetParam().codec).rfind("h265", 0) == 0 ? Codec::kH265 : Codec::kH264);
  EXPECT_FALSE(format.parameter_sets.empty()) << "the SDP's parameter sets";
  VideoDecoder decoder(format);
  const bool b_frames = std::string(GetParam().codec) == "h264-bframes";
  std::vector<std::int64_t> shown;  // the pictures' times, in the order the decoder gives them
  std::set<std::int64_t> times;
  std::int64_t last = kNoTime;
  int pictures = 0;
  int untimed = 0;
  for (int n = 0; n < kInteropFrames; ++n) {
    const Frame frame = session->Read();
    ASSERT_FALSE(frame.bytes.empty()) << n;
    if (n == 0) {
      EXPECT_TRUE(frame.key) << "the first frame is a key frame";
    }
    if (frame.pts == kNoTime) {
      // libavformat (UDP) gives a session's first frames no time until it has seen the stream's times.
      EXPECT_TRUE(GetParam().udp && times.empty()) << "frame " << n << " has no time";
      ++untimed;
    } else {
      EXPECT_TRUE(times.insert(frame.pts).second) << "frame " << n << " repeats a time";
      // In decoding order, a stream with B-frames goes back in time; every other stream goes forward.
      if (!b_frames && last != kNoTime) {
        EXPECT_GT(frame.pts, last) << "frame " << n;
      }
      last = frame.pts;
    }
    int got = 0;
    ASSERT_NO_THROW(got = decoder.Decode(frame)) << "frame " << n << " does not decode";
    if (got > 0 && decoder.PictureTime() != kNoTime) shown.push_back(decoder.PictureTime());
    pictures += got;
  }
  EXPECT_LT(untimed, kInteropFrames / 3) << "most frames have their time";
  while (decoder.FlushOne()) {
    shown.push_back(decoder.PictureTime());
    ++pictures;
  }
  EXPECT_EQ(pictures, kInteropFrames) << "a picture for every frame";
  EXPECT_EQ(decoder.Width(), 320);
  EXPECT_EQ(decoder.Height(), 240);
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]) << "picture " << i;
  if (b_frames) {
    EXPECT_GT(decoder.ReorderDepth(), 0) << "the stream had no B-frames to test";
  }
  EXPECT_EQ(session->Damaged(), 0u);
  if (!GetParam().udp) ExpectTheServerHeardTheReports(std::move(session));
}

TEST_P(RtspInterop, AWrongPasswordIsSaidAsOne) {
  try {
    RtspSession session(Options("not-the-password"));
    ADD_FAILURE() << "opened with a wrong password";
  } catch (const MediaError& e) {
    EXPECT_EQ(e.What(), Failure::kUnauthorized) << e.what();
    EXPECT_EQ(std::string(e.what()).find(kInteropPassword), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(GstreamerServer, RtspInterop,
                         ::testing::Values(InteropCase{"h264", "basic", false}, InteropCase{"h264", "digest", false},
                                           InteropCase{"h264-bframes", "digest", false},
                                           InteropCase{"h265", "basic", false}, InteropCase{"h265", "digest", false},
                                           InteropCase{"h264", "digest", true},
                                           InteropCase{"h264-bframes", "basic", true},
                                           InteropCase{"h265", "digest", true}),
                         InteropCaseName);

}  // namespace
}  // namespace kd::media
