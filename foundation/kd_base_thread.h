#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "foundation/clock.h"
#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/mop.h"
#include "platform/process/thread_priority.h"

namespace kd {

class GLog;
class KDSetup;

// The base of every worker thread. A thread is created suspended through Create, which registers it once
// the most derived object is complete; Activate (or KdThreads::ResumeAll) starts it. Its loop beats the
// heartbeat, handles its mailbox and, while active, does one Step and pauses for the interval. An exception
// that escapes a step or a handler (other than the mailbox's refused bad input) is logged as "FATAL ERROR"
// with the class name and ends the client through FatalExit(1).
//
// Threads are never killed: Terminate asks the loop to end and wakes its pause. The creator owns the
// object; its Owned pointer stops the thread and waits for it before freeing it. When the loop ends the
// thread disables its mailbox and leaves KdThreads, so a dead thread is "lost" to the watchdog.
//
// Activate, Deactivate, SetInterval and Terminate may come from any thread; every field they touch is atomic.
class KDBaseThread {
 public:
  using Handler = void (KDBaseThread::*)(Event&);
  using HandlerTable = MOP<KDBaseThread>::HandlerTable;

  static constexpr unsigned kDefaultInterval = 50;
  static constexpr std::chrono::milliseconds kInactivePause{50};
  static constexpr std::chrono::milliseconds kStopDeadline{30'000};

  // Stops the thread and waits for its end, then frees it.
  struct Stopper {
    void operator()(KDBaseThread* thread) const noexcept;
  };
  template <class T>
  using Owned = std::unique_ptr<T, Stopper>;

  // Builds the thread, names and registers it and creates its (suspended) system thread.
  template <class T, class... Args>
  static Owned<T> Create(Args&&... args) {
    std::unique_ptr<T> made = std::make_unique<T>(std::forward<Args>(args)...);
    Owned<T> thread(made.release());
    thread->AfterConstruction();
    return thread;
  }

  virtual ~KDBaseThread();
  KDBaseThread(const KDBaseThread&) = delete;
  KDBaseThread& operator=(const KDBaseThread&) = delete;

  // Hints, best effort: a refusal changes nothing and is not reported. Ties the thread to one processor.
  void SetIdealProcessor(unsigned cpu) noexcept;
  // Raises the calling thread to the highest normal priority where the process may do so.
  static void RaiseCallingThreadPriority() noexcept;

  // 0 and 1 give 1, 1000 and more give 1000.
  void SetInterval(unsigned milliseconds) noexcept;
  unsigned GetInterval() const noexcept { return interval_.load(); }
  // For long work steps, so the hang check sees progress.
  KDBaseThread& Heartbeat() noexcept;
  std::uint64_t GetHeartbeat() const noexcept { return heartbeat_.load(); }

  void Activate();
  void Deactivate() noexcept { active_.store(false); }
  // Not active, or not yet started.
  bool IsInactive() const noexcept { return !active_.load() || !resumed_.load(); }
  const std::string& GetClassName() const noexcept { return class_name_; }
  // Worker threads of its own that this one made and registered (each beating its own heartbeat), so that an
  // owner counting the registered threads counts them too.
  virtual int HelperThreads() const noexcept { return 0; }

  // Asks the loop to end at its next test and wakes it; a suspended thread ends without running its loop.
  void Terminate();
  bool IsTerminated() const noexcept { return stop_.load(); }
  // Waits for the system thread to end. Safe from several threads.
  void WaitFor();

  MOP<KDBaseThread>& Mailbox() { return *mailbox_; }

  // The registry of live worker threads. Each operation holds its lock, except TerminateAll while it waits.
  class KdThreads {
   public:
    static void Add(KDBaseThread* thread);
    static void Remove(KDBaseThread* thread);
    static int Count();
    // Class names of the registered threads; two threads of one class give one name.
    static void GetNames(std::set<std::string>& names);
    // Class names of the threads whose heartbeat has not moved since the last check (or registration).
    static void GetHungThreads(std::set<std::string>& names);
    static void ResumeAll();
    // Asks every thread to stop and wakes it, then waits for all of them against one deadline and joins
    // those that ended. For each one still running it logs its class name; then it flushes those logs and
    // ends the process at once with a failure's status (EndProcessAtOnce): shared state is still in use, so
    // no destructor may run. True when every thread ended. The thread objects must outlive it.
    static bool TerminateAll(std::chrono::milliseconds deadline = kStopDeadline);
  };

 protected:
  KDBaseThread(GLog* log, KDSetup* settings);

  // Once before the loop.
  virtual void Prepare() {}
  // Once per pass; the base handles the mailbox.
  virtual void ProcessEvents();
  // One unit of work.
  virtual void Step() = 0;
  // Between two steps: waits `interval` (0: not at all), woken at once by Terminate. A thread with a queue of its
  // own waits for work on it instead, with `interval` as its deadline.
  virtual void AwaitNextStep(std::chrono::milliseconds interval);
  // Called by Terminate once the stop is asked: a thread whose AwaitNextStep waits on a queue of its own wakes it.
  virtual void WakeForStop() {}
  // Once on the thread after its loop has ended (not for a thread stopped before it started), before the
  // mailbox is switched off and the thread leaves the registry; it runs inside the shared stop deadline.
  virtual void BeforeDestruction() {}
  // The handler registered under the name, or null; for owners that replay events themselves.
  Handler FindHandler(std::string_view name) const;

  // Waits until `duration` of the clock's ticks (its PaceNow) have passed; false at once when the thread is
  // asked to stop. A clock a test moves is looked at every few milliseconds of real time.
  bool WaitUnlessStopped(const Clock& clock, Clock::Ticks duration);

  // Fill the table in the subclass's constructor; the mailbox is built over it after construction.
  template <class D>
  void AddHandler(std::string name, void (D::*handler)(Event&)) {
    handlers_[std::move(name)] = static_cast<Handler>(handler);
  }
  // Runs before every named handler.
  template <class D>
  void SetCommonHandler(void (D::*handler)(Event&)) {
    common_handler_ = static_cast<Handler>(handler);
  }
  // Stores the interval as given; 0 means no pause: the next step follows at once.
  void SetIntervalDirect(unsigned milliseconds) noexcept { interval_.store(milliseconds); }
  void SetInactivePauseForTesting(std::chrono::milliseconds pause) noexcept { inactive_pause_ = pause; }
  // From the subclass's constructor: the thread does work that can wait, and runs lowered to `work` from its
  // start (best effort: a refusal leaves it at the process's priority).
  void LowerWhenRunning(WaitingWork work) noexcept { lowered_ = work; }

  GLog* Log() const noexcept { return log_; }
  KDSetup* Settings() const noexcept { return settings_; }

 private:
  void AfterConstruction();
  void Run();
  void Execute();
  // Waits for the duration unless asked to stop meanwhile.
  void Pause(std::chrono::milliseconds duration);
  void Wake();

  std::atomic<std::uint64_t> heartbeat_{0};
  std::atomic<unsigned> interval_{kDefaultInterval};
  std::atomic<bool> active_{true};
  std::atomic<bool> resumed_{false};
  std::atomic<bool> stop_{false};
  std::chrono::milliseconds inactive_pause_ = kInactivePause;
  std::optional<WaitingWork> lowered_;  // set before the thread starts
  GLog* const log_;
  KDSetup* const settings_;
  std::string class_name_;
  HandlerTable handlers_;
  Handler common_handler_ = nullptr;
  std::unique_ptr<MOP<KDBaseThread>> mailbox_;

  std::mutex wake_mutex_;  // with wake_: the start gate and the pauses
  std::condition_variable wake_;
  std::mutex join_mutex_;  // guards thread_
  std::thread thread_;
};

}  // namespace kd
