#include "client/acquisition/standard_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapters/media/tests/gst_rtsp_server.h"
#include "adapters/media/video_decoder.h"
#include "camsim/standard_camera.h"
#include "client/acquisition/tests/loader_rig.h"
#include "client/core/frame_queues.h"
#include "foundation/sanitizers.h"

#if KD_ADDRESS_SANITIZER
// libx265 keeps buffers of every encoder it opened until the process ends: its own, not this tree's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace kd::testing {
namespace {

using namespace std::chrono_literals;
using media::Codec;
using StandardOwned = KDBaseThread::Owned<StandardLoader>;

camsim::StandardCameraConfig SmallStandardCamera(Codec codec) {
  camsim::StandardCameraConfig config;
  config.port = 0;
  config.codec = codec;
  config.width = 320;
  config.height = 240;
  config.sub_width = 0;
  config.sub_height = 0;
  config.fps = 25;
  config.key_interval = 10;
  config.loop_seconds = 1;
  config.user = "viewer";
  config.password = "pa:ss@word";
  return config;
}

// Short waits where a test needs several of them; the stall test keeps the real ones.
StandardLimits QuickLimits() {
  StandardLimits limits;
  limits.firstBackoff = 100ms;
  limits.maxBackoff = 400ms;
  return limits;
}

class StandardLoaderTest : public LoaderTest {
 protected:
  camsim::StandardCamera& StartCamera(const camsim::StandardCameraConfig& config) {
    camera_ = std::make_unique<camsim::StandardCamera>(config, 1, 0);
    camera_->Start();
    return *camera_;
  }

  std::string Address(std::string_view path = "main") const {
    return "rtsp://127.0.0.1:" + std::to_string(camera_->Port()) + "/" + std::string(path);
  }

  // Camera 1 a standard camera of the section's keys.
  StandardOwned StartStandard(const std::string& keys, StandardLimits limits = QuickLimits(),
                              CodedLiveFeeds* live = nullptr) {
    Configure(1, keys);
    return LoadStandard(1, limits, live);
  }

  // The loader of camera `camera` as the settings written describe it, started.
  StandardOwned LoadStandard(int camera, StandardLimits limits = QuickLimits(), CodedLiveFeeds* live = nullptr) {
    std::string why;
    const std::optional<StandardSource> source = settings_->StandardSourceOf(camera, &why);
    EXPECT_TRUE(source) << why;
    if (!source) return nullptr;
    StandardOwned loader = KDBaseThread::Create<StandardLoader>(
        &root_.Log(), settings_.get(), statistic_.get(), camera, *source, fifos_[static_cast<std::size_t>(camera - 1)],
        fifosLock_, 4u, zoom_, &print_, loaderClock_, limits, live);
    loader->Activate();
    return loader;
  }

  std::string Keys(std::string_view password = "pa:ss@word", std::string_view transport = "tcp") const {
    return "url=" + Address() + "\r\nuser=viewer\r\npassword=" + std::string(password) +
           "\r\ntransport=" + std::string(transport) + "\r\n";
  }

  // Waits for `count` more frames of the main (or sub-) stream, keeping every frame taken.
  std::vector<LoaderInfo> Frames(std::size_t count, bool substream = false) {
    std::vector<LoaderInfo> wanted;
    camsim::WaitUntil([&] {
      for (LoaderInfo& frame : Drain(1)) {
        all_.push_back(frame);
        if (frame.coded.substream == substream) wanted.push_back(std::move(frame));
      }
      return wanted.size() >= count;
    });
    return wanted;
  }

  std::unique_ptr<camsim::StandardCamera> camera_;
  std::vector<LoaderInfo> all_;
};

std::size_t CodedBytes(const LoaderInfo& frame) { return frame.stream.GetStream()->GetStream()->GetSize(); }

media::Frame MediaFrameOf(const LoaderInfo& frame) {
  const GMemoryStream& stream = *frame.stream.GetStream()->GetStream();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.GetBuffer());
  return media::Frame{std::vector<std::uint8_t>(bytes, bytes + stream.GetSize()), frame.coded.key, 0};
}

// What every run of a standard camera's frames must be: each stretch begins at a key frame and is one object
// that all its frames share, a stretch object never comes back once left, times never go back, sequence
// numbers count up, every frame decodes from its stretch's parameter sets alone, and each stretch's size is
// its pictures' size.
void ExpectAWholeStream(const std::vector<LoaderInfo>& frames) {
  ASSERT_FALSE(frames.empty());
  std::set<const StreamStretch*> left;
  const StreamStretch* current = nullptr;
  std::unique_ptr<media::VideoDecoder> decoder;
  int pictures = 0;
  const auto expect_sizes = [&] {
    EXPECT_EQ(decoder->Width(), current->width);
    EXPECT_EQ(decoder->Height(), current->height);
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const LoaderInfo& frame = frames[i];
    ASSERT_TRUE(frame.IsCoded()) << i;
    ASSERT_GT(CodedBytes(frame), 0u);
    if (i > 0) {
      EXPECT_GE(frame.time.Value(), frames[i - 1].time.Value()) << "frame " << i << " went back";
      EXPECT_GT(frame.sequence, frames[i - 1].sequence);
    }
    if (frame.coded.stretch.get() != current) {
      EXPECT_TRUE(frame.coded.key) << "stretch starting at frame " << i << " starts without a key frame";
      EXPECT_FALSE(left.contains(frame.coded.stretch.get())) << "a stretch object came back at frame " << i;
      if (current != nullptr) {
        expect_sizes();
        left.insert(current);
      }
      current = frame.coded.stretch.get();
      media::StreamFormat format;
      format.codec = current->codec == StreamCodec::kH265 ? Codec::kH265 : Codec::kH264;
      format.parameter_sets = current->parameter_sets;
      decoder = std::make_unique<media::VideoDecoder>(format);
    }
    pictures += decoder->Decode(MediaFrameOf(frame));
    // B-frames' pictures come late: the last frame of a stretch lets go of those held.
    if (i + 1 == frames.size() || frames[i + 1].coded.stretch.get() != current) pictures += decoder->Flush();
  }
  expect_sizes();
  EXPECT_TRUE(frames.front().coded.key);
  EXPECT_EQ(pictures, static_cast<int>(frames.size()));
}

void ExpectAWholeStream(const std::vector<LoaderInfo>& frames, int width, int height) {
  ExpectAWholeStream(frames);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().coded.stretch->width, width);
  EXPECT_EQ(frames.back().coded.stretch->height, height);
}

