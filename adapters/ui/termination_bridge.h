#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QSocketNotifier;

namespace kd {

// Turns SIGTERM and SIGINT into a call on the GUI thread: the signal handler only writes the signal's
// number into a pipe, a socket notifier on the GUI thread reads it and calls the current action. A program
// makes its bridge as soon as its application object exists and points it at its window once that exists
// (Redirection), so a signal at any moment of the start ends it the way the window's own end does. One
// bridge per process at a time; the previous handlers come back when it goes.
//
// Until the GUI thread first runs its events, a signal it has not taken is watched: a GUI thread that waits
// (it used no processor time for `stuck_after` and is not runnable: a start held by something that never
// answers) is stuck, and the signal then ends the program at once, as it does before the bridge. One that
// keeps working is a busy start and gets until `busy_limit` to reach its events. From its first events on,
// a signal waits for the loop, and a second signal during a long end (threads joined against their deadline)
// cuts nothing short.
class TerminationBridge {
 public:
  // A wait that long after the signal is no slow step of a start: a service manager's stop is not held.
  static constexpr std::chrono::milliseconds kStuckAfter{1000};
  // Far beyond a slow start on a loaded machine, well within a service manager's stop time-out.
  static constexpr std::chrono::milliseconds kBusyLimit{20000};

  explicit TerminationBridge(std::function<void(int signal)> on_signal,
                             std::chrono::milliseconds stuck_after = kStuckAfter,
                             std::chrono::milliseconds busy_limit = kBusyLimit);
  ~TerminationBridge();
  TerminationBridge(const TerminationBridge&) = delete;
  TerminationBridge& operator=(const TerminationBridge&) = delete;

  // While it lives, a signal calls `on_signal` instead; the action before it comes back when it goes.
  class Redirection {
   public:
    Redirection(TerminationBridge& bridge, std::function<void(int signal)> on_signal);
    ~Redirection();
    Redirection(const Redirection&) = delete;
    Redirection& operator=(const Redirection&) = delete;

   private:
    TerminationBridge& bridge_;
    std::function<void(int)> before_;
  };

  // GUI thread: whether a signal has been taken. A program checks it before entering its event loop, since
  // a signal taken in a box's loop during the start ended only that loop.
  bool Signalled() const { return signalled_; }

 private:
  void Take();
  void Watch(std::chrono::milliseconds stuck_after, std::chrono::milliseconds busy_limit);

  std::function<void(int)> on_signal_;
  bool signalled_ = false;
  int pipe_[2] = {-1, -1};
  int watch_pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  clockid_t gui_clock_ = CLOCK_THREAD_CPUTIME_ID;  // the GUI thread's processor time
  pid_t gui_thread_ = 0;
  std::mutex lock_;                  // guards taken_, serving_ and stopping_
  std::condition_variable changed_;  // one of them changed
  std::uint64_t taken_ = 0;          // signals the GUI thread has taken
  bool serving_ = false;             // the GUI thread has run its events
  bool stopping_ = false;
  std::thread watch_;
};

// Until a program's bridge exists, SIGTERM and SIGINT end it at once: there is nothing yet that a close
// could save, and a start stuck on a file that never answers still ends. The programs call this first, so
// that a mask or a handler left by whoever started them does not keep the signals out.
void EndAtOnceOnTermination();

}  // namespace kd
