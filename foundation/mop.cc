#include "foundation/mop.h"

#include <algorithm>

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
#include "foundation/unique_number.h"

namespace kd {

MOP_BASE::MOP_BASE() : services_(InstalledMailboxServices()), number_(static_cast<int>(services_.numbering.Next())) {}

MOP_BASE::~MOP_BASE() {
  SetEnabled(false);
  Unregister();
}

void MOP_BASE::Register() {
  services_.registry.Enter(number_, *this);
  registered_ = true;
}

void MOP_BASE::Unregister() noexcept {
  if (!registered_) return;
  SetEnabled(false);
  services_.registry.Remove(number_);
  registered_ = false;
}

bool MOP_BASE::Put(const Event& event) {
  const unsigned char flags = event.GetFlags();
  std::lock_guard enabled_lock(enabled_lock_);
  if (!enabled_) return false;
  const bool answer = (flags & Event::kWantsAnswer) != 0 && (flags & Event::kToHandle) == 0;
  if (!answer && !HasHandler(event.GetName())) return false;
  {
    std::lock_guard queue_lock(queue_lock_);
    if (!answer && (flags & Event::kOneQueued) != 0 && queued_names_.contains(event.GetName())) return false;
    // The name first: if storing the event fails the name goes again and the queue is as it was.
    const auto name = queued_names_.insert(event.GetName());
    try {
      queue_.push_back(event);
    } catch (...) {
      queued_names_.erase(name);
      throw;
    }
    std::push_heap(queue_.begin(), queue_.end(), EventLess());
  }
  Wake();
  return true;
}

std::optional<Event> MOP_BASE::PopFromMailbox() {
  std::lock_guard lock(queue_lock_);
  if (queue_.empty()) return std::nullopt;
  std::optional<Event> top(queue_.front());
  std::pop_heap(queue_.begin(), queue_.end(), EventLess());
  queue_.pop_back();
  queued_names_.erase(queued_names_.find(top->GetName()));
  return top;
}

void MOP_BASE::ProcessEvents() {
  // One pass takes no more events than were queued when it began, so events that arrive as fast as they
  // are handled cannot keep the owner's loop (its Step and its heartbeat) from running.
  for (int pending = Count(); pending > 0 && IsEnabled(); --pending) {
    std::optional<Event> event = PopFromMailbox();
    if (!event) return;
    Dispatch(*event);
  }
}

void MOP_BASE::Dispatch(Event& event) {
  // Bad input is refused for this one event: its text goes to the message list and the thread goes on.
  // Everything else is a fault of the owner and reaches its loop.
  try {
    RunHandlers(event);
  } catch (const EKDException& e) {
    services_.messages.Print(e.what());
  } catch (const EConvertError& e) {
    services_.messages.Print(e.what());
  } catch (const EGConvert& e) {
    services_.messages.Print(e.what());
  }
  const unsigned char flags = event.GetFlags();
  if ((flags & Event::kWantsAnswer) == 0) return;
  if ((flags & Event::kToHandle) != 0 && (flags & Event::kNoAutoAnswer) == 0) {
    Reply(event);
  } else if (event.GetId() == awaited_id_.load()) {
    StopWaiting();
  }
}

void MOP_BASE::Reply(Event& event) {
  event.SetSenderId(number_);
  event.RemoveFlags(Event::kToHandle);
  services_.messages.Send(event);
}

void MOP_BASE::Send(Event& event) {
  event.SetSenderId(number_);
  services_.messages.Send(event);
}

void MOP_BASE::Print(const std::string& text) { services_.messages.Print(text); }

void MOP_BASE::SendAndWait(Event& event) {
  if (waiting_.load()) throw EMOPException("already waiting");
  const Clock& clock = *services_.timing.clock;
  event.AddFlags(Event::kWantsAnswer);
  awaited_id_.store(event.GetId());
  waiting_.store(true);
  // Every way out ends the wait, a handler's exception included; else each later request is "already waiting".
  struct EndWait {
    MOP_BASE& mailbox;
    ~EndWait() { mailbox.StopWaiting(); }
  } end_wait{*this};
  const Clock::Ticks start = clock.TickNow();
  Send(event);
  std::uint64_t seen = 0;
  while (waiting_.load() && IsEnabled()) {
    if (clock.TickNow() - start > services_.timing.answer_timeout) break;
    {
      std::lock_guard lock(wake_mutex_);
      seen = wake_count_;
    }
    while (waiting_.load()) {
      std::optional<Event> next = PopFromMailbox();
      if (!next) break;
      event = std::move(*next);
      Dispatch(event);
    }
    std::unique_lock lock(wake_mutex_);
    wake_.wait_for(lock, services_.timing.poll, [&] { return wake_count_ != seen; });
  }
  // Nobody will answer now, or too late: a late answer is then an ordinary event.
  if (waiting_.load()) throw EMOPException("no answered");
}

void MOP_BASE::StopWaiting() noexcept {
  awaited_id_.store(0);
  waiting_.store(false);
}

void MOP_BASE::SetEnabled(bool enabled) {
  {
    std::lock_guard lock(enabled_lock_);
    enabled_ = enabled;
    if (enabled) StopWaiting();
  }
  if (!enabled) Wake();
}

int MOP_BASE::Count() {
  std::lock_guard lock(queue_lock_);
  return static_cast<int>(queue_.size());
}

bool MOP_BASE::IsEnabled() {
  std::lock_guard lock(enabled_lock_);
  return enabled_;
}

void MOP_BASE::Wake() {
  {
    std::lock_guard lock(wake_mutex_);
    ++wake_count_;
  }
  wake_.notify_all();
}

}  // namespace kd
