/*
 * Compares GetSystemInfo and ReadMemoryStatus with what the kernel reports directly. The affinity
 * test checks the thread's own mask, then repeats the query on a thread pinned to one CPU. The
 * memory test reads the figures before and after reserving address space and compares the two.
 */
#include "platform/sysinfo/system_info.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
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
    // Pid 0 means the calling thread, so the pin ends with this thread.
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    body();
  });
  // The thread uses `cpu` and `body` by reference, so it has to end before this call returns.
  thread.join();
}

TEST(SystemInfoTest, CountsTheCallingThreadsAffinityMask) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  const SystemInfo info = GetSystemInfo();
  EXPECT_EQ(info.processor_count, static_cast<std::uint32_t>(CPU_COUNT(&own)));
  // The mask has room for CPUs 0 to 63 only: with CPUs 0 to 95 allowed it shows 64 of them while
  // the count is 96.
  EXPECT_EQ(static_cast<std::uint32_t>(std::popcount(info.processor_mask)),
            std::min<std::uint32_t>(info.processor_count, 64));
  EXPECT_EQ(info.page_size, static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_FALSE(info.architecture.empty());

  // Pins to a CPU from the thread's own mask, since CPU 0 may be outside it.
  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &own)) last = cpu;
  }
  ASSERT_GE(last, 0);
  OnThreadPinnedTo(last, [&] {
    const SystemInfo pinned = GetSystemInfo();
    EXPECT_EQ(pinned.processor_count, 1u);
    // CPU 3 gives the mask 8; CPU 64 has no bit, so the mask is 0 while the count stays 1.
    EXPECT_EQ(pinned.processor_mask, last < 64 ? std::uint64_t{1} << last : 0u);
  });
}

TEST(MemoryStatusTest, PhysicalFiguresAreTheKernelsAndReservedAddressSpaceCounts) {
  struct sysinfo kernel {};
  ASSERT_EQ(::sysinfo(&kernel), 0);
  const MemoryStatus before = ReadMemoryStatus();
  EXPECT_EQ(before.phys_total, std::uint64_t{kernel.totalram} * kernel.mem_unit);
  EXPECT_GT(before.phys_available, 0u);
  EXPECT_LE(before.phys_available, before.phys_total);
  EXPECT_LE(before.load_percent, 100u);
  EXPECT_GT(before.virt_available, 0u);
  EXPECT_LT(before.virt_available, before.virt_total);

  // 256 MiB without access rights: VmSize grows by the full amount although no page is ever
  // touched.
  constexpr std::size_t kReserved = std::size_t{256} << 20;
  void* block = ::mmap(nullptr, kReserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  const MemoryStatus after = ReadMemoryStatus();
  ::munmap(block, kReserved);
  EXPECT_EQ(after.virt_total, before.virt_total);
  // Not an equality, because the process may map more memory between the two readings.
  EXPECT_LE(after.virt_available + kReserved, before.virt_available);
}

}  // namespace
}  // namespace kd
