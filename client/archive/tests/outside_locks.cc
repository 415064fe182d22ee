/*
 * Runs a child process that takes the locks and reports over one pipe, then blocks reading a
 * second pipe. The parent holds the only write end of that second pipe, so closing it is the
 * signal to finish. When setup fails, held_ stays false.
 */
#include "client/archive/tests/outside_locks.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "testing/child_process.h"

namespace kd::testing {

namespace {

constexpr std::chrono::milliseconds kDeadline{20'000};

}  // namespace

OutsideLocks::OutsideLocks(const std::vector<std::filesystem::path>& files, int operation) {
  int ready[2];
  int release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  std::vector<std::string> names;
  for (const std::filesystem::path& file : files) names.push_back(file.string());
  child_ = StartChildProcess([&] {
    // Nothing of the test's own: a file it has open (a writer's locked img.dat) would stay open, and locked, here.
    const unsigned low = static_cast<unsigned>(std::min(ready[1], release[0]));
    // Everything from 3 up is closed except the two pipe ends in use. With ends 4 and 5, that is
    // 3, nothing between, and 6 onwards. The inherited copy of release[1] must go too, or the read
    // below would never see end of file.
    const unsigned high = static_cast<unsigned>(std::max(ready[1], release[0]));
    const auto close_between = [](unsigned first, unsigned last) {
      return first > last || ::close_range(first, last, 0) == 0;
    };
    if (!close_between(3, low - 1) || !close_between(low + 1, high - 1) || !close_between(high + 1, ~0U)) return 1;
    std::vector<int> opened;
    for (const std::string& name : names) {
      const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) return 2;
      opened.push_back(fd);
    }
    // Groups and group id change first, because after setuid the process may no longer change
    // them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kAccount) != 0 || ::setuid(kAccount) != 0) return 3;
    for (const int fd : opened) {
      // LOCK_NB makes a conflicting lock end the child with 4 instead of leaving it waiting.
      if (::flock(fd, operation | LOCK_NB) != 0) return 4;
    }
    const char yes = 'y';
    if (::write(ready[1], &yes, 1) != 1) return 5;
    char ignored = 0;
    // Until the test closes its end (or ends).
    while (::read(release[0], &ignored, 1) > 0) {
    }
    return 0;
  });
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  pollfd answer{ready[0], POLLIN, 0};
  char yes = 0;
  // If the child exits early, its pipe end closes, poll wakes and read returns 0, so failure shows
  // without waiting out the deadline.
  held_ = ::poll(&answer, 1, static_cast<int>(kDeadline.count())) == 1 && ::read(ready[0], &yes, 1) == 1 && yes == 'y';
  ::close(ready[0]);
}

OutsideLocks::~OutsideLocks() { LetGo(); }

// A second call returns false and does nothing, so the destructor may follow an explicit call.
bool OutsideLocks::LetGo() {
  if (child_ < 0) return false;
  ::close(release_);
  release_ = -1;
  const std::optional<int> status = WaitForChildProcess(child_, kDeadline);
  child_ = -1;
  // An empty status, from a wait that ran out, compares unequal to 0.
  return status == 0;
}

}  // namespace kd::testing