struct StandardCase {
  Codec codec;
  const char* transport;
};

class StandardLoaderStreams : public StandardLoaderTest, public ::testing::WithParamInterface<StandardCase> {};

TEST_P(StandardLoaderStreams, FramesComeKeyFirstInStretchesWithTimesThatNeverGoBack) {
  StartCamera(SmallStandardCamera(GetParam().codec));
  StandardOwned loader = StartStandard(Keys("pa:ss@word", GetParam().transport));
  const std::vector<LoaderInfo> frames = Frames(30);
  ASSERT_GE(frames.size(), 30u);
  for (const LoaderInfo& frame : frames) {
    EXPECT_EQ(frame.camera, 1);
    EXPECT_NE(frame.flags & kFrameForRecording, 0) << "the main stream records while recording is enabled";
    EXPECT_FALSE(frame.coded.substream);
  }
  if (GetParam().codec == Codec::kMjpeg) {
    // MJPEG goes the maker's cameras' way: JPEG frames without a stretch.
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_FALSE(frames[i].IsCoded());
      const GMemoryStream& stream = *frames[i].stream.GetStream()->GetStream();
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.GetBuffer());
      ASSERT_GE(stream.GetSize(), 4u);
      EXPECT_TRUE(bytes[0] == 0xFF && bytes[1] == 0xD8) << "frame " << i << " is no JPEG";
      if (i > 0) {
        EXPECT_GE(frames[i].time.Value(), frames[i - 1].time.Value());
      }
    }
  } else {
    ExpectAWholeStream(frames, 320, 240);
    // Every frame of this one session shares one stretch.
    EXPECT_EQ(frames.front().coded.stretch, frames.back().coded.stretch);
  }
  // A time-ordered queue (the recorder's) gives them back in their own order, the key frame first: no two
  // share a millisecond.
  TimeOrderedQueue<LoaderInfo> ordered;
  for (const LoaderInfo& frame : frames) ordered.push(frame);
  for (const LoaderInfo& frame : frames) {
    EXPECT_EQ(ordered.top().sequence, frame.sequence);
    ordered.pop();
  }
  loader.reset();
  EXPECT_EQ(LogText().find("pa:ss@word"), std::string::npos) << "the password reached the log";
  EXPECT_EQ(LogText().find("pa%3Ass%40word"), std::string::npos) << "the password reached the log";
}

INSTANTIATE_TEST_SUITE_P(CodecsAndTransports, StandardLoaderStreams,
                         ::testing::Values(StandardCase{Codec::kH264, "tcp"}, StandardCase{Codec::kH264, "udp"},
                                           StandardCase{Codec::kH265, "tcp"}, StandardCase{Codec::kH265, "udp"},
                                           StandardCase{Codec::kMjpeg, "tcp"}),
                         [](const auto& info) {
                           return std::string(media::CodecName(info.param.codec)) + info.param.transport;
                         });

// The loader's whole path with a server this project did not write: GStreamer's RTSP server (live x264enc with
// B-frames, x265enc), read by the own reader over TCP and by libavformat over UDP.
struct GstreamerCase {
  const char* codec;
  const char* auth;
  const char* transport;
};

class StandardLoaderGstreamer : public StandardLoaderTest, public ::testing::WithParamInterface<GstreamerCase> {};

TEST_P(StandardLoaderGstreamer, RecordsAServerItDidNotWriteKeyFirstAndWhole) {
  media::testing::GstreamerRtspServer::Config config;
  config.codec = GetParam().codec;
  config.auth = GetParam().auth;
  config.user = "viewer";
  config.password = "pa:ss@word";
  media::testing::GstreamerRtspServer server(config);
  if (server.Missing()) GTEST_SKIP() << "GStreamer's RTSP server is not installed: " << server.Why();
  ASSERT_TRUE(server.Listening()) << server.Why();
  StandardOwned loader = StartStandard("url=" + server.Url("", "") + "\r\nuser=viewer\r\npassword=pa:ss@word\r\n" +
                                       "transport=" + GetParam().transport + "\r\n");
  const std::vector<LoaderInfo> frames = Frames(50);
  ASSERT_GE(frames.size(), 50u);
  for (const LoaderInfo& frame : frames) EXPECT_NE(frame.flags & kFrameForRecording, 0);
  ExpectAWholeStream(frames, 320, 240);
  loader.reset();
  EXPECT_EQ(LogText().find("pa:ss@word"), std::string::npos) << "the password reached the log";
}

