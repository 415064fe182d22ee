// A standard camera's minutes played by the navigator: each frame found is decoded from its key frame and shows
// exactly the picture recorded at its time, seeks, steps and plays either way, across key frames and minutes and
// through the frames kept past a minute's end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/media/media_types.h"
#include "client/archive/archive_view.h"
#include "client/archive/stream_pictures.h"
#include "client/archive/tests/stream_fixture.h"
#include "foundation/sanitizers.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/stream_minute.h"

#if KD_ADDRESS_SANITIZER
// libx265 keeps buffers of every encoder it opened until the process ends: its own, not this tree's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace kd {
namespace {

using testing::ArchiveTestRoot;

constexpr int kStreamCamera = 2;
// 90 frames 1.5 s apart from 10:00:00, a key frame every 7: minute 10:00 holds 0 .. 39 and, past its end up to key
// frame 42, frames 40 (10:01:00.000) and 41 (10:01:01.500); 10:01 holds 42 .. 79 and 80 .. 83 past its end
// (10:02:00.000 .. 10:02:04.500); 10:02 holds 84 .. 89.
constexpr int kStreamFrames = 90;
constexpr int kStreamKeyInterval = 7;
constexpr int kStreamStepMs = 1500;

DateTime StreamAt(int minute, int second, int ms = 0) { return DateTime::Encode(2011, 6, 7, 10, minute, second, ms); }
tm StreamMinute(int minute) { return MakeTm(2011, 6, 7, 10, minute, 0); }
DateTime FrameTime(int number) { return DateTime(StreamAt(0, 0).Value() + number * kStreamStepMs / 86'400'000.0); }

// What the navigator delivered: each picture's number, or -1 for a picture that shows none or a time that is not
// its number's.
class PictureLog {
 public:
  void Picture(const FileDescriptorRead::Record& record, const StreamPicture& picture, const DateTime& time) {
    const std::optional<int> number = testing::NumberOf(picture);
    const bool keyed = (record.flags & StreamDescriptor::kKeyFlag) != 0;
    if (!number || std::abs((time.Value() - FrameTime(*number).Value()) * 86'400'000.0) > 0.5 ||
        keyed != (*number % kStreamKeyInterval == 0)) {
      numbers.push_back(-1);
    } else {
      numbers.push_back(*number);
    }
  }
  void Image(const FileDescriptorRead::Record&, GSpecialPartFileStream&, const DateTime&) { numbers.push_back(-2); }
  void Out() { numbers.push_back(-3); }
  void None() { numbers.push_back(-4); }
  std::vector<int> Take() { return std::exchange(numbers, {}); }

  std::vector<int> numbers;
};

class StreamPlaybackTest : public ::testing::TestWithParam<media::Codec> {
 protected:
  void SetUp() override {
    stream_ = testing::EncodeNumbered(GetParam(), kStreamFrames, kStreamKeyInterval, StreamAt(0, 0), kStreamStepMs);
    for (int m = 0; m < 3; ++m) testing::WriteStreamMinute(root_, kStreamCamera, StreamMinute(m), stream_);
    store_ = std::make_unique<ArchiveServiceThreadSafety>(std::string(ArchiveTestRoot::kBase), ArchiveTestRoot::kDrive,
                                                          root_.Drives(), nullptr, IndexScan::kNow);
    view_ = std::make_unique<ArchiveViewUse<PictureLog>>(&log_, kStreamCamera, std::string(ArchiveTestRoot::kBase),
                                                         std::vector<ArchiveServiceThreadSafety*>{store_.get()});
    view_->BindCurrentPicture(&PictureLog::Picture);
    view_->BindCurrentImage(&PictureLog::Image);
    view_->BindOutOfRange(&PictureLog::Out);
    view_->BindNoImage(&PictureLog::None);
    view_->SetTimes(StreamMinute(0), StreamMinute(2));
    view_->SetCurrent(StreamAt(0, 0));
  }
  std::vector<int> Steps(int n, int direction) {
    for (int i = 0; i < n; ++i) view_->Seek(direction);
    return log_.Take();
  }

