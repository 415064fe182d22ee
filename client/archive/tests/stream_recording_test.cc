// Standard cameras' coded frames through the real recorder: access units made by the media layer's encoder go
// through ThreadSaveDisk onto a drive of the test, are read back with StreamMinuteRead and decoded, stretch by
// stretch, by the media layer's decoder.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/media/media_error.h"
#include "adapters/media/stream_encoder.h"
#include "adapters/media/video_decoder.h"
#include "client/archive/file_descriptor_read_save.h"
#include "client/archive/tests/minute_fixture.h"
#include "client/archive/tests/recorder_fixture.h"
#include "client/archive/thread_del_archive.h"
#include "client/archive/thread_save_disk.h"
#include "client/core/snd_message.h"
#include "foundation/file_views.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/stream_format.h"
#include "settings/archive_index/stream_minute.h"
#include "testing/child_process.h"
#include "testing/failing_ext4_drive.h"

// libx265's own buffers are suppressed for this test program once, in stream_playback_test.cc.

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::RecordingRig;

// Minute n after 10:14 of 4 March 2008.
tm CodedMinute(int n) { return MakeTm(2008, 3, 4, 10, 14 + n, 0); }

// The time `ms` milliseconds after 10:14:00.
DateTime CodedTime(std::int64_t ms) {
  return DateTime::Encode(2008, 3, 4, 10, 14 + static_cast<int>(ms / 60'000), static_cast<int>(ms / 1000 % 60),
                          static_cast<int>(ms % 1000));
}

StreamCodec StoredCodec(media::Codec codec) {
  return codec == media::Codec::kH265 ? StreamCodec::kH265 : StreamCodec::kH264;
}

// One session of a standard camera as its loader hands it over: each picture encoded by the media layer, its
// access unit in a LoaderInfo with the session's one stretch and the key flag the encoder gave.
class CodedSession {
 public:
  // `noisy`: pictures of noise, whose frames stay large.
  CodedSession(media::Codec codec, int width, int height, int key_interval, bool noisy = false)
      : codec_(codec),
        width_(width),
        height_(height),
        noisy_(noisy),
        encoder_(Options(codec, width, height, key_interval)) {}

  // The next picture at `ms` after 10:14:00.
  LoaderInfo Next(int camera, std::int64_t ms) {
    const media::Frame frame = encoder_.Encode(Picture(pictures_++));
    if (!stretch_) {
      auto stretch = std::make_shared<StreamStretch>();
      stretch->codec = StoredCodec(codec_);
      stretch->width = static_cast<std::uint16_t>(width_);
      stretch->height = static_cast<std::uint16_t>(height_);
      stretch->parameter_sets = encoder_.Format().parameter_sets;
      stretch_ = std::move(stretch);
    }
    LoaderInfo info = testing::MakeLoaderInfo(camera, {CodedTime(ms), 0, frame.bytes});
    info.coded.stretch = stretch_;
    info.coded.key = frame.key;
    sent_.push_back(frame.bytes);
    return info;
  }
  // The access units made so far, in order.
  const std::vector<std::vector<std::uint8_t>>& Sent() const { return sent_; }

 private:
  static media::StreamEncoder::Options Options(media::Codec codec, int width, int height, int key_interval) {
    media::StreamEncoder::Options options;
    options.codec = codec;
    options.width = width;
    options.height = height;
    options.fps = 5;
    options.key_interval = key_interval;
    return options;
  }
  // A picture that changes with n, so that every frame carries work.
  std::vector<std::uint8_t> Picture(int n) const {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width_) * height_ * 3);
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width_ + x) * 3];
        p[0] = static_cast<std::uint8_t>(x * 2 + n * 5);
        p[1] = static_cast<std::uint8_t>(y * 3 + n);
        p[2] = static_cast<std::uint8_t>((x ^ y) + n * 7);
      }
    }
    std::uint32_t state = 2'463'534'242u + static_cast<std::uint32_t>(n);
    for (std::size_t i = 0; noisy_ && i < rgb.size(); ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      rgb[i] = static_cast<std::uint8_t>(state);
    }
    return rgb;
  }

  media::Codec codec_;
  int width_;
  int height_;
  bool noisy_;
  media::StreamEncoder encoder_;
  int pictures_ = 0;
  std::shared_ptr<const StreamStretch> stretch_;
  std::vector<std::vector<std::uint8_t>> sent_;
};

