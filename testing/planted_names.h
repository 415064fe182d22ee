#pragma once

#include <sys/types.h>

#include <filesystem>

namespace kd {

// What another account on the PC puts in the place of a name a program is about to use.
enum class Planted { kNothing, kLink, kDanglingLink, kFifo };

// Puts `what` at `name`, whose folder must exist: a link (to a folder as well) leads to `target`, a
// dangling one to a name beside `target` that does not exist. Throws std::filesystem::filesystem_error.
void PlantName(const std::filesystem::path& name, Planted what, const std::filesystem::path& target);

// The process's umask for the scope; 000 is the one under which folders used to come out writable by all.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace kd
