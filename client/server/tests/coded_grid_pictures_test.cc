// The all-cameras stream's shared pictures of a standard camera (CodedGridPictures) over real coded frames: one decoder
// follows every frame for all viewers, a picture at most ten times a second of the stream's own clock, and the
// decoders go with the last viewer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/archive/tests/stream_fixture.h"
#include "client/core/coded_live.h"
#include "client/server/coded_live_pictures.h"
#include "client/server/tests/loader_frames.h"
#include "client/server/tests/modes_fixture.h"
#include "foundation/imcodec_import.h"

namespace kd {
namespace {

constexpr int kGridFrames = 40;
constexpr int kGridStepMs = 40;  // 25 frames a second
constexpr std::pair<int, int> kGridMain{96, 64};
constexpr std::pair<int, int> kGridSub{64, 48};

struct GridCase {
  media::Codec codec;
  bool substream;  // the camera sends a sub-stream beside its main stream
};

class CodedGridPicturesTest : public ::testing::TestWithParam<GridCase> {
 protected:
  // The stream's frames as a loader publishes them.
  static std::vector<LoaderInfo> Published(const testing::NumberedStream& stream, bool substream) {
    const std::shared_ptr<const StreamStretch> stretch = testing::StretchOf(stream.format);
    std::vector<LoaderInfo> frames;
    for (const testing::NumberedFrame& frame : stream.frames)
      frames.push_back(testing::LoaderFrame(1, frame.time, frame.frame.bytes, frame.frame.key, stretch, substream));
    return frames;
  }
  static std::optional<int> NumberOf(const std::string& jpeg) {
    return testing::NumberOfJpeg(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
  }
};

TEST_P(CodedGridPicturesTest, EveryFrameIsDecodedOnceForAllViewersAndAPictureMadeTenTimesASecond) {
  const GridCase c = GetParam();
  const DateTime start = DateTime::EncodeDate(2026, 3, 2);
  // A key frame every 10 frames (0.4 s): a key frame's pictures alone would be 4 of the stream's 16 pictures.
  const std::vector<LoaderInfo> main = Published(
      testing::EncodeNumbered(c.codec, kGridFrames, 10, start, kGridStepMs, kGridMain.first, kGridMain.second), false);
  const std::vector<LoaderInfo> sub =
      c.substream ? Published(testing::EncodeNumbered(c.codec, kGridFrames, 10, start, kGridStepMs, kGridSub.first,
                                                      kGridSub.second),
                              true)
                  : std::vector<LoaderInfo>{};
  CodedLiveFeeds feeds;
  CodedGridPictures grid;
  std::shared_ptr<CodedGridPictures::Lease> first = grid.Join();
  ASSERT_NE(first, nullptr);
  std::shared_ptr<CodedGridPictures::Lease> second = grid.Join();
  EXPECT_EQ(first, second) << "the viewers of all cameras share one decode";
  EXPECT_EQ(CodedLiveViewer::Slots().Held(), 1);
  ImcodecImport first_codec;
  ImcodecImport second_codec;
  auto now = std::chrono::steady_clock::now();
  std::shared_ptr<const CodedGridPictures::Picture> shown;
  std::vector<int> numbers;  // the frame each picture was made of
  for (int n = 0; n < kGridFrames; ++n) {
    feeds.Publish(main[static_cast<std::size_t>(n)]);
    if (c.substream) feeds.Publish(sub[static_cast<std::size_t>(n)]);
    now += std::chrono::milliseconds(kGridStepMs);
    const std::shared_ptr<const CodedGridPictures::Picture> picture = grid.Newest(feeds, 1, first_codec, now);
    EXPECT_EQ(grid.Newest(feeds, 1, second_codec, now), picture) << "the second viewer is served the same picture";
    ASSERT_NE(picture, nullptr) << n;
    if (picture == shown) continue;
    shown = picture;
    // Made of the newest frame, key frame or not: the decoder followed every frame up to it.
    EXPECT_EQ(NumberOf(picture->jpeg), n) << n;
    EXPECT_EQ(picture->time, main[static_cast<std::size_t>(n)].time) << n;
    const std::pair<int, int> size = testing::JpegSize(picture->jpeg);
    EXPECT_EQ(size, c.substream ? kGridSub : std::make_pair(kGridMain.first / 2, kGridMain.second / 2));
    numbers.push_back(n);
  }
  // 1.6 s of the stream's frames: 16 pictures, on the stream's own cadence of 100 ms.
  EXPECT_EQ(numbers, (std::vector<int>{0, 3, 5, 8, 10, 13, 15, 18, 20, 23, 25, 28, 30, 33, 35, 38}));
  EXPECT_EQ(grid.Following(), 1u) << "one decoder for the camera's grid stream";
  first.reset();
  EXPECT_EQ(grid.Following(), 1u) << "while a viewer is there";
  second.reset();
  EXPECT_EQ(grid.Following(), 0u) << "nothing is decoded for nobody";
  EXPECT_EQ(CodedLiveViewer::Slots().Held(), 0);
  // A viewer that comes later starts again from the newest key frame and is served no picture of the one before.
  std::shared_ptr<CodedGridPictures::Lease> later = grid.Join();
  ASSERT_NE(later, nullptr);
  const std::shared_ptr<const CodedGridPictures::Picture> again =
      grid.Newest(feeds, 1, first_codec, now + std::chrono::seconds(1));
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, shown);
  EXPECT_EQ(NumberOf(again->jpeg), kGridFrames - 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, CodedGridPicturesTest,
                         ::testing::Values(GridCase{media::Codec::kH264, false}, GridCase{media::Codec::kH264, true},
                                           GridCase{media::Codec::kH265, false}, GridCase{media::Codec::kH265, true}),
                         [](const ::testing::TestParamInfo<GridCase>& info) {
                           return std::string(info.param.codec == media::Codec::kH265 ? "h265" : "h264") +
                                  (info.param.substream ? "_substream" : "_main");
                         });

}  // namespace
}  // namespace kd