INSTANTIATE_TEST_SUITE_P(GstreamerServer, StandardLoaderGstreamer,
                         ::testing::Values(GstreamerCase{"h264-bframes", "digest", "tcp"},
                                           GstreamerCase{"h265", "basic", "tcp"},
                                           GstreamerCase{"h264", "digest", "udp"}),
                         [](const auto& info) {
                           std::string name = std::string(info.param.codec) + "_" + info.param.transport;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_F(StandardLoaderTest, TheSubStreamsFramesAreMarkedNeverRecordedAndBothGoLive) {
  camsim::StandardCameraConfig config = SmallStandardCamera(Codec::kH264);
  config.sub_width = 160;
  config.sub_height = 128;
  config.auth = camsim::RtspAuthScheme::kBasic;
  StartCamera(config);
  CodedLiveFeeds live;
  // The user and password written in the address, as camera manuals write them.
  StandardOwned loader = StartStandard("url=rtsp://viewer:pa%3Ass%40word@127.0.0.1:" + std::to_string(camera_->Port()) +
                                           "/main\r\nsubstream_url=" + Address("sub") + "\r\n",
                                       QuickLimits(), &live);
  std::vector<LoaderInfo> sub;
  std::vector<LoaderInfo> main;
  ASSERT_TRUE(camsim::WaitUntil([&] {
    for (LoaderInfo& frame : Drain(1)) (frame.coded.substream ? sub : main).push_back(std::move(frame));
    return sub.size() >= 20 && main.size() >= 20;
  }));
  for (const LoaderInfo& frame : sub) EXPECT_EQ(frame.flags & kFrameForRecording, 0);
  for (const LoaderInfo& frame : main) EXPECT_NE(frame.flags & kFrameForRecording, 0);
  ExpectAWholeStream(sub, 160, 128);
  ExpectAWholeStream(main, 320, 240);
  EXPECT_NE(sub.front().coded.stretch, main.front().coded.stretch);
  // Live viewers get both streams' frames, in the stretch queued, from a key frame on.
  for (const bool substream : {false, true}) {
    const std::vector<LiveCodedFrame> group = live.Group(1, substream);
    ASSERT_FALSE(group.empty()) << substream;
    EXPECT_TRUE(group.front().key);
    EXPECT_EQ(group.front().stretch, (substream ? sub : main).front().coded.stretch);
    for (std::size_t i = 0; i < group.size(); ++i) {
      EXPECT_EQ(group[i].stretch, group.front().stretch) << "one session, one stretch";
      EXPECT_EQ(group[i].number, group.front().number + i);
      EXPECT_GT(group[i].bytes.GetStream()->GetStream()->GetSize(), 0u);
    }
  }
  // A stopped loader leaves no group to be taken for live.
  loader.reset();
  EXPECT_TRUE(live.Group(1).empty());
  EXPECT_TRUE(live.Group(1, true).empty());
}

// Each stream's thread is a worker as its loader is: counted with it, and seen by the hang check when its
// pass does not end (here held in its hand-off by the frame queues' lock) while the main stream's loader, whose
// camera refuses its path, goes on beating.
TEST_F(StandardLoaderTest, ASubStreamStuckInItsPassIsSeenHungOnItsOwn) {
  camsim::StandardCameraConfig config = SmallStandardCamera(Codec::kH264);
  config.sub_width = 160;
  config.sub_height = 128;
  StartCamera(config);
  const int before = KDBaseThread::KdThreads::Count();
  StandardOwned loader = StartStandard(Keys() + "substream_url=" + Address("sub") + "\r\n");
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->HelperThreads(), 2);
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), before + 3) << "the loader's and both streams' threads registered";
  loader.reset();
  ASSERT_EQ(KDBaseThread::KdThreads::Count(), before);

  loader = StartStandard("url=" + Address("no-such-path") + "\r\nuser=viewer\r\npassword=pa:ss@word\r\n" +
                         "substream_url=" + Address("sub") + "\r\n");
  ASSERT_GE(Frames(3, true).size(), 3u);
  // The main stream's thread, whose camera refuses its path, goes on beating: only the sub-stream's is hung.
  const std::string sub_name = "StandardStreamThread";
  const std::string loader_name = "StandardLoader";
  std::set<std::string> hung;
  // hung_apart: between two looks, 2 s apart, the sub-stream's thread did not beat and its loader did.
  const auto hung_apart = [&](bool sub_hung) {
    std::this_thread::sleep_for(2s);
    KDBaseThread::KdThreads::GetHungThreads(hung);
    return hung.contains(sub_name) == sub_hung && !hung.contains(loader_name);
  };
  {
    std::lock_guard stuck(fifosLock_);
    KDBaseThread::KdThreads::GetHungThreads(hung);
    EXPECT_TRUE(camsim::WaitUntil([&] { return hung_apart(true); }, 60s)) << "hung: " << ::testing::PrintToString(hung);
  }
  EXPECT_TRUE(camsim::WaitUntil([&] { return hung_apart(false); }, 60s))
      << "hung after its release: " << ::testing::PrintToString(hung);
  ASSERT_GE(Frames(3, true).size(), 3u) << "the sub-stream goes on";
  EXPECT_EQ(CountInLog("refused: no such stream path (RTSP 404)"), 1) << LogText();
}

// The watchdog counts a loader's threads once, as the dispatcher adds it (itself and its HelperThreads), and takes
// a registered thread fewer or more for one lost or found, and one that did not beat between two checks for one
// hung. A sub-stream added to the keys while the camera runs, then dropped again, changes neither: the threads
// registered stay those counted, every one beats (the sub-stream's thread too while it has nothing to read), and
// the sub-stream's pass held up in its hand-off is still seen hung.
TEST_F(StandardLoaderTest, ASubStreamAddedAndDroppedWhileItRunsKeepsTheWatchdogsCountAndItsHangCheck) {
  camsim::StandardCameraConfig config = SmallStandardCamera(Codec::kH264);
  config.sub_width = 160;
  config.sub_height = 128;
  StartCamera(config);
  const int before = KDBaseThread::KdThreads::Count();
  StandardOwned loader = StartStandard(Keys());
  ASSERT_NE(loader, nullptr);
  const int counted = before + 1 + loader->HelperThreads();
  const std::string thread_name = "StandardStreamThread";
  const std::string loader_name = "StandardLoader";
  std::set<std::string> hung;
  // Two looks 2 s apart, as two checks of the watchdog: whether a stream's thread was hung, the loader never.
  const auto streams_hung = [&](bool expected) {
    KDBaseThread::KdThreads::GetHungThreads(hung);
    std::this_thread::sleep_for(2s);
    KDBaseThread::KdThreads::GetHungThreads(hung);
    return hung.contains(thread_name) == expected && !hung.contains(loader_name);
  };
  const auto expect_as_counted = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(KDBaseThread::KdThreads::Count(), counted) << "a thread lost or found";
    EXPECT_TRUE(camsim::WaitUntil([&] { return streams_hung(false); }, 30s))
        << "hung: " << ::testing::PrintToString(hung);
    EXPECT_EQ(KDBaseThread::KdThreads::Count(), counted) << "a thread lost or found";
  };
  ASSERT_GE(Frames(3).size(), 3u);
  expect_as_counted("main stream alone");

  settings_->Put("camera1", "substream_url", Address("sub"), true);
  Offer("kdm_camera_source_changed", {{"cam", "1"}});
  ASSERT_GE(Frames(3, true).size(), 3u) << LogText();
  expect_as_counted("sub-stream added");
  {
    std::lock_guard stuck(fifosLock_);
    EXPECT_TRUE(camsim::WaitUntil([&] { return streams_hung(true); }, 60s))
        << "hung: " << ::testing::PrintToString(hung);
  }
  expect_as_counted("its pass released");
  ASSERT_GE(Frames(3, true).size(), 3u) << "the sub-stream goes on";

  settings_->Put("camera1", "substream_url", "", true);
  Offer("kdm_camera_source_changed", {{"cam", "1"}});
  ASSERT_TRUE(camsim::WaitUntil([&] { return CountInLog("its keys were changed: reading ") == 2; })) << LogText();
  EXPECT_EQ(CountInLog("its keys were changed: reading " + Address() + " and "), 1) << LogText();
  Frames(1);
  const std::size_t taken = all_.size();
  ASSERT_GE(Frames(5).size(), 5u);
  for (std::size_t i = taken; i < all_.size(); ++i) EXPECT_FALSE(all_[i].coded.substream) << "the sub-stream read on";
  expect_as_counted("sub-stream dropped");
  loader.reset();
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), before);
}

