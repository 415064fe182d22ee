#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace kd {

// Turns SIGTERM and SIGINT into a call on the GUI thread: the signal handler only writes the signal's
// number into a pipe, a socket notifier on the GUI thread reads it and calls `on_signal`. The programs
// close their main window from there, the same path as its close box. One bridge per process at a time;
// the previous handlers come back when it goes.
class TerminationBridge {
 public:
  explicit TerminationBridge(std::function<void(int signal)> on_signal);
  ~TerminationBridge();
  TerminationBridge(const TerminationBridge&) = delete;
  TerminationBridge& operator=(const TerminationBridge&) = delete;

 private:
  std::function<void(int)> on_signal_;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

// Until a program's window and its bridge exist, SIGTERM and SIGINT end it at once: there is nothing yet
// that a close could save, and a start stuck on a file that never answers still ends. The programs call
// this first, so that a mask or a handler left by whoever started them does not keep the signals out.
void EndAtOnceOnTermination();

}  // namespace kd
