/*
 * Puts links, hard links and FIFOs at chosen names, and runs work under a watch so that an open
 * blocked on such a FIFO cannot hang the test. The watch gives the worker thread a minute, then
 * opens the FIFOs for writing until the work ends, and joins it. The umask class sets a value the
 * whole process shares, other threads included.
 */
#include "testing/planted_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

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
    case Planted::kHardLink:
      std::filesystem::create_hard_link(target, name);
      return;
    case Planted::kFifo:
      if (::mkfifo(name.c_str(), 0666) != 0) {
        throw std::filesystem::filesystem_error("cannot plant a FIFO", name,
                                                std::error_code(errno, std::generic_category()));
      }
      return;
  }
}

void LetFifosGo(std::span<const std::filesystem::path> fifos) {
  for (const std::filesystem::path& fifo : fifos) {
    // With O_NONBLOCK this open fails with ENXIO when no reader has the FIFO open or is waiting to
    // open it, instead of blocking here in turn.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
}

bool EndsWithoutWaitingOnFifos(const std::function<void()>& work, std::span<const std::filesystem::path> fifos) {
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  std::thread worker([&] {
    work();
    ended.set_value();
  });
  // Decided before any FIFO is let go, so work that ends only through the release still gives
  // false. The release repeats because the work may go on to open a FIFO again.
  const bool in_time = done.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) LetFifosGo(fifos);
  worker.join();
  return in_time;
}

ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(old_); }

}  // namespace kd
