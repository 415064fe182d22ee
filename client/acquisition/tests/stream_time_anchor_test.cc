#include "client/acquisition/stream_time_anchor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "adapters/media/media_types.h"
#include "adapters/media/tests/encoded_stream.h"
#include "adapters/media/video_decoder.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using AnchorWallTime = StreamTimeAnchor::WallTime;

constexpr std::int64_t kAnchorTicksPerMs = 90;

// A frame placed at once: the anchor gives exactly its place.
StreamTimeAnchor::Placed PlaceOne(StreamTimeAnchor& anchor, std::int64_t pts, AnchorWallTime arrival) {
  std::vector<StreamTimeAnchor::Placed> placed;
  anchor.Place(pts, arrival, placed);
  EXPECT_EQ(placed.size(), 1u) << "a frame placed at once";
  return placed.empty() ? StreamTimeAnchor::Placed{} : placed.front();
}

// One frame: its stream time (ms on the stream's clock, or none), when it arrived (ms), and what it must give.
struct AnchorStep {
  std::int64_t streamMs;  // INT64_MIN: the frame has no time
  std::int64_t arrivalMs;
  std::int64_t expectedMs;
  const char* reanchored;  // the start of what is said, "" for nothing
};

struct AnchorCase {
  const char* name;
  std::vector<AnchorStep> steps;
};