TEST_F(StandardLoaderTest, ACameraThatStallsIsSaidAndRecordedAgainAfterItsReturn) {
  StartCamera(SmallStandardCamera(Codec::kH264));
  StandardOwned loader = StartStandard(Keys(), StandardLimits{});
  ASSERT_GE(Frames(10).size(), 10u);
  camsim::FaultPlan stall;
  stall.stall = true;
  camera_->SetFaults(stall);
  const std::string lost = "[Loader] camera 1 (" + Address() + "): sent nothing for";
  EXPECT_TRUE(camsim::WaitUntil([&] { return CountInLog(lost) == 1; }, 10s)) << LogText();
  // Held long enough for the session to be opened again into the stall, with backoff.
  std::this_thread::sleep_for(8s);
  Drain(1);
  camera_->SetFaults({});
  const std::vector<LoaderInfo> again = Frames(10);
  EXPECT_TRUE(camsim::WaitUntil([&] { return CountInLog("sends again after a gap of") == 1; }, 35s)) << LogText();
  ASSERT_GE(again.size(), 10u);
  ExpectAWholeStream(again, 320, 240);
  EXPECT_EQ(CountInLog(lost), 1) << "said once";
}

TEST_F(StandardLoaderTest, EachRefusalIsSaidOnceAsWhatItIs) {
  const std::pair<int, const char*> cases[] = {
      {401, "refused: wrong user or password (RTSP 401)"},
      {404, "refused: no such stream path (RTSP 404)"},
      {503, "refused: the camera's server is full or failing (RTSP 5xx)"},
  };
  StartCamera(SmallStandardCamera(Codec::kH264));
  for (const auto& [status, text] : cases) {
    camsim::FaultPlan faults;
    faults.refuse = status;
    camera_->SetFaults(faults);
    StandardOwned loader = StartStandard(Keys());
    // Several tries of the backoff pass; the refusal is said at the first alone.
    EXPECT_TRUE(camsim::WaitUntil([&] { return CountInLog(text) == 1; })) << status << "\n" << LogText();
    std::this_thread::sleep_for(1500ms);
    loader.reset();
    EXPECT_EQ(CountInLog(text), 1) << status;
    EXPECT_EQ(QueueSize(1), 0u);
  }
}

// A camera whose stream is of a codec this client does not record (VP8, from GStreamer's server), over TCP and UDP:
// said as such, once whatever the tries again, and nothing handed on.
TEST_F(StandardLoaderTest, ACodecThisClientDoesNotRecordIsSaidAsSuch) {
  media::testing::GstreamerRtspServer::Config config;
  config.codec = "vp8";
  config.auth = "digest";
  config.user = "viewer";
  config.password = "pa:ss@word";
  media::testing::GstreamerRtspServer server(config);
  if (server.Missing()) GTEST_SKIP() << "GStreamer's RTSP server or its VP8 encoder is not installed: " << server.Why();
  ASSERT_TRUE(server.Listening()) << server.Why();
  const std::string address = server.Url("", "");
  const std::string said =
      "[Loader] camera 1 (" + address + "): sends what this client does not record: a codec not recorded: vp8";
  for (const char* transport : {"tcp", "udp"}) {
    SCOPED_TRACE(transport);
    const int before = CountInLog(said);
    StandardOwned loader =
        StartStandard("url=" + address + "\r\nuser=viewer\r\npassword=pa:ss@word\r\ntransport=" + transport + "\r\n");
    EXPECT_TRUE(camsim::WaitUntil([&] { return CountInLog(said) == before + 1; })) << LogText();
    // Tried again with backoff (100 to 400 ms): said at the first try alone.
    std::this_thread::sleep_for(1500ms);
    loader.reset();
    EXPECT_EQ(CountInLog(said), before + 1);
    EXPECT_EQ(CountInLog("does not record"), before + 1) << LogText();
    EXPECT_EQ(QueueSize(1), 0u);
  }
  EXPECT_EQ(LogText().find("pa:ss@word"), std::string::npos) << "the password reached the log";
}

TEST_F(StandardLoaderTest, AWrongPasswordIsSaidAsSuchAndNeverShown) {
  StartCamera(SmallStandardCamera(Codec::kH264));
  StandardOwned loader = StartStandard(Keys("not-the-one"));
  EXPECT_TRUE(camsim::WaitUntil([&] { return CountInLog("): refused: wrong user or password (RTSP 401)") == 1; }))
      << LogText();
  EXPECT_TRUE(PrintsContain("[Loader] camera 1 (" + Address() + "): refused: wrong user or password"));
  loader.reset();
  EXPECT_EQ(LogText().find("not-the-one"), std::string::npos);
}

TEST_F(StandardLoaderTest, NewParameterSetsStartANewStretchAtAKeyFrame) {
  StartCamera(SmallStandardCamera(Codec::kH264));
  StandardOwned loader = StartStandard(Keys());
  std::vector<LoaderInfo> frames = Frames(15);
  camsim::FaultPlan faults;
  faults.new_parameters = true;
  camera_->SetFaults(faults);
  ASSERT_TRUE(camsim::WaitUntil([&] {
    for (LoaderInfo& frame : Drain(1)) frames.push_back(std::move(frame));
    return frames.back().coded.stretch->width == 240 && frames.size() >= 40;
  })) << "no frame of the other size came";
  ExpectAWholeStream(frames);
  EXPECT_EQ(frames.front().coded.stretch->width, 320);
  EXPECT_NE(frames.front().coded.stretch->parameter_sets, frames.back().coded.stretch->parameter_sets);
}

// The frames handed on from each key frame to the next (or to the end).
std::vector<std::size_t> GroupLengths(const std::vector<LoaderInfo>& frames) {
  std::vector<std::size_t> lengths;
  for (const LoaderInfo& frame : frames) {
    if (frame.coded.key || lengths.empty()) lengths.push_back(0);
    ++lengths.back();
  }
  return lengths;
}

