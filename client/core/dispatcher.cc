/*
 * Runs the coordinating thread, from the gate that holds it until Start to the shared flags that
 * end it, and routes events on it. An unpaused turn has a fixed order: stale answers, the whole
 * message list, one input event, the watchdog, housekeeping. Two flags steer an event from the
 * message list: kToHandle marks work to run here or offer to the mailboxes, and kWantsAnswer
 * without it marks an answer on its way back. Broadcast notes a request that still waits for its
 * answer in pendingAnswers_, RouteAnswer looks it up there and ExpireAnswers drops it when it gets
 * too old.
 */
#include "client/core/dispatcher.h"

#include <pthread.h>

#include "client/core/current.h"
#include "client/core/message_lines.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/fatal_exit.h"
#include "foundation/glog.h"
#include "foundation/kd_base_thread.h"
#include "foundation/kdexception.h"
#include "foundation/type_name.h"

namespace kd {

namespace {

constexpr const char* kObjectName = "Dispatcher";

}  // namespace

Dispatcher::Dispatcher(Current& current, ClientParts& parts, const Clock& clock, const ScreenInfo* screen,
                       GuiLiveness* gui)
    : current_(current), parts_(parts), clock_(clock), screen_(screen), gui_(gui) {
  commands_ = {
      {"print", &Dispatcher::OnPrint},
      {"setup_set", &Dispatcher::OnSetupSet},
      {"setup_get", &Dispatcher::OnSetupGet},
      {"state", &Dispatcher::OnState},
      {"camsize", &Dispatcher::OnCamSize},
      {"time", &Dispatcher::OnTime},
      {"runtime", &Dispatcher::OnRuntime},
      {"system", &Dispatcher::OnSystem},
      {"external_shutdown", &Dispatcher::OnExternalShutdown},
      {"port", &Dispatcher::OnPort},
      {"ssl_port", &Dispatcher::OnSslPort},
      {"max_inet_full_freq", &Dispatcher::OnMaxInetFullFreq},
      {"kdm_clear_memory", &Dispatcher::OnClearMemory},
      {"kdm_idle", &Dispatcher::OnIdle},
      {"kdm_use_realtime_updated", &Dispatcher::OnUseRealtimeUpdated},
      {"show_change", &Dispatcher::OnShowChange},
      {"kdm_set_camera_property", &Dispatcher::OnSetCameraProperty},
      {"kdm_test_recreate", &Dispatcher::OnTestRecreate},
      {"kdm_test", &Dispatcher::OnTest},
  };
  // Must come before the thread: StartWorkers fills workers_ and createdThreads_ without a lock,
  // and creating the thread makes those writes visible to Execute.
  StartWorkers();
  current_.messages.Send(Event("kdm_use_realtime_updated", Event::kDefaultPriority));
  state_ = 0;
  std::lock_guard lock(join_mutex_);
  thread_ = std::thread(&Dispatcher::Execute, this);
}

Dispatcher::~Dispatcher() {
  {
    // The flag changes under the mutex its waiter tests it with. Otherwise the notify could fall
    // between Execute's test and its sleep, and the wait for Start has no timeout to recover by.
    std::lock_guard lock(gate_mutex_);
    stop_ = true;
  }
  gate_.notify_all();
  {
    std::lock_guard lock(join_mutex_);
    if (thread_.joinable()) thread_.join();
  }
  // Each worker is stopped and joined as it is freed; normally Terminate has done that already.
  workers_.clear();
  scanners_.clear();
}

void Dispatcher::Start() {
  KDBaseThread::KdThreads::ResumeAll();
  {
    std::lock_guard lock(gate_mutex_);
    started_ = true;
  }
  gate_.notify_all();
}

void Dispatcher::Terminate() {
  // Closing comes first: a "kdm_test_recreate" running meanwhile on the Dispatcher's thread then
  // meets IsClosed in StartServers and makes no further server.
  current_.servers.Close();
  StopServers();
  KDBaseThread::KdThreads::TerminateAll(stopDeadline_);
  {
    std::lock_guard lock(gate_mutex_);
    stop_ = true;
  }
  gate_.notify_all();
}

bool Dispatcher::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(gate_mutex_);
  // Execute signals its end through the gate; the join then cannot block.
  if (!gate_.wait_for(lock, limit, [&] { return finished_; })) return false;
  // Released before join_mutex_ is taken, so the two mutexes are never held together and their
  // order cannot matter.
  lock.unlock();
  std::lock_guard join(join_mutex_);
  if (thread_.joinable()) thread_.join();
  return true;
}

void Dispatcher::Execute() {
  pthread_setname_np(pthread_self(), kObjectName);
  KDBaseThread::RaiseCallingThreadPriority();
  std::unique_lock lock(gate_mutex_);
  // stop_ is part of the test so that an object destroyed without Start ends here, without a
  // single turn.
  gate_.wait(lock, [&] { return started_ || stop_; });
  while (!stop_) {
    // A turn runs unlocked, so Terminate can set stop_ during a long one; it takes effect when the
    // turn is over.
    lock.unlock();
    const bool go_on = Turn();
    // Taken again before the break too, because finished_ is what WaitFor tests under this mutex.
    lock.lock();
    if (!go_on) break;
    gate_.wait_for(lock, kTick, [&] { return stop_; });
  }
  finished_ = true;
  lock.unlock();
  gate_.notify_all();
}

