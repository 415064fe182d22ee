/*
 * Reads and sets the nice value of one thread by passing its thread id where the calls take a
 * process id, which Linux accepts.
 */
#include "platform/process/thread_priority.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace kd {

bool LowerCallingThread(WaitingWork work) {
  const int wanted = static_cast<int>(work);
  // -1 is also a valid nice value, so only errno tells a failure apart.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (now == -1 && errno != 0) return false;
  if (now >= wanted) return true;
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), wanted) == 0;
}

int CallingThreadNice() {
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  return now == -1 && errno != 0 ? 0 : now;
}

namespace thread_priority_detail {

// Linux refuses a name longer than 15 characters instead of cutting it.
void NameCallingThread(const std::string& name) { ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace thread_priority_detail

}  // namespace kd
