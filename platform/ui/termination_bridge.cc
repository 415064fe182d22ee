/*
 * Carries SIGTERM and SIGINT out of the signal handler through two pipes, one read by a notifier
 * on the GUI thread, the other by a watch thread. Take counts the numbers it reads and runs the
 * action; Watch keeps its own count and waits for Take's to catch up. Until the event loop has
 * first run, a missed deadline makes the watch restore the default action and raise the signal
 * itself. lock_ guards taken_, serving_ and stopping_, and changed_ wakes the watch.
 */
#include "platform/ui/termination_bridge.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace kd {
namespace {

// The write ends of the live bridge's pipes (to the GUI thread, to its watch); the handler can reach
// nothing else.
std::atomic<int> signal_pipe{-1};
std::atomic<int> watch_pipe{-1};

extern "C" void OnTerminationSignal(int signal) {
  // write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  for (const std::atomic<int>* pipe : {&signal_pipe, &watch_pipe}) {
    const int fd = pipe->load();
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
  }
  errno = saved;
}

void SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

// Closed ends become -1, so an end closed earlier is skipped and its number, perhaps reused by
// then, is not closed again.
void ClosePipe(int (&pipe)[2]) {
  for (int& fd : pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// A pipe whose write end never blocks: a full pipe drops the number (the program is ending already).
void MakePipe(int (&pipe)[2], int read_flags) {
  // Without O_CLOEXEC a started program would inherit the write end, and the watch would not see
  // the end of its pipe.
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("termination bridge: no pipe");
  ::fcntl(pipe[1], F_SETFL, O_NONBLOCK);
  if (read_flags != 0) ::fcntl(pipe[0], F_SETFL, read_flags);
}

}  // namespace

TerminationBridge::TerminationBridge(std::function<void(int)> on_signal, std::chrono::milliseconds pick_up_deadline)
    : on_signal_(std::move(on_signal)) {
  // The GUI's read end does not block, so Take can read until the pipe is empty; the watch's does,
  // so its thread sleeps in read.
  MakePipe(pipe_, O_NONBLOCK);
  try {
    MakePipe(watch_pipe_, 0);
  } catch (...) {
    // The destructor does not run when the constructor throws, so each failing path closes its own
    // pipes.
    ClosePipe(pipe_);
    throw;
  }
  int expected = -1;
  // Claims the single slot: the exchange succeeds only while signal_pipe is -1.
  if (!signal_pipe.compare_exchange_strong(expected, pipe_[1])) {
    ClosePipe(pipe_);
    ClosePipe(watch_pipe_);
    throw std::logic_error("termination bridge: one bridge per process");
  }
  watch_pipe = watch_pipe_[1];
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Take(); });
  // Runs on the event loop's first turn; from then on the watch's wait succeeds at once, however
  // long an action takes.
  QTimer::singleShot(0, notifier_.get(), [this] {
    {
      std::lock_guard hold(lock_);
      serving_ = true;
    }
    changed_.notify_all();
  });
  watch_ = std::thread([this, pick_up_deadline] { Watch(pick_up_deadline); });
  SetHandler(SIGTERM, OnTerminationSignal);
  SetHandler(SIGINT, OnTerminationSignal);
}

TerminationBridge::~TerminationBridge() {
  // Handlers and pipe numbers go before the descriptors close. The watch may be in wait_for or in
  // read: stopping_ ends the first, closing the write end the second.
  SetHandler(SIGTERM, SIG_DFL);
  SetHandler(SIGINT, SIG_DFL);
  signal_pipe = -1;
  watch_pipe = -1;
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The watch reads the end of its pipe.
  ::close(watch_pipe_[1]);
  watch_pipe_[1] = -1;
  // The watch uses its pipe and the lock until it ends, so the join comes before the rest is torn
  // down.
  watch_.join();
  notifier_.reset();
  ClosePipe(pipe_);
  ClosePipe(watch_pipe_);
}

void TerminationBridge::Take() {
  unsigned char number = 0;
  while (::read(pipe_[0], &number, 1) == 1) {
    {
      std::lock_guard hold(lock_);
      ++taken_;
    }
    changed_.notify_all();
    signalled_ = true;
    // The action may redirect the bridge; it runs from its own copy.
    const std::function<void(int)> action = on_signal_;
    action(number);
  }
}

void TerminationBridge::Watch(std::chrono::milliseconds pick_up_deadline) {
  ::pthread_setname_np(::pthread_self(), "TerminationBrid");
  std::uint64_t seen = 0;
  for (;;) {
    unsigned char number = 0;
    const ssize_t got = ::read(watch_pipe_[0], &number, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return;
    ++seen;
    std::unique_lock hold(lock_);
    // For a second signal seen is 2, so taken_ at 1 is not enough: the GUI thread must have read
    // both.
    if (changed_.wait_for(hold, pick_up_deadline, [&] { return taken_ >= seen || serving_ || stopping_; })) {
      if (stopping_) return;
      continue;
    }
    hold.unlock();
    // Stuck: the signal ends the program as if there were no bridge.
    EndAtOnceOnTermination();
    ::raise(number);
    return;
  }
}

// Swaps in the new action and keeps the old for the destructor, so nested redirections must end in
// reverse order. on_signal_ has no lock; Take reads it on the GUI thread, so redirect there.
TerminationBridge::Redirection::Redirection(TerminationBridge& bridge, std::function<void(int)> on_signal)
    : bridge_(bridge), before_(std::exchange(bridge.on_signal_, std::move(on_signal))) {}

TerminationBridge::Redirection::~Redirection() { bridge_.on_signal_ = std::move(before_); }

// The mask changes for the calling thread alone. That is enough for Watch, as raise sends the
// signal to that same thread.
void EndAtOnceOnTermination() {
  SetHandler(SIGTERM, SIG_DFL);
  SetHandler(SIGINT, SIG_DFL);
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  sigaddset(&termination, SIGINT);
  ::pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
}

}  // namespace kd
