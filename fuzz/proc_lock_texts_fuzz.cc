// The kernel's texts that the search for a lock's holder reads: the lock table, a descriptor's fdinfo, a
// process's status and mountinfo, as any bytes. A lock line read names a range of the file and, written back
// in the kernel's form, reads to the same lock; an fdinfo gives no more locks than it has "lock:" lines.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/fd/proc_text.h"

using kd::fuzz::Check;

namespace {

std::string KernelForm(const kd::LockLine& line) {
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", line.file.major, line.file.minor, line.file.inode);
  return "1: " + line.type + " ADVISORY " + (line.write ? "WRITE " : "READ ") + std::to_string(line.pid) + " " +
         device + " " + std::to_string(line.start) + " " + (line.end < 0 ? "EOF" : std::to_string(line.end));
}

int Count(std::string_view text, std::string_view part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kd::AnyLine(text, [](std::string_view line) {
    if (const std::optional<kd::LockLine> lock = kd::ParseLockLine(line)) {
      Check(!lock->type.empty() && lock->type.find_first_of(" \t") == std::string::npos, "the type is one word");
      Check(lock->start >= 0 && (lock->end == -1 || lock->end >= lock->start), "a range of the file");
      const std::string again = KernelForm(*lock);
      Check(kd::ParseLockLine(again) == lock, "a lock line written back reads to the same lock");
    }
    if (const std::optional<kd::MountLine> mount = kd::ParseMountInfoLine(line)) {
      Check(mount->id >= 0, "a mount's id");
    }
    return false;
  });
  const std::vector<kd::LockLine> locks = kd::FdinfoLockLines(text);
  Check(static_cast<int>(locks.size()) <= Count(text, "lock:"), "no more locks than lock lines");
  kd::EffectiveUidOf(text);
  return 0;
}
