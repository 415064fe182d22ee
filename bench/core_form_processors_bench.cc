// The GUI thread's drain: every event goes to eleven windows' handler tables (none matching) and then the
// base form's own table, against popping the same events from the queue alone. The broadcast must stay table
// lookups, never a copy of the event.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "client/core/form_processors.h"

namespace kd {
namespace {

constexpr int kWindows = 11;

struct Window {
  int handled = 0;
  void Handle(Event&) { ++handled; }
};

struct Base {
  Base() {
    for (int w = 0; w < kWindows; ++w) {
      for (int i = 0; i < 30; ++i)
        tables[w]["kdm_window_" + std::to_string(w) + "_" + std::to_string(i)] = &Window::Handle;
      processors[w] = std::make_unique<KdEventProcessorForm<Window>>(&windows[w], &tables[w]);
    }
    for (int i = 0; i < 11; ++i) own["kdm_base_" + std::to_string(i)] = &Base::Handle;
  }
  void Broadcast(Event& event) {
    for (auto& processor : processors) processor->Process(event);
  }
  void Handle(Event&) { ++handled; }

  std::array<Window, kWindows> windows;
  std::array<KdEventProcessorCommon<Window>::Table, kWindows> tables;
  std::array<std::unique_ptr<KdEventProcessorForm<Window>>, kWindows> processors;
  KdEventProcessorCommon<Base>::Table own;
  int handled = 0;
};

Event FrameEvent(int i) {
  Event event("kdm_frame_notice", 5);
  for (const char* key : {"cam", "time", "regime", "width", "height"}) event.Set(key, std::to_string(i));
  return event;
}

void Fill(KdEventQueue& queue, int count) {
  for (int i = 0; i < count; ++i) queue.Push(FrameEvent(i));
}

void BM_GuiDrain(benchmark::State& state) {
  Base base;
  KdEventQueue queue;
  KdEventProcessorThread<Base> pump(&base, &queue, &base.own, &Base::Broadcast);
  for (auto _ : state) {
    state.PauseTiming();
    Fill(queue, static_cast<int>(state.range(0)));
    state.ResumeTiming();
    pump.ProcessQueue();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GuiDrain)->Arg(1)->Arg(100);

void BM_QueuePop(benchmark::State& state) {
  KdEventQueue queue;
  for (auto _ : state) {
    state.PauseTiming();
    Fill(queue, static_cast<int>(state.range(0)));
    state.ResumeTiming();
    for (;;) {
      try {
        benchmark::DoNotOptimize(queue.Pop());
      } catch (const KdEventQueue::Exception&) {
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueuePop)->Arg(1)->Arg(100);

}  // namespace
}  // namespace kd