// Parameter sets on a frame that is not a key frame (halfway through each group of 10): said once; that frame and
// the rest of its group dropped and counted, never held; every frame handed on decodes in the one stretch, and
// whole groups come again once the camera mends.
TEST_F(StandardLoaderTest, ParameterSetsOnAFrameThatIsNoKeyFrameAreSaidOnceAndTheGroupsGoOn) {
  for (const char* transport : {"tcp", "udp"}) {
    SCOPED_TRACE(transport);
    StartCamera(SmallStandardCamera(Codec::kH264));
    StandardOwned loader = StartStandard(Keys("pa:ss@word", transport));
    std::vector<LoaderInfo> frames = Frames(5);
    camsim::FaultPlan faults;
    faults.stray_parameters = true;
    camera_->SetFaults(faults);
    const std::string said = "camera 1 (" + Address() + "): new parameter sets on a frame that is not a key frame";
    const auto counted_before = static_cast<std::uint64_t>(statistic_->Get(STATISTIC{1}, 1));
    ASSERT_TRUE(camsim::WaitUntil([&] {
      for (LoaderInfo& frame : Drain(1)) frames.push_back(std::move(frame));
      return loader->DroppedFrames() >= 15;
    })) << LogText();
    // Groups sent while the fault lasts: each cut at its stray frame, the fifth.
    const std::vector<LoaderInfo> cut = Frames(30);
    const std::vector<std::size_t> cut_groups = GroupLengths(cut);
    ASSERT_GE(cut_groups.size(), 3u);
    for (const std::size_t length : cut_groups) EXPECT_LE(length, 5u) << "a group kept past its stray frame";
    EXPECT_NE(std::find(cut_groups.begin() + 1, cut_groups.end(), 5u), cut_groups.end()) << "a group kept to it";
    frames.insert(frames.end(), cut.begin(), cut.end());
    EXPECT_EQ(CountInLog(said), 1) << LogText();
    camera_->SetFaults({});
    const std::vector<LoaderInfo> mended = Frames(35);
    const std::vector<std::size_t> mended_groups = GroupLengths(mended);
    EXPECT_NE(std::find(mended_groups.begin(), mended_groups.end(), 10u), mended_groups.end()) << "whole groups again";
    frames.insert(frames.end(), mended.begin(), mended.end());
    ExpectAWholeStream(frames, 320, 240);
    EXPECT_EQ(frames.front().coded.stretch, frames.back().coded.stretch) << "the stray sets never began a stretch";
    for (const LoaderInfo& frame : frames) {
      const std::vector<std::uint8_t> sets = media::ParameterSetsOf(Codec::kH264, MediaFrameOf(frame).bytes);
      if (!sets.empty()) {
        EXPECT_EQ(sets, frame.coded.stretch->parameter_sets) << "a stray frame handed on";
      }
    }
    EXPECT_EQ(CountInLog(said), 1) << "said once";
    loader->Terminate();
    loader->WaitFor();
    EXPECT_EQ(static_cast<std::uint64_t>(statistic_->Get(STATISTIC{1}, 1)) - counted_before, loader->DroppedFrames())
        << "every frame dropped counted";
    loader.reset();
    camera_.reset();
    Drain(1);
    all_.clear();
  }
}

TEST_F(StandardLoaderTest, ATimestampJumpIsAnchoredAgainAndSaidOnce) {
  // The jump is said as the stream's step less the arrivals': a frame that a loaded machine hands on late
  // shortens it by a tenth or two.
  const std::pair<int, std::vector<const char*>> jumps[] = {{3'600'000, {"jumped 3599.", "jumped 3600."}},
                                                            {-20'000, {"went back"}}};
  StartCamera(SmallStandardCamera(Codec::kH264));
  StandardOwned loader = StartStandard(Keys());
  std::vector<LoaderInfo> frames = Frames(10);
  for (const auto& [jump, texts] : jumps) {
    const auto said = [&, &texts = texts] {
      int count = 0;
      for (const char* text : texts) count += CountInLog(text);
      return count;
    };
    camsim::FaultPlan faults;
    faults.jump_ms = jump;
    camera_->SetFaults(faults);
    EXPECT_TRUE(camsim::WaitUntil([&] { return said() == 1; })) << LogText();
    for (const LoaderInfo& frame : Frames(10)) frames.push_back(frame);
    EXPECT_EQ(said(), 1);
  }
  ExpectAWholeStream(frames, 320, 240);
  // Anchored to the machine's clock: the last frame's time is the arrival's, not an hour ahead.
  const double now = DateTime::FromWallTime(loaderClock_.WallNow()).Value();
  EXPECT_LT(std::abs(frames.back().time.Value() - now) * 86400.0, 60.0);
  EXPECT_EQ(CountInLog("anchored again to this machine's clock"), 2);
}

class StandardLoaderBFrames : public StandardLoaderTest, public ::testing::WithParamInterface<StandardCase> {};

// A main-profile camera sends B-frames: frames in decoding order, RTP times going back a frame or two at each
// B-frame. That is no clock going back: no anchoring again, every frame handed on in the order it came (so
// every one decodes), times that never go back.
TEST_P(StandardLoaderBFrames, ReorderedTimesAreNoJumpAndEveryFrameIsKeptInDecodingOrder) {
  camsim::StandardCameraConfig config = SmallStandardCamera(GetParam().codec);
  config.b_frames = 2;
  StartCamera(config);
  StandardOwned loader = StartStandard(Keys("pa:ss@word", GetParam().transport));
  const std::vector<LoaderInfo> frames = Frames(75);
  ASSERT_GE(frames.size(), 75u) << LogText();
  ExpectAWholeStream(frames, 320, 240);
  EXPECT_EQ(frames.front().coded.stretch, frames.back().coded.stretch) << "one session, one stretch";
  EXPECT_EQ(CountInLog("anchored again"), 0) << LogText();
  EXPECT_EQ(loader->DroppedFrames(), 0u);
  // Each frame's presentation (its time and its delay) is the camera's: 40 ms apart in presentation order,
  // a frame in decoding order and its delay within a few frames.
  std::vector<std::int64_t> shown;
  int delayed = 0;
  for (const LoaderInfo& frame : frames) {
    // Two B-frames and a pyramid two frames deep: a P-frame is shown at most four frames after its decoding.
    EXPECT_LE(frame.coded.presentationMs, 4 * 40);
    delayed += frame.coded.presentationMs > 0 ? 1 : 0;
    shown.push_back(std::llround(frame.time.Value() * 86'400'000.0) + frame.coded.presentationMs);
  }
  EXPECT_GE(delayed, 20) << "the frames B-frames follow are shown after them";
  // The session's first group too, whose key frame came without a time over UDP (libavformat's reader): its
  // key frame shown first, then every frame a frame interval after the one before.
  ASSERT_TRUE(frames.front().coded.key);
  const auto group_end =
      std::find_if(frames.begin() + 1, frames.end(), [](const LoaderInfo& f) { return f.coded.key; });
  ASSERT_NE(group_end, frames.end());
  std::vector<std::int64_t> first_group(shown.begin(), shown.begin() + (group_end - frames.begin()));
  EXPECT_EQ(*std::min_element(first_group.begin(), first_group.end()), first_group.front()) << "the key frame first";
  std::sort(first_group.begin(), first_group.end());
  for (std::size_t i = 1; i < first_group.size(); ++i) {
    EXPECT_NEAR(first_group[i] - first_group[i - 1], 40, 2) << "the first group's frame " << i;
  }
  std::sort(shown.begin(), shown.end());
  int even = 0;
  for (std::size_t i = 1; i < shown.size(); ++i) even += std::abs(shown[i] - shown[i - 1] - 40) <= 2 ? 1 : 0;
  EXPECT_GE(even, static_cast<int>(shown.size()) - 8) << "presentation times a frame interval apart";
}

INSTANTIATE_TEST_SUITE_P(MainProfile, StandardLoaderBFrames,
                         ::testing::Values(StandardCase{Codec::kH264, "tcp"}, StandardCase{Codec::kH265, "udp"}),
                         [](const auto& info) {
                           return std::string(media::CodecName(info.param.codec)) + info.param.transport;
                         });

TEST_F(StandardLoaderTest, SplitWritesAndLostPacketsLeaveAStreamThatStillDecodes) {
  camsim::FaultPlan split;
  split.split = 7;
  camsim::FaultPlan lose;
  lose.lose = 9;
  const std::pair<const char*, camsim::FaultPlan> cases[] = {{"tcp", split}, {"udp", lose}};
  StartCamera(SmallStandardCamera(Codec::kH264));
  for (const auto& [transport, faults] : cases) {
    camera_->SetFaults(faults);
    StandardOwned loader = StartStandard(Keys("pa:ss@word", transport));
    const std::vector<LoaderInfo> frames = Frames(25);
    ASSERT_GE(frames.size(), 25u) << transport;
    // A lost packet loses its frame's end: whatever is handed on still begins at a key frame and keeps time.
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i].time.Value(), frames[i - 1].time.Value());
    EXPECT_TRUE(frames.front().coded.key);
    if (std::string_view(transport) == "tcp") ExpectAWholeStream(frames, 320, 240);
  }
}