  ArchiveTestRoot root_;
  testing::NumberedStream stream_;
  std::unique_ptr<ArchiveServiceThreadSafety> store_;
  PictureLog log_;
  std::unique_ptr<ArchiveViewUse<PictureLog>> view_;
};

TEST_P(StreamPlaybackTest, ASeekShowsTheFrameShownAtThatTime) {
  struct Case {
    DateTime asked;
    int shown;
  };
  const Case cases[] = {
      {StreamAt(0, 0), 0},        {StreamAt(0, 10), 6},       // 9.0 s; the next is 10.5 s
      {StreamAt(0, 10, 499), 6},  {StreamAt(0, 10, 500), 7},  // a key frame
      {StreamAt(0, 13, 400), 8},                              // after a key frame
      {StreamAt(0, 59, 999), 39},                             // the minute's last frame before its end
      {StreamAt(1, 0), 40},                              // past 10:00's end, before 10:01's first frame: kept in 10:00
      {StreamAt(1, 2, 999), 41},  {StreamAt(1, 3), 42},  // 10:01's first frame
      {StreamAt(1, 50), 73},      {StreamAt(2, 5), 83},  // 10:01's last frame past its end
      {StreamAt(2, 6), 84},       {StreamAt(2, 59), 89},
  };
  for (const Case& c : cases) {
    view_->SeekTime(c.asked);
    EXPECT_EQ(log_.Take(), std::vector<int>{c.shown}) << c.asked.Value();
  }
  // Outside the range: nothing moves, nothing is shown.
  view_->SeekTime(StreamAt(3, 1));
  EXPECT_TRUE(log_.Take().empty());
  // Steps go on from the frame sought.
  view_->SeekTime(StreamAt(1, 0));
  log_.Take();
  EXPECT_EQ(Steps(3, 1), (std::vector<int>{41, 42, 43}));
}

TEST_P(StreamPlaybackTest, StepsAreExactAcrossKeyFramesMinutesAndTheFramesPastAMinutesEnd) {
  view_->SeekTime(FrameTime(37));
  EXPECT_EQ(log_.Take(), std::vector<int>{37});
  // Forward over 10:00's end (40, 41 past it), into 10:01 and over its second key frame (49).
  std::vector<int> forward;
  for (int n = 38; n <= 50; ++n) forward.push_back(n);
  EXPECT_EQ(Steps(13, 1), forward);
  // And back: over key frame 49, 10:01's first frame and the frames past 10:00's end, and over key frame 35.
  std::vector<int> backward;
  for (int n = 49; n >= 30; --n) backward.push_back(n);
  EXPECT_EQ(Steps(20, -1), backward);
  // 10:01's frames past its end and 10:02's first, both ways.
  view_->SeekTime(FrameTime(82));
  log_.Take();
  EXPECT_EQ(Steps(3, 1), (std::vector<int>{83, 84, 85}));
  EXPECT_EQ(Steps(4, -1), (std::vector<int>{84, 83, 82, 81}));
}

// The minute being recorded grows as its checkpoints describe more: a navigator at the end of what it read, going
// forward, reads the descriptor again and plays each new frame in turn, decoding on from where it stood; once the
// writer has ended the minute, what its end described still plays.
TEST_P(StreamPlaybackTest, TheMinuteBeingRecordedPlaysOnAsItGrows) {
  // 10:02 described up to frame `last`.
  const auto describe_up_to = [&](int last) {
    testing::NumberedStream described = stream_;
    described.frames.resize(static_cast<std::size_t>(last) + 1);
    testing::WriteStreamMinute(root_, kStreamCamera, StreamMinute(2), described);
  };
  describe_up_to(86);
  store_->BeginWriting(kStreamCamera, StreamMinute(2));
  view_->SetTimes(StreamMinute(2), StreamMinute(2));
  view_->SeekTime(FrameTime(84));
  EXPECT_EQ(log_.Take(), std::vector<int>{84});
  EXPECT_EQ(Steps(2, 1), (std::vector<int>{85, 86}));

  describe_up_to(88);
  EXPECT_EQ(Steps(2, 1), (std::vector<int>{87, 88}));
  // The minute's end describes the last frame, which plays though nobody writes the minute any more.
  describe_up_to(89);
  store_->EndWriting(kStreamCamera);
  EXPECT_EQ(Steps(1, 1), (std::vector<int>{89}));
  // And back through what grew, exactly.
  EXPECT_EQ(Steps(5, -1), (std::vector<int>{88, 87, 86, 85, 84}));
}

TEST_P(StreamPlaybackTest, PlaysEveryFrameAndEightAtAStepBothWays) {
  view_->Restart(1);
  std::vector<int> all;
  for (int n = 0; n < kStreamFrames; ++n) all.push_back(n);
  EXPECT_EQ(Steps(kStreamFrames, 1), all);
  view_->Restart(-1);
  std::vector<int> back(all.rbegin(), all.rend());
  EXPECT_EQ(Steps(kStreamFrames, -1), back);

  view_->SetStep(8);
  view_->Restart(1);
  std::vector<int> eights;
  for (int n = 0; n < kStreamFrames; n += 8) eights.push_back(n);
  EXPECT_EQ(Steps(static_cast<int>(eights.size()), 1), eights);
  view_->Restart(-1);
  std::vector<int> eights_back;
  for (int n = kStreamFrames - 1; n >= 0; n -= 8) eights_back.push_back(n);
  EXPECT_EQ(Steps(static_cast<int>(eights_back.size()), -1), eights_back);
}

TEST_P(StreamPlaybackTest, APictureAtAQuarterOfItsSizeShowsTheSameFrame) {
  view_->SetPictureScale(4);
  StreamPicture seen;
  struct Keep {
    StreamPicture* into;
    void Picture(const FileDescriptorRead::Record&, const StreamPicture& picture, const DateTime&) { *into = picture; }
  } keep{&seen};
  ArchiveViewUse<Keep> view(&keep, kStreamCamera, std::string(ArchiveTestRoot::kBase), {store_.get()});
  view.BindCurrentPicture(&Keep::Picture);
  view.SetPictureScale(4);
  view.SetTimes(StreamMinute(0), StreamMinute(2));
  view.SeekTime(FrameTime(45));
  EXPECT_EQ(seen.width, 24);
  EXPECT_EQ(seen.height, 16);
  EXPECT_EQ(testing::NumberOf(seen), 45);
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamPlaybackTest, ::testing::Values(media::Codec::kH264, media::Codec::kH265),
                         [](const auto& info) { return std::string(media::CodecName(info.param)); });

// A group of pictures longer than what a player keeps: played backward from its end, every frame still shows exactly,
// and no more pictures are kept than the bound.
TEST(StreamPicturesTest, ALongGroupPlayedBackwardStaysExactAndBounded) {
  ArchiveTestRoot root;
  const testing::NumberedStream stream = testing::EncodeNumbered(media::Codec::kH264, 150, 200, StreamAt(0, 0), 300);
  testing::WriteStreamMinute(root, kStreamCamera, StreamMinute(0), stream);
  StreamMinuteRead minute;
  ASSERT_TRUE(minute.Open(root.MinuteFolder(kStreamCamera, StreamMinute(0)), true));
  ASSERT_EQ(minute.Count(), 150);
  StreamPictures pictures;
  for (int n = 149; n >= 0; --n) {
    const StreamPicture* picture = pictures.At(minute, static_cast<std::size_t>(n));
    ASSERT_NE(picture, nullptr) << n;
    EXPECT_EQ(testing::NumberOf(*picture), n);
    EXPECT_LE(pictures.KeptCount(), StreamPictures::kMaxPictures);
  }
  // A frame whose bytes cannot be read (img.dat cut short) gives no picture, not a wrong one.
  minute.CloseImage();
  std::filesystem::resize_file(root.MinuteFolder(kStreamCamera, StreamMinute(0)) / "img.dat", 40);
  StreamMinuteRead cut;
  ASSERT_TRUE(cut.Open(root.MinuteFolder(kStreamCamera, StreamMinute(0)), true));
  StreamPictures fresh;
  EXPECT_EQ(fresh.At(cut, 10), nullptr);
}

// A camera with B-frames: its minute holds the frames in decoding order, pictures 0, 3, 1, 2 … with their delays.
// 40 pictures 200 ms apart shown from 10:00:01, a key frame every 10, two B-frames in a row.
constexpr int kReorderedFrames = 40;
constexpr int kReorderedStepMs = 200;

testing::NumberedStream ReorderedStream() {
  return testing::EncodeNumbered(media::Codec::kH264, kReorderedFrames, 10, StreamAt(0, 1), kReorderedStepMs, 96, 64,
                                 2);
}

TEST(StreamPicturesTest, EachRecordOfABFramesMinuteGivesItsOwnPictureBothWays) {
  ArchiveTestRoot root;
  const testing::NumberedStream stream = ReorderedStream();
  testing::WriteStreamMinute(root, kStreamCamera, StreamMinute(0), stream);
  StreamMinuteRead minute;
  ASSERT_TRUE(minute.Open(root.MinuteFolder(kStreamCamera, StreamMinute(0)), true));
  ASSERT_EQ(minute.Count(), kReorderedFrames);
  int reordered = 0;
  for (int i = 1; i < kReorderedFrames; ++i) reordered += stream.frames[i].number < stream.frames[i - 1].number ? 1 : 0;
  ASSERT_GE(reordered, 5) << "the file holds the frames in decoding order";
  StreamPictures forward;
  for (int i = 0; i < kReorderedFrames; ++i) {
    const StreamPicture* picture = forward.At(minute, static_cast<std::size_t>(i));
    ASSERT_NE(picture, nullptr) << i;
    EXPECT_EQ(testing::NumberOf(*picture), stream.frames[static_cast<std::size_t>(i)].number) << i;
  }
  StreamPictures backward;
  for (int i = kReorderedFrames - 1; i >= 0; --i) {
    const StreamPicture* picture = backward.At(minute, static_cast<std::size_t>(i));
    ASSERT_NE(picture, nullptr) << i;
    EXPECT_EQ(testing::NumberOf(*picture), stream.frames[static_cast<std::size_t>(i)].number) << i;
  }
}

// What a navigator over a B-frames minute delivered: each picture's number, and whether it came at its number's time.
class ReorderedLog {
 public:
  void Picture(const FileDescriptorRead::Record&, const StreamPicture& picture, const DateTime& time) {
    const std::optional<int> number = testing::NumberOf(picture);
    const double at = StreamAt(0, 1).Value() + (number ? *number : 0) * kReorderedStepMs / 86'400'000.0;
    numbers.push_back(number && std::abs((time.Value() - at) * 86'400'000.0) <= 0.5 ? *number : -1);
  }
  void Image(const FileDescriptorRead::Record&, GSpecialPartFileStream&, const DateTime&) { numbers.push_back(-2); }
  std::vector<int> Take() { return std::exchange(numbers, {}); }

