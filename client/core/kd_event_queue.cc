/*
 * Keeps events in a heap ordered by EventLess and lets code without a queue at hand post to the
 * one currently installed. A ScopedInputQueue installs its queue and clock in one process-wide
 * pointer, and its destructor puts the previous pair back, so nested scopes must end in reverse
 * order. While none is installed, the free functions do nothing.
 */
#include "client/core/kd_event_queue.h"

#include <algorithm>
#include <mutex>

#include "client/core/snd_message.h"

namespace kd {

void KdEventQueue::Push(const Event& event) {
  // The copy (name and parameters) is made before the locks, so posters hold them only to link it in.
  Event copy(event);
  std::lock_guard switch_lock(switch_lock_);
  if (!enabled_) return;
  std::lock_guard queue_lock(queue_lock_);
  heap_.push_back(std::move(copy));
  std::push_heap(heap_.begin(), heap_.end(), EventLess());
}

Event KdEventQueue::Pop() {
  std::lock_guard lock(queue_lock_);
  // An empty queue throws instead of waiting.
  if (heap_.empty()) throw Exception();
  std::pop_heap(heap_.begin(), heap_.end(), EventLess());
  Event top = std::move(heap_.back());
  heap_.pop_back();
  return top;
}

int KdEventQueue::Size() {
  std::lock_guard lock(queue_lock_);
  return static_cast<int>(heap_.size());
}

// Push holds this lock until its event is in, so nothing more arrives once Enable(false) has
// returned. Events already queued can still be popped.
void KdEventQueue::Enable(bool on) {
  std::lock_guard lock(switch_lock_);
  enabled_ = on;
}

std::atomic<const ScopedInputQueue::Installed*> ScopedInputQueue::current_{nullptr};

ScopedInputQueue::ScopedInputQueue(KdEventQueue& queue, const Clock& clock)
    : installed_{&queue, &clock}, previous_(current_.exchange(&installed_)) {}

ScopedInputQueue::~ScopedInputQueue() { current_.store(previous_); }

void PostEvent(const Event& event) {
  if (const auto* input = ScopedInputQueue::Current()) input->queue->Push(event);
}

void PostPrintMessage(const std::string& text) {
  if (const auto* input = ScopedInputQueue::Current()) input->queue->Push(MakePrintEvent(text, *input->clock));
}

void EnableEventQueue(bool on) {
  if (const auto* input = ScopedInputQueue::Current()) input->queue->Enable(on);
}

}  // namespace kd
