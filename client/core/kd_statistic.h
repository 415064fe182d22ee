#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/critical_section.h"

namespace kd {

// Per-camera counters, identified by number: 0 frames received, 1 failed fetches, 2 not counted,
// 3 frames decoded, 4 live frames shown, 5 archive frames shown, 6 frames saved, 7 images sent.
enum STATISTIC : std::uint8_t {};
// Per-camera 64-bit totals: 0 kilobytes received, 1 kilobytes saved (each frame's size / 1024, rounded down).
enum STATISTIC_EX : std::uint8_t {};
// Program-wide counters: 0 open connections of the built-in server.
enum STATISTIC_COMMON : std::uint8_t {};

// Traffic and work counted per camera (numbers 1 to N) by any thread without a common lock. Every entry
// exists from construction and the shape never changes, so lookups take no lock. A kind or camera number
// out of range changes nothing: additions return 0 and reads give 0.
class KDStatistic {
 public:
  static constexpr int kKinds = 8;
  static constexpr int kExKinds = 2;
  static constexpr int kCommonKinds = 1;

  explicit KDStatistic(int cameras);
  KDStatistic(const KDStatistic&) = delete;
  KDStatistic& operator=(const KDStatistic&) = delete;

  // Atomic; return the value before the addition. 32-bit counters wrap in two's complement.
  std::int32_t Add(STATISTIC kind, int camera, std::int32_t value);
  std::int32_t Get(STATISTIC kind, int camera) const;
  // Under the entry's own lock; totals wrap at the 64-bit limit.
  void AddEx(STATISTIC_EX kind, int camera, std::int64_t value);
  std::int64_t GetEx(STATISTIC_EX kind, int camera) const;
  std::int32_t AddCommon(STATISTIC_COMMON kind, std::int32_t value);
  std::int32_t GetCommon(STATISTIC_COMMON kind) const;

  // Clears every per-camera counter and total; the common counters keep their values. An addition made
  // at the same moment may be lost.
  void Reset();

 private:
  struct Total {
    mutable GSysCriticalSection lock;
    std::int64_t value = 0;  // guarded by lock
  };

  std::atomic<std::int32_t>* Counter(STATISTIC kind, int camera) const;
  Total* TotalOf(STATISTIC_EX kind, int camera) const;
  std::atomic<std::int32_t>* Common(STATISTIC_COMMON kind) const;

  const int cameras_;
  std::array<std::unique_ptr<std::atomic<std::int32_t>[]>, kKinds> counters_;
  std::array<std::unique_ptr<Total[]>, kExKinds> totals_;
  mutable std::array<std::atomic<std::int32_t>, kCommonKinds> common_{};
};

}  // namespace kd
