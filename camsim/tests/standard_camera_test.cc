#include "camsim/standard_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapters/media/media_error.h"
#include "adapters/media/rtsp_session.h"
#include "adapters/media/video_decoder.h"
#include "camsim/camera_emulator.h"
#include "camsim/rtsp_auth.h"
#include "camsim/rtsp_request.h"
#include "camsim/scene_renderer.h"
#include "foundation/sanitizers.h"

#if KD_ADDRESS_SANITIZER
// libx265 keeps buffers of every encoder it opened until the process ends: its own, not this tree's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace kd::camsim {
namespace {

using media::Codec;
using media::Failure;
using media::MediaError;
using media::RtspSession;
using namespace std::chrono_literals;

StandardCameraConfig SmallCamera(Codec codec = Codec::kH264) {
  StandardCameraConfig config;
  config.port = 0;
  config.codec = codec;
  config.width = 320;
  config.height = 240;
  config.sub_width = 160;
  config.sub_height = 128;
  config.fps = 25;
  config.key_interval = 10;
  config.loop_seconds = 1;
  config.user = "viewer";
  config.password = "s3cret";
  return config;
}

RtspSession::Options Session(const StandardCamera& camera, std::string_view path = "main", bool udp = false) {
  RtspSession::Options options;
  options.url = camera.Url(path);
  options.udp = udp;
  options.timeout = 10s;  // patient on a loaded machine; a test of a deadline sets its own
  return options;
}

Failure FailureOfOpening(const RtspSession::Options& options) {
  try {
    RtspSession session(options);
  } catch (const MediaError& e) {
    return e.What();
  }
  ADD_FAILURE() << "the session opened";
  return Failure::kOther;
}

struct Stream {
  Codec codec;
  bool udp;
};

class StandardCameraStreams : public testing::TestWithParam<Stream> {};

// libavformat's own client, a peer this project did not write, reads and decodes every codec both ways.
TEST_P(StandardCameraStreams, AClientOfLibavformatDecodesTheStreamWithDigest) {
  StandardCamera camera(SmallCamera(GetParam().codec), 1, 0);
  camera.Start();
  RtspSession session(Session(camera, "main", GetParam().udp));
  EXPECT_EQ(session.Format().codec, GetParam().codec);
  media::VideoDecoder decoder(session.Format());
  int pictures = 0, keys = 0;
  std::set<std::int64_t> times;
  for (int i = 0; i < 25; ++i) {
    media::Frame frame = session.Read();
    keys += frame.key ? 1 : 0;
    if (frame.pts != media::kNoTime) times.insert(frame.pts);
    pictures += decoder.Decode(frame);
  }
  EXPECT_GE(keys, 2);
  EXPECT_GE(pictures, 20);
  EXPECT_GE(times.size(), 24u) << "every frame has a time of its own";
  EXPECT_EQ(decoder.Width(), 320);
  EXPECT_EQ(decoder.Height(), 240);
}

INSTANTIATE_TEST_SUITE_P(CodecsAndTransports, StandardCameraStreams,
                         testing::Values(Stream{Codec::kH264, false}, Stream{Codec::kH264, true},
                                         Stream{Codec::kH265, false}, Stream{Codec::kH265, true},
                                         Stream{Codec::kMjpeg, false}, Stream{Codec::kMjpeg, true}),
                         [](const auto& info) {
                           return std::string(media::CodecName(info.param.codec)) + (info.param.udp ? "Udp" : "Tcp");
                         });

TEST(StandardCamera, TheSubStreamHasItsOwnSizeAndBasicAuthenticationWorks) {
  StandardCameraConfig config = SmallCamera();
  config.auth = RtspAuthScheme::kBasic;
  StandardCamera camera(config, 1, 0);
  camera.Start();
  RtspSession session(Session(camera, "sub"));
  media::VideoDecoder decoder(session.Format());
  int pictures = 0;
  for (int i = 0; i < 12; ++i) pictures += decoder.Decode(session.Read());
  EXPECT_GT(pictures, 0);
  EXPECT_EQ(decoder.Width(), 160);
  EXPECT_EQ(decoder.Height(), 128);
}

// The frame code of a decoded picture (B, G, R rows top-down), read as a browser's canvas would be: each cell's
// middle half, dark or light; -1 where a cell is neither or a row does not mirror the other.
int FrameCodeOfPicture(const std::vector<std::uint8_t>& bgr, int width, int height) {
  const int cell = SceneRenderer::FrameCodeCell(width, height);
  auto light = [&](int row, int i) {
    int sum = 0, count = 0;
    for (int y = row * cell + cell / 4; y < row * cell + cell * 3 / 4; ++y) {
      for (int x = i * cell + cell / 4; x < i * cell + cell * 3 / 4; ++x, ++count)
        sum += bgr[(static_cast<std::size_t>(y) * width + x) * 3 + 1];
    }
    const int mean = sum / std::max(1, count);
    return mean > 192 ? 1 : mean < 64 ? 0 : -1;
  };
  int code = 0;
  for (int i = 0; i < SceneRenderer::kFrameCodeCells; ++i) {
    const int top = light(0, i);
    if (top < 0 || light(1, i) != 1 - top || (i < 2 && top != (i == 0 ? 1 : 0))) return -1;
    if (i >= 2) code = code * 2 + top;
  }
  return code;
}

// Each picture says its place in the loop in cells that a decoder of the lossy stream reads back, counting up one
// a frame and round again, at the main stream's size and at the sub-stream's smaller cells.
TEST(StandardCamera, TheFrameCodeCountsThePicturesThroughTheStream) {
  StandardCameraConfig config = SmallCamera();
  config.frame_code = true;
  StandardCamera camera(config, 1, 0);
  camera.Start();
  const int loop = config.loop_seconds * config.fps / config.key_interval * config.key_interval;
  for (const char* path : {"main", "sub"}) {
    RtspSession session(Session(camera, path));
    media::VideoDecoder decoder(session.Format());
    std::vector<int> codes;
    std::vector<std::uint8_t> bgr;
    while (codes.size() < static_cast<std::size_t>(loop) + 5) {
      if (decoder.Decode(session.Read()) == 0) continue;
      ASSERT_TRUE(decoder.Take(decoder.Width(), decoder.Height(), bgr));
      codes.push_back(FrameCodeOfPicture(bgr, decoder.Width(), decoder.Height()));
    }
    for (std::size_t i = 1; i < codes.size(); ++i)
      ASSERT_EQ(codes[i], (codes[i - 1] + 1) % loop)
          << path << ": picture " << i << " of " << testing::PrintToString(codes);
  }
}

TEST(StandardCamera, AWrongPasswordAndAMissingPathAreSaidAsSuch) {
  StandardCamera camera(SmallCamera(), 1, 0);
  camera.Start();
  RtspSession::Options wrong = Session(camera);
  wrong.url = "rtsp://viewer:wrong@127.0.0.1:" + std::to_string(camera.Port()) + "/main";
  EXPECT_EQ(FailureOfOpening(wrong), Failure::kUnauthorized);
  EXPECT_EQ(FailureOfOpening(Session(camera, "nothing")), Failure::kNotFound);
}

TEST(StandardCamera, EachRefusalIsSaidAsWhatItIs) {
  const std::pair<int, Failure> cases[] = {
      {401, Failure::kUnauthorized}, {404, Failure::kNotFound}, {503, Failure::kServerError}, {453, Failure::kRefused}};
  StandardCamera camera(SmallCamera(), 1, 0);
  camera.Start();
  for (const auto& [status, failure] : cases) {
    FaultPlan faults;
    faults.refuse = status;
    camera.SetFaults(faults);
    EXPECT_EQ(FailureOfOpening(Session(camera)), failure) << status;
  }
  camera.SetFaults({});
  RtspSession session(Session(camera));
  EXPECT_FALSE(session.Read().bytes.empty());
}

TEST(StandardCamera, SessionsPastTheBoundAreRefused) {
  StandardCameraConfig config = SmallCamera();
  config.max_sessions = 1;
  StandardCamera camera(config, 1, 0);
  camera.Start();
  RtspSession first(Session(camera));
  first.Read();
  EXPECT_EQ(FailureOfOpening(Session(camera)), Failure::kRefused);
  EXPECT_FALSE(first.Read().bytes.empty()) << "the first session goes on";
}

TEST(StandardCamera, AStallHitsTheClientsDeadlineOnOpenAndOnRead) {
  StandardCamera camera(SmallCamera(), 1, 0);
  camera.Start();
  RtspSession session(Session(camera));
  session.Read();
  session.SetTimeout(1s);
  FaultPlan faults;
  faults.stall = true;
  camera.SetFaults(faults);
  Failure failure = Failure::kOther;
  try {
    for (int i = 0; i < 100; ++i) session.Read();  // the frames in flight, then nothing
  } catch (const MediaError& e) {
    failure = e.What();
  }
  EXPECT_EQ(failure, Failure::kTimeout);
  RtspSession::Options options = Session(camera);
  options.timeout = 1s;
  EXPECT_EQ(FailureOfOpening(options), Failure::kTimeout);
  EXPECT_EQ(camera.Sessions() > 0, true) << "the stalled connections stay open";
}

// A read of a camera that stalled, with a deadline far away, ends on a Cancel from another thread and on the
// owner's stop flag (which nobody wakes), each said as a time-out, long before the deadline.
TEST(StandardCamera, ACancelAndTheOwnersStopEndAReadOfAStalledCamera) {
  StandardCamera camera(SmallCamera(), 1, 0);
  camera.Start();
  for (const bool by_flag : {false, true}) {
    camera.SetFaults({});
    std::atomic<bool> stop{false};
    RtspSession::Options options = Session(camera);
    options.timeout = 60s;
    if (by_flag) options.stop = &stop;
    RtspSession session(options);
    session.Read();
    FaultPlan faults;
    faults.stall = true;
    camera.SetFaults(faults);
    std::atomic<bool> ended{false};
    std::thread ender([&] {
      std::this_thread::sleep_for(300ms);
      if (by_flag)
        stop = true;
      else
        session.Cancel();
      ended = true;
    });
    const auto started = std::chrono::steady_clock::now();
    Failure failure = Failure::kOther;
    try {
      for (int i = 0; i < 1000; ++i) session.Read();  // the frames in flight, then nothing
    } catch (const MediaError& e) {
      failure = e.What();
    }
    ender.join();
    EXPECT_TRUE(ended) << by_flag;
    EXPECT_EQ(failure, Failure::kTimeout) << by_flag;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s)
        << "ended by " << (by_flag ? "the stop" : "Cancel") << ", not by the deadline";
  }
}

