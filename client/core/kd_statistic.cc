/*
 * Keeps the counts in arrays that the constructor allocates once, one array for each kind. The
 * public calls turn a kind and a camera number into a pointer to the entry through Counter,
 * TotalOf or Common; a null pointer means out of range, and the caller then returns 0 or does
 * nothing. The 32-bit counters are atomics, while a 64-bit total is read and changed under its own
 * lock.
 */
#include "client/core/kd_statistic.h"

#include <algorithm>
#include <mutex>

namespace kd {

// A negative camera count becomes 0: the arrays are then empty and every camera number fails the
// range check. make_unique value-initialises the entries, so all counts start at 0.
KDStatistic::KDStatistic(int cameras) : cameras_(std::max(cameras, 0)) {
  for (auto& kind : counters_) kind = std::make_unique<std::atomic<std::int32_t>[]>(cameras_);
  for (auto& kind : totals_) kind = std::make_unique<Total[]>(cameras_);
}

std::atomic<std::int32_t>* KDStatistic::Counter(STATISTIC kind, int camera) const {
  if (kind >= kKinds || camera < 1 || camera > cameras_) return nullptr;
  // Cameras count from 1 and the array from 0: with 4 cameras, camera 4 is at index 3 and camera 5
  // was refused above.
  return &counters_[kind][camera - 1];
}

KDStatistic::Total* KDStatistic::TotalOf(STATISTIC_EX kind, int camera) const {
  if (kind >= kExKinds || camera < 1 || camera > cameras_) return nullptr;
  return &totals_[kind][camera - 1];
}

std::atomic<std::int32_t>* KDStatistic::Common(STATISTIC_COMMON kind) const {
  return kind < kCommonKinds ? &common_[kind] : nullptr;
}

std::int32_t KDStatistic::Add(STATISTIC kind, int camera, std::int32_t value) {
  auto* counter = Counter(kind, camera);
  return counter != nullptr ? counter->fetch_add(value) : 0;
}

std::int32_t KDStatistic::Get(STATISTIC kind, int camera) const {
  const auto* counter = Counter(kind, camera);
  return counter != nullptr ? counter->load() : 0;
}

void KDStatistic::AddEx(STATISTIC_EX kind, int camera, std::int64_t value) {
  Total* total = TotalOf(kind, camera);
  if (total == nullptr) return;
  std::lock_guard hold(total->lock);
  // Unsigned, so that passing the limit wraps instead of being undefined.
  total->value =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(total->value) + static_cast<std::uint64_t>(value));
}

std::int64_t KDStatistic::GetEx(STATISTIC_EX kind, int camera) const {
  const Total* total = TotalOf(kind, camera);
  if (total == nullptr) return 0;
  std::lock_guard hold(total->lock);
  return total->value;
}

std::int32_t KDStatistic::AddCommon(STATISTIC_COMMON kind, std::int32_t value) {
  auto* counter = Common(kind);
  return counter != nullptr ? counter->fetch_add(value) : 0;
}

std::int32_t KDStatistic::GetCommon(STATISTIC_COMMON kind) const {
  const auto* counter = Common(kind);
  return counter != nullptr ? counter->load() : 0;
}

void KDStatistic::Reset() {
  // Entries are cleared one after the other, so a concurrent reader can find some cameras at 0 and
  // others still at their old counts.
  for (auto& kind : counters_) {
    for (int i = 0; i < cameras_; ++i) kind[i].store(0);
  }
  for (auto& kind : totals_) {
    for (int i = 0; i < cameras_; ++i) {
      std::lock_guard hold(kind[i].lock);
      kind[i].value = 0;
    }
  }
}

}  // namespace kd