// A recorded minute as a player meets it: its records and, frame by frame, whether each decoded from the stretch's
// own parameter sets alone and at the stretch's size.
struct DecodedMinute {
  StreamDescriptor descriptor;
  std::vector<std::vector<std::uint8_t>> frames;
  int decoded = 0;
  std::uint64_t image_size = 0;
};

std::optional<DecodedMinute> DecodeMinute(const fs::path& folder) {
  StreamMinuteRead reader;
  if (!reader.Open(folder, true)) return std::nullopt;
  DecodedMinute minute;
  minute.descriptor = reader.Descriptor();
  minute.image_size = fs::file_size(folder / "img.dat");
  const auto& stretches = minute.descriptor.stretches;
  for (std::size_t s = 0; s < stretches.size(); ++s) {
    const StreamStretch& stretch = stretches[s];
    media::VideoDecoder decoder(MediaFormatOf(stretch));
    const std::size_t end = s + 1 < stretches.size() ? stretches[s + 1].first_record : minute.descriptor.records.size();
    for (std::size_t i = stretch.first_record; i < end; ++i) {
      media::Frame frame;
      frame.bytes = reader.Read(static_cast<unsigned>(i));
      frame.key = (minute.descriptor.records[i].flags & StreamDescriptor::kKeyFlag) != 0;
      minute.frames.push_back(frame.bytes);
      try {
        if (!frame.bytes.empty() && decoder.Decode(frame) == 1 && decoder.Width() == stretch.width &&
            decoder.Height() == stretch.height) {
          ++minute.decoded;
        }
      } catch (const media::MediaError&) {
      }
    }
  }
  return minute;
}

std::vector<std::uint32_t> RecordedTimes(const StreamDescriptor& descriptor) {
  std::vector<std::uint32_t> ms;
  for (const auto& record : descriptor.records) ms.push_back(record.ms);
  return ms;
}

class StreamRecordingTest : public ::testing::TestWithParam<media::Codec> {
 protected:
  StreamRecordingTest() : rig_({"D", "D"}, "D") {}

  KDBaseThread::Owned<ThreadSaveDisk> MakeRecorder() {
    return KDBaseThread::Create<ThreadSaveDisk>(&rig_.Log(), &rig_.Settings(), &rig_.Statistic(), rig_.Queue('D'),
                                                rig_.Lock(), 'D', rig_.Places());
  }
  // Pushes the frame and steps the recorder; the clock follows the frames' pace.
  void Feed(ThreadSaveDisk& recorder, const LoaderInfo& frame) {
    rig_.Push('D', frame);
    recorder.StepForTesting();
    rig_.Clock().Advance(Clock::Ticks(200));
  }
  fs::path Folder(int camera, int n) { return rig_.MinuteFolder('D', camera, CodedMinute(n)); }

  RecordingRig rig_;
};

