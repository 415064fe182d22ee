// The frame path's queues against the same work over the standard library's containers, standard
// allocator and a plain mutex:
// - per-camera FIFOs under one lock: N loader threads (one per camera) push records sharing one stream,
//   D decoder threads visit the FIFOs in turn, copy the front and pop it under the lock and drop the copy
//   outside it; reports records per second and general-heap allocations per record once warm;
// - a time-ordered queue held at a depth of 1, 16 or 256 while one record is pushed and one popped.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "client/core/frame_queues.h"

namespace {

std::atomic<std::uint64_t> heap_allocations{0};

}  // namespace

// Counts every general-heap allocation of this program; the pools' chunks are among them. Not inlined, so
// that the compiler does not pair the malloc it would see with a delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment) {
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  const auto align = static_cast<std::size_t>(alignment);
  if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace kd {
namespace {

constexpr int kFramesPerCamera = 2000;

struct PooledFifos {
  explicit PooledFifos(int cameras) : fifos(cameras) {}
  FrameFifos fifos;
  GSysCriticalSection lock;
};

struct StdFifos {
  explicit StdFifos(int cameras) : fifos(cameras) {}
  std::vector<std::deque<LoaderInfo>> fifos;
  std::mutex lock;
};

void Push(PooledFifos& q, int index, const LoaderInfo& frame) { q.fifos[index].push(frame); }
void Push(StdFifos& q, int index, const LoaderInfo& frame) { q.fifos[index].push_back(frame); }
void PopFront(FrameFifo& fifo) { fifo.pop(); }
void PopFront(std::deque<LoaderInfo>& fifo) { fifo.pop_front(); }

// As the decoders do: a copy of the front, then the front popped.
template <class Fifos>
bool Take(Fifos& q, int index, LoaderInfo& frame) {
  auto& fifo = q.fifos[index];
  if (fifo.empty()) return false;
  frame = LoaderInfo(fifo.front());
  PopFront(fifo);
  return true;
}

// One pass of every camera's frames through the FIFOs; returns the heap allocations made while it ran,
// counted from after every thread was started.
template <class Fifos>
std::uint64_t RunFifos(Fifos& queues, int cameras, int consumers, const KdStream& shared) {
  const int total = cameras * kFramesPerCamera;
  std::atomic<bool> go{false};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  threads.reserve(cameras + consumers);
  for (int camera = 0; camera < cameras; ++camera) {
    threads.emplace_back([&, camera] {
      LoaderInfo frame;
      frame.camera = camera + 1;
      frame.stream = shared;
      while (!go.load()) std::this_thread::yield();
      for (int sequence = 1; sequence <= kFramesPerCamera; ++sequence) {
        frame.sequence = sequence;
        std::lock_guard hold(queues.lock);
        Push(queues, camera, frame);
      }
    });
  }
  for (int consumer = 0; consumer < consumers; ++consumer) {
    threads.emplace_back([&, consumer] {
      while (!go.load()) std::this_thread::yield();
      for (int index = consumer % cameras; taken.load(std::memory_order_relaxed) < total;
           index = (index + 1) % cameras) {
        LoaderInfo frame;
        bool got;
        {
          std::lock_guard hold(queues.lock);
          got = Take(queues, index, frame);
        }
        if (got) taken.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  const std::uint64_t before = heap_allocations.load();
  go = true;
  for (auto& thread : threads) thread.join();
  return heap_allocations.load() - before;
}

template <class Fifos>
void BM_FrameFifos(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  const int consumers = static_cast<int>(state.range(1));
  const KdStream shared(64 * 1024);
  Fifos queues(cameras);
  RunFifos(queues, cameras, consumers, shared);  // grows the pools
  std::uint64_t allocations = 0;
  for (auto _ : state) allocations += RunFifos(queues, cameras, consumers, shared);
  const double records = static_cast<double>(state.iterations()) * cameras * kFramesPerCamera;
  state.SetItemsProcessed(static_cast<std::int64_t>(records));
  state.counters["heap_allocs_per_record"] = static_cast<double>(allocations) / records;
}

BENCHMARK_TEMPLATE(BM_FrameFifos, PooledFifos)
    ->ArgsProduct({{16, 64}, {2, 4}})
    ->ArgNames({"cameras", "decoders"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FrameFifos, StdFifos)
    ->ArgsProduct({{16, 64}, {2, 4}})
    ->ArgNames({"cameras", "decoders"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

struct LaterByTime {
  bool operator()(const BaseInfo& a, const BaseInfo& b) const { return a.time > b.time; }
};

struct PooledTimeQueue {
  TimeOrderedQueue<LoaderInfo> queue;
  GSysCriticalSection lock;
};

struct StdTimeQueue {
  std::priority_queue<LoaderInfo, std::vector<LoaderInfo>, LaterByTime> queue;
  std::mutex lock;
};

template <class TimeQueue>
void BM_TimeOrderedQueue(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const KdStream shared(64 * 1024);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> millisecond(0, 59'999);
  const double base = DateTime::Encode(2024, 5, 1, 10, 0, 0, 0).Value();
  std::vector<LoaderInfo> frames(1024);
  for (auto& frame : frames) {
    frame.stream = shared;
    frame.time = DateTime(base + millisecond(random) / static_cast<double>(DateTime::kMillisecondsPerDay));
  }
  TimeQueue q;
  for (int i = 0; i < depth; ++i) q.queue.push(frames[i % frames.size()]);
  std::size_t next = 0;
  for (auto _ : state) {
    std::lock_guard hold(q.lock);
    q.queue.push(frames[next]);
    LoaderInfo top(q.queue.top());
    q.queue.pop();
    benchmark::DoNotOptimize(top);
    next = (next + 1) % frames.size();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_TimeOrderedQueue, PooledTimeQueue)->Arg(1)->Arg(16)->Arg(256)->ArgName("depth");
BENCHMARK_TEMPLATE(BM_TimeOrderedQueue, StdTimeQueue)->Arg(1)->Arg(16)->Arg(256)->ArgName("depth");

}  // namespace
}  // namespace kd
