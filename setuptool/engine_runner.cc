/*
 * Runs queued calls one after another on a single thread: Post fills the queue under the mutex and
 * Run takes from its front. The same mutex guards the state flags, and one condition variable
 * signals new work, closing and the end. Stop flag and cancel belong to the running call, so Run
 * clears both before it takes the next one.
 */
#include "setuptool/engine_runner.h"

#include <pthread.h>

#include <iostream>
#include <utility>

#include "foundation/fatal_exit.h"

namespace kd {

EngineRunner::EngineRunner(std::function<void(const std::string&)> on_error, std::chrono::milliseconds join_deadline)
    : on_error_(std::move(on_error)), join_deadline_(join_deadline), thread_([this] { Run(); }) {}

EngineRunner::~EngineRunner() {
  if (Join(join_deadline_)) return;
  std::cerr << "Camseeder: EngineRunner still running at its deadline" << std::endl;
  FatalExit(1);
  // Threads are never killed; the engine it runs on is freed next, so the tool ends here.
  EndProcessAtOnce();
  thread_.detach();
}

void EngineRunner::Post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    calls_.push_back(std::move(call));
  }
  changed_.notify_all();
}

void EngineRunner::PostCommand(std::function<void(std::shared_ptr<TftpCancel>)> command) {
  Post([this, command = std::move(command)] {
    auto cancel = std::make_shared<TftpCancel>();
    {
      std::lock_guard lock(mutex_);
      cancel_ = cancel;
      // A stop may come after Run set running_ but before this cancel existed; without the check
      // the command's transfers would start uncancelled.
      if (stop_) cancel->Cancel();
    }
    command(cancel);
  });
}

void EngineRunner::RequestStop() {
  std::lock_guard lock(mutex_);
  // A stop set while idle would stay set and end the next call, which it was not meant for.
  if (!running_) return;
  stop_ = true;
  if (cancel_) cancel_->Cancel();
}

bool EngineRunner::Idle() {
  std::lock_guard lock(mutex_);
  return !running_ && calls_.empty();
}

bool EngineRunner::Join(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  closing_ = true;
  changed_.notify_all();
  if (!changed_.wait_for(lock, deadline, [this] { return ended_; })) return false;
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  return true;
}

void EngineRunner::Pump() {
  std::lock_guard lock(mutex_);
  if (stop_) throw SetupStopped();
}

void EngineRunner::Run() {
  ::pthread_setname_np(::pthread_self(), "camseeder-eng");
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return closing_ || !calls_.empty(); });
    // Woken with an empty queue means closing; calls queued before the close are run first.
    if (calls_.empty()) break;
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    running_ = true;
    // The call runs unlocked, since Pump, called from inside it, takes the same mutex.
    lock.unlock();
    std::string error;
    try {
      call();
    } catch (const SetupStopped&) {
      // The stop the window asked for: nothing to report.
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown exception";
    }
    if (!error.empty() && on_error_) {
      try {
        on_error_(error);
      } catch (...) {
        // The report itself failed; the thread lives on.
      }
    }
    lock.lock();
    running_ = false;
    stop_ = false;
    cancel_.reset();
    changed_.notify_all();
  }
  ended_ = true;
  changed_.notify_all();
}

}  // namespace kd
