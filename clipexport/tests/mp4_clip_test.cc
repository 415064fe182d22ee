// A standard camera's minutes exported as MP4 by stream copy: real H.264 and H.265 frames laid out as the
// recorder keeps them, the clip read back by ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "adapters/avifile/tests/clip_check.h"
#include "adapters/media/tests/encoded_stream.h"
#include "clipexport/clip_exporter.h"
#include "clipexport/tests/clip_fixture.h"
#include "foundation/sanitizers.h"
#include "settings/archive_index/tests/stream_minute_fixture.h"

#if KD_ADDRESS_SANITIZER
// libx265 keeps buffers of every encoder it opened until the process ends: its own, not this tree's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace kd::clip_test {
namespace {

// Frames every 200 ms from 10:07:00.000, a key frame every 7 (1.4 s): minute 10:07 keeps frame 300 (at
// 10:08:00.000, ms 60000) until the key frame 301 at 10:08:00.200 starts minute 10:08.
constexpr int kMp4ClipFrameMs = 200;
constexpr int kMp4ClipKeyInterval = 7;
constexpr int kMp4ClipFrames = 351;  // to 10:08:10.000

StreamStretch StretchOf(const media::StreamFormat& format, std::uint32_t first_record) {
  StreamStretch stretch;
  stretch.codec = format.codec == media::Codec::kH265 ? StreamCodec::kH265 : StreamCodec::kH264;
  stretch.width = static_cast<std::uint16_t>(format.width);
  stretch.height = static_cast<std::uint16_t>(format.height);
  stretch.first_record = first_record;
  stretch.parameter_sets = format.parameter_sets;
  return stretch;
}

tm MinuteAt(int minute) {
  tm time;
  time.year = 2007;
  time.month = 12;
  time.day = 5;
  time.hour = 10;
  time.minute = minute;
  time.second = 0;
  time.millisecond = 0;
  return time;
}

class Mp4ClipTest : public ClipTest, public ::testing::WithParamInterface<media::Codec> {
 protected:
  Mp4ClipTest() {
    window_.output = folder_ / "clip.mp4";
    stream_ = media::testing::EncodeStream(GetParam(), kMp4ClipFrames, kMp4ClipKeyInterval);
    // Frame i at 7 min + 200 ms × i; a minute from its key frame to the next minute's first key frame.
    std::vector<::kd::testing::StreamTestFrame> minutes[2];
    for (int i = 0; i < kMp4ClipFrames; ++i) {
      const int at = i * kMp4ClipFrameMs;
      const bool key = i % kMp4ClipKeyInterval == 0;
      const int minute = at >= 60'000 && (key || !minutes[1].empty()) ? 1 : 0;
      minutes[minute].push_back(
          {static_cast<std::uint32_t>(at - 60'000 * minute), key, stream_.frames[static_cast<std::size_t>(i)].bytes});
    }
    for (int m = 0; m < 2; ++m)
      ::kd::testing::WriteStreamMinute(root_, 1, MinuteAt(7 + m), {StretchOf(stream_.format, 0)}, minutes[m]);
  }

  media::testing::EncodedStream stream_;
};

TEST_P(Mp4ClipTest, ARangeStartsAtTheKeyFrameAtOrBeforeItAndHoldsEveryFrame) {
  struct Case {
    const char* name;
    QDateTime begin, end;
    int first, last;  // frames; the end's second is taken whole
  };
  const Case cases[] = {
      {"between key frames", At(7, 10), At(7, 19), 49, 99},
      {"on a key frame", At(7, 14), At(7, 15), 70, 79},
      {"in the frames a minute keeps past its end", At(8, 0), At(8, 4), 294, 324},
      {"to the recording's end", At(8, 8), At(8, 30), 336, kMp4ClipFrames - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exporter_->Run(Choices(c.begin, c.end));
    ASSERT_EQ(window_.forms.back(), ClipForm::kMp4);
    EXPECT_EQ(exporter_->Selection().totalFrames, c.last - c.first + 1);
    const media::testing::Mp4Probe probe = media::testing::ProbeMp4(window_.output.value());
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.codec_name, GetParam() == media::Codec::kH264 ? "h264" : "hevc");
    EXPECT_EQ(probe.frames, c.last - c.first + 1) << "every frame decodes";
    ASSERT_EQ(probe.packets.size(), static_cast<std::size_t>(c.last - c.first + 1));
    EXPECT_TRUE(probe.packets.front().key);
    for (std::size_t p = 0; p < probe.packets.size(); ++p) {
      EXPECT_NEAR(probe.packets[p].time, p * kMp4ClipFrameMs / 1000.0, 1e-6) << p;
      EXPECT_EQ(probe.packets[p].key, (c.first + static_cast<int>(p)) % kMp4ClipKeyInterval == 0) << p;
    }
    EXPECT_NEAR(probe.duration, (c.last - c.first + 1) * kMp4ClipFrameMs / 1000.0, 1e-6);
    const int first_ms = c.first * kMp4ClipFrameMs;
    char first_time[32];
    std::snprintf(first_time, sizeof first_time, "2007-12-05 10:%02d:%02d.%03d", 7 + first_ms / 60'000,
                  first_ms / 1000 % 60, first_ms % 1000);
    EXPECT_EQ(probe.comment, std::string("first frame ") + first_time);
    EXPECT_EQ(window_.LastStatus().english, "Processed frames");
    EXPECT_EQ(window_.LastStatus().suffix,
              ": " + std::to_string(c.last - c.first + 1) + ", from " + std::string(first_time));
  }
}

TEST_P(Mp4ClipTest, ANewStretchEndsTheClipBeforeIt) {
  // Minute 10:09: the camera's stream at another size from its eleventh frame.
  const media::testing::EncodedStream other = media::testing::EncodeStream(GetParam(), 10, 5, 128, 96);
  std::vector<::kd::testing::StreamTestFrame> frames;
  for (int i = 0; i < 20; ++i) {
    const auto& frame =
        i < 10 ? stream_.frames[static_cast<std::size_t>(i)] : other.frames[static_cast<std::size_t>(i - 10)];
    frames.push_back({static_cast<std::uint32_t>(i * kMp4ClipFrameMs), i % 5 == 0, frame.bytes});
  }
  ::kd::testing::WriteStreamMinute(root_, 1, MinuteAt(9), {StretchOf(stream_.format, 0), StretchOf(other.format, 10)},
                                   frames);
  exporter_->Run(Choices(At(9, 0), At(9, 30)));
  const media::testing::Mp4Probe probe = media::testing::ProbeMp4(window_.output.value());
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.frames, 10);
  EXPECT_EQ(probe.width, 96);
  EXPECT_NE(window_.LastStatus().suffix.find("the camera's stream changed at 2007-12-05 10:09:02.000"),
            std::string::npos)
      << window_.LastStatus().suffix;
}

// A camera with B-frames: its minute holds the frames in decoding order at their decoding times, each with its
// presentation delay. The clip holds every frame of the range, plays them in presentation order a frame apart
// from the first key frame's presentation, and lasts as long as the range's frames.
TEST_P(Mp4ClipTest, ABFramesMinuteGivesAClipInPresentationOrderWithEveryFrame) {
  constexpr int kReorderedFrames = 70;
  const media::testing::EncodedStream reordered =
      media::testing::EncodeStream(GetParam(), kReorderedFrames, kMp4ClipKeyInterval * 2, 96, 64, 2);
  ASSERT_EQ(reordered.frames.size(), static_cast<std::size_t>(kReorderedFrames));
  const std::int64_t first_dts = reordered.frames.front().dts;
  std::vector<::kd::testing::StreamTestFrame> frames;
  for (const media::Frame& frame : reordered.frames) {
    frames.push_back({static_cast<std::uint32_t>(1000 + (frame.dts - first_dts) * kMp4ClipFrameMs), frame.key,
                      frame.bytes, static_cast<std::uint16_t>((frame.pts - frame.dts) * kMp4ClipFrameMs)});
  }
  ::kd::testing::WriteStreamMinute(root_, 1, MinuteAt(20), {StretchOf(reordered.format, 0)}, frames);
  exporter_->Run(Choices(At(20, 0), At(20, 59)));
  ASSERT_EQ(window_.forms.back(), ClipForm::kMp4);
  const media::testing::Mp4Probe probe = media::testing::ProbeMp4(window_.output.value());
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.frames, kReorderedFrames) << "every frame decodes";
  ASSERT_EQ(probe.packets.size(), static_cast<std::size_t>(kReorderedFrames));
  std::vector<double> shown;
  for (const auto& packet : probe.packets) shown.push_back(packet.time);
  EXPECT_FALSE(std::is_sorted(shown.begin(), shown.end())) << "packets in decoding order";
  std::sort(shown.begin(), shown.end());
  for (std::size_t p = 0; p < shown.size(); ++p) EXPECT_NEAR(shown[p], p * kMp4ClipFrameMs / 1000.0, 1e-6) << p;
  EXPECT_NEAR(probe.duration, kReorderedFrames * kMp4ClipFrameMs / 1000.0, 1e-6);
  // The first frame is shown its delay after its decoding time, 10:20:01.000.
  const int first_shown = 1000 + static_cast<int>(frames.front().presentation);
  char first_time[32];
  std::snprintf(first_time, sizeof first_time, "2007-12-05 10:20:%02d.%03d", first_shown / 1000, first_shown % 1000);
  EXPECT_EQ(probe.comment, std::string("first frame ") + first_time);
}

TEST_P(Mp4ClipTest, AJpegCamerasRangeStaysAnAviAndAStreamRangeWithoutFramesWritesNothing) {
  RecordMinute(3, {{1, 0, MarkedJpeg(64, 48, 0)}, {2, 0, MarkedJpeg(64, 48, 1)}});
  window_.output = Clip();
  window_.compressor = kFourCCUncompressed;
  exporter_->Run(Choices(At(3, 0), At(3, 59)));
  EXPECT_EQ(window_.forms.back(), ClipForm::kAvi);
  EXPECT_EQ(ProbeClip(Clip()).frames, 2);
  // Past the recording's end: nothing found, no file left.
  window_.output = folder_ / "none.mp4";
  exporter_->Run(Choices(At(8, 40), At(8, 50)));
  EXPECT_EQ(window_.LastStatus().english, "Archive for given time not found");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "none.mp4"));
}

TEST_P(Mp4ClipTest, AClipThatWouldNotFitIsNotWritten) {
  std::vector<std::int64_t> wanted_free;
  exporter_->SetFreeSpaceQuery([&](const std::filesystem::path&) {
    wanted_free.push_back(static_cast<std::int64_t>(exporter_->Mp4SpaceWanted()));
    return wanted_free.back() - 1;
  });
  exporter_->Run(Choices(At(7, 0), At(7, 59)));
  ASSERT_FALSE(wanted_free.empty());
  EXPECT_GE(static_cast<std::uint64_t>(wanted_free.front()), exporter_->ArchiveBytes()) << "the copy and its index";
  EXPECT_EQ(window_.LastStatus().english, "Not enough free space on selected drive");
  EXPECT_FALSE(std::filesystem::exists(window_.output.value()));
}

INSTANTIATE_TEST_SUITE_P(StandardCodecs, Mp4ClipTest, ::testing::Values(media::Codec::kH264, media::Codec::kH265),
                         [](const auto& info) { return std::string(media::CodecName(info.param)); });

}  // namespace
}  // namespace kd::clip_test
