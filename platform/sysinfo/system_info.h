#pragma once

#include <cstdint>
#include <string>

namespace kd {

// What the client asks of the machine once at start-up.
struct SystemInfo {
  std::string architecture;           // uname's machine name, such as "x86_64"
  std::uint32_t page_size = 0;        // bytes
  std::uint64_t processor_mask = 0;   // bit n: CPU n (0..63) is in the affinity mask
  std::uint32_t processor_count = 0;  // CPUs in the affinity mask, all of them (not only 0..63); at least 1
};

// The calling thread's view: its affinity mask, not every CPU the machine has. Never fails: a query that
// fails leaves its field at the conservative value (empty architecture, page size 4096, one processor).
SystemInfo GetSystemInfo();

// The machine's and this process's memory figures, in bytes.
struct MemoryStatus {
  std::uint32_t load_percent = 0;    // 100 - available * 100 / total
  std::uint64_t phys_total = 0;      // procfs's MemTotal
  std::uint64_t phys_available = 0;  // procfs's MemAvailable
  std::uint64_t virt_total = 0;      // the address-space limit, or the user address space when unlimited
  std::uint64_t virt_available = 0;  // that minus the process's VmSize
};

// Figures that cannot be read stay 0.
MemoryStatus ReadMemoryStatus();

}  // namespace kd
