#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/root/system_root.h"

namespace kd {

// A mutex that every program on one system root sees: an exclusive flock on "<name>.lock" in the root's
// "run" folder. The kernel drops it when the holding process ends, however it ends. Every character of the
// name outside [A-Za-z0-9._-] becomes '_', so "Global\Kaleidan_vorn" is "Global_Kaleidan_vorn.lock" and no
// name reaches outside the folder.
class NamedMutex {
 public:
  // The owning handle, or nothing while any process (this one included) holds the mutex.
  // Throws std::system_error when the folder or the file cannot be made or opened.
  static std::optional<NamedMutex> TryCreate(const SystemRoot& root, std::string_view name);
  // Whether some process holds it; asking never makes a concurrent TryCreate fail.
  static bool Exists(const SystemRoot& root, std::string_view name);
  static std::string FileName(std::string_view name);

  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

 private:
  explicit NamedMutex(int fd) : fd_(fd) {}

  int fd_;
};

}  // namespace kd
