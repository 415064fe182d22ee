/*
 * Pins down how frame records are built, copied, moved and ordered. Copies share the image and
 * bitmap, while motion points are duplicated; constructing from another record resets text and
 * busy, and assigning carries them over. Pool counters show that a shared buffer goes back when
 * its last record is destroyed. The other tests cover two orderings: zoom windows as map keys, and
 * times compared in whole milliseconds.
 */
#include "client/core/frame_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "client/core/frame_queues.h"

namespace kd {
namespace {

// DateTime values count days, so a millisecond is a small fraction of 1.
constexpr double kMillisecond = 1.0 / DateTime::kMillisecondsPerDay;

// The terminating zero is not written, so BytesOf gives back exactly the same text.
KdStream StreamWith(const char* bytes) {
  KdStream stream(64);
  stream.GetStream()->Write(bytes, static_cast<std::int32_t>(std::strlen(bytes)));
  return stream;
}

std::string BytesOf(const KdStream& stream) {
  const GMemoryStream* memory = stream.GetStream()->GetStream();
  return std::string(memory->GetBuffer(), memory->GetSize());
}

// Covers the fields that the four record types have in common. The caller reads the clock before
// and after construction, which bounds the default time.
template <class Record>
void ExpectDefaultHeader(const Record& record, DateTime before, DateTime after) {
  EXPECT_LE(before, record.time);
  EXPECT_LE(record.time, after);
  EXPECT_EQ(record.flags, 0);
  EXPECT_EQ(record.camera, 0);
  EXPECT_EQ(record.status, kFrameHasPicture);
  EXPECT_EQ(record.regime, 0);
  EXPECT_EQ(record.source, 0);
  EXPECT_EQ(record.model, 3);
  EXPECT_EQ(record.zoom.zoom, 1);
  EXPECT_EQ(record.zoom.dx, 0);
  EXPECT_EQ(record.zoom.dy, 0);
  EXPECT_EQ(record.zoom.id, 0);
}

TEST(FrameRecordsTest, DefaultRecordsCarryTheirConstructionTime) {
  const DateTime before = DateTime::Now();
  const LoaderInfo loader;
  const LCommonInfo common;
  const LVideoInfo video;
  const LVideoMotionInfo motion;
  const DateTime after = DateTime::Now();
  ExpectDefaultHeader(loader, before, after);
  ExpectDefaultHeader(common, before, after);
  ExpectDefaultHeader(video, before, after);
  ExpectDefaultHeader(motion, before, after);
  EXPECT_TRUE(loader.stream.IsEmpty());
  EXPECT_TRUE(loader.text.empty());
  EXPECT_FALSE(loader.busy);
  EXPECT_TRUE(common.stream.IsEmpty());
  EXPECT_TRUE(common.bitmap.IsEmpty());
  EXPECT_TRUE(video.bitmap.IsEmpty());
  EXPECT_TRUE(motion.points.empty());
}

class LoaderInfoCopyTest : public ::testing::Test {
 protected:
  LoaderInfoCopyTest() {
    source_.camera = 7;
    source_.sequence = 42;
    source_.flags = kFrameMotion | kFrameModeMark;
    source_.zoom.id = 9;
    source_.stream = StreamWith("jpeg");
    source_.text = "x";
    source_.busy = true;
  }

  // Equal pointers prove that the buffer is shared; a copy with equal bytes would fail. The ASSERT
  // returns from this helper only, not from the calling test.
  void ExpectSameFrame(const LoaderInfo& record, GHSTMemoryStream* image) {
    EXPECT_EQ(record.camera, 7);
    EXPECT_EQ(record.sequence, 42);
    EXPECT_EQ(record.flags, kFrameMotion | kFrameModeMark);
    EXPECT_EQ(record.zoom.id, 9);
    EXPECT_EQ(record.time, source_.time);
    ASSERT_FALSE(record.stream.IsEmpty());
    EXPECT_EQ(record.stream.GetStream(), image);
  }

