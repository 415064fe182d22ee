#include "adapters/ui/termination_bridge.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kd {
namespace {

// The write ends of the live bridge's pipes (to the GUI thread, to its watch); the handler can reach
// nothing else.
std::atomic<int> signal_pipe{-1};
std::atomic<int> watch_pipe{-1};

extern "C" void OnTerminationSignal(int signal) {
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

void ClosePipe(int (&pipe)[2]) {
  for (int& fd : pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// A pipe whose write end never blocks: a full pipe drops the number (the program is ending already).
void MakePipe(int (&pipe)[2], int read_flags) {
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("termination bridge: no pipe");
  ::fcntl(pipe[1], F_SETFL, O_NONBLOCK);
  if (read_flags != 0) ::fcntl(pipe[0], F_SETFL, read_flags);
}

std::chrono::nanoseconds ProcessorTime(clockid_t thread_clock) {
  timespec now{};
  if (::clock_gettime(thread_clock, &now) != 0) return std::chrono::nanoseconds(-1);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Whether thread `thread` waits: it used no processor time since `before` (which moves on to now) and is not
// runnable. A thread that the scheduler keeps waiting on a loaded machine is runnable, not stuck.
bool Waits(clockid_t thread_clock, pid_t thread, std::chrono::nanoseconds& before) {
  const std::chrono::nanoseconds now = ProcessorTime(thread_clock);
  const bool worked = now != before;
  before = now;
  if (worked) return false;
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the command name, which may hold anything up to its last ')'.
  const std::size_t name_end = line.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= line.size() || line[name_end + 2] != 'R';
}

}  // namespace

TerminationBridge::TerminationBridge(std::function<void(int)> on_signal, std::chrono::milliseconds stuck_after,
                                     std::chrono::milliseconds busy_limit)
    : on_signal_(std::move(on_signal)), gui_thread_(::gettid()) {
  if (::pthread_getcpuclockid(::pthread_self(), &gui_clock_) != 0)
    throw std::runtime_error("termination bridge: no clock of the GUI thread");
  MakePipe(pipe_, O_NONBLOCK);
  try {
    MakePipe(watch_pipe_, 0);
  } catch (...) {
    ClosePipe(pipe_);
    throw;
  }
  int expected = -1;
  if (!signal_pipe.compare_exchange_strong(expected, pipe_[1])) {
    ClosePipe(pipe_);
    ClosePipe(watch_pipe_);
    throw std::logic_error("termination bridge: one bridge per process");
  }
  watch_pipe = watch_pipe_[1];
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Take(); });
  QTimer::singleShot(0, notifier_.get(), [this] {
    {
      std::lock_guard hold(lock_);
      serving_ = true;
    }
    changed_.notify_all();
  });
  watch_ = std::thread([this, stuck_after, busy_limit] { Watch(stuck_after, busy_limit); });
  SetHandler(SIGTERM, OnTerminationSignal);
  SetHandler(SIGINT, OnTerminationSignal);
}

TerminationBridge::~TerminationBridge() {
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

void TerminationBridge::Watch(std::chrono::milliseconds stuck_after, std::chrono::milliseconds busy_limit) {
  ::pthread_setname_np(::pthread_self(), "TerminationBrid");
  std::uint64_t seen = 0;
  for (;;) {
    unsigned char number = 0;
    const ssize_t got = ::read(watch_pipe_[0], &number, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return;
    ++seen;
    const auto give_up = std::chrono::steady_clock::now() + busy_limit;
    std::chrono::nanoseconds processor_time = ProcessorTime(gui_clock_);
    const auto picked_up = [&] { return taken_ >= seen || serving_ || stopping_; };
    std::unique_lock hold(lock_);
    while (!changed_.wait_for(hold, stuck_after, picked_up)) {
      hold.unlock();
      const bool stuck = std::chrono::steady_clock::now() >= give_up || Waits(gui_clock_, gui_thread_, processor_time);
      hold.lock();
      if (stuck && !picked_up()) {
        hold.unlock();
        // The signal ends the program as if there were no bridge.
        EndAtOnceOnTermination();
        ::raise(number);
        return;
      }
    }
    if (stopping_) return;
  }
}

TerminationBridge::Redirection::Redirection(TerminationBridge& bridge, std::function<void(int)> on_signal)
    : bridge_(bridge), before_(std::exchange(bridge.on_signal_, std::move(on_signal))) {}

TerminationBridge::Redirection::~Redirection() { bridge_.on_signal_ = std::move(before_); }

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