TEST_F(StandardLoaderTest, AStreamWithoutKeyFramesIsBoundedAndSaid) {
  camsim::StandardCameraConfig config = SmallStandardCamera(Codec::kH264);
  StartCamera(config);
  camsim::FaultPlan faults;
  faults.no_key = true;
  camera_->SetFaults(faults);
  StandardLimits limits = QuickLimits();
  limits.maxKeyless = 1500ms;
  StandardOwned loader = StartStandard(Keys(), limits);
  EXPECT_TRUE(camsim::WaitUntil([&] { return CountInLog("no key frame for over 1.5 s") == 1; })) << LogText();
  EXPECT_TRUE(camsim::WaitUntil([&] { return loader->DroppedFrames() >= 2; })) << "the session is tried again";
  EXPECT_EQ(QueueSize(1), 0u) << "nothing without a key frame is handed on";
  EXPECT_EQ(CountInLog("no key frame for over"), 1);
  camera_->SetFaults({});
  ExpectAWholeStream(Frames(10), 320, 240);
}

TEST_F(StandardLoaderTest, AFullQueueAndAnOversizeFrameAreRefusedSaidOnceAndCounted) {
  StartCamera(SmallStandardCamera(Codec::kH264));
  StandardLimits limits = QuickLimits();
  limits.maxWaitingFrames = 6;
  StandardOwned loader = StartStandard(Keys(), limits);
  // Nothing drains the queue: it stays at its bound and the rest is counted.
  EXPECT_TRUE(camsim::WaitUntil([&] { return loader->DroppedFrames() >= 10; }));
  EXPECT_EQ(QueueSize(1), 6u);
  EXPECT_EQ(CountInLog("frames waiting past the queue's bound"), 1);
  // Once drained, what follows starts at a key frame again.
  Drain(1);
  ExpectAWholeStream(Frames(5), 320, 240);
  loader->Terminate();
  loader->WaitFor();
  EXPECT_EQ(static_cast<std::uint64_t>(statistic_->Get(STATISTIC{1}, 1)), loader->DroppedFrames());
  loader.reset();

  limits.maxUnitBytes = 64;
  Drain(1);
  StandardOwned strict = StartStandard(Keys(), limits);
  EXPECT_TRUE(camsim::WaitUntil([&] { return strict->DroppedFrames() >= 10; }));
  EXPECT_EQ(QueueSize(1), 0u);
  EXPECT_EQ(CountInLog("bytes, over the bound of 64: refused"), 1);
}

TEST_F(StandardLoaderTest, ACameraSwitchedOffHoldsNoSessionAndRecordsOnlyWhileRecordingIsOn) {
  camsim::StandardCameraConfig config = SmallStandardCamera(Codec::kH264);
  config.sub_width = 160;
  config.sub_height = 128;
  StartCamera(config);
  StandardOwned loader = StartStandard(Keys() + "substream_url=" + Address("sub") + "\r\n");
  ASSERT_GE(Frames(5).size(), 5u);
  EXPECT_TRUE(camsim::WaitUntil([&] { return camera_->Sessions() == 2; }));
  settings_->SetCameraProperty(1, cmENABLED, "0");
  EXPECT_TRUE(camsim::WaitUntil([&] { return camera_->Sessions() == 0; })) << "both sessions closed";
  Drain(1);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(QueueSize(1), 0u);
  settings_->SetCameraProperty(1, cmSAVE_ENABLED, "0");
  settings_->SetCameraProperty(1, cmENABLED, "1");
  const std::vector<LoaderInfo> main = Frames(10);
  ASSERT_GE(main.size(), 10u);
  for (const LoaderInfo& frame : main) EXPECT_EQ(frame.flags & kFrameForRecording, 0);
  ExpectAWholeStream(main, 320, 240);
}

