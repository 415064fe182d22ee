#include "platform/sysinfo/system_info.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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

// The user part of a 64-bit address space with 4-level page tables.
constexpr std::uint64_t kUserAddressSpace = std::uint64_t{1} << 47;

// The "<name>: <n> kB" line of a procfs file, in bytes; 0 when absent.
std::uint64_t ReadKilobytes(const char* file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    std::uint64_t kilobytes = 0;
    fields >> kilobytes;
    return fields ? kilobytes * 1024 : 0;
  }
  return 0;
}

}  // namespace

MemoryStatus ReadMemoryStatus() {
  MemoryStatus status;
  status.phys_total = ReadKilobytes("/proc/meminfo", "MemTotal");
  status.phys_available = ReadKilobytes("/proc/meminfo", "MemAvailable");
  if (status.phys_total > 0 && status.phys_available <= status.phys_total) {
    status.load_percent = static_cast<std::uint32_t>(100 - status.phys_available * 100 / status.phys_total);
  }
  struct rlimit limit {};
  status.virt_total = ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? static_cast<std::uint64_t>(limit.rlim_cur)
                          : kUserAddressSpace;
  const std::uint64_t used = ReadKilobytes("/proc/self/status", "VmSize");
  status.virt_available = used < status.virt_total ? status.virt_total - used : 0;
  return status;
}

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