TEST(StandardCamera, AClosedConnectionEndsTheRead) {
  StandardCamera camera(SmallCamera(), 1, 0);
  camera.Start();
  RtspSession session(Session(camera));
  session.Read();
  FaultPlan faults;
  faults.close = true;
  camera.SetFaults(faults);
  EXPECT_THROW(
      {
        for (int i = 0; i < 200; ++i) session.Read();
      },
      MediaError);
}

TEST(StandardCamera, NewParameterSetsMidStreamDecodeOnBothSides) {
  StandardCamera camera(SmallCamera(), 1, 0);
  camera.Start();
  RtspSession session(Session(camera));
  media::VideoDecoder decoder(session.Format());
  std::set<std::pair<int, int>> sizes;
  for (int i = 0; i < 15; ++i)
    if (decoder.Decode(session.Read()) > 0) sizes.insert({decoder.Width(), decoder.Height()});
  FaultPlan faults;
  faults.new_parameters = true;
  camera.SetFaults(faults);
  for (int i = 0; i < 40; ++i)
    if (decoder.Decode(session.Read()) > 0) sizes.insert({decoder.Width(), decoder.Height()});
  EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{320, 240}, {240, 176}}));
}

// The fault named on the control socket: halfway between two key frames, a frame that is no key frame carries the
// other size's parameter sets before its slices; the key frames keep the stream's own.
TEST(StandardCamera, StrayParameterSetsRideOnTheFrameHalfwayBetweenKeyFrames) {
  StandardCamera camera(SmallCamera(), 1, 0);
  camera.Start();
  RtspSession session(Session(camera));
  const std::vector<std::uint8_t> own = session.Format().parameter_sets;
  ASSERT_FALSE(own.empty());
  FaultPlan faults;
  ASSERT_TRUE(faults.Set("stray-parameters", ""));
  EXPECT_FALSE(FaultPlan().Set("stray-parameters", "1"));
  camera.SetFaults(faults);
  int stray = 0;
  int since_key = -1;
  for (int i = 0; i < 40; ++i) {
    const media::Frame frame = session.Read();
    since_key = frame.key ? 0 : since_key + 1;
    const std::vector<std::uint8_t> sets = media::ParameterSetsOf(Codec::kH264, frame.bytes);
    if (frame.key || sets.empty()) continue;
    EXPECT_NE(sets, own) << "frame " << i;
    if (since_key >= 0) {
      EXPECT_EQ(since_key, 5) << "halfway between key frames 10 apart";
    }
    ++stray;
  }
  EXPECT_GE(stray, 3);
}

