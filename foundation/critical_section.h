#pragma once

#include <mutex>

namespace kd {

// The abstract lock every shared structure holds; all users go through these three operations.
class GCriticalSection {
 public:
  virtual ~GCriticalSection() = default;
  virtual void Enter() = 0;
  virtual bool TryEnter() = 0;
  virtual void Leave() = 0;

  // So that holders use std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }
};

// Re-entrant for the thread that holds it, like the critical sections it stands for.
// The spin count is accepted for the callers that pass one and otherwise ignored.
class GSysCriticalSection : public GCriticalSection {
 public:
  static constexpr unsigned kDefaultSpinCount = 128;

  GSysCriticalSection() = default;
  explicit GSysCriticalSection(unsigned /*spin_count*/) {}
  GSysCriticalSection(const GSysCriticalSection&) = delete;
  GSysCriticalSection& operator=(const GSysCriticalSection&) = delete;

  void Enter() override { mutex_.lock(); }
  bool TryEnter() override { return mutex_.try_lock(); }
  void Leave() override { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// The minimal second lock; only the unique-number counter uses it.
class GBCriticalSection {
 public:
  GBCriticalSection() = default;
  GBCriticalSection(const GBCriticalSection&) = delete;
  GBCriticalSection& operator=(const GBCriticalSection&) = delete;

  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }

  void lock() { Acquire(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { Release(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace kd
