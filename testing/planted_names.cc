#include "testing/planted_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace kd {

void PlantName(const std::filesystem::path& name, Planted what, const std::filesystem::path& target) {
  switch (what) {
    case Planted::kNothing:
      return;
    case Planted::kLink:
      std::filesystem::create_symlink(target, name);
      return;
    case Planted::kDanglingLink: {
      std::filesystem::path missing = target;
      missing += ".missing";
      std::filesystem::create_symlink(missing, name);
      return;
    }
    case Planted::kFifo:
      if (::mkfifo(name.c_str(), 0666) != 0) {
        throw std::filesystem::filesystem_error("cannot plant a FIFO", name,
                                                std::error_code(errno, std::generic_category()));
      }
      return;
  }
}

ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(old_); }

}  // namespace kd