TEST(StandardCamera, TimestampsJumpForwardAndBack) {
  StandardCamera camera(SmallCamera(), 1, 0);
  camera.Start();
  RtspSession session(Session(camera));
  session.Read();  // the first may come without a time
  // Steps from the frame read last: a reader that holds no frame back sees the jump on its first read after
  // the fault.
  std::int64_t last = session.Read().pts;
  auto largest_step = [&](int frames) {
    std::int64_t largest = 0;
    for (int i = 0; i < frames; ++i) {
      std::int64_t now = session.Read().pts;
      if (std::abs(now - last) > std::abs(largest)) largest = now - last;
      last = now;
    }
    return largest;
  };
  EXPECT_EQ(largest_step(5), 90000 / 25);
  FaultPlan faults;
  faults.jump_ms = 3600'000;
  camera.SetFaults(faults);
  EXPECT_GT(largest_step(20), 3000 * 90000);
  faults.jump_ms = 0;
  camera.SetFaults(faults);
  EXPECT_LT(largest_step(20), -3000 * 90000);
}

class BFrameCameras : public testing::TestWithParam<Stream> {};

// A main-profile camera: libavformat's client gets the frames in decoding order, each stamped with its
// presentation time (RTP), so times go back by a frame interval or two at each B-frame and every frame decodes.
TEST_P(BFrameCameras, SendFramesInDecodingOrderStampedWithTheirPresentationTimes) {
  StandardCameraConfig config = SmallCamera(GetParam().codec);
  config.b_frames = 2;
  StandardCamera camera(config, 1, 0);
  camera.Start();
  RtspSession session(Session(camera, "main", GetParam().udp));
  media::VideoDecoder decoder(session.Format());
  std::vector<std::int64_t> times;
  std::vector<std::int64_t> shown;
  int keys = 0;
  for (int i = 0; i < 60; ++i) {
    media::Frame frame = session.Read();
    keys += frame.key ? 1 : 0;
    if (frame.pts != media::kNoTime) times.push_back(frame.pts);
    if (decoder.Decode(frame) > 0) shown.push_back(decoder.PictureTime());
  }
  EXPECT_GE(keys, 5);
  int back = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const std::int64_t step = times[i] - times[i - 1];
    if (step < 0) {
      ++back;
      EXPECT_GE(step, -3 * 90000 / 25) << "a B-frame comes at most a few frames after its time";
    }
  }
  EXPECT_GE(back, 10);
  EXPECT_GE(shown.size(), 55u);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "pictures come out in presentation order";
  std::sort(times.begin(), times.end());
  EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end()) << "every frame has a time of its own";
}