TEST(StreamTimeAnchorTest, FollowsTheStreamsClockAndAnchorsAgainWhenItLeavesTheArrivals) {
  const AnchorWallTime start = AnchorWallTime(std::chrono::hours(24 * 20000));
  const std::vector<AnchorCase> cases = {
      {"steady, late arrivals keep the stream's times",
       {{5000, 0, 0, ""}, {5040, 60, 40, ""}, {5080, 70, 80, ""}, {5120, 900, 120, ""}}},
      {"no time takes the arrival", {{INT64_MIN, 0, 0, ""}, {1000, 40, 40, ""}, {1040, 80, 80, ""}}},
      {"a first frame without a time, the next one in the same millisecond: two apart",
       {{INT64_MIN, 0, 0, ""}, {1000, 0, 2, ""}, {1040, 40, 40, ""}}},
      {"frames closer than two milliseconds on the stream's clock: two apart",
       {{0, 0, 0, ""}, {1, 1, 2, ""}, {2, 2, 4, ""}, {40, 40, 40, ""}}},
      {"a jump ahead",
       {{0, 0, 0, ""}, {40, 40, 40, ""}, {3'600'080, 80, 80, "jumped 3600.0 s ahead"}, {3'600'120, 120, 120, ""}}},
      {"back: times handed out never go back",
       {{100'000, 0, 0, ""}, {100'040, 40, 40, ""}, {80'000, 80, 80, "went back 20.0 s"}, {80'040, 120, 120, ""}}},
      {"back by more than a reorder: anchored again",
       {{1000, 0, 0, ""}, {2400, 1400, 1400, ""}, {1300, 1410, 1410, "went back 1.1 s"}, {1340, 1420, 1450, ""}}},
      {"back a little, as a reordered frame: held at the last time, no anchoring again",
       {{1000, 0, 0, ""}, {1400, 400, 400, ""}, {1300, 410, 402, ""}, {1340, 420, 404, ""}, {1440, 460, 406, ""}}},
      {"a slow drift past a second",
       {{0, 0, 0, ""}, {10'000, 9'500, 10'000, ""}, {20'000, 18'900, 18'900, "drifted 1.1 s ahead"}}},
      {"a stream behind the arrivals: anchored again, later than before",
       {{0, 0, 0, ""},
        {5'000, 5'600, 5'000, ""},
        {10'000, 11'200, 11'200, "drifted 1.2 s behind"},
        {10'040, 11'240, 11'240, ""}}},
  };
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamTimeAnchor anchor;
    std::int64_t last = INT64_MIN / 2;
    for (const AnchorStep& step : c.steps) {
      const std::int64_t pts = step.streamMs == INT64_MIN ? media::kNoTime : step.streamMs * kAnchorTicksPerMs;
      const StreamTimeAnchor::Placed placed = PlaceOne(anchor, pts, start + std::chrono::milliseconds(step.arrivalMs));
      const std::int64_t got = std::chrono::duration_cast<std::chrono::milliseconds>(placed.time - start).count();
      EXPECT_EQ(got, step.expectedMs) << "stream " << step.streamMs;
      EXPECT_EQ(placed.reanchored.rfind(step.reanchored, 0), 0u) << placed.reanchored;
      if (std::string(step.reanchored).empty()) {
        EXPECT_TRUE(placed.reanchored.empty()) << placed.reanchored;
      }
      EXPECT_GE(got, last + 2) << "times move on";
      last = got;
    }
  }
}

// One frame of a stream with B-frames, in the order it came: its stream time, and the decoding time and
// presentation delay it must get (ms from the first frame).
struct ReorderStep {
  std::int64_t streamMs;
  std::int64_t decodingMs;
  std::int64_t presentationMs;
};

TEST(StreamTimeAnchorTest, BFramesTimesAreDecodingTimesThatMoveOnWithTheirPresentationAfterThem) {
  const AnchorWallTime start = AnchorWallTime(std::chrono::hours(24 * 20000));
  struct ReorderCase {
    const char* name;
    int declared;  // the depth the parameter sets say
    std::vector<ReorderStep> steps;
  };
  const std::vector<ReorderCase> cases = {
      {"I P B B, one frame deep, declared",
       1,
       {{0, 0, 0},
        {120, 2, 118},
        {40, 40, 0},
        {80, 80, 0},
        {240, 120, 120},
        {160, 160, 0},
        {200, 200, 0},
        {360, 240, 120},
        {280, 280, 0},
        {320, 320, 0}}},
      {"a pyramid two frames deep, declared",
       2,
       {{0, 0, 0},
        {160, 2, 158},
        {80, 4, 76},
        {40, 40, 0},
        {120, 80, 40},
        {320, 120, 200},
        {240, 160, 80},
        {200, 200, 0},
        {280, 240, 40}}},
      {"undeclared: the first B-frames are held, from the next group on exact",
       0,
       {{0, 0, 0},
        {120, 120, 0},
        {40, 122, 0},
        {80, 124, 0},
        {240, 126, 114},
        {160, 160, 0},
        {200, 200, 0},
        {360, 240, 120},
        {280, 280, 0},
        {320, 320, 0}}},
  };
  for (const ReorderCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamTimeAnchor anchor;
    anchor.DeclareReorderDepth(c.declared);
    std::int64_t arrival = 0;
    for (const ReorderStep& step : c.steps) {
      // Frames arrive at the frame rate in decoding order, each a little after its decoding time.
      const auto placed =
          PlaceOne(anchor, 1'000'000 + step.streamMs * kAnchorTicksPerMs, start + std::chrono::milliseconds(arrival));
      arrival += 40;
      EXPECT_TRUE(placed.reanchored.empty()) << step.streamMs << ": " << placed.reanchored;
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(placed.time - start).count(), step.decodingMs)
          << "stream " << step.streamMs;
      EXPECT_EQ(placed.presentation.count(), step.presentationMs) << "stream " << step.streamMs;
    }
  }
  // Past a reorder's bound it is a clock going back again, whatever the depth.
  StreamTimeAnchor anchor;
  anchor.DeclareReorderDepth(2);
  PlaceOne(anchor, 0, start);
  PlaceOne(anchor, 1200 * kAnchorTicksPerMs, start + 1200ms);
  EXPECT_EQ(PlaceOne(anchor, 100 * kAnchorTicksPerMs, start + 1240ms).reanchored, "went back 1.1 s");
}

TEST(StreamTimeAnchorTest, ANewSessionAnchorsWithoutAWordAndNeverGoesBack) {
  const AnchorWallTime start = AnchorWallTime(std::chrono::hours(24 * 20000));
  StreamTimeAnchor anchor;
  PlaceOne(anchor, 900'000 * kAnchorTicksPerMs, start);
  const auto before = PlaceOne(anchor, 901'000 * kAnchorTicksPerMs, start + 1000ms);
  anchor.NewSession();
  // The new session's clock starts anywhere; the machine's clock went back half a second meanwhile.
  const auto first = PlaceOne(anchor, 7 * kAnchorTicksPerMs, start + 500ms);
  EXPECT_TRUE(first.reanchored.empty());
  EXPECT_EQ(first.time, before.time + StreamTimeAnchor::kMinStep);
  const auto next = PlaceOne(anchor, 1007 * kAnchorTicksPerMs, start + 1500ms);
  EXPECT_TRUE(next.reanchored.empty());
  EXPECT_EQ(next.time, start + 1500ms);
}

// A session's key frame without a time (libavformat's first frame over UDP), in a stream with B-frames: real
// frames from the encoder, each arriving a little after its decoding time. Placed as if the key frame had come
// with its own time: every frame's decoding time and presentation delay as with every time given, and every
// frame shown at its own time.
TEST(StreamTimeAnchorTest, AKeyFrameWithoutATimeIsPlacedAsIfItHadComeWithItsOwn) {
  const AnchorWallTime start = AnchorWallTime(std::chrono::hours(24 * 20000));
  constexpr std::int64_t kFrameMs = 40;
  constexpr std::int64_t kLatencyMs = 15;
  struct UntimedKeyCase {
    media::Codec codec;
    int b_frames;
  };
  const UntimedKeyCase cases[] = {
      {media::Codec::kH264, 1}, {media::Codec::kH264, 2}, {media::Codec::kH264, 3}, {media::Codec::kH265, 2}};
  for (const UntimedKeyCase& c : cases) {
    SCOPED_TRACE(std::string(media::CodecName(c.codec)) + ", B-frames " + std::to_string(c.b_frames));
    const media::testing::EncodedStream stream = media::testing::EncodeStream(c.codec, 40, 20, 96, 64, c.b_frames);
    ASSERT_EQ(stream.frames.size(), 40u);
    // The depth as the loader learns it: the decoder's word on the key frame's parameter sets.
    media::VideoDecoder decoder(stream.format);
    decoder.Decode(stream.frames.front());
    const int depth = decoder.ReorderDepth();
    ASSERT_GT(depth, 0);
    const std::int64_t first_dts = stream.frames.front().dts;
    const auto run = [&](bool untimed_key, std::size_t& most_held) {
      StreamTimeAnchor anchor;
      anchor.DeclareReorderDepth(depth);
      std::vector<StreamTimeAnchor::Placed> all;
      std::vector<StreamTimeAnchor::Placed> placed;
      most_held = 0;
      for (std::size_t i = 0; i < stream.frames.size(); ++i) {
        const media::Frame& frame = stream.frames[i];
        const std::int64_t pts = untimed_key && i == 0 ? media::kNoTime : 3'000'000 + frame.pts * kFrameMs * 90;
        const std::int64_t arrival = (frame.dts - first_dts) * kFrameMs + kLatencyMs;
        anchor.Place(pts, start + std::chrono::milliseconds(arrival), placed);
        most_held = std::max(most_held, anchor.Held());
        all.insert(all.end(), placed.begin(), placed.end());
      }
      EXPECT_EQ(anchor.Held(), 0u);
      return all;
    };
    std::size_t held_timed = 0;
    std::size_t held_untimed = 0;
    const std::vector<StreamTimeAnchor::Placed> timed = run(false, held_timed);
    const std::vector<StreamTimeAnchor::Placed> untimed = run(true, held_untimed);
    EXPECT_EQ(held_timed, 0u) << "a stream whose key frame has its time is placed frame by frame";
    EXPECT_GT(held_untimed, 0u);
    EXPECT_LE(held_untimed, static_cast<std::size_t>(depth) + 3) << "held until the depth's frames and two more";
    ASSERT_EQ(timed.size(), stream.frames.size());
    ASSERT_EQ(untimed.size(), stream.frames.size());
    const std::int64_t first_pts = stream.frames.front().pts;
    for (std::size_t i = 0; i < stream.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const auto ms = [&](AnchorWallTime t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - start);
      };
      EXPECT_EQ(ms(untimed[i].time).count(), ms(timed[i].time).count());
      EXPECT_EQ(untimed[i].presentation.count(), timed[i].presentation.count());
      EXPECT_TRUE(untimed[i].reanchored.empty()) << untimed[i].reanchored;
      if (i > 0) {
        EXPECT_GE(untimed[i].time, untimed[i - 1].time + StreamTimeAnchor::kMinStep) << "decoding times move on";
      }
      // Shown at its own time: the key frame's arrival, then the stream's clock.
      EXPECT_EQ((ms(untimed[i].time) + untimed[i].presentation).count(),
                kLatencyMs + (stream.frames[i].pts - first_pts) * kFrameMs);
    }
  }
}

TEST(StreamTimeAnchorTest, HeldFramesThatCannotTellTheKeyFramesTimeArePlacedAsTheyCame) {
  const AnchorWallTime start = AnchorWallTime(std::chrono::hours(24 * 20000));
  const auto at = [&](std::int64_t ms) { return start + std::chrono::milliseconds(ms); };
  const auto ms = [&](const StreamTimeAnchor::Placed& p) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(p.time - start).count();
  };
  std::vector<StreamTimeAnchor::Placed> placed;
  {
    // Without B-frames nothing is held: the key frame takes its arrival.
    StreamTimeAnchor anchor;
    anchor.Place(media::kNoTime, at(0), placed);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(ms(placed[0]), 0);
  }
  {
    // Another frame without a time: nothing tells the key frame's; each placed as it came.
    StreamTimeAnchor anchor;
    anchor.DeclareReorderDepth(1);
    anchor.Place(media::kNoTime, at(0), placed);
    EXPECT_TRUE(placed.empty());
    anchor.Place(120 * kAnchorTicksPerMs, at(40), placed);
    EXPECT_TRUE(placed.empty());
    anchor.Place(media::kNoTime, at(80), placed);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(ms(placed[0]), 0);
    EXPECT_EQ(ms(placed[1]), 40);
    EXPECT_EQ(ms(placed[2]), 80);
    EXPECT_EQ(anchor.Held(), 0u);
  }
  {
    // Released before the frames after it told its time (a session's end, a frame dropped).
    StreamTimeAnchor anchor;
    anchor.DeclareReorderDepth(2);
    anchor.Place(media::kNoTime, at(0), placed);
    anchor.Place(120 * kAnchorTicksPerMs, at(40), placed);
    anchor.Place(80 * kAnchorTicksPerMs, at(80), placed);
    EXPECT_EQ(anchor.Held(), 3u);
    anchor.Release(placed);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(ms(placed[0]), 0);
    EXPECT_EQ(ms(placed[1]), 40);
    EXPECT_EQ(ms(placed[2]), 42) << "a reordered frame after the frame anchored at";
    EXPECT_EQ(anchor.Held(), 0u);
    // A new session holds its key frame again, and a session after it forgets what it held.
    anchor.NewSession();
    anchor.DeclareReorderDepth(2);
    anchor.Place(media::kNoTime, at(100), placed);
    EXPECT_EQ(anchor.Held(), 1u);
    anchor.NewSession();
    EXPECT_EQ(anchor.Held(), 0u);
  }
  {
    // Times that tell no frame interval (two frames of one time): placed as they came.
    StreamTimeAnchor anchor;
    anchor.DeclareReorderDepth(1);
    anchor.Place(media::kNoTime, at(0), placed);
    anchor.Place(120 * kAnchorTicksPerMs, at(40), placed);
    anchor.Place(120 * kAnchorTicksPerMs, at(80), placed);
    EXPECT_TRUE(placed.empty());
    anchor.Place(120 * kAnchorTicksPerMs, at(120), placed);
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_EQ(ms(placed[0]), 0);
    EXPECT_EQ(ms(placed[1]), 40);
    EXPECT_EQ(anchor.Held(), 0u);
  }
}

}  // namespace
}  // namespace kd
