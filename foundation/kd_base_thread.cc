#include "foundation/kd_base_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "foundation/class_library.h"
#include "foundation/fatal_exit.h"
#include "foundation/gexception.h"
#include "foundation/glog.h"
#include "foundation/type_name.h"

namespace kd {

namespace {

constexpr const char* kFatalHeading = "FATAL ERROR";

// The one registry of the process. Its lock guards the map; `left` tells TerminateAll that a thread left.
struct Registry {
  GSysCriticalSection lock;
  std::map<KDBaseThread*, std::uint64_t> threads;  // thread -> heartbeat seen at the last hang check
  std::condition_variable_any left;
};

Registry& Threads() {
  static Registry registry;
  return registry;
}

}  // namespace

KDBaseThread::KDBaseThread(GLog* log, KDSetup* settings) : log_(log), settings_(settings) {}

KDBaseThread::~KDBaseThread() {
  // The owner normally stopped and joined the thread already (Stopper); this keeps a stray one from outliving us.
  Terminate();
  WaitFor();
  KdThreads::Remove(this);
}

void KDBaseThread::Stopper::operator()(KDBaseThread* thread) const noexcept {
  thread->Terminate();
  thread->WaitFor();
  std::default_delete<KDBaseThread>()(thread);
}

void KDBaseThread::AfterConstruction() {
  class_name_ = TypeName(typeid(*this));
  mailbox_ = std::make_unique<MOP<KDBaseThread>>(this, &handlers_, common_handler_);
  KdThreads::Add(this);
  std::lock_guard lock(join_mutex_);
  thread_ = std::thread(&KDBaseThread::Run, this);
}

void KDBaseThread::SetIdealProcessor(unsigned cpu) noexcept {
  if (cpu >= CPU_SETSIZE) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  std::lock_guard lock(join_mutex_);
  if (thread_.joinable()) pthread_setaffinity_np(thread_.native_handle(), sizeof set, &set);
}

void KDBaseThread::RaiseCallingThreadPriority() noexcept {
  // Two steps above normal, as the highest normal priority is; a lower nice value needs the privilege.
  const id_t thread = static_cast<id_t>(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (errno == 0) setpriority(PRIO_PROCESS, thread, nice - 2);
}

void KDBaseThread::SetInterval(unsigned milliseconds) noexcept { interval_.store(std::clamp(milliseconds, 1u, 1000u)); }

KDBaseThread& KDBaseThread::Heartbeat() noexcept {
  heartbeat_.fetch_add(1);
  return *this;
}

void KDBaseThread::Activate() {
  active_.store(true);
  {
    std::lock_guard lock(wake_mutex_);
    resumed_.store(true);
  }
  wake_.notify_all();
}

void KDBaseThread::Terminate() {
  {
    std::lock_guard lock(wake_mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  WakeForStop();
}

void KDBaseThread::WaitFor() {
  std::lock_guard lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

void KDBaseThread::ProcessEvents() { mailbox_->ProcessEvents(); }

void KDBaseThread::Pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(wake_mutex_);
  wake_.wait_for(lock, duration, [this] { return stop_.load(); });
}

void KDBaseThread::AwaitNextStep(std::chrono::milliseconds interval) {
  if (interval.count() > 0) Pause(interval);
}

bool KDBaseThread::WaitUnlessStopped(const Clock& clock, Clock::Ticks duration) {
  constexpr Clock::Ticks kLookAgain{20};
  const Clock::Ticks deadline = clock.PaceNow() + duration;
  std::unique_lock lock(wake_mutex_);
  for (;;) {
    if (stop_.load()) return false;
    const Clock::Ticks now = clock.PaceNow();
    if (now >= deadline) return true;
    wake_.wait_for(lock, std::min(deadline - now, kLookAgain), [this] { return stop_.load(); });
  }
}

void KDBaseThread::Run() {
  // Named after its class, so that top -H, a profile or a stack dump says which worker it is.
  pthread_setname_np(pthread_self(), class_name_.substr(0, 15).c_str());
  if (lowered_) LowerCallingThread(*lowered_);
  {
    std::unique_lock lock(wake_mutex_);
    wake_.wait(lock, [this] { return resumed_.load() || stop_.load(); });
  }
  if (!stop_.load()) Execute();
  // What the thread does before its object goes: refuse further events and leave the registry.
  mailbox_->SetEnabled(false);
  KdThreads::Remove(this);
}

KDBaseThread::Handler KDBaseThread::FindHandler(std::string_view name) const {
  const auto found = handlers_.find(name);
  return found == handlers_.end() ? nullptr : found->second;
}

void KDBaseThread::Execute() {
  FatalErrorInfo error;
  try {
    // Inside the guarded scope: a failed preparation takes the fatal path like a failed step.
    Prepare();
    while (!stop_.load()) {
      heartbeat_.fetch_add(1);
      ProcessEvents();
      if (stop_.load() || !active_.load()) {
        Pause(inactive_pause_);
        continue;
      }
      Step();
      // No yield at interval 0: a step that found work goes straight on, and the scheduler shares the core anyway.
      AwaitNextStep(std::chrono::milliseconds(interval_.load()));
    }
    BeforeDestruction();
  } catch (const GException& e) {
    error.Set(kFatalHeading, TypeName(typeid(e)), e.what(), e.GetCode());
  } catch (const Exception& e) {
    error.Set(kFatalHeading, TypeName(typeid(e)), e.Message(), 0);
  } catch (const std::exception& e) {
    error.Set(kFatalHeading, TypeName(typeid(e)), e.what(), 0);
  } catch (...) {
    error.Set(kFatalHeading, "...", "unknown", 0);
  }
  if (!error.IsSet()) return;
  if (log_ != nullptr) log_->WriteError(class_name_, error);
  FatalExit(1);
}

void KDBaseThread::KdThreads::Add(KDBaseThread* thread) {
  Registry& registry = Threads();
  std::lock_guard lock(registry.lock);
  registry.threads[thread] = thread->GetHeartbeat();
}

void KDBaseThread::KdThreads::Remove(KDBaseThread* thread) {
  Registry& registry = Threads();
  {
    std::lock_guard lock(registry.lock);
    if (registry.threads.erase(thread) == 0) return;
  }
  registry.left.notify_all();
}

int KDBaseThread::KdThreads::Count() {
  Registry& registry = Threads();
  std::lock_guard lock(registry.lock);
  return static_cast<int>(registry.threads.size());
}

void KDBaseThread::KdThreads::GetNames(std::set<std::string>& names) {
  Registry& registry = Threads();
  std::lock_guard lock(registry.lock);
  names.clear();
  for (const auto& [thread, seen] : registry.threads) names.insert(thread->GetClassName());
}

void KDBaseThread::KdThreads::GetHungThreads(std::set<std::string>& names) {
  Registry& registry = Threads();
  std::lock_guard lock(registry.lock);
  names.clear();
  for (auto& [thread, seen] : registry.threads) {
    const std::uint64_t now = thread->GetHeartbeat();
    if (now == seen) names.insert(thread->GetClassName());
    seen = now;
  }
}

void KDBaseThread::KdThreads::ResumeAll() {
  Registry& registry = Threads();
  std::lock_guard lock(registry.lock);
  for (const auto& [thread, seen] : registry.threads) thread->Activate();
}

bool KDBaseThread::KdThreads::TerminateAll(std::chrono::milliseconds deadline) {
  Registry& registry = Threads();
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::vector<KDBaseThread*> asked;
  std::vector<KDBaseThread*> stuck;
  {
    std::unique_lock lock(registry.lock);
    for (const auto& [thread, seen] : registry.threads) {
      thread->Terminate();
      asked.push_back(thread);
    }
    // The wait releases the lock, so that ending threads can leave the registry.
    const auto all_left = [&] {
      return std::none_of(asked.begin(), asked.end(), [&](KDBaseThread* t) { return registry.threads.contains(t); });
    };
    registry.left.wait_until(lock, until, all_left);
    for (KDBaseThread* thread : asked) {
      if (registry.threads.contains(thread)) stuck.push_back(thread);
    }
  }
  for (KDBaseThread* thread : asked) {
    if (std::find(stuck.begin(), stuck.end(), thread) == stuck.end()) thread->WaitFor();
  }
  if (stuck.empty()) return true;
  std::set<GLog*> logs;
  for (KDBaseThread* thread : stuck) {
    if (thread->log_ == nullptr) continue;
    thread->log_->Write("[KdThreads] thread did not stop in time: " + thread->GetClassName());
    logs.insert(thread->log_);
  }
  for (GLog* log : logs) log->WriteStack();
  EndProcessAtOnce();
  return false;
}

}  // namespace kd