INSTANTIATE_TEST_SUITE_P(MainProfile, BFrameCameras,
                         testing::Values(Stream{Codec::kH264, false}, Stream{Codec::kH264, true},
                                         Stream{Codec::kH265, false}),
                         [](const auto& info) {
                           return std::string(media::CodecName(info.param.codec)) + (info.param.udp ? "Udp" : "Tcp");
                         });

TEST(StandardCamera, AccessUnitsSplitIntoSmallWritesArriveWhole) {
  StandardCamera camera(SmallCamera(), 1, 0);
  camera.Start();
  FaultPlan faults;
  faults.split = 7;
  camera.SetFaults(faults);
  RtspSession session(Session(camera));
  media::VideoDecoder decoder(session.Format());
  int pictures = 0;
  for (int i = 0; i < 20; ++i) pictures += decoder.Decode(session.Read());
  EXPECT_GE(pictures, 15);
  EXPECT_EQ(decoder.Width(), 320);
}

TEST(StandardCamera, LostPacketsOverUdpLeaveTheSessionReading) {
  StandardCamera camera(SmallCamera(), 1, 0);
  camera.Start();
  FaultPlan faults;
  faults.lose = 3;
  camera.SetFaults(faults);
  RtspSession session(Session(camera, "main", true));
  media::VideoDecoder decoder(session.Format());
  int frames = 0;
  for (int i = 0; i < 20; ++i) {
    media::Frame frame = session.Read();
    ++frames;
    try {
      decoder.Decode(frame);
    } catch (const MediaError&) {
      // A damaged frame may be refused; the next ones are still read.
    }
  }
  EXPECT_EQ(frames, 20);
}