  std::vector<int> numbers;
};

TEST(StreamBFramesPlaybackTest, StepsAndSeeksShowThePicturesInPresentationOrderAtTheirTimes) {
  ArchiveTestRoot root;
  testing::WriteStreamMinute(root, kStreamCamera, StreamMinute(0), ReorderedStream());
  ArchiveServiceThreadSafety store(std::string(ArchiveTestRoot::kBase), ArchiveTestRoot::kDrive, root.Drives(), nullptr,
                                   IndexScan::kNow);
  ReorderedLog log;
  ArchiveViewUse<ReorderedLog> view(&log, kStreamCamera, std::string(ArchiveTestRoot::kBase),
                                    std::vector<ArchiveServiceThreadSafety*>{&store});
  view.BindCurrentPicture(&ReorderedLog::Picture);
  view.BindCurrentImage(&ReorderedLog::Image);
  view.SetTimes(StreamMinute(0), StreamMinute(0));
  view.SetCurrent(StreamAt(0, 0));
  view.SeekTime(StreamAt(0, 1));
  EXPECT_EQ(log.Take(), std::vector<int>{0});
  std::vector<int> forward;
  for (int n = 1; n < kReorderedFrames; ++n) {
    view.Seek(1);
    forward.push_back(n);
  }
  EXPECT_EQ(log.Take(), forward);
  std::vector<int> backward;
  for (int n = kReorderedFrames - 2; n >= 0; --n) {
    view.Seek(-1);
    backward.push_back(n);
  }
  EXPECT_EQ(log.Take(), backward);
  // A seek shows the picture shown at that time: picture 17 from 10:00:04.400 until 18's.
  view.SeekTime(StreamAt(0, 4, 500));
  EXPECT_EQ(log.Take(), std::vector<int>{17});
  view.SeekTime(StreamAt(0, 4, 600));
  EXPECT_EQ(log.Take(), std::vector<int>{18});
}

TEST(StreamDecodeSlotsTest, PastTheBoundNoSlotIsGivenUntilOneIsGivenBack) {
  StreamDecodeSlots decode_slots(2);
  auto a = decode_slots.Take();
  auto b = decode_slots.Take();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(decode_slots.Take(), nullptr);
  EXPECT_EQ(decode_slots.Held(), 2);
  a.reset();
  EXPECT_NE(decode_slots.Take(), nullptr);
}

}  // namespace
}  // namespace kd
