/*
 * Checks that KDStatistic counts by kind and camera, with further counters that belong to no
 * camera. Cameras run from 1 to the number given to the constructor, and a kind or camera outside
 * its range takes no addition and reads as 0. Add and AddCommon return the value from before the
 * addition, so the tests look at that result as well as at a later Get. The last test shares one
 * object between threads without a lock, so each addition has to be atomic.
 */
#include "client/core/kd_statistic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace kd {
namespace {

constexpr STATISTIC kReceived{0};
constexpr STATISTIC kSaved{6};
constexpr STATISTIC_EX kReceivedKbytes{0};
constexpr STATISTIC_EX kSavedKbytes{1};
constexpr STATISTIC_COMMON kConnections{0};

TEST(KDStatisticTest, CountersPerKindAndCamera) {
  KDStatistic statistic(3);
  EXPECT_EQ(statistic.Add(kReceived, 3, 1), 0);
  EXPECT_EQ(statistic.Add(kReceived, 3, 1), 1);
  EXPECT_EQ(statistic.Get(kReceived, 3), 2);
  EXPECT_EQ(statistic.Get(kReceived, 1), 0);
  EXPECT_EQ(statistic.Get(kSaved, 3), 0);

  // The integer division gives 1, so ten frames of 1500 bytes count as 10 although they hold more
  // than 14 times 1024: each remainder is lost before the addition.
  for (int frame = 0; frame < 10; ++frame) statistic.AddEx(kReceivedKbytes, 2, 1500 / 1024);
  EXPECT_EQ(statistic.GetEx(kReceivedKbytes, 2), 10);
  EXPECT_EQ(statistic.GetEx(kSavedKbytes, 2), 0);

  EXPECT_EQ(statistic.AddCommon(kConnections, 1), 0);
  EXPECT_EQ(statistic.AddCommon(kConnections, 1), 1);
  EXPECT_EQ(statistic.AddCommon(kConnections, -1), 2);
  EXPECT_EQ(statistic.GetCommon(kConnections), 1);

  // Gives Reset a value to clear in both per-camera families; without these two lines the checks
  // on kSaved and kSavedKbytes would pass on untouched counters.
  statistic.Add(kSaved, 1, 5);
  statistic.AddEx(kSavedKbytes, 3, 7);
  statistic.Reset();
  for (int kind = 0; kind < KDStatistic::kKinds; ++kind) {
    for (int camera = 1; camera <= 3; ++camera) EXPECT_EQ(statistic.Get(STATISTIC(kind), camera), 0);
  }
  for (int camera = 1; camera <= 3; ++camera) {
    EXPECT_EQ(statistic.GetEx(kReceivedKbytes, camera), 0);
    EXPECT_EQ(statistic.GetEx(kSavedKbytes, camera), 0);
  }
  // Reset leaves the common counters alone: 1 + 1 - 1 is still there.
  EXPECT_EQ(statistic.GetCommon(kConnections), 1);
}

TEST(KDStatisticTest, CountersWrapAround) {
  KDStatistic statistic(1);
  statistic.Add(kReceived, 1, std::numeric_limits<std::int32_t>::max());
  // The returned old value is still the maximum; the wrap to the minimum shows in the Get that
  // follows.
  EXPECT_EQ(statistic.Add(kReceived, 1, 1), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(statistic.Get(kReceived, 1), std::numeric_limits<std::int32_t>::min());
  statistic.AddEx(kSavedKbytes, 1, std::numeric_limits<std::int64_t>::max());
  statistic.AddEx(kSavedKbytes, 1, 1);
  EXPECT_EQ(statistic.GetEx(kSavedKbytes, 1), std::numeric_limits<std::int64_t>::min());
}

TEST(KDStatisticTest, KindsAndCamerasOutOfRangeChangeNothing) {
  struct Case {
    int kind;
    int camera;
  };
  KDStatistic statistic(3);
  statistic.Add(kReceived, 1, 4);
  // With three cameras, 0, 4 and -1 are numbers that belong to none; 8 and 255 are refused as
  // kinds with a camera that exists.
  for (const Case c : {Case{8, 1}, Case{255, 1}, Case{0, 0}, Case{0, 4}, Case{0, -1}}) {
    EXPECT_EQ(statistic.Add(STATISTIC(c.kind), c.camera, 9), 0) << c.kind << "/" << c.camera;
    EXPECT_EQ(statistic.Get(STATISTIC(c.kind), c.camera), 0) << c.kind << "/" << c.camera;
  }
  for (const Case c : {Case{2, 1}, Case{0, 0}, Case{1, 4}}) {
    statistic.AddEx(STATISTIC_EX(c.kind), c.camera, 9);
    EXPECT_EQ(statistic.GetEx(STATISTIC_EX(c.kind), c.camera), 0) << c.kind << "/" << c.camera;
  }
  EXPECT_EQ(statistic.AddCommon(STATISTIC_COMMON{1}, 5), 0);
  EXPECT_EQ(statistic.GetCommon(STATISTIC_COMMON{1}), 0);

  // Nothing in range moved.
  EXPECT_EQ(statistic.Get(kReceived, 1), 4);
  // An addition of 9 that had slipped into a neighbouring counter would show up here.
  for (int camera = 1; camera <= 3; ++camera) {
    EXPECT_EQ(statistic.GetEx(kReceivedKbytes, camera), 0) << camera;
    EXPECT_EQ(statistic.GetEx(kSavedKbytes, camera), 0) << camera;
  }
  EXPECT_EQ(statistic.GetCommon(kConnections), 0);
}

TEST(KDStatisticTest, ConcurrentAdditionsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kAdds = 20000;
  KDStatistic statistic(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i) {
        statistic.Add(kReceived, 2, 1);
        statistic.AddEx(kReceivedKbytes, 2, 3);
        statistic.AddCommon(kConnections, 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads of 20000 additions make 160000, and 480000 for the counter that grows by 3; a lost
  // update would leave less.
  EXPECT_EQ(statistic.Get(kReceived, 2), kThreads * kAdds);
  EXPECT_EQ(statistic.GetEx(kReceivedKbytes, 2), std::int64_t{3} * kThreads * kAdds);
  EXPECT_EQ(statistic.GetCommon(kConnections), kThreads * kAdds);
  EXPECT_EQ(statistic.Get(kReceived, 1), 0);
}

}  // namespace
}  // namespace kd