TEST(StandardCamera, ASessionWithoutKeyFramesSendsNone) {
  StandardCamera camera(SmallCamera(), 1, 0);
  camera.Start();
  FaultPlan faults;
  faults.no_key = true;
  camera.SetFaults(faults);
  RtspSession session(Session(camera));
  int keys = 0;
  for (int i = 0; i < 30; ++i) keys += session.Read().key ? 1 : 0;
  EXPECT_EQ(keys, 0);
  EXPECT_GT(camera.FramesSent(), 0u);
}

TEST(StandardCamera, TheControlSocketSetsFaultsByName) {
  CameraEmulator::Options options;
  options.port_offset = 0;
  CameraEmulator emulator(options);
  StandardCamera& camera = emulator.AddStandardCamera(SmallCamera());
  EXPECT_EQ(emulator.Execute("fault " + camera.Name() + " refuse 503"), "ok");
  EXPECT_EQ(camera.Faults().refuse, 503);
  EXPECT_EQ(emulator.Execute("fault " + camera.Name() + " jump -2000"), "ok");
  EXPECT_EQ(camera.Faults().jump_ms, -2000);
  EXPECT_EQ(emulator.Execute("fault " + camera.Name() + " refuse 200"), "error bad fault 'refuse'");
  EXPECT_EQ(emulator.Execute("clear " + camera.Name()), "ok");
  EXPECT_EQ(camera.Faults().refuse, 0);
  EXPECT_EQ(FailureOfOpening(Session(camera, "missing")), Failure::kNotFound);
}

