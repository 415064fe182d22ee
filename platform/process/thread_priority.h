#pragma once

#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace kd {

// The processor priorities of the work that can wait, as the thread's own nice value (Linux schedules each
// thread by its own). The frame's way (loaders, decoders, analysis, recorder) keeps the process's priority, 0;
// on a busy machine the lowered work is what slows.
enum class WaitingWork : int {
  kServing = 5,      // the servers' threads (their decodes, password checks and answers) and web clips
  kBackground = 10,  // the archive's scan
};

// Lowers the calling thread, not its process, to at least `work`'s nice value; a thread already lower stays. A
// thread cannot take a lowered priority back without the privilege, so only a thread that does the waiting work
// from then on calls it. False (errno set) when the system refused.
bool LowerCallingThread(WaitingWork work);

// The calling thread's own nice value.
int CallingThreadNice();

namespace thread_priority_detail {
void NameCallingThread(const std::string& name);
}

// Runs `work` on a new thread named `name` (15 characters at most are kept) lowered to `priority`, waits for
// it and rethrows what it threw: for waiting work that a thread of higher priority would otherwise do itself.
template <class Work>
void RunLowered(WaitingWork priority, const std::string& name, Work&& work) {
  std::exception_ptr failure;
  std::thread thread([&] {
    thread_priority_detail::NameCallingThread(name);
    LowerCallingThread(priority);
    try {
      std::forward<Work>(work)();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kd