// A stop does not wait on the camera: with time-outs of an hour, a loader stalled in its read or in its open is
// stopped and its threads joined while the camera still holds the connection open, and the connection is closed
// by the loader. The wait for the stop has a deadline far below the hour (bench/ measures how long it takes).
TEST_F(StandardLoaderTest, AStopEndsWithoutWaitingOnAStalledCamera) {
  StartCamera(SmallStandardCamera(Codec::kH264));
  StandardLimits patient;
  patient.openTimeout = 1h;
  patient.readTimeout = 1h;
  for (const bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "stalled in its read" : "stalled in its open");
    camsim::FaultPlan stall;
    stall.stall = true;
    camera_->SetFaults(reading ? camsim::FaultPlan{} : stall);
    const std::uint64_t connections = camera_->Connections();
    StandardOwned loader = StartStandard(Keys(), patient);
    if (reading) {
      ASSERT_GE(Frames(5).size(), 5u);
      camera_->SetFaults(stall);
    }
    ASSERT_TRUE(camsim::WaitUntil([&] { return camera_->Connections() > connections && camera_->Sessions() == 1; }));
    std::this_thread::sleep_for(500ms);  // into the stalled call
    ASSERT_EQ(camera_->Sessions(), 1) << "the camera holds its connection open";
    std::packaged_task<void()> stop([&] { loader.reset(); });
    std::future<void> stopped = stop.get_future();
    std::thread stopping(std::move(stop));
    const bool joined = stopped.wait_for(60s) == std::future_status::ready;
    if (!joined) {
      // The loader waits on the camera's hour: nothing later in this process can be trusted.
      ADD_FAILURE() << "the stop waits on the stalled camera";
      std::abort();
    }
    stopping.join();
    EXPECT_TRUE(camsim::WaitUntil([&] { return camera_->Sessions() == 0; })) << "the loader closed the connection";
  }
}

// A camera stalled long enough for the backoff to reach its top (1, 2, 4 … 30 s) is read again once that top has
// passed after its return. The loader's clock is moved on instead of waiting: each move lets an attempt
// open into the stall and fail; once the camera is back, one move of the top alone lets it in (a wait without a top
// would by then be minutes long).
TEST_F(StandardLoaderTest, ACameraBackFromALongStallIsReadAgainOnceTheTopBackoffHasPassed) {
  StartCamera(SmallStandardCamera(Codec::kH264));
  StandardLimits limits;  // the shipped backoff; short time-outs so that the attempts into the stall end soon
  limits.openTimeout = 500ms;
  limits.readTimeout = 500ms;
  ASSERT_EQ(limits.maxBackoff, 30s);
  StandardOwned loader = StartStandard(Keys(), limits);
  ASSERT_GE(Frames(10).size(), 10u);
  camsim::FaultPlan stall;
  stall.stall = true;
  camera_->SetFaults(stall);
  EXPECT_TRUE(camsim::WaitUntil([&] { return CountInLog("): sent nothing for") == 1; })) << LogText();
  // Seven attempts: without the top, the next wait would be 64 s, past what this test waits for frames.
  for (int attempt = 0; attempt < 7; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::uint64_t connections = camera_->Connections();
    // Moved on again while no attempt came: the move may have come before the last attempt's wait was set.
    ASSERT_TRUE(camsim::WaitUntil([&] {
      if (camera_->Connections() > connections) return true;
      loaderClock_.Advance(limits.maxBackoff);
      return false;
    })) << "no attempt";
    ASSERT_TRUE(camsim::WaitUntil([&] { return camera_->Sessions() == 0; })) << "the attempt did not end";
  }
  camera_->SetFaults({});
  Drain(1);
  // The backoff is not skipped: the loader's clock stands, so no attempt is made yet.
  const std::uint64_t connections = camera_->Connections();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(camera_->Connections(), connections) << "an attempt before the backoff's end";
  EXPECT_EQ(QueueSize(1), 0u);
  loaderClock_.Advance(limits.maxBackoff);
  const std::vector<LoaderInfo> again = Frames(10);
  ASSERT_GE(again.size(), 10u) << LogText();
  ExpectAWholeStream(again, 320, 240);
  EXPECT_EQ(camera_->Connections(), connections + 1) << "one attempt, once the top had passed";
  EXPECT_TRUE(camsim::WaitUntil([&] { return CountInLog("sends again after a gap of") == 1; })) << LogText();
  EXPECT_EQ(CountInLog("): sent nothing for"), 1) << "the loss said once";
}

// A camera that fails (stalls with its connection open, or closes every connection at once) beside one that works:
// each has its loader and its threads, so the other records on, every frame of it, its stream's times a frame
// interval apart, and nothing is said of it.
TEST_F(StandardLoaderTest, AFailingCameraLeavesTheOtherRecordingWithoutAGap) {
  camsim::FaultPlan stall;
  stall.stall = true;
  camsim::FaultPlan close;
  close.close = true;
  const std::pair<const char*, camsim::FaultPlan> cases[] = {{"stall", stall}, {"close", close}};
  StartCamera(SmallStandardCamera(Codec::kH264));
  camsim::StandardCamera healthy(SmallStandardCamera(Codec::kH265), 2, 0);
  healthy.Start();
  const std::string healthy_address = "rtsp://127.0.0.1:" + std::to_string(healthy.Port()) + "/main";
  Configure(2, Keys());
  settings_->Put("camera2", "url", healthy_address, true);
  StandardOwned failing = LoadStandard(1);
  StandardOwned recording = LoadStandard(2);
  std::vector<LoaderInfo> healthy_frames;
  const auto take_healthy = [&](std::size_t more) {
    const std::size_t wanted = healthy_frames.size() + more;
    return camsim::WaitUntil([&] {
      Drain(1);
      for (LoaderInfo& frame : Drain(2)) healthy_frames.push_back(std::move(frame));
      return healthy_frames.size() >= wanted;
    });
  };
  ASSERT_TRUE(take_healthy(10));
  for (const auto& [name, faults] : cases) {
    SCOPED_TRACE(name);
    camera_->SetFaults(faults);
    const std::string said = std::string("camera 1 (") + Address() +
                             "): " + (std::string_view(name) == "stall" ? "sent nothing for" : "ended the session");
    EXPECT_TRUE(camsim::WaitUntil([&] {
      take_healthy(0);
      return CountInLog(said) >= 1;
    })) << LogText();
    // Through the failing camera's attempts again, with backoff.
    ASSERT_TRUE(take_healthy(75));
    camera_->SetFaults({});
  }
  EXPECT_EQ(recording->DroppedFrames(), 0u);
  EXPECT_EQ(LogText().find("camera 2 ("), std::string::npos) << "nothing said of the working camera\n" << LogText();
  ExpectAWholeStream(healthy_frames, 320, 240);
  EXPECT_EQ(healthy_frames.front().coded.stretch, healthy_frames.back().coded.stretch) << "one session throughout";
  // Its stream's own times, as recorded: one frame interval (40 ms) apart, none missing.
  for (std::size_t i = 1; i < healthy_frames.size(); ++i) {
    const double step_ms = (healthy_frames[i].time.Value() - healthy_frames[i - 1].time.Value()) * 86'400'000.0;
    EXPECT_NEAR(step_ms, 40.0, 2.0) << "frame " << i;
  }
}

}  // namespace
}  // namespace kd::testing

