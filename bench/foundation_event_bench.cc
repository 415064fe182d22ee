// Copying an event (name and 5 parameters), as every queue and mailbox does: map nodes from the static
// node pool against the same record over the standard allocator, on one thread and on 8 at once.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "foundation/event.h"

namespace kd {
namespace {

constexpr const char* kName = "kdm_set_camera_property";
constexpr const char* kParams[][2] = {
    {"cam", "12"}, {"property", "23"}, {"value", "1000"}, {"version", "65540"}, {"res", "ok"}};

// The same fields as Event, with its map over the standard allocator.
struct StdEvent {
  using Map = std::map<std::string, std::string, std::less<>>;

  StdEvent() = default;
  StdEvent(const StdEvent& other)
      : pairs(other.pairs),
        cursor(pairs.end()),
        id(other.id),
        name(other.name),
        sender_id(other.sender_id),
        priority(other.priority),
        flags(other.flags) {}

  Map pairs;
  Map::iterator cursor = pairs.end();
  std::uint64_t id = 1;
  std::string name;
  int sender_id = 0;
  signed char priority = 5;
  unsigned char flags = 1;
};

void BM_EventCopyPooled(benchmark::State& state) {
  Event event(kName, 5);
  for (const auto& [key, value] : kParams) event.Set(key, value);
  for (auto _ : state) {
    Event copy(event);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EventCopyStdAllocator(benchmark::State& state) {
  StdEvent event;
  event.name = kName;
  for (const auto& [key, value] : kParams) event.pairs[key] = value;
  for (auto _ : state) {
    StdEvent copy(event);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EventCopyPooled)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_EventCopyStdAllocator)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace kd
