#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/fd/unique_fd.h"
#include "platform/root/system_root.h"

namespace kd {

// A mutex that every program on one system root sees, whichever account of the root's group runs it: a read
// lock (an open-file-description lock) on one byte of the root folder itself, at Offset(name). Only the
// root's owner can rename, remove or re-mode that folder, and nothing of the mutex lies in it for another
// account to change or to plant. The kernel drops it when the holding process ends, however it ends; the
// descriptor is close-on-exec, so a program this one starts never holds it.
class NamedMutex {
 public:
  // How long a taker waits for the root folder's short exclusive flock, which orders two takers: held past
  // this by anyone, it is another running program's.
  static constexpr std::chrono::milliseconds kOrderWait{5000};

  // The owning handle, or nothing while any process (this one included, by another handle) holds the mutex.
  // Throws std::system_error naming the mutex, the root folder and the reason when the folder cannot be
  // opened or locked (a file system without locks says ENOLCK), or when its flock stays taken `order_wait`.
  static std::optional<NamedMutex> TryCreate(const SystemRoot& root, std::string_view name,
                                             std::chrono::milliseconds order_wait = kOrderWait);
  // Whether some process holds it; asking takes nothing, so it never makes a concurrent TryCreate fail.
  static bool Exists(const SystemRoot& root, std::string_view name);
  // The byte of the root folder that stands for `name`: 62 bits of its 64-bit FNV-1a hash. The run scripts
  // look for the client's in the kernel's lock table.
  static off_t Offset(std::string_view name);

 private:
  explicit NamedMutex(UniqueFd folder) : folder_(std::move(folder)) {}

  UniqueFd folder_;
};

}  // namespace kd
