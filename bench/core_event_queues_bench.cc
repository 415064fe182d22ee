// The event path's costs: the two queues against a plain priority queue under one mutex with the standard
// allocator, and one event's hop from a mailbox through the message list into many mailboxes.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

#include "client/core/kd_event_queue.h"
#include "client/core/snd_message.h"
#include "foundation/event.h"
#include "foundation/mailbox_services.h"
#include "foundation/mop.h"
#include "foundation/unique_number.h"

namespace kd {
namespace {

// A typical property event: five parameters.
Event FiveParameterEvent() {
  Event e("kdm_set_camera_property", 5);
  e.Set("cam", "12").Set("property", "7").Set("value", "1024").Set("version", "3").Set("msg", "from settings");
  return e;
}

class Baseline {
 public:
  void Push(const Event& e) {
    std::lock_guard lock(mutex_);
    queue_.push(e);
  }
  Event Pop() {
    std::lock_guard lock(mutex_);
    Event top = queue_.top();
    queue_.pop();
    return top;
  }

 private:
  std::mutex mutex_;
  std::priority_queue<Event, std::vector<Event>, EventLess> queue_;
};

// Each thread pushes one event and takes one out per iteration; the queue is shared by all threads.
template <class Queue, class PushFn, class PopFn>
void PushPop(benchmark::State& state, Queue& queue, PushFn push, PopFn pop) {
  const Event event = FiveParameterEvent();
  for (auto _ : state) {
    push(queue, event);
    benchmark::DoNotOptimize(pop(queue));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BaselinePushPop(benchmark::State& state) {
  static Baseline queue;
  PushPop(
      state, queue, [](Baseline& q, const Event& e) { q.Push(e); }, [](Baseline& q) { return q.Pop(); });
}

void BM_KdEventQueuePushPop(benchmark::State& state) {
  static KdEventQueue queue;
  PushPop(
      state, queue, [](KdEventQueue& q, const Event& e) { q.Push(e); }, [](KdEventQueue& q) { return q.Pop(); });
}

void BM_SndMessageSendReceive(benchmark::State& state) {
  static SndMessage list;
  PushPop(
      state, list, [](SndMessage& l, const Event& e) { l.Send(e); }, [](SndMessage& l) { return l.Receive(); });
}

BENCHMARK(BM_BaselinePushPop)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_KdEventQueuePushPop)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SndMessageSendReceive)->Threads(1)->Threads(4)->UseRealTime();

class Sink {
 public:
  void On(Event&) { ++handled; }
  MOP<Sink>::HandlerTable table{{"kdm_set_camera_property", &Sink::On}};
  long handled = 0;
};

// One event from a mailbox to N mailboxes: Send, the message list, a dispatcher-like broadcast, and each
// mailbox's handling on its owner's side. Single-threaded, so it measures the work, not the scheduling.
void BM_EventHop(benchmark::State& state) {
  UniqueNumber numbering(1);
  MailboxRegistry registry;
  SndMessage list;
  ScopedMailboxServices installed({numbering, registry, list, {}});
  Sink sender_owner;
  MOP<Sink> sender(&sender_owner, &sender_owner.table);
  std::vector<std::unique_ptr<Sink>> owners;
  std::vector<std::unique_ptr<MOP<Sink>>> mailboxes;
  for (int i = 0; i < state.range(0); ++i) {
    owners.push_back(std::make_unique<Sink>());
    mailboxes.push_back(std::make_unique<MOP<Sink>>(owners.back().get(), &owners.back()->table));
  }
  sender.SetEnabled(false);  // the sender does not take its own event back
  Event event = FiveParameterEvent();
  for (auto _ : state) {
    sender.Send(event);
    Event routed = list.Receive();
    routed.SetSenderId(0);
    registry.PutToAll(routed);
    for (auto& mailbox : mailboxes) mailbox->ProcessEvents();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["deliveries_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EventHop)->Arg(1)->Arg(8)->Arg(40);

}  // namespace
}  // namespace kd
