#include "platform/sysinfo/system_info.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace kd {

namespace {

constexpr std::uint32_t kFallbackPageSize = 4096;

// Sets the mask and count from the affinity mask, growing the CPU set until it holds every CPU the
// kernel may name.
void ReadAffinity(SystemInfo& info) {
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) return;
    CPU_ZERO_S(size, set.get());
    if (::sched_getaffinity(0, size, set.get()) != 0) {
      if (errno == EINVAL) continue;  // the kernel's mask is larger than ours
      return;
    }
    info.processor_count = static_cast<std::uint32_t>(CPU_COUNT_S(size, set.get()));
    info.processor_mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu) {
      if (CPU_ISSET_S(cpu, size, set.get())) info.processor_mask |= std::uint64_t{1} << cpu;
    }
    return;
  }
}

}  // namespace

SystemInfo GetSystemInfo() {
  SystemInfo info;
  struct utsname names {};
  if (::uname(&names) == 0) info.architecture = names.machine;
  const long page = ::sysconf(_SC_PAGESIZE);
  info.page_size = page > 0 ? static_cast<std::uint32_t>(page) : kFallbackPageSize;
  ReadAffinity(info);
  if (info.processor_count == 0) {
    info.processor_count = 1;
    info.processor_mask = 1;
  }
  return info;
}

}  // namespace kd