  LoaderInfo source_;
};

// Construction, by copy or by move, starts with empty text and busy false. Assignment, by copy or
// by move, takes both from the source.
TEST_F(LoaderInfoCopyTest, ConstructionResetsTextAndBusyAssignmentMakesATwin) {
  GHSTMemoryStream* image = source_.stream.GetStream();

  const LoaderInfo copy(source_);
  ExpectSameFrame(copy, image);
  EXPECT_EQ(copy.text, "");
  EXPECT_FALSE(copy.busy);

  LoaderInfo assigned;
  assigned = source_;
  ExpectSameFrame(assigned, image);
  EXPECT_EQ(assigned.text, "x");
  EXPECT_TRUE(assigned.busy);

  LoaderInfo moved_twin;
  moved_twin = std::move(assigned);
  ExpectSameFrame(moved_twin, image);
  EXPECT_EQ(moved_twin.text, "x");
  EXPECT_TRUE(moved_twin.busy);

  const LoaderInfo moved(std::move(moved_twin));
  ExpectSameFrame(moved, image);
  EXPECT_EQ(moved.text, "");
  EXPECT_FALSE(moved.busy);
  // Move construction hands the share over instead of adding one.
  EXPECT_TRUE(moved_twin.stream.IsEmpty());
}

TEST_F(LoaderInfoCopyTest, DecodedRecordsShareThePictureAndItsScale) {
  LCommonInfo common;
  static_cast<LoaderInfo&>(common) = source_;
  common.bitmap = KdBitmap(16, 8, 24);
  common.bitmap.SetScale(2);

  const LCommonInfo copy(common);
  ExpectSameFrame(copy, source_.stream.GetStream());
  EXPECT_EQ(copy.text, "");
  EXPECT_EQ(copy.bitmap.GetBitmap(), common.bitmap.GetBitmap());
  EXPECT_EQ(copy.bitmap.GetScale(), 2);

  LCommonInfo assigned;
  assigned = common;
  EXPECT_EQ(assigned.text, "x");
  EXPECT_TRUE(assigned.busy);
  EXPECT_EQ(assigned.bitmap.GetBitmap(), common.bitmap.GetBitmap());
}

TEST(FrameRecordsTest, SharedImageOutlivesItsFirstRecordAndReturnsToThePool) {
  const PoolInfo before = KdStream::GetPoolInfo();
  {
    auto original = std::make_unique<LoaderInfo>();
    original->stream = StreamWith("frame bytes");
    const PoolInfo held = KdStream::GetPoolInfo();
    EXPECT_EQ(held.used_buffers, before.used_buffers + 1);

    LoaderInfo copy(*original);
    LoaderInfo assigned;
    assigned = copy;
    original.reset();
    EXPECT_EQ(BytesOf(copy.stream), "frame bytes");
    // Three records shared the buffer and two still do, so the used count stays one above the
    // start.
    EXPECT_EQ(KdStream::GetPoolInfo().used_buffers, held.used_buffers);
  }
  const PoolInfo after = KdStream::GetPoolInfo();
  EXPECT_EQ(after.used_buffers, before.used_buffers);
  // Back in the free set, not freed: a new buffer joined it, or the one taken from it returned.
  EXPECT_EQ(after.free_buffers, std::max(before.free_buffers, 1));
}

TEST(FrameRecordsTest, MotionRecordCopiesItsPointsApart) {
  LVideoMotionInfo original;
  original.points = {{1, 0}, {3, 7}};
  LVideoMotionInfo copy(original);
  // Unlike images, points belong to one record: changing and appending here must leave the
  // original's two points alone.
  copy.points[0].x = 5;
  copy.points.push_back({2, 2});
  EXPECT_EQ(original.points, (std::vector<Ordinate>{{1, 0}, {3, 7}}));

  LVideoMotionInfo assigned;
  assigned = original;
  EXPECT_EQ(assigned.points, original.points);
}

// zoom is compared first, then dx, then dy, so (2,5,1) precedes (2,6,0) despite its larger dy.
// Offsets are signed: -1 comes before 0.
TEST(FrameRecordsTest, ZoomWindowKeyIgnoresTheId) {
  const auto window = [](int zoom, int dx, int dy, int id = 0) {
    LZoomInfo info;
    info.zoom = zoom;
    info.dx = dx;
    info.dy = dy;
    info.id = id;
    return info;
  };
  EXPECT_LT(window(2, 5, 0), window(2, 5, 1));
  EXPECT_LT(window(2, 5, 1), window(2, 6, 0));
  EXPECT_LT(window(1, 9, 9), window(2, 0, 0));
  EXPECT_LT(window(2, -1, 0), window(2, 0, 0));
  EXPECT_EQ(window(2, 10, 10, 1), window(2, 10, 10, 7));
  std::map<KDZoomInfo, int> keys;
  keys[window(2, 10, 10, 1)] = 1;
  keys[window(2, 10, 10, 7)] = 2;
  EXPECT_EQ(keys.size(), 1u);
}

BaseInfo At(double days) {
  BaseInfo info;
  info.time = DateTime(days);
  return info;
}

// later(x, y) holds when x falls in a later millisecond than y. Times 0.2 and 0.4 ms past base
// fall in the same one, so neither is later and they rank as equal.
TEST(CmpBaseInfoForTimeTest, WholeMillisecondsOrderAndPartsOfOneAreEqual) {
  const double base = DateTime::Encode(2024, 3, 1, 10, 0, 0, 0).Value();
  const CmpBaseInfoForTime later;
  // 0.4 ms apart within one millisecond.
  const BaseInfo a = At(base + 0.2 * kMillisecond);
  const BaseInfo b = At(base + 0.4 * kMillisecond);
  EXPECT_FALSE(later(a, b));
  EXPECT_FALSE(later(b, a));

  for (const double gap : {1.0, 2.0}) {
    const BaseInfo early = At(base);
    const BaseInfo late = At(base + gap * kMillisecond);
    EXPECT_TRUE(later(late, early)) << gap;
    EXPECT_FALSE(later(early, late)) << gap;
  }

  // Around day 30000 one millisecond added as days lands a hair short of it; still one millisecond.
  const double day_30000 = 30000 + 10.0 / 24;
  const double one_ms_later = day_30000 + kMillisecond;
  // Near 30000 neighbouring doubles lie about 0.0003 ms apart, so the sum was rounded. This
  // confirms that the gap really came out below 1.0, where cutting it down to whole milliseconds
  // would give 0.
  ASSERT_LT((one_ms_later - day_30000) * DateTime::kMillisecondsPerDay, 1.0);
  EXPECT_TRUE(later(At(one_ms_later), At(day_30000)));
  EXPECT_FALSE(later(At(day_30000), At(one_ms_later)));
}

TEST(CmpBaseInfoForTimeTest, PriorityQueueHandsOutMillisecondsInOrder) {
  const double base = DateTime::Encode(2024, 3, 1, 23, 59, 59, 990).Value();
  std::vector<BaseInfo> frames;
  for (int ms = 0; ms < 20; ++ms) {
    // Three frames per millisecond, 60 in all. An offset of 0.3 to either side must round to the
    // same millisecond, also across the midnight 10 ms after base.
    for (double part : {0.0, 0.3, -0.3}) frames.push_back(At(base + (ms + part) * kMillisecond));
  }
  std::mt19937 shuffle(12345);
  std::shuffle(frames.begin(), frames.end(), shuffle);

  TimeOrderedQueue<BaseInfo> queue;
  for (const auto& frame : frames) queue.push(frame);
  std::vector<double> popped;
  while (!queue.empty()) {
    // Whole milliseconds are compared because the three frames of one millisecond may come out in
    // any order.
    popped.push_back(CmpBaseInfoForTime::Milliseconds(queue.top()));
    queue.pop();
  }
  ASSERT_EQ(popped.size(), frames.size());
  EXPECT_TRUE(std::is_sorted(popped.begin(), popped.end()));
  // Milliseconds 0 to 19 span 19; rounding the first -0.3 frame down would make it 20.
  EXPECT_EQ(popped.back() - popped.front(), 19.0);
}

}  // namespace
}  // namespace kd
