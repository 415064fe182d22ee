#pragma once

#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/mailbox_services.h"
#include "foundation/pool.h"

namespace kd {

// A "print" event: "message" the text, "date" and "time" the class library's time stamp (day number and
// milliseconds since midnight) of one reading of the clock's local time, so the line keeps the moment it
// was made however long it waits. New id, flags 1, priority 5.
Event MakePrintEvent(const std::string& text, const Clock& clock);

// The message list: the locked priority queue through which mailboxes, the server and the central object
// hand events and text lines to the dispatcher. It never refuses an event.
//
// Threads: any thread sends and prints; only the dispatcher receives. One lock guards the heap; the print
// event is built before it is taken. A store that fails for lack of memory leaves the list as it was.
class SndMessage final : public MessageList {
 public:
  explicit SndMessage(const Clock& clock = RealClock::Instance());
  SndMessage(const SndMessage&) = delete;
  SndMessage& operator=(const SndMessage&) = delete;

  void Send(const Event& event) override;
  // A print event of priority 3, below the ordinary events.
  void Print(const std::string& text) override;
  // The highest priority first, then the oldest (smallest id); EKDException "no messages" (code 0) when
  // the list is empty.
  Event Receive();
  int Size();
  bool Empty();

 private:
  void Store(Event&& event);

  GSysCriticalSection lock_;                           // guards heap_
  std::vector<Event, gallocator_static<Event>> heap_;  // a max-heap by EventLess
  const Clock& clock_;
};

}  // namespace kd
