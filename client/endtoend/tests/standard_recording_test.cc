// A standard camera beside a maker's one on the real client: the emulator's RTSP camera, H.264 over TCP or
// H.265 over UDP with Digest, is shown on its tile and recorded as it sends its stream; once the client has
// shut down, every frame the archive describes decodes, from the archive alone, in increasing time. A camera
// with B-frames (frames in decoding order, RTP times going back at each B-frame) is recorded so too, in
// decoding order, with no anchoring again, its pictures coming out at the presentation times recorded, the
// session's first group among them (over UDP its key frame comes without a time), and its first minute's
// first groups' clip shows every frame in presentation order a frame interval apart.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "adapters/media/media_error.h"
#include "adapters/media/mp4_writer.h"
#include "adapters/media/tests/encoded_stream.h"
#include "adapters/media/video_decoder.h"
#include "camsim/standard_camera.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "platform/fd/unique_fd.h"
#include "settings/archive_index/stream_format.h"
#include "settings/archive_index/stream_minute.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::InProcessClient;
using testing::Pump;
using testing::PumpUntil;
using testing::StreamMinutesOf;

constexpr int kStandardNumber = 2;  // after the maker's 430
constexpr int kFps = 25;
constexpr auto kRecorded = 20s;

struct StandardCase {
  const char* name;
  media::Codec codec;
  bool udp;
  int b_frames = 0;
};

void PrintTo(const StandardCase& standard, std::ostream* out) { *out << standard.name; }

class StandardRecordingTest : public ::testing::TestWithParam<StandardCase> {};