namespace kd::testing {
namespace {

// Sizes of the frames taken (main stream) that are `width` wide.
std::size_t FramesOfWidth(const std::vector<LoaderInfo>& frames, int width) {
  std::size_t count = 0;
  for (const LoaderInfo& frame : frames) count += frame.IsCoded() && frame.coded.stretch->width == width;
  return count;
}

TEST_F(StandardLoaderTest, AChangedAddressIsReadAtOnceEvenWhileTheOldCameraHoldsTheLoaderInARead) {
  StartCamera(SmallStandardCamera(Codec::kH264));
  camsim::StandardCameraConfig other_config = SmallStandardCamera(Codec::kH265);
  other_config.width = 352;
  other_config.height = 288;
  other_config.sub_width = 176;
  other_config.sub_height = 144;
  other_config.user = "operator";
  other_config.password = "n3w";
  camsim::StandardCamera other(other_config, 2, 0);
  other.Start();
  // Patient limits: the old camera's stalled read would hold the loader for a minute.
  StandardLimits patient = QuickLimits();
  patient.openTimeout = 60s;
  patient.readTimeout = 60s;
  StandardOwned loader = StartStandard(Keys(), patient);
  ASSERT_GE(Frames(5).size(), 5u);
  camsim::FaultPlan stall;
  stall.stall = true;
  camera_->SetFaults(stall);
  std::this_thread::sleep_for(300ms);

  const std::string other_address = "rtsp://127.0.0.1:" + std::to_string(other.Port());
  settings_->Put("camera1", "url", other_address + "/main", true);
  settings_->Put("camera1", "substream_url", other_address + "/sub", true);
  settings_->Put("camera1", "user", "operator", true);
  settings_->Put("camera1", "password", "n3w", true);
  Offer("kdm_camera_source_changed", {{"cam", "2"}});
  Offer("kdm_camera_source_changed", {{"cam", "1"}});
  // Well within the old read's minute: the new camera's main stream and its sub-stream arrive.
  ASSERT_TRUE(camsim::WaitUntil([&] { return !Frames(1).empty() && FramesOfWidth(all_, 352) >= 10; }, 30s))
      << LogText();
  EXPECT_TRUE(camsim::WaitUntil([&] { return !Frames(1, true).empty(); }, 30s)) << "the sub-stream added is read";
  EXPECT_TRUE(camsim::WaitUntil([&] { return camera_->Sessions() == 0; }, 30s)) << "the old session closed";
  EXPECT_EQ(CountInLog("[Loader] camera 1: its keys were changed: reading " + other_address + "/main and " +
                       other_address + "/sub"),
            1)
      << LogText();
  EXPECT_EQ(LogText().find("n3w"), std::string::npos) << "no password in the log";
  std::vector<LoaderInfo> main;
  for (const LoaderInfo& frame : all_)
    if (!frame.coded.substream && frame.coded.stretch->width == 352) main.push_back(frame);
  ExpectAWholeStream(main, 352, 288);

  // The same keys announced again change nothing; keys that no longer parse stop the reading and say why.
  Offer("kdm_camera_source_changed", {{"cam", "1"}});
  std::this_thread::sleep_for(1s);  // handled meanwhile on an idle machine; on a loaded one the check below is weaker
  settings_->Put("camera1", "url", "http://127.0.0.1/main", true);
  Offer("kdm_camera_source_changed", {{"cam", "1"}});
  Offer("kdm_camera_source_changed", {{"cam", "1"}});
  EXPECT_TRUE(camsim::WaitUntil([&] { return CountInLog("its keys were changed and do not parse") == 1; }))
      << LogText();
  EXPECT_TRUE(camsim::WaitUntil([&] { return other.Sessions() == 0; })) << "no session left open";
  EXPECT_EQ(CountInLog("its keys were changed: reading"), 1) << "the repeated announcement restarted nothing";
}

TEST_F(StandardLoaderTest, APhotoMarksTheMainStreamsNextFrameAndAPrintOfAnMjpegFrameIsQueued) {
  camsim::StandardCameraConfig config = SmallStandardCamera(Codec::kH264);
  config.sub_width = 160;
  config.sub_height = 128;
  StartCamera(config);
  StandardOwned loader = StartStandard(Keys() + "substream_url=" + Address("sub") + "\r\n");
  ASSERT_GE(Frames(3).size(), 3u);
  const struct {
    const char* mode;
    std::uint16_t flags;
  } cases[] = {{"1", kFramePhoto}, {"2", kFramePhoto | kFramePrint}};
  for (const auto& c : cases) {
    Drain(1);
    all_.clear();
    Offer("kdm_photo", {{"cam", "1"}, {"mode", c.mode}});
    ASSERT_TRUE(camsim::WaitUntil([&] {
      Frames(1);
      for (const LoaderInfo& frame : all_)
        if ((frame.flags & kFramePhoto) != 0) return true;
      return false;
    })) << c.mode;
    std::size_t marked = 0;
    for (const LoaderInfo& frame : all_) {
      if ((frame.flags & (kFramePhoto | kFramePrint)) == 0) continue;
      ++marked;
      EXPECT_FALSE(frame.coded.substream) << "a photo is the main stream's";
      EXPECT_EQ(frame.flags & (kFramePhoto | kFramePrint), c.flags) << c.mode;
    }
    EXPECT_EQ(marked, 1u) << "one frame answers one request";
    EXPECT_TRUE(print_.Empty()) << "a coded frame is printed from its decoded picture, not queued as it came";
  }
  loader.reset();

  // An MJPEG camera's frame is a picture already: it goes to the print queue as a maker's camera's does.
  StartCamera(SmallStandardCamera(Codec::kMjpeg));
  loader = StartStandard(Keys());
  ASSERT_GE(Frames(3).size(), 3u);
  Offer("kdm_photo", {{"cam", "0"}, {"mode", "2"}});
  ASSERT_TRUE(camsim::WaitUntil([&] { return !print_.Empty(); }));
  const LoaderInfo printed = print_.Pop();
  EXPECT_FALSE(printed.IsCoded());
  EXPECT_NE(printed.flags & kFramePhoto, 0);
  EXPECT_EQ(printed.flags & kFramePrint, 0);
  const GMemoryStream& jpeg = *printed.stream.GetStream()->GetStream();
  ASSERT_GT(jpeg.GetSize(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(jpeg.GetBuffer()[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg.GetBuffer()[1]), 0xD8);
}

}  // namespace
}  // namespace kd::testing
