#include "platform/sysinfo/system_info.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <bit>
#include <thread>

namespace kd {
namespace {

// Runs `body` on a fresh thread pinned to the one CPU `cpu`, so the test's own mask is never changed.
template <class Body>
void OnThreadPinnedTo(int cpu, Body body) {
  std::thread thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    body();
  });
  thread.join();
}

TEST(SystemInfoTest, CountsTheCallingThreadsAffinityMask) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  const SystemInfo info = GetSystemInfo();
  EXPECT_EQ(info.processor_count, static_cast<std::uint32_t>(CPU_COUNT(&own)));
  EXPECT_EQ(static_cast<std::uint32_t>(std::popcount(info.processor_mask)),
            std::min<std::uint32_t>(info.processor_count, 64));
  EXPECT_EQ(info.page_size, static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_FALSE(info.architecture.empty());

  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &own)) last = cpu;
  }
  ASSERT_GE(last, 0);
  OnThreadPinnedTo(last, [&] {
    const SystemInfo pinned = GetSystemInfo();
    EXPECT_EQ(pinned.processor_count, 1u);
    EXPECT_EQ(pinned.processor_mask, last < 64 ? std::uint64_t{1} << last : 0u);
  });
}

}  // namespace
}  // namespace kd
