// A standard camera recording on motion through the real analyzer and the real recorder: access units made by the
// media layer's encoder (each picture a flat colour that says its number) go through the analysis, which measures
// motion on the sub-stream's pictures, onto a drive of the test; the minute is then read back and decoded from
// the archive alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/media/media_error.h"
#include "adapters/media/media_types.h"
#include "adapters/media/video_decoder.h"
#include "client/archive/archive_places.h"
#include "client/archive/stream_pictures.h"
#include "client/archive/tests/stream_fixture.h"
#include "client/archive/thread_save_disk.h"
#include "client/core/kd_statistic.h"
#include "client/motion/analyzer.h"
#include "client/motion/tests/analyzer_rig.h"
#include "foundation/sanitizers.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/stream_format.h"
#include "settings/archive_index/stream_minute.h"

#if KD_ADDRESS_SANITIZER
// libx265 keeps buffers of every encoder it opened until the process ends: its own, not this tree's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace kd {
namespace {

using testing::AnalyzerRig;

constexpr int kCodedMotionStepMs = 40;
constexpr int kCodedStillBlock = 40;  // the sub-stream picture's block where nothing moves

tm CodedMotionMinuteTime() { return MakeTm(2008, 3, 4, 10, 14, 0); }

// What a minute holds: each record's picture number (nothing where the frame did not decode from the minute alone),
// its key and motion flags.
struct CodedMotionMinute {
  std::vector<std::optional<int>> numbers;
  std::vector<bool> keys;
  std::vector<bool> moving;
};

std::optional<CodedMotionMinute> ReadCodedMotionMinute(const std::filesystem::path& folder) {
  StreamMinuteRead reader;
  if (!reader.Open(folder, true)) return std::nullopt;
  CodedMotionMinute minute;
  const StreamDescriptor& descriptor = reader.Descriptor();
  for (std::size_t s = 0; s < descriptor.stretches.size(); ++s) {
    const StreamStretch& stretch = descriptor.stretches[s];
    media::VideoDecoder decoder(MediaFormatOf(stretch));
    const std::size_t end =
        s + 1 < descriptor.stretches.size() ? descriptor.stretches[s + 1].first_record : descriptor.records.size();
    for (std::size_t i = stretch.first_record; i < end; ++i) {
      const auto& record = descriptor.records[i];
      media::Frame frame;
      frame.bytes = reader.Read(static_cast<unsigned>(i));
      frame.key = (record.flags & StreamDescriptor::kKeyFlag) != 0;
      minute.keys.push_back(frame.key);
      minute.moving.push_back((record.flags & StreamDescriptor::kMotionFlag) != 0);
      std::optional<int> number;
      try {
        StreamPicture picture{stretch.width, stretch.height, {}};
        if (!frame.bytes.empty() && decoder.Decode(frame) == 1 &&
            decoder.Take(picture.width, picture.height, picture.bgr)) {
          number = testing::NumberOf(picture);
        }
      } catch (const media::MediaError&) {
      }
      minute.numbers.push_back(number);
    }
  }
  return minute;
}

std::vector<std::optional<int>> CodedMotionNumbers(int from, int to) {
  std::vector<std::optional<int>> numbers;
  for (int n = from; n <= to; ++n) numbers.emplace_back(n);
  return numbers;
}

// Camera 1 of the rig as a standard camera with a sub-stream, recorded by drive D's real recorder.
class CodedMotionRecording : public ::testing::TestWithParam<media::Codec> {
 protected:
  explicit CodedMotionRecording(const std::string& camera_lines = "save_mode=2\r\n")
      : rig_("[camera1]\r\n" + camera_lines), statistic_(3) {
    rig_.Build();
  }

