#include "platform/ui/termination_bridge.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <stdexcept>

namespace kd {
namespace {

// The write end of the live bridge's pipe; the handler can reach nothing else.
std::atomic<int> signal_pipe{-1};

extern "C" void OnTerminationSignal(int signal) {
  const int saved = errno;
  const int fd = signal_pipe.load();
  if (fd >= 0) {
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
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

}  // namespace

TerminationBridge::TerminationBridge(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("termination bridge: no pipe");
  int expected = -1;
  if (!signal_pipe.compare_exchange_strong(expected, pipe_[1])) {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    throw std::logic_error("termination bridge: one bridge per process");
  }
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    unsigned char number = 0;
    while (::read(pipe_[0], &number, 1) == 1) on_signal_(number);
  });
  SetHandler(SIGTERM, OnTerminationSignal);
  SetHandler(SIGINT, OnTerminationSignal);
}

TerminationBridge::~TerminationBridge() {
  SetHandler(SIGTERM, SIG_DFL);
  SetHandler(SIGINT, SIG_DFL);
  signal_pipe = -1;
  notifier_.reset();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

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