TEST(StandardCameraConfig, ReadsTheCommandLinesForm) {
  auto config = ParseStandardCameraConfig("rtsp:127.0.0.5:8554=h265,640x360,fps=15,key=30,sub=none,user=u,password=p");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->address, "127.0.0.5");
  EXPECT_EQ(config->port, 8554);
  EXPECT_EQ(config->codec, Codec::kH265);
  EXPECT_EQ(config->width, 640);
  EXPECT_EQ(config->height, 360);
  EXPECT_EQ(config->fps, 15);
  EXPECT_EQ(config->key_interval, 30);
  EXPECT_EQ(config->sub_width, 0);
  EXPECT_EQ(config->user, "u");
  EXPECT_EQ(config->password, "p");
  EXPECT_EQ(config->b_frames, 0);
  auto b_frames = ParseStandardCameraConfig("rtsp:127.0.0.5=h264,bframes=3");
  ASSERT_TRUE(b_frames);
  EXPECT_EQ(b_frames->b_frames, 3);
  EXPECT_FALSE(b_frames->frame_code);
  auto coded = ParseStandardCameraConfig("rtsp:127.0.0.5=h264,code=1");
  ASSERT_TRUE(coded);
  EXPECT_TRUE(coded->frame_code);
  for (const char* bad : {"rtsp:127.0.0.1=vp9", "rtsp:host=h264", "rtsp:127.0.0.1=h264,641x480",
                          "rtsp:127.0.0.1:70000=h264", "rtsp:127.0.0.1=h264,fps=0", "rtsp:127.0.0.1=h264,colour=1",
                          "127.0.1.1=430", "rtsp:127.0.0.1=h264,bframes=5", "rtsp:127.0.0.1=h264,bframes=-1",
                          "rtsp:127.0.0.1=mjpeg,bframes=1", "rtsp:127.0.0.1=h264,code=2", "rtsp:127.0.0.1=h264,code"})
    EXPECT_FALSE(ParseStandardCameraConfig(bad)) << bad;
}

TEST(RtspRequest, ReadsARequestAndRefusesWhatPassesTheBounds) {
  RtspRequest request;
  std::string text = "SETUP rtsp://h/main/streamid=0 RTSP/1.0\r\nCSeq: 4\r\nTransport:  RTP/AVP/TCP \r\n\r\nnext";
  ASSERT_EQ(ParseRtspRequest(text, request), RtspParse::kComplete);
  EXPECT_EQ(request.method, "SETUP");
  EXPECT_EQ(request.uri, "rtsp://h/main/streamid=0");
  EXPECT_EQ(request.cseq, 4);
  EXPECT_EQ(request.Header("transport"), "RTP/AVP/TCP");
  EXPECT_EQ(request.length, text.size() - 4);

  EXPECT_EQ(ParseRtspRequest("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n", request), RtspParse::kIncomplete);
  EXPECT_EQ(ParseRtspRequest("OPTIONS * RTSP/1.0\r\nContent-Length: 5\r\n\r\nab", request), RtspParse::kIncomplete);
  std::string many = "OPTIONS * RTSP/1.0\r\n";
  for (std::size_t i = 0; i <= kRtspMaxHeaders; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  const std::string bad[] = {"OPTIONS * HTTP/1.1\r\n\r\n",
                             "OPTIONS\r\n\r\n",
                             "OPTIONS * RTSP/1.0\r\nno colon\r\n\r\n",
                             "OPTIONS * RTSP/1.0\r\nContent-Length: 99999\r\n\r\n",
                             "OPTIONS * RTSP/1.0\r\nContent-Length: -1\r\n\r\n",
                             many + "\r\n",
                             std::string(kRtspMaxRequest, 'A')};
  for (const std::string& text : bad) EXPECT_EQ(ParseRtspRequest(text, request), RtspParse::kBad) << text.substr(0, 60);
}

TEST(RtspAuth, DigestFollowsTheWorkedExampleOfTheRfc) {
  // RFC 2617's example: the response for Mufasa's request.
  const std::string first = Md5Hex("Mufasa:testrealm@host.com:Circle Of Life");
  const std::string second = Md5Hex("GET:/dir/index.html");
  EXPECT_EQ(Md5Hex(first + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:0a4f113b:auth:" + second),
            "6629fae49393a05397450978507c4ef1");
  auto parameters = ParseAuthParameters(R"(username="Mufasa", qop=auth, nc=00000001, uri="/a\"b")");
  ASSERT_TRUE(parameters);
  EXPECT_EQ(parameters->size(), 4u);
  EXPECT_EQ((*parameters)[3].second, "/a\"b");
  EXPECT_FALSE(ParseAuthParameters(R"(username="open)"));
}

}  // namespace
}  // namespace kd::camsim