  // The numbered pictures 0 .. count - 1, a key frame every `key_interval`, 40 ms apart from 10:14:10.
  void Encode(int count, int key_interval) {
    stream_ = testing::EncodeNumbered(GetParam(), count, key_interval, DateTime::Encode(2008, 3, 4, 10, 14, 10, 0),
                                      kCodedMotionStepMs);
    auto stretch = std::make_shared<StreamStretch>();
    stretch->codec = GetParam() == media::Codec::kH265 ? StreamCodec::kH265 : StreamCodec::kH264;
    stretch->width = static_cast<std::uint16_t>(stream_.format.width);
    stretch->height = static_cast<std::uint16_t>(stream_.format.height);
    stretch->parameter_sets = stream_.format.parameter_sets;
    stretch_ = std::move(stretch);
  }

  // The sub-stream's picture at frame n's time (its block at `block`, which the detector compares with the last
  // one), then main-stream frame n, as the decoders hand them on.
  void Run(int n, int block) {
    const testing::NumberedFrame& coded = stream_.frames.at(static_cast<std::size_t>(n));
    LCommonInfo sub = rig_.Frame(1, 0, AnalyzerRig::Block(block), testing::kFull);
    sub.time = coded.time;
    sub.coded.stretch = stretch_;
    sub.coded.key = coded.frame.key;
    sub.coded.substream = true;
    rig_.Run(sub);
    LCommonInfo main = rig_.Frame(1, kFrameForRecording, AnalyzerRig::Block(kCodedStillBlock), testing::kFull);
    main.bitmap.Release();
    main.model = CAMERA_MODEL{0};
    main.time = coded.time;
    main.stream = KdStream(static_cast<int>(coded.frame.bytes.size()));
    main.stream.GetStream()->Write(reinterpret_cast<const char*>(coded.frame.bytes.data()),
                                   static_cast<std::uint32_t>(coded.frame.bytes.size()));
    main.coded.stretch = stretch_;
    main.coded.key = coded.frame.key;
    rig_.Run(main);
  }

  void StepRecorder() {
    if (!recorder_) {
      recorder_ = KDBaseThread::Create<ThreadSaveDisk>(&rig_.Log(), &rig_.Settings(), &statistic_,
                                                       rig_.recording.at('D'), rig_.recording_lock, 'D',
                                                       ArchivePlaces{rig_.Drives(), rig_.Messages(), rig_.Clock()});
    }
    recorder_->StepForTesting();
  }

  // Ends the recorder (its minutes saved) and reads camera 1's minute back.
  std::optional<CodedMotionMinute> Recorded() {
    StepRecorder();
    recorder_->BeforeDestructionForTesting();
    EXPECT_EQ(recorder_->CodedFramesDropped(1), 0u) << "every frame that reached the recorder fitted";
    recorder_.reset();
    const std::filesystem::path folder =
        ResolveDrivePath(rig_.Drives(),
                         ArchiveFolderPath('D', rig_.Settings().GetArchiveFolder(), 1, CodedMotionMinuteTime()))
            .value();
    return ReadCodedMotionMinute(folder);
  }

