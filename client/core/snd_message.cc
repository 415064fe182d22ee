#include "client/core/snd_message.h"

#include <algorithm>
#include <mutex>
#include <type_traits>

#include "foundation/date_time.h"
#include "foundation/kdexception.h"

namespace kd {

// Heap moves cannot throw, so a failed store leaves the heap whole.
static_assert(std::is_nothrow_move_constructible_v<Event> && std::is_nothrow_move_assignable_v<Event>);

namespace {

constexpr signed char kPrintPriority = 3;

}  // namespace

Event MakePrintEvent(const std::string& text, const Clock& clock) {
  Event event("print", Event::kDefaultPriority);
  event.Set("message", text);
  const TimeStamp stamp = DateTime::Now(clock).ToTimeStamp();
  event.Set("date", std::to_string(stamp.date));
  event.Set("time", std::to_string(stamp.time));
  return event;
}

SndMessage::SndMessage(const Clock& clock) : clock_(clock) {}

void SndMessage::Send(const Event& event) { Store(Event(event)); }

void SndMessage::Print(const std::string& text) {
  Event line = MakePrintEvent(text, clock_);
  line.SetPriority(kPrintPriority);
  Store(std::move(line));
}

// The copy is made by the caller before the lock, so senders hold it only to link the event in.
void SndMessage::Store(Event&& event) {
  std::lock_guard lock(lock_);
  heap_.push_back(std::move(event));
  std::push_heap(heap_.begin(), heap_.end(), EventLess());
}

Event SndMessage::Receive() {
  std::lock_guard lock(lock_);
  if (heap_.empty()) throw EKDException("no messages", 0);
  std::pop_heap(heap_.begin(), heap_.end(), EventLess());
  Event top = std::move(heap_.back());
  heap_.pop_back();
  return top;
}

int SndMessage::Size() {
  std::lock_guard lock(lock_);
  return static_cast<int>(heap_.size());
}

bool SndMessage::Empty() {
  std::lock_guard lock(lock_);
  return heap_.empty();
}

}  // namespace kd
