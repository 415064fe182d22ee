#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/gexception.h"
#include "foundation/pool.h"

namespace kd {

// A locked priority queue of event copies (highest priority first, then the oldest, smallest id) with an
// on/off switch that drops posts while off. The central object owns two: the input queue, which any thread
// feeds through PostEvent and the dispatcher drains one event a cycle, and the GUI queue, which the
// dispatcher feeds and the GUI thread drains completely every tick. Neither has a size limit; nothing but
// the switch ever drops an event.
//
// Locks: the switch lock, then the queue lock; Push holds both, so once Enable(false) has returned no
// further event gets in. A store that fails for lack of memory leaves the queue as it was.
class KdEventQueue {
 public:
  class Exception : public GException {
   public:
    Exception() noexcept : GException(0, "KdEventQueue is empty", 0) {}
  };

  KdEventQueue() = default;
  KdEventQueue(const KdEventQueue&) = delete;
  KdEventQueue& operator=(const KdEventQueue&) = delete;

  // Stores a copy while the switch is on; does nothing (no error) while it is off.
  void Push(const Event& event);
  // Works whether the switch is on or off; KdEventQueue::Exception when empty.
  Event Pop();
  int Size();
  void Enable(bool on);

 private:
  GSysCriticalSection queue_lock_;              // guards heap_
  GSysCriticalSection switch_lock_;             // guards enabled_
  std::vector<Event, gallocator<Event>> heap_;  // a max-heap by EventLess
  bool enabled_ = true;
};

// Act on the installed input queue; without one they do nothing.
void PostEvent(const Event& event);
// A print event (priority 5) with the text and the moment of the installed clock.
void PostPrintMessage(const std::string& text);
void EnableEventQueue(bool on);

// Makes `queue` the input queue for its lifetime; the one installed before comes back at its end. The
// central object installs it right after both queues exist; each test installs its own.
class ScopedInputQueue {
 public:
  explicit ScopedInputQueue(KdEventQueue& queue, const Clock& clock = RealClock::Instance());
  ~ScopedInputQueue();
  ScopedInputQueue(const ScopedInputQueue&) = delete;
  ScopedInputQueue& operator=(const ScopedInputQueue&) = delete;

 private:
  struct Installed {
    KdEventQueue* queue;
    const Clock* clock;
  };
  Installed installed_;
  const Installed* previous_;

  friend void PostEvent(const Event& event);
  friend void PostPrintMessage(const std::string& text);
  friend void EnableEventQueue(bool on);
  static const Installed* Current() { return current_.load(); }
  static std::atomic<const Installed*> current_;
};

}  // namespace kd
