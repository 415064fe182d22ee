#pragma once

// What the mailbox and thread tests stand on: a message list, the program-wide mailbox services with a
// clock the test moves, and a routing loop that does what the dispatcher will do with the list.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/event.h"
#include "foundation/mailbox_services.h"
#include "foundation/unique_number.h"

namespace kd::testing {

// Waits until the condition holds, with the patience of the camera tests: far beyond any poll or pass.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A locked heap of event copies in the event order; "print" lines carry only their text.
class TestMessageList final : public MessageList {
 public:
  void Send(const Event& event) override {
    {
      std::lock_guard lock(mutex_);
      heap_.push_back(event);
      std::push_heap(heap_.begin(), heap_.end(), EventLess());
    }
    changed_.notify_all();
  }
  void Print(const std::string& text) override {
    Event line("print", "message", text, 5);
    line.SetPriority(3);
    Send(line);
  }

  // The top event, waiting up to `wait` for one.
  std::optional<Event> Receive(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, wait, [&] { return !heap_.empty(); })) return std::nullopt;
    std::pop_heap(heap_.begin(), heap_.end(), EventLess());
    Event top = std::move(heap_.back());
    heap_.pop_back();
    return top;
  }
  // Everything waiting, in the order the list gives it.
  std::vector<Event> Drain() {
    std::vector<Event> events;
    while (std::optional<Event> e = Receive()) events.push_back(std::move(*e));
    return events;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> heap_;
};

// One test's program-wide objects, installed for its lifetime: numbering from 1, a registry, the list and
// a clock that stands still until the test moves it.
struct MailboxWorld {
  UniqueNumber numbering{1};
  MailboxRegistry registry;
  TestMessageList messages;
  SettableClock clock;
  ScopedMailboxServices installed{{numbering, registry, messages, MailboxTiming{&clock}}};
};

// Routes the message list the way the dispatcher does, on a thread of its own: a request is offered to every
// mailbox with sender id 0 and, when it wants an answer and some mailbox took it, its sender is noted; an
// answer goes once to the noted sender, other answers are dropped. Keeps a copy of every event it took.
class Router {
 public:
  explicit Router(MailboxWorld& world) : world_(world), thread_([this] { Loop(); }) {}
  ~Router() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    thread_.join();
  }

  // Waits until the router has taken an event that satisfies `match`; false after `patience`.
  bool AwaitRouted(const std::function<bool(const Event&)>& match,
                   std::chrono::milliseconds patience = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, patience, [&] { return std::any_of(routed_.begin(), routed_.end(), match); });
  }
  std::vector<Event> Routed() {
    std::lock_guard lock(mutex_);
    return routed_;
  }

 private:
  void Loop() {
    std::map<Event::Id, int> pending;  // request id -> mailbox number of its sender
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      std::optional<Event> event = world_.messages.Receive(std::chrono::milliseconds(2));
      if (!event) continue;
      {
        std::lock_guard lock(mutex_);
        routed_.push_back(*event);
      }
      seen_.notify_all();
      const unsigned char flags = event->GetFlags();
      if ((flags & Event::kToHandle) != 0) {
        const int sender = event->GetSenderId();
        event->SetSenderId(0);
        const int taken = world_.registry.PutToAll(*event);
        if ((flags & Event::kWantsAnswer) != 0 && taken > 0) pending.emplace(event->GetId(), sender);
      } else if ((flags & Event::kWantsAnswer) != 0) {
        const auto it = pending.find(event->GetId());
        if (it == pending.end()) continue;
        event->SetSenderId(0);
        world_.registry.PutTo(it->second, *event);
        pending.erase(it);
      }
    }
  }

  MailboxWorld& world_;
  std::mutex mutex_;
  std::condition_variable seen_;
  bool stop_ = false;
  std::vector<Event> routed_;
  std::thread thread_;
};

}  // namespace kd::testing