// Frames every 200 ms from 10:14:50 to 10:15:20 with a key frame every 7 (1.4 s, which does not divide the
// minute): the frames from 10:15:00 until the key frame at 10:15:01.2 stay in the first minute, past its end; the
// second begins with that key frame. Every described frame decodes from its minute alone, times increase, and the
// two minutes hold every frame sent, in the order sent.
TEST_P(StreamRecordingTest, EveryFrameDecodesFromItsMinuteAndTheTailPastTheMinuteStaysBeforeTheNextKeyFrame) {
  CodedSession session(GetParam(), 64, 48, 7);
  {
    auto recorder = MakeRecorder();
    for (int i = 0; i <= 150; ++i) Feed(*recorder, session.Next(1, 50'000 + 200 * i));
    recorder->BeforeDestructionForTesting();
    EXPECT_EQ(recorder->CodedFramesDropped(1), 0u);
  }
  const std::optional<DecodedMinute> first = DecodeMinute(Folder(1, 0));
  const std::optional<DecodedMinute> second = DecodeMinute(Folder(1, 1));
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->frames.size(), 56u) << "50 of the minute and 6 past its end";
  ASSERT_EQ(second->frames.size(), 95u);
  EXPECT_EQ(first->decoded, 56);
  EXPECT_EQ(second->decoded, 95);
  EXPECT_EQ(first->descriptor.records.back().ms, 61'000u);
  EXPECT_EQ(second->descriptor.records.front().ms, 1'200u);
  EXPECT_NE(second->descriptor.records.front().flags & StreamDescriptor::kKeyFlag, 0);
  for (const DecodedMinute* minute : {&*first, &*second}) {
    const std::vector<std::uint32_t> ms = RecordedTimes(minute->descriptor);
    EXPECT_TRUE(std::is_sorted(ms.begin(), ms.end()) && std::adjacent_find(ms.begin(), ms.end()) == ms.end());
    EXPECT_EQ(minute->descriptor.stretches.size(), 1u);
    EXPECT_EQ(minute->image_size, minute->descriptor.End()) << "frames back to back, unpadded";
  }
  std::vector<std::vector<std::uint8_t>> recorded = first->frames;
  recorded.insert(recorded.end(), second->frames.begin(), second->frames.end());
  EXPECT_TRUE(recorded == session.Sent()) << "every frame, as sent, in the order sent";
  EXPECT_FALSE(fs::exists(Folder(1, 0) / "descriptor2.dat")) << "no JPEG reader takes it for its own";
  EXPECT_TRUE(rig_.Settings().GetArchiveService('D')->Contains(1, CodedMinute(0)));
  EXPECT_TRUE(rig_.Settings().GetArchiveService('D')->Contains(1, CodedMinute(1)));
}

// The camera's parameter sets change mid-minute (a new session at another size): a new stretch begins at its key
// frame and both halves decode at their own size. A frame of a new stretch that is no key frame is dropped and said
// once; one stamped before the last written gets its time; a frame of the second stream is never recorded; a frame
// before the first key frame begins no minute.
TEST_P(StreamRecordingTest, AParameterChangeBeginsAStretchAndBothHalvesDecode) {
  CodedSession before(GetParam(), 64, 48, 5);
  CodedSession after(GetParam(), 96, 64, 5);
  CodedSession stray(GetParam(), 64, 48, 5);
  CodedSession second_stream(GetParam(), 32, 32, 5);
  auto recorder = MakeRecorder();
  LoaderInfo lone = stray.Next(1, 100);
  lone.coded.key = false;  // a session's frame before its first key frame
  Feed(*recorder, lone);
  EXPECT_FALSE(fs::exists(Folder(1, 0))) << "no minute begins without a key frame";
  for (int i = 0; i < 12; ++i) Feed(*recorder, before.Next(1, 1'000 + 200 * i));
  LoaderInfo unkeyed = stray.Next(1, 4'000);  // the key frame of its stretch, but said not to be one
  unkeyed.coded.key = false;
  Feed(*recorder, unkeyed);
  for (int i = 0; i < 12; ++i) {
    // One frame stamped half a second before the one before it.
    Feed(*recorder, after.Next(1, i == 6 ? 5'000 + 200 * 5 - 500 : 5'000 + 200 * i));
  }
  LoaderInfo small = second_stream.Next(2, 1'000);
  small.coded.substream = true;
  Feed(*recorder, small);
  recorder->BeforeDestructionForTesting();
  EXPECT_EQ(recorder->CodedFramesDropped(1), 2u);
  EXPECT_EQ(rig_.LogLines("no key frame"), 1) << rig_.Root().LogText();
  EXPECT_FALSE(fs::exists(Folder(2, 0))) << "the second stream is never recorded";

  const std::optional<DecodedMinute> minute = DecodeMinute(Folder(1, 0));
  ASSERT_TRUE(minute);
  ASSERT_EQ(minute->descriptor.stretches.size(), 2u);
  EXPECT_EQ(minute->descriptor.stretches[0].width, 64);
  EXPECT_EQ(minute->descriptor.stretches[1].width, 96);
  EXPECT_EQ(minute->descriptor.stretches[1].first_record, 12u);
  ASSERT_EQ(minute->frames.size(), 24u);
  EXPECT_EQ(minute->decoded, 24);
  const std::vector<std::uint32_t> ms = RecordedTimes(minute->descriptor);
  EXPECT_TRUE(std::is_sorted(ms.begin(), ms.end())) << "times never go back within a minute";
  EXPECT_EQ(ms[12 + 6], ms[12 + 5]) << "the frame stamped early gets the last time";
}

// A process recording coded frames is killed: after the restart every described frame decodes, and the minute is
// continued (img.dat cut to the described end) with a stretch of the new session.
TEST_P(StreamRecordingTest, AKilledRecorderLeavesEveryDescribedFrameDecodableAndTheMinuteGoesOn) {
  const int status = RunInChildProcess([&] {
    CodedSession session(GetParam(), 64, 48, 6);
    auto recorder = MakeRecorder();
    for (int i = 0; i < 30; ++i) Feed(*recorder, session.Next(1, 10'000 + 200 * i));
    // Written, not yet described by a checkpoint.
    for (int i = 30; i < 34; ++i) {
      rig_.Push('D', session.Next(1, 10'000 + 200 * i));
      recorder->StepForTesting();
    }
    ::raise(SIGKILL);
    return 1;
  });
  ASSERT_EQ(status, 128 + SIGKILL);
  const std::optional<DecodedMinute> killed = DecodeMinute(Folder(1, 0));
  ASSERT_TRUE(killed);
  const std::size_t described = killed->frames.size();
  EXPECT_GE(described, 25u) << "checkpoints at least once a second";
  EXPECT_LT(described, 34u);
  EXPECT_EQ(killed->decoded, static_cast<int>(described));
  EXPECT_GT(killed->image_size, killed->descriptor.End()) << "the killed run wrote past the described end";

  CodedSession restarted(GetParam(), 64, 48, 6);
  {
    auto recorder = MakeRecorder();
    for (int i = 0; i < 10; ++i) Feed(*recorder, restarted.Next(1, 30'000 + 200 * i));
    recorder->BeforeDestructionForTesting();
  }
  const std::optional<DecodedMinute> continued = DecodeMinute(Folder(1, 0));
  ASSERT_TRUE(continued);
  ASSERT_EQ(continued->frames.size(), described + 10);
  EXPECT_EQ(continued->decoded, static_cast<int>(described + 10));
  ASSERT_EQ(continued->descriptor.stretches.size(), 2u) << "the new session is a stretch of its own";
  EXPECT_EQ(continued->descriptor.stretches[1].first_record, described);
  EXPECT_EQ(continued->image_size, continued->descriptor.End()) << "the killed run's bytes were cut";
}

// Bytes of the blocks of the folder and the files in it, as the keeper counts what it frees.
std::int64_t FolderBlockBytes(const fs::path& folder) {
  struct stat info {};
  std::int64_t bytes = ::stat(folder.c_str(), &info) == 0 ? info.st_blocks * 512 : 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (::lstat(entry.path().c_str(), &info) == 0) bytes += info.st_blocks * 512;
  }
  return bytes;
}

// Standard cameras' minutes are minutes of the archive: a scan of the drive indexes them, and the keeper deletes
// them oldest first across the cameras, as a maker's camera's.
TEST(StreamMinuteKeeperTest, AScanIndexesStreamMinutesAndTheKeeperDeletesThemOldestFirst) {
  RecordingRig rig({"D", "D"}, "D", "free_space_disk_=0.001\r\ntrigger_=0.001\r\n");
  {
    auto recorder = KDBaseThread::Create<ThreadSaveDisk>(&rig.Log(), &rig.Settings(), &rig.Statistic(), rig.Queue('D'),
                                                         rig.Lock(), 'D', rig.Places());
    // Camera 1 in minutes 0 and 2, camera 2 in minutes 1 and 3, each a session of its own.
    for (int n = 0; n < 4; ++n) {
      CodedSession session(media::Codec::kH264, 64, 48, 5);
      for (int i = 0; i < 10; ++i) rig.Push('D', session.Next(1 + n % 2, n * 60'000 + 10'000 + 200 * i));
      recorder->StepForTesting();
      rig.Clock().Advance(Clock::Ticks(ThreadSaveDisk::kIdleMinute));
      recorder->StepForTesting();  // camera silent for a minute: its minute is saved
    }
    recorder->BeforeDestructionForTesting();
  }
  const auto folder = [&](int n) { return rig.MinuteFolder('D', 1 + n % 2, CodedMinute(n)); };
  rig.Rebuild(IndexScan::kNow);
  ArchiveServiceThreadSafety& index = *rig.Settings().GetArchiveService('D');
  for (int n = 0; n < 4; ++n) {
    ASSERT_TRUE(index.Contains(1 + n % 2, CodedMinute(n))) << n;
    ASSERT_TRUE(fs::exists(folder(n) / "streamdesc.dat")) << n;
  }
  // Short of the reserve by a little more than the oldest minute's blocks: the two oldest go.
  constexpr std::int64_t kReserve = 2'000'000;
  const std::int64_t capacity =
      static_cast<std::int64_t>(rig.TreeBytes('D')) + kReserve - FolderBlockBytes(folder(0)) - 1;
  ArchivePlaces places = rig.Places();
  places.free_space = [&](char) { return capacity - static_cast<std::int64_t>(rig.TreeBytes('D')); };
  auto keeper = KDBaseThread::Create<ThreadDelArchive>(&rig.Log(), true, &index, &rig.Settings(), places);
  keeper->StepForTesting();
  EXPECT_FALSE(fs::exists(folder(0)));
  EXPECT_FALSE(fs::exists(folder(1)));
  EXPECT_FALSE(index.Contains(1, CodedMinute(0)));
  EXPECT_FALSE(index.Contains(2, CodedMinute(1)));
  for (int n = 2; n < 4; ++n) {
    EXPECT_TRUE(index.Contains(1 + n % 2, CodedMinute(n))) << n;
    const std::optional<DecodedMinute> kept = DecodeMinute(folder(n));
    ASSERT_TRUE(kept) << n;
    EXPECT_EQ(kept->decoded, 10) << n;
  }
}

// The stream form's writer alone, on a drive of a test root, with what it sets aside.
class StreamFormWriter : public FileDescriptorReadSave {
 public:
  StreamFormWriter(testing::ArchiveTestRoot& root, SndMessage& messages, Form form = Form::kStream)
      : FileDescriptorReadSave(
            root.Drives(), messages, [](std::chrono::milliseconds) { return false; }, form) {}
  std::vector<std::string> set_aside;

 protected:
  void ReportSetAside(const std::string& text) override { set_aside.push_back(text); }
};

class StreamWriterTest : public ::testing::Test {
 protected:
  static constexpr int kCamera = 3;
  std::string Text() { return root_.MinuteText(kCamera, CodedMinute(0)); }
  fs::path Folder() { return root_.MinuteFolder(kCamera, CodedMinute(0)); }
  // The frame with another stretch object of the same coding: a new stretch to the writer.
  static LoaderInfo Restretched(LoaderInfo frame, const std::vector<std::uint8_t>& parameter_sets = {}) {
    auto stretch = std::make_shared<StreamStretch>(*frame.coded.stretch);
    if (!parameter_sets.empty()) stretch->parameter_sets = parameter_sets;
    frame.coded.stretch = std::move(stretch);
    return frame;
  }

  testing::ArchiveTestRoot root_;
  SndMessage messages_;
};

// What the stream form refuses, each alone: it gets no record, is counted for its reason, and the descriptor
// written still parses whole.
TEST_F(StreamWriterTest, RefusesWhatTheFormCannotDescribeAndCountsIt) {
  using Refusal = FileDescriptorReadSave::Refusal;
  struct Case {
    const char* name;
    Refusal why;
    // Appends to the writer, given a session whose next frame is a key frame; returns the records expected.
    std::function<std::size_t(StreamFormWriter&, CodedSession&)> append;
  };
  const std::vector<Case> cases = {
      {"a minute's first frame that is no key frame", Refusal::kNeedsKeyFrame,
       [](StreamFormWriter& writer, CodedSession& session) {
         session.Next(kCamera, 1'000);
         writer.AppendFrame(session.Next(kCamera, 1'200));
         return std::size_t{0};
       }},
      {"a new stretch that begins with no key frame", Refusal::kNeedsKeyFrame,
       [](StreamFormWriter& writer, CodedSession& session) {
         writer.AppendFrame(session.Next(kCamera, 1'000));
         writer.AppendFrame(Restretched(session.Next(kCamera, 1'200)));
         return std::size_t{1};
       }},
      {"a stretch past the most a minute holds", Refusal::kTooManyStretches,
       [](StreamFormWriter& writer, CodedSession& session) {
         const LoaderInfo key = session.Next(kCamera, 1'000);
         std::vector<LoaderInfo> frames;
         for (std::size_t i = 0; i <= StreamDescriptor::kMaxStretches; ++i) frames.push_back(Restretched(key));
         writer.AppendFrames(frames);
         return StreamDescriptor::kMaxStretches;
       }},
      {"a frame two minutes after the minute's start", Refusal::kPastMinute,
       [](StreamFormWriter& writer, CodedSession& session) {
         writer.AppendFrame(session.Next(kCamera, 1'000));
         writer.AppendFrame(session.Next(kCamera, StreamDescriptor::kMaxMs + 1));
         return std::size_t{1};
       }},
      {"parameter sets longer than the form keeps", Refusal::kBadStretch,
       [](StreamFormWriter& writer, CodedSession& session) {
         writer.AppendFrame(Restretched(session.Next(kCamera, 1'000),
                                        std::vector<std::uint8_t>(StreamDescriptor::kMaxParameterBytes + 1, 1)));
         return std::size_t{0};
       }},
      {"a JPEG frame", Refusal::kNotCoded,
       [](StreamFormWriter& writer, CodedSession& session) {
         writer.AppendFrame(session.Next(kCamera, 1'000));
         writer.AppendFrame(testing::MakeLoaderInfo(kCamera, {CodedTime(1'200), 0, testing::FlatJpeg(kCamera, 1)}));
         return std::size_t{1};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    CodedSession session(media::Codec::kH264, 64, 48, 10);
    StreamFormWriter writer(root_, messages_);
    writer.SetMinute(CodedMinute(0));
    writer.Open(Text(), 4096);
    ASSERT_TRUE(writer.IsFileOpen());
    const std::size_t expected = c.append(writer, session);
    EXPECT_EQ(writer.FramesRefused(c.why), 1u);
    ASSERT_EQ(static_cast<std::size_t>(writer.Count()), expected);
    if (expected == 0) continue;
    ASSERT_TRUE(writer.Save());
    const std::optional<DecodedMinute> minute = DecodeMinute(Folder());
    ASSERT_TRUE(minute);
    EXPECT_EQ(minute->frames.size(), expected);
    EXPECT_EQ(minute->decoded, static_cast<int>(expected));
  }
}

// A folder holding the other form's minute is no minute of this form: its pair goes aside whole, as a pair that
// disagrees, and the minute is recorded afresh; so too a link planted in the descriptor's place, said once.
TEST_F(StreamWriterTest, TheOtherFormsMinuteAndAPlantedDescriptorGoAsideWhole) {
  using Form = FileDescriptorReadSave::Form;
  for (const Form first : {Form::kJpeg, Form::kStream}) {
    SCOPED_TRACE(first == Form::kJpeg ? "a JPEG minute met by the stream form"
                                      : "a stream minute met by the JPEG form");
    fs::remove_all(Folder());
    CodedSession session(media::Codec::kH264, 64, 48, 10);
    const auto record = [&](Form form) {
      StreamFormWriter writer(root_, messages_, form);
      writer.SetMinute(CodedMinute(0));
      writer.Open(Text(), 512);
      for (int i = 0; i < 3; ++i) {
        writer.AppendFrame(form == Form::kStream ? session.Next(kCamera, 1'000 + 200 * i)
                                                 : testing::MakeLoaderInfo(kCamera, {CodedTime(1'000 + 200 * i), 0,
                                                                                     testing::FlatJpeg(kCamera, i)}));
      }
      EXPECT_TRUE(writer.Save());
      return writer.set_aside;
    };
    const Form second = first == Form::kJpeg ? Form::kStream : Form::kJpeg;
    const std::string first_descriptor = first == Form::kJpeg ? "descriptor2.dat" : "streamdesc.dat";
    const std::string second_descriptor = first == Form::kJpeg ? "streamdesc.dat" : "descriptor2.dat";
    record(first);
    const std::vector<std::uint8_t> image = testing::ReadFile(Folder() / "img.dat");
    const std::vector<std::uint8_t> descriptor = testing::ReadFile(Folder() / first_descriptor);
    record(second);
    EXPECT_EQ(testing::ReadFile(Folder() / "img.dat.1"), image);
    EXPECT_EQ(testing::ReadFile(Folder() / (first_descriptor + ".1")), descriptor);
    EXPECT_FALSE(fs::exists(Folder() / first_descriptor));
    ASSERT_TRUE(fs::exists(Folder() / second_descriptor));
    if (second == Form::kStream) {
      const std::optional<DecodedMinute> minute = DecodeMinute(Folder());
      ASSERT_TRUE(minute);
      EXPECT_EQ(minute->decoded, 3);
    }
  }
  // A link in the stream descriptor's place: set aside, its target untouched, the minute recorded.
  fs::remove_all(Folder());
  fs::create_directories(Folder());
  const fs::path target = root_.Folder() / "private";
  testing::WriteFile(target, "private bytes");
  fs::create_symlink(target, Folder() / "streamdesc.dat");
  CodedSession session(media::Codec::kH264, 64, 48, 10);
  StreamFormWriter writer(root_, messages_);
  writer.SetMinute(CodedMinute(0));
  writer.Open(Text(), 0);
  writer.AppendFrame(session.Next(kCamera, 1'000));
  ASSERT_TRUE(writer.Save());
  ASSERT_EQ(writer.set_aside.size(), 1u);
  EXPECT_NE(writer.set_aside[0].find("streamdesc.dat"), std::string::npos) << writer.set_aside[0];
  EXPECT_TRUE(fs::is_symlink(Folder() / "streamdesc.dat.1"));
  const std::vector<std::uint8_t> kept = testing::ReadFile(target);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "private bytes");
  const std::optional<DecodedMinute> minute = DecodeMinute(Folder());
  ASSERT_TRUE(minute);
  EXPECT_EQ(minute->decoded, 1);
}

// A drive whose write-back fails (ext4 without a journal whose loop device's image lies on a full tmpfs): a
// checkpoint's flush fails, its frames are lost and said once, the frames after it wait for the next key frame and
// begin a stretch of their own, and after a remount every frame the descriptor names decodes.
TEST(StreamFailingDriveTest, AFailedCheckpointLosesItsFramesAndTheMinuteGoesOnFromTheNextKeyFrame) {
  const std::string missing = testing::FailingExt4Drive::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  RecordingRig rig({"D"}, "D");
  const fs::path drive = rig.Root().Drives().RootOf('D').value();
  const fs::path backing = rig.Root().Folder() / "backing";
  const fs::path skip = rig.Root().Folder() / "skip";
  fs::create_directories(backing);
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      testing::WriteFile(skip, "no mount namespace of its own");
      return 77;
    }
    testing::FailingExt4Drive ext4(backing, drive, 64 << 20);
    if (!ext4.Mounted()) {
      testing::WriteFile(skip, ext4.Reason());
      return 77;
    }
    rig.Rebuild(IndexScan::kNow);
    // Frames of noise, tens of kB each, so that those after a checkpoint reach blocks never written before; a key
    // frame every 10.
    CodedSession session(media::Codec::kH264, 320, 240, 10, true);
    const auto lines = [&](const std::string& text) { return rig.LogLines("Recorder of drive D: " + text); };
    {
      auto recorder = KDBaseThread::Create<ThreadSaveDisk>(&rig.Log(), &rig.Settings(), &rig.Statistic(),
                                                           rig.Queue('D'), rig.Lock(), 'D', rig.Places());
      const auto take = [&](int from, int to) {
        for (int i = from; i < to; ++i) rig.Push('D', session.Next(1, 10'000 + 200 * i));
        recorder->StepForTesting();
        rig.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
        recorder->StepForTesting();
        StreamMinuteRead reader;
        return reader.Open(rig.MinuteFolder('D', 1, CodedMinute(0)), false) ? reader.Count() : 0;
      };
      if (take(0, 10) != 10) return 2;
      if (!ext4.Fill()) return 3;
      if (take(10, 35) != 10 || lines("cannot write") != 1) return 4;
      ext4.Unfill();
      // Frames 35 to 39 follow lost ones: they wait for the key frame 40.
      if (take(35, 50) != 20) return 5;
      if (lines("the drive can be written again; 25 frame(s) written before a failed flush were lost") != 1) return 6;
      if (recorder->CodedFramesDropped(1) != 5) return 7;
      recorder->BeforeDestructionForTesting();
    }
    rig.Rebuild(IndexScan::kNow);
    if (!ext4.Remount()) return 8;
    const std::optional<DecodedMinute> minute = DecodeMinute(rig.MinuteFolder('D', 1, CodedMinute(0)));
    if (!minute || minute->frames.size() != 20 || minute->descriptor.stretches.size() != 2) return 9;
    if (minute->decoded != 20) return 10;
    for (int i = 0; i < 20; ++i) {
      if (minute->frames[static_cast<std::size_t>(i)] != session.Sent()[static_cast<std::size_t>(i < 10 ? i : i + 30)])
        return 11;
    }
    return 0;
  });
  if (status == 77) {
    const std::vector<std::uint8_t> why = testing::ReadFile(skip);
    GTEST_SKIP() << std::string(why.begin(), why.end());
  }
  EXPECT_EQ(status, 0) << "2: the first checkpoint failed, 3: the drive could not be filled, 4: the failed "
                          "checkpoint described frames or was not said once, 5: the frames from the next key frame not "
                          "described, 6: the drive's return said without the frames lost, 7: not the 5 frames before "
                          "the key frame dropped, 8: no remount, 9: not the 20 frames in two stretches, 10: a "
                          "described frame does not decode, 11: not the frames sent";
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamRecordingTest, ::testing::Values(media::Codec::kH264, media::Codec::kH265),
                         [](const auto& info) { return std::string(media::CodecName(info.param)); });

}  // namespace
}  // namespace kd