// Refusals are caught further down, so what reaches these handlers is a fault. GException is the
// one type whose own code goes into the record; the others log 0.
bool Dispatcher::Turn() {
  FatalErrorInfo error;
  try {
    if (!paused_.load()) {
      ExpireAnswers();
      DrainMessages();
      ProcessInputEvent();
      Watchdog();
      CheckHousekeeping();
    }
    // Counted after the work and even while paused, so the Watchdog still reads 0 during the whole
    // first turn.
    turns_.fetch_add(1);
    return true;
  } catch (const GException& e) {
    error.Set("FATAL ERROR", TypeName(typeid(e)), e.what(), e.GetCode());
  } catch (const Exception& e) {
    error.Set("FATAL ERROR", TypeName(typeid(e)), e.Message(), 0);
  } catch (const std::exception& e) {
    error.Set("FATAL ERROR", TypeName(typeid(e)), e.what(), 0);
  } catch (...) {
    error.Set("FATAL ERROR", "...", "unknown", 0);
  }
  if (current_.log != nullptr) current_.log->WriteError(kObjectName, error);
  FatalExit(1);
  return false;
}

// A handler's bad input is already refused in RunCommandWithAnswer; these handlers take the same
// types thrown elsewhere in Route. Empty is asked afresh each time, so events sent during the
// drain are routed in it as well.
void Dispatcher::DrainMessages() {
  while (!current_.messages.Empty()) {
    Event event = current_.messages.Receive();
    try {
      Route(event);
    } catch (const EKDException& e) {
      Refuse(event, std::string("EXCEPTION: ") + e.what());
    } catch (const EConvertError& e) {
      Refuse(event, std::string("EXCEPTION: ") + e.what());
    } catch (const EGConvert& e) {
      Refuse(event, std::string("EXCEPTION: ") + e.what());
    }
  }
}

void Dispatcher::Route(Event& event) {
  CopyToGui(event);
  if ((event.GetFlags() & Event::kToHandle) != 0) {
    RunCommandWithAnswer(event);
    // Read again because AnswerToSender clears the flag: an event answered here is not offered to
    // the mailboxes, while one with an unknown name or no wish for an answer is.
    if ((event.GetFlags() & Event::kToHandle) != 0) Broadcast(event);
  } else if ((event.GetFlags() & Event::kWantsAnswer) != 0) {
    RouteAnswer(event);
  }
}

void Dispatcher::RunCommandWithAnswer(Event& event) {
  const Handler handler = FindCommandByName(event.GetName());
  if (handler == nullptr) return;
  try {
    (this->*handler)(event);
    if ((event.GetFlags() & Event::kWantsAnswer) != 0) AnswerToSender(event);
  } catch (const EKDException& e) {
    Refuse(event, e.what());
  } catch (const EConvertError& e) {
    Refuse(event, e.what());
  } catch (const EGConvert& e) {
    Refuse(event, e.what());
  }
}

void Dispatcher::AnswerToSender(Event& event) {
  const int sender = event.GetSenderId();
  event.SetSenderId(0);
  event.RemoveFlags(Event::kToHandle);
  current_.mailboxes.PutTo(sender, event);
}

int Dispatcher::Broadcast(Event& event) {
  const int sender = event.GetSenderId();
  event.SetSenderId(0);
  const int taken = current_.mailboxes.PutToAll(event);
  // Noting the request after posting it is early enough, since RouteAnswer runs on this same
  // thread. An id that is already waiting keeps its first entry.
  if ((event.GetFlags() & Event::kWantsAnswer) != 0 && taken > 0) {
    pendingAnswers_.try_emplace(event.GetId(), WaitInfo{sender, taken, clock_.TickNow()});
  }
  return taken;
}

// The first answer wins: if three mailboxes took a request, the entry is gone after one reply and
// the other two are dropped here.
void Dispatcher::RouteAnswer(Event& event) {
  const auto it = pendingAnswers_.find(event.GetId());
  if (it == pendingAnswers_.end()) return;
  event.SetSenderId(0);
  current_.mailboxes.PutTo(it->second.sender, event);
  pendingAnswers_.erase(it);
}

// The limit itself still counts as alive: an entry aged 32,000 ticks stays, one aged 32,001 goes.
void Dispatcher::ExpireAnswers() {
  // A requester gives up after its wait; an answer after that has nobody to go to.
  const Clock::Ticks now = clock_.TickNow();
  std::erase_if(pendingAnswers_, [&](const auto& entry) { return now - entry.second.since > kAnswerLifetime; });
}

void Dispatcher::ProcessInputEvent() {
  std::optional<Event> event;
  try {
    event.emplace(current_.inputQueue.Pop());
  } catch (const KdEventQueue::Exception&) {
    return;
  }
  try {
    RunCommand(*event);
  } catch (const EKDException& e) {
    Refuse(*event, e.what());
  } catch (const EConvertError& e) {
    Refuse(*event, e.what());
  } catch (const EGConvert& e) {
    Refuse(*event, e.what());
  }
  // Copied after the command, unlike in Route, so the GUI sees the fields the command wrote. A
  // refused input event is still copied and offered.
  CopyToGui(*event);
  Broadcast(*event);
}

void Dispatcher::RunCommand(Event& event) {
  if (const Handler handler = FindCommandByName(event.GetName())) (this->*handler)(event);
}

void Dispatcher::CopyToGui(const Event& event) { current_.guiQueue.Push(event); }

Dispatcher::Handler Dispatcher::FindCommandByName(std::string_view name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : it->second;
}

void Dispatcher::Refuse(const Event& event, const std::string& line) {
  MessageLines::AddMessage(line);
  if (current_.log != nullptr) current_.log->Write("[Dispatcher] \"" + event.GetName() + "\" refused: " + line);
}

}  // namespace kd
