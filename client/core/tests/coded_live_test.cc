#include "client/core/coded_live.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kd {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The feed never decodes: the bytes only need to be told apart.
LoaderInfo CodedLiveFrame(int camera, const std::shared_ptr<const StreamStretch>& stretch, bool key,
                          std::size_t size = 100, bool substream = false) {
  LoaderInfo frame;
  frame.camera = camera;
  frame.coded.stretch = stretch;
  frame.coded.key = key;
  frame.coded.substream = substream;
  frame.stream = KdStream(static_cast<int>(size));
  frame.stream.GetStream()->GetStream()->SetSize(static_cast<std::uint32_t>(size));
  return frame;
}

std::shared_ptr<const StreamStretch> CodedLiveStretch(std::uint16_t width) {
  auto stretch = std::make_shared<StreamStretch>();
  stretch->width = width;
  stretch->height = 720;
  stretch->parameter_sets = {0, 0, 0, 1, 0x67};
  return stretch;
}

std::vector<std::uint64_t> Numbers(const std::vector<LiveCodedFrame>& frames) {
  std::vector<std::uint64_t> numbers;
  for (const LiveCodedFrame& frame : frames) numbers.push_back(frame.number);
  return numbers;
}

TEST(CodedLiveFeedsTest, AGroupStartsAtTheNewestKeyFrameAndReadersFollowIt) {
  CodedLiveFeeds feeds;
  const auto stretch = CodedLiveStretch(1280);
  // Frames before the first key frame cannot be decoded by a viewer: they are counted, not held.
  feeds.Publish(CodedLiveFrame(3, stretch, false));
  EXPECT_TRUE(feeds.Group(3).empty());
  feeds.Publish(CodedLiveFrame(3, stretch, true));
  feeds.Publish(CodedLiveFrame(3, stretch, false));
  feeds.Publish(CodedLiveFrame(3, stretch, false));
  EXPECT_EQ(Numbers(feeds.Group(3)), (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_TRUE(feeds.Group(3).front().key);
  EXPECT_EQ(feeds.Newest(3), 4u);

  const auto now = steady_clock::now();
  CodedLiveFeeds::Read read = feeds.WaitAfter(3, false, 0, now, 2);
  EXPECT_EQ(Numbers(read.frames), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_FALSE(read.restarted);
  read = feeds.WaitAfter(3, false, 3, now);
  EXPECT_EQ(Numbers(read.frames), (std::vector<std::uint64_t>{4}));

  // A new key frame ends the group; a reader that had the frame before it goes on without a jump, one further
  // behind goes on from the key frame, told so.
  feeds.Publish(CodedLiveFrame(3, stretch, true));
  read = feeds.WaitAfter(3, false, 4, now);
  EXPECT_EQ(Numbers(read.frames), (std::vector<std::uint64_t>{5}));
  EXPECT_FALSE(read.restarted);
  read = feeds.WaitAfter(3, false, 2, now);
  EXPECT_EQ(Numbers(read.frames), (std::vector<std::uint64_t>{5}));
  EXPECT_TRUE(read.restarted);
  EXPECT_EQ(read.newest, 5u);
  // A reader that keeps its Read gets the same, each call's answer replacing the last one's whole.
  feeds.WaitAfter(3, false, 4, now, 8, read);
  EXPECT_EQ(Numbers(read.frames), (std::vector<std::uint64_t>{5}));
  EXPECT_FALSE(read.restarted);
  EXPECT_EQ(read.newest, 5u);
  feeds.WaitAfter(3, false, 5, now, 8, read);
  EXPECT_TRUE(read.frames.empty()) << "nothing after the newest by the deadline";
  feeds.WaitAfter(7, false, 0, now, 8, read);
  EXPECT_TRUE(read.frames.empty());
  EXPECT_EQ(read.newest, 0u) << "a stream without frames";

  // Cameras and streams are apart.
  EXPECT_TRUE(feeds.Group(4).empty());
  EXPECT_TRUE(feeds.Group(3, true).empty());
  feeds.Publish(CodedLiveFrame(3, stretch, true, 10, true));
  EXPECT_EQ(feeds.Group(3, true).size(), 1u);
  EXPECT_EQ(feeds.Group(3).size(), 1u);
}

TEST(CodedLiveFeedsTest, ANewStretchOnlyStartsAtAKeyFrameAndAResetWaitsForOne) {
  CodedLiveFeeds feeds;
  const auto first = CodedLiveStretch(1280);
  const auto second = CodedLiveStretch(1920);
  feeds.Publish(CodedLiveFrame(1, first, true));
  feeds.Publish(CodedLiveFrame(1, first, false));
  // A frame of new parameter sets that is no key frame cannot follow the group's.
  feeds.Publish(CodedLiveFrame(1, second, false));
  EXPECT_TRUE(feeds.Group(1).empty());
  feeds.Publish(CodedLiveFrame(1, first, false));
  EXPECT_TRUE(feeds.Group(1).empty());
  feeds.Publish(CodedLiveFrame(1, second, true));
  ASSERT_EQ(feeds.Group(1).size(), 1u);
  EXPECT_EQ(feeds.Group(1).front().stretch->width, 1920);

  feeds.Reset(1);
  EXPECT_TRUE(feeds.Group(1).empty());
  feeds.Publish(CodedLiveFrame(1, second, false));
  EXPECT_TRUE(feeds.Group(1).empty());
  feeds.Publish(CodedLiveFrame(1, first, true));
  EXPECT_EQ(Numbers(feeds.Group(1)), (std::vector<std::uint64_t>{7}));
  // Frame numbers go on across the reset: a reader never takes a new frame for one it had.
  const CodedLiveFeeds::Read read = feeds.WaitAfter(1, false, 4, steady_clock::now());
  EXPECT_TRUE(read.restarted);
}

TEST(CodedLiveFeedsTest, AGroupPastItsBoundIsDroppedUntilTheNextKeyFrame) {
  CodedLiveFeeds::Limits limits;
  limits.maxFrames = 4;
  limits.maxBytes = 1000;
  CodedLiveFeeds feeds(limits);
  const auto stretch = CodedLiveStretch(640);
  struct Case {
    const char* what;
    std::size_t size;
    int frames;
  };
  for (const Case& c : {Case{"frames", 10, 5}, Case{"bytes", 300, 4}}) {
    SCOPED_TRACE(c.what);
    feeds.Publish(CodedLiveFrame(2, stretch, true, c.size));
    for (int i = 1; i < c.frames; ++i) feeds.Publish(CodedLiveFrame(2, stretch, false, c.size));
    EXPECT_TRUE(feeds.Group(2).empty());
    feeds.Publish(CodedLiveFrame(2, stretch, false, c.size));
    EXPECT_TRUE(feeds.Group(2).empty());
    feeds.Publish(CodedLiveFrame(2, stretch, true, c.size));
    EXPECT_EQ(feeds.Group(2).size(), 1u);
  }
  // Streams past the bound of streams are neither held nor waited on.
  CodedLiveFeeds::Limits few;
  few.maxStreams = 1;
  CodedLiveFeeds small(few);
  small.Publish(CodedLiveFrame(1, stretch, true));
  small.Publish(CodedLiveFrame(2, stretch, true));
  EXPECT_EQ(small.Group(1).size(), 1u);
  EXPECT_TRUE(small.Group(2).empty());
  EXPECT_TRUE(small.WaitAfter(2, false, 0, steady_clock::now() + std::chrono::hours(1)).frames.empty());
}

TEST(CodedLiveFeedsTest, AReaderWaitsForTheNextFrameOrItsDeadline) {
  CodedLiveFeeds feeds;
  const auto stretch = CodedLiveStretch(640);
  feeds.Publish(CodedLiveFrame(5, stretch, true));
  // Nothing new: the deadline ends the wait with nothing.
  EXPECT_TRUE(feeds.WaitAfter(5, false, 1, steady_clock::now() + milliseconds(20)).frames.empty());
  std::promise<void> waiting;
  auto reader = std::async(std::launch::async, [&] {
    waiting.set_value();
    return feeds.WaitAfter(5, false, 1, steady_clock::now() + std::chrono::seconds(60));
  });
  waiting.get_future().wait();
  feeds.Publish(CodedLiveFrame(5, stretch, false));
  const CodedLiveFeeds::Read read = reader.get();
  EXPECT_EQ(Numbers(read.frames), (std::vector<std::uint64_t>{2}));
}

TEST(CodedLiveFeedsTest, ListenersAreToldOfEachFramePublishedUntilTheirListeningEnds) {
  CodedLiveFeeds feeds;
  const auto stretch = CodedLiveStretch(640);
  // The camera, the stream and its newest frame as the listener finds it when told.
  std::vector<std::tuple<int, bool, std::uint64_t>> told;
  std::vector<std::pair<int, bool>> told_too;
  {
    CodedLiveFeeds::Listening listening = feeds.Listen(
        [&](int camera, bool substream) { told.emplace_back(camera, substream, feeds.Newest(camera, substream)); });
    const CodedLiveFeeds::Listening other =
        feeds.Listen([&](int camera, bool substream) { told_too.emplace_back(camera, substream); });
    feeds.Publish(CodedLiveFrame(2, stretch, true));
    feeds.Publish(CodedLiveFrame(2, stretch, false, 100, true));  // no key frame: held by no group, still told
    feeds.Publish(CodedLiveFrame(9, stretch, true, 100, true));
    // A listening moved keeps being told once.
    const CodedLiveFeeds::Listening moved = std::move(listening);
    feeds.Publish(CodedLiveFrame(9, stretch, false, 100, true));
  }
  feeds.Publish(CodedLiveFrame(2, stretch, false));
  // Told once the feeds' lock is left (the listener reads them) and the frame is there to be read.
  EXPECT_EQ(told, (std::vector<std::tuple<int, bool, std::uint64_t>>{
                      {2, false, 1}, {2, true, 0}, {9, true, 1}, {9, true, 2}}));
  EXPECT_EQ(told_too, (std::vector<std::pair<int, bool>>{{2, false}, {2, true}, {9, true}, {9, true}}));
}

}  // namespace
}  // namespace kd
