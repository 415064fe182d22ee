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

// The programs block SIGTERM and SIGINT before any thread exists, so that a close request coming before the
// window waits for the bridge; they let them through once the bridge is made, or on a way out without one.
void BlockTerminationSignals();
void UnblockTerminationSignals();

}  // namespace kd
