/*
 * Checks that two lock classes let their owner enter again while keeping other threads out, and
 * that UniqueNumber hands out rising numbers without gap or repeat, also beyond 32 bits and across
 * threads. The threaded tests join their workers before looking at the results, so the final
 * checks need no lock.
 */
#include "foundation/unique_number.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/critical_section.h"

namespace kd {
namespace {

// A second thread is needed because an attempt by the owner would succeed. It also leaves on that
// same thread, as an entry belongs to the thread that made it, and the join makes reading entered
// well defined.
bool TryFromAnotherThread(const std::function<bool()>& try_enter, const std::function<void()>& leave) {
  bool entered = false;
  std::thread([&] {
    entered = try_enter();
    if (entered) leave();
  }).join();
  return entered;
}

TEST(LockTest, OwnerEntersAgainAndOthersAreRefused) {
  GSysCriticalSection sys;
  GBCriticalSection basic;
  // The callables hide the different method names, so one sequence can test both classes.
  const struct {
    const char* name;
    std::function<void()> enter;
    std::function<bool()> try_enter;
    std::function<void()> leave;
  } locks[] = {
      {"GSysCriticalSection", [&] { sys.Enter(); }, [&] { return sys.TryEnter(); }, [&] { sys.Leave(); }},
      {"GBCriticalSection", [&] { basic.Acquire(); }, [&] { return basic.try_lock(); }, [&] { basic.Release(); }},
  };
  for (const auto& lock : locks) {
    SCOPED_TRACE(lock.name);
    lock.enter();
    lock.enter();  // re-entry by the owner does not block
    // A successful try counts as a third entry, so three leaves are needed before another thread
    // gets in.
    EXPECT_TRUE(lock.try_enter());
    EXPECT_FALSE(TryFromAnotherThread(lock.try_enter, lock.leave));
    lock.leave();
    lock.leave();
    EXPECT_FALSE(TryFromAnotherThread(lock.try_enter, lock.leave)) << "one entry still held";
    lock.leave();
    EXPECT_TRUE(TryFromAnotherThread(lock.try_enter, lock.leave));
  }
}

TEST(LockTest, GuardsSharedDataThroughTheAbstractInterface) {
  GSysCriticalSection sys;
  GCriticalSection& lock = sys;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        std::lock_guard outer(lock);
        // Would block forever if the lock did not admit its owner twice.
        std::lock_guard inner(lock);
        // A plain int on purpose: if two threads were ever inside together, updates could be lost
        // and the sum would fall short of 8 x 10000.
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
}

TEST(UniqueNumberTest, FirstIsStartPlusOne) {
  UniqueNumber from_zero;
  EXPECT_EQ(from_zero.Next(), 1u);
  EXPECT_EQ(from_zero.Next(), 2u);
  UniqueNumber from_one(1);
  EXPECT_EQ(from_one.Next(), 2u);
}

TEST(UniqueNumberTest, GoesOnPast32Bits) {
  // Two steps below 2^32, so a 32-bit counter would wrap to 0 on the second call.
  UniqueNumber numbers(0xFFFFFFFEu);
  EXPECT_EQ(numbers.Next(), 0xFFFFFFFFu);
  EXPECT_EQ(numbers.Next(), 0x100000000u);
  EXPECT_EQ(numbers.Next(), 0x100000001u);
}

TEST(UniqueNumberTest, ThreadsGetDistinctNumbersWithoutGap) {
  constexpr int kThreads = 8;
  constexpr int kEach = 20000;
  constexpr std::uint64_t kStart = 0xFFFFFFFFu - 50000;  // the run crosses 2^32
  UniqueNumber numbers(kStart);
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. Each thread appends to
    // its own inner vector, and the outer one already has its full size, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(numbers.Next());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::uint64_t> all;
  for (const auto& part : taken) {
    EXPECT_TRUE(std::is_sorted(part.begin(), part.end())) << "each thread sees them rise";
    all.insert(all.end(), part.begin(), part.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), std::size_t{kThreads * kEach});
  // After sorting, entry i must be exactly kStart + 1 + i; a repeat or a gap would shift an entry
  // and fail here.
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], kStart + 1 + i);
}

}  // namespace
}  // namespace kd