  AnalyzerRig rig_;
  KDStatistic statistic_;
  testing::NumberedStream stream_;
  std::shared_ptr<const StreamStretch> stretch_;
  KDBaseThread::Owned<ThreadSaveDisk> recorder_;
};

// Motion in the middle of a group of pictures: the recording starts at the group's key frame (the pre-roll, not
// marked as moving) and ends with the last moving picture (no post-roll is set); a second motion in the next
// group starts at that group's key frame again. Every recorded frame decodes from the minute alone.
TEST_P(CodedMotionRecording, MotionInMidGroupRecordsFromTheKeyFrameBeforeItAndEveryFrameDecodes) {
  Encode(40, 10);
  // The block moves on pictures 14, 15 and 16, and again on 25.
  for (int n = 0; n < 40; ++n) Run(n, n >= 14 && n <= 24 && n != 15 ? 200 : kCodedStillBlock);
  const std::optional<CodedMotionMinute> minute = Recorded();
  ASSERT_TRUE(minute);
  std::vector<std::optional<int>> expected = CodedMotionNumbers(10, 16);
  for (const auto& n : CodedMotionNumbers(20, 25)) expected.push_back(n);
  EXPECT_EQ(minute->numbers, expected);
  for (std::size_t i = 0; i < minute->numbers.size(); ++i) {
    const int n = minute->numbers[i].value_or(-1);
    EXPECT_EQ(minute->keys[i], n % 10 == 0) << n;
    EXPECT_EQ(minute->moving[i], (n >= 14 && n <= 16) || n == 25) << n;
  }
}

class CodedMotionPostRoll : public CodedMotionRecording {
 protected:
  // One second after motion, as the camera settings window sets it.
  CodedMotionPostRoll() : CodedMotionRecording("save_mode=2\r\nafter_md_time_continue=1000\r\n") {}
};

// Motion that ends: the recording goes on for the post-roll (1 s from the last moving picture's time, its frames
// marked as moving as a maker's camera marks its after-motion frames) and stops.
TEST_P(CodedMotionPostRoll, RecordingGoesOnForThePostRollAndStops) {
  Encode(60, 30);
  for (int n = 0; n < 60; ++n) Run(n, n >= 14 ? 200 : kCodedStillBlock);
  const std::optional<CodedMotionMinute> minute = Recorded();
  ASSERT_TRUE(minute);
  // Picture 14 moved at 10:14:10.560; 39 lies 1000 ms after it, 40 past.
  EXPECT_EQ(minute->numbers, CodedMotionNumbers(0, 39));
  for (std::size_t i = 0; i < minute->numbers.size(); ++i) {
    EXPECT_EQ(minute->moving[i], i >= 14) << i;
  }
}

class CodedContinuousRecording : public CodedMotionRecording {
 protected:
  CodedContinuousRecording() : CodedMotionRecording("save_mode=0\r\n") {}
};

// A frame dropped because the recording queue is full: the frames after it until the next key frame would not
// decode, so the next frame the recorder gets is that key frame; the drop is said once.
TEST_P(CodedContinuousRecording, AFrameDroppedForAFullQueueResumesAtTheNextKeyFrame) {
  Encode(30, 10);
  for (int n = 0; n < 13; ++n) Run(n, kCodedStillBlock);
  StepRecorder();
  {
    // Another camera's frames fill the drive's queue.
    std::lock_guard hold(rig_.recording_lock);
    LoaderInfo filler = rig_.Frame(2, kFrameForRecording);
    while (rig_.recording.at('D').size() < Analyzer::kRecordingLimit) rig_.recording.at('D').push(filler);
  }
  Run(13, kCodedStillBlock);
  EXPECT_EQ(rig_.Recorded('D').size(), Analyzer::kRecordingLimit) << "only the fillers were queued";
  for (int n = 14; n < 30; ++n) Run(n, kCodedStillBlock);
  const std::optional<CodedMotionMinute> minute = Recorded();
  ASSERT_TRUE(minute);
  std::vector<std::optional<int>> expected = CodedMotionNumbers(0, 12);
  for (const auto& n : CodedMotionNumbers(20, 29)) expected.push_back(n);
  EXPECT_EQ(minute->numbers, expected);
  EXPECT_TRUE(minute->keys.at(13)) << "the first frame after the drop";
  const std::string log = rig_.LogText();
  std::size_t said = 0;
  for (std::size_t at = 0; (at = log.find("recording queue of drive D full", at)) != std::string::npos; ++at) ++said;
  EXPECT_EQ(said, 1u) << log;
}

const auto kCodedMotionCodecs = ::testing::Values(media::Codec::kH264, media::Codec::kH265);
std::string CodedMotionCodecName(const ::testing::TestParamInfo<media::Codec>& info) {
  return std::string(media::CodecName(info.param));
}
INSTANTIATE_TEST_SUITE_P(Codecs, CodedMotionRecording, kCodedMotionCodecs, CodedMotionCodecName);
INSTANTIATE_TEST_SUITE_P(Codecs, CodedMotionPostRoll, kCodedMotionCodecs, CodedMotionCodecName);
INSTANTIATE_TEST_SUITE_P(Codecs, CodedContinuousRecording, kCodedMotionCodecs, CodedMotionCodecName);

}  // namespace
}  // namespace kd