// The first two groups of pictures of a minute (where it begins the recording: the session's first, whose key
// frame may have come without a time, and the next) written as the clip export writes them (each frame's
// recorded time and delay), read back by ffprobe: every frame decodes, the first (a key frame) is shown first and
// each after it a frame interval later. The recording's last group is left out: the client's stop may cut it
// (a minute that holds fewer groups must be followed by another, `followed`, so that its last is whole).
void ExpectFirstGroupsClipInPresentationOrder(const fs::path& folder, bool followed, const fs::path& clip) {
  SCOPED_TRACE("the clip of " + folder.string());
  StreamMinuteRead minute;
  ASSERT_TRUE(minute.Open(folder, true));
  const StreamDescriptor& descriptor = minute.Descriptor();
  {
    const UniqueFd file(::open(clip.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_GE(file.get(), 0);
    media::Mp4Writer writer(file.get(), MediaFormatOf(descriptor.stretches[descriptor.StretchOf(0)]));
    int keys = 0;
    for (std::size_t i = 0; i < descriptor.records.size() && descriptor.StretchOf(i) == descriptor.StretchOf(0); ++i) {
      const auto& record = descriptor.records[i];
      keys += (record.flags & StreamDescriptor::kKeyFlag) != 0 ? 1 : 0;
      if (keys > 2) break;
      writer.Add(minute.Read(static_cast<unsigned>(i)), (record.flags & StreamDescriptor::kKeyFlag) != 0, record.ms,
                 record.presentation);
    }
    writer.Finish();
    ASSERT_TRUE(keys > 2 || followed) << "the only minute holds fewer than three groups";
  }
  const media::testing::Mp4Probe probe = media::testing::ProbeMp4(clip);
  fs::remove(clip);
  EXPECT_EQ(probe.errors, "");
  ASSERT_GT(probe.packets.size(), 2u);
  EXPECT_EQ(probe.frames, static_cast<long>(probe.packets.size())) << "every frame decodes";
  std::vector<double> shown;
  for (const auto& packet : probe.packets) shown.push_back(packet.time);
  EXPECT_EQ(*std::min_element(shown.begin(), shown.end()), shown.front()) << "the key frame shown first";
  EXPECT_FALSE(std::is_sorted(shown.begin(), shown.end())) << "B-frames: packets in decoding order";
  std::sort(shown.begin(), shown.end());
  for (std::size_t i = 1; i < shown.size(); ++i) {
    EXPECT_NEAR(shown[i] - shown[i - 1], 1.0 / kFps, 0.0021) << "frame " << i << " in presentation order";
  }
}

TEST_P(StandardRecordingTest, RecordsTheStreamAsSentAndEveryDescribedFrameDecodes) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  camsim::StandardCameraConfig config;
  config.address = "127.0.0.1";
  config.port = 0;
  config.codec = GetParam().codec;
  config.width = 640;
  config.height = 360;
  config.fps = kFps;
  config.key_interval = kFps;
  config.sub_width = 320;
  config.sub_height = 180;
  config.user = "viewer";
  config.password = "pa:ss@w0rd";
  config.b_frames = GetParam().b_frames;
  camsim::StandardCamera camera(config, 1, 0);
  camera.Start();

  const std::string url = "rtsp://127.0.0.1:" + std::to_string(camera.Port());
  const std::string section = "[camera" + std::to_string(kStandardNumber) + "]\r\nurl=" + url +
                              "/main\r\nsubstream_url=" + url + "/sub\r\nuser=viewer\r\npassword=pa:ss@w0rd\r\n" +
                              (GetParam().udp ? "transport=udp\r\n" : "");
  InProcessClient client({{"430", 5}}, section, "save_enabled=0\r\n", 1);
  client.Run([&](GImgFrmWindow& window) {
    TGImgFrm& core = window.Core();
    const auto shown_time = [&] {
      const LCommonInfo* shown = core.Stored(IMAGE_SOURCE{1}, kStandardNumber);
      return shown == nullptr ? DateTime() : shown->time;
    };
    ASSERT_TRUE(PumpUntil([&] { return core.Stored(IMAGE_SOURCE{1}, kStandardNumber) != nullptr; }, 60s))
        << "the standard camera never showed on its tile\n"
        << client.ClientLog();
    const DateTime first = shown_time();
    ASSERT_TRUE(PumpUntil([&] { return shown_time() != first; }, 20s)) << "its tile stands still";
    Pump(std::chrono::duration_cast<std::chrono::milliseconds>(kRecorded));
  });
  camera.Stop();
  if (HasFailure()) return;
  EXPECT_EQ(client.ClientLog().find("pa:ss@w0rd"), std::string::npos) << "the password reached the log";
  EXPECT_EQ(client.ClientLog().find("anchored again"), std::string::npos) << client.ClientLog();

  // The archive alone: each minute decodes from its first frame, a key frame, with its stretches' parameter sets.
  const auto minutes = StreamMinutesOf(client.Root().Folder(), kStandardNumber);
  ASSERT_FALSE(minutes.empty()) << "no minute of the standard camera\n" << client.ClientLog();
  std::size_t frames = 0;
  for (const auto& [key, folder] : minutes) {
    SCOPED_TRACE(folder.string());
    StreamMinuteRead minute;
    ASSERT_TRUE(minute.Open(folder, true));
    const StreamDescriptor& descriptor = minute.Descriptor();
    ASSERT_GT(minute.Count(), 0);
    EXPECT_TRUE(descriptor.records.front().flags & StreamDescriptor::kKeyFlag) << "a minute begins at a key frame";
    std::unique_ptr<media::VideoDecoder> decoder;
    std::size_t stretch = descriptor.stretches.size();
    std::uint32_t previous_ms = 0;
    int pictures = 0;
    int delayed = 0;
    std::int64_t last_shown = -1;
    // Each picture comes out in presentation order: its recorded time (decoding time and delay) never goes back.
    const auto take = [&](int made) {
      pictures += made;
      if (made == 0) return;
      EXPECT_GE(decoder->PictureTime(), last_shown) << "a picture shown before the one before it";
      last_shown = decoder->PictureTime();
    };
    for (int i = 0; i < minute.Count(); ++i) {
      const auto& record = descriptor.records[static_cast<std::size_t>(i)];
      EXPECT_GE(record.ms, previous_ms) << "frame " << i << " goes back in time";
      previous_ms = record.ms;
      delayed += record.presentation > 0 ? 1 : 0;
      if (descriptor.StretchOf(static_cast<std::size_t>(i)) != stretch) {
        if (decoder) take(decoder->Flush());
        stretch = descriptor.StretchOf(static_cast<std::size_t>(i));
        const StreamStretch& made = descriptor.stretches[stretch];
        EXPECT_EQ(made.codec, GetParam().codec == media::Codec::kH265 ? StreamCodec::kH265 : StreamCodec::kH264);
        decoder = std::make_unique<media::VideoDecoder>(MediaFormatOf(made));
        last_shown = -1;
      }
      const std::vector<std::uint8_t> bytes = minute.Read(static_cast<unsigned>(i));
      ASSERT_FALSE(bytes.empty()) << "frame " << i << " is not in img.dat";
      try {
        take(decoder->Decode(bytes, (record.flags & StreamDescriptor::kKeyFlag) != 0,
                             std::int64_t{record.ms} + record.presentation));
      } catch (const media::MediaError& error) {
        ADD_FAILURE() << "frame " << i << " does not decode: " << error.what();
      }
      if (GetParam().b_frames == 0) {
        EXPECT_EQ(pictures, i + 1) << "frame " << i << " gave no picture at once";
      }
      if (pictures > 0) {
        EXPECT_EQ(decoder->Width(), config.width) << "the main stream is recorded, never the sub-stream";
      }
      ++frames;
    }
    take(decoder->Flush());
    EXPECT_EQ(pictures, minute.Count()) << "every frame gives its picture";
    if (GetParam().b_frames > 0) {
      EXPECT_GE(delayed, minute.Count() / 4) << "the frames B-frames follow are recorded with their delay";
    } else {
      EXPECT_EQ(delayed, 0);
    }
  }
  if (GetParam().b_frames > 0) {
    ExpectFirstGroupsClipInPresentationOrder(minutes.begin()->second, minutes.size() > 1,
                                             client.Root().Folder() / "first-groups.mp4");
  }
  // A loaded machine may lose the first seconds to the session's start; never most of the stream.
  const auto recorded_seconds = std::chrono::duration_cast<std::chrono::seconds>(kRecorded).count();
  EXPECT_GE(frames, static_cast<std::size_t>(recorded_seconds * kFps / 2)) << client.ClientLog();
}

INSTANTIATE_TEST_SUITE_P(Streams, StandardRecordingTest,
                         ::testing::Values(StandardCase{"H264OverTcp", media::Codec::kH264, false},
                                           StandardCase{"H265OverUdp", media::Codec::kH265, true},
                                           StandardCase{"H264WithBFramesOverTcp", media::Codec::kH264, false, 2},
                                           StandardCase{"H265WithBFramesOverUdp", media::Codec::kH265, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kd
