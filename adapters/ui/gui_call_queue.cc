/*
 * Workers append calls to a deque under a lock, and a timer on the owner's thread swaps it out and
 * runs them. Calls made on that thread skip the queue, so they can overtake queued ones.
 */
#include "adapters/ui/gui_call_queue.h"

#include <QThread>
#include <QTimer>

namespace kd {

GuiCallQueue::GuiCallQueue(QObject* owner) : owner_(owner), timer_(new QTimer(owner)) {
  timer_->setInterval(kDrainInterval);
  QObject::connect(timer_, &QTimer::timeout, owner, [this] { DrainCalls(); });
}

void GuiCallQueue::OnGui(std::function<void()> call) {
  if (QThread::currentThread() == owner_->thread()) {
    call();
    return;
  }
  std::lock_guard hold(calls_lock_);
  if (!closed_) calls_.push_back(std::move(call));
}

void GuiCallQueue::OnGuiAndWait(const std::function<void()>& call) {
  if (QThread::currentThread() == owner_->thread()) {
    call();
    return;
  }
  bool finished = false;
  std::unique_lock hold(calls_lock_);
  if (closed_) return;
  // Capturing by reference holds because this frame stays blocked until finished is set.
  calls_.push_back([&] {
    call();
    std::lock_guard done(calls_lock_);
    finished = true;
    calls_done_.notify_all();
  });
  calls_done_.wait(hold, [&] { return finished; });
}

void GuiCallQueue::DrainCalls() {
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard hold(calls_lock_);
    calls.swap(calls_);
  }
  // Runs with the lock released, since a waited-for call takes it again to report that it
  // finished.
  for (auto& call : calls) call();
}

bool GuiCallQueue::Pending() {
  std::lock_guard hold(calls_lock_);
  return !calls_.empty();
}

void GuiCallQueue::Start() { timer_->start(); }

void GuiCallQueue::Stop() { timer_->stop(); }

void GuiCallQueue::Close() {
  timer_->stop();
  {
    std::lock_guard hold(calls_lock_);
    // Set under the lock, so a worker's call is either queued before this and run below, or
    // dropped.
    closed_ = true;
  }
  DrainCalls();
}

}  // namespace kd
