#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/core/client_parts.h"
#include "foundation/clock.h"
#include "foundation/event.h"
#include "foundation/kd_base_thread.h"
#include "settings/archive_index/archive_scanner.h"

namespace kd {

class Current;
class GuiLiveness;
class ScreenInfo;

// The client's coordinating thread. Every turn (25 ms plus its work) it routes every event of the message
// list and one event of the input queue: runs its own command of the event's name, copies the event to the
// GUI queue, offers requests to every registered mailbox and carries answers back to the waiting one. On
// the same thread it watches the worker threads and the GUI thread and drops cached frames hourly. Its
// constructor creates every worker thread, suspended, and both servers.
//
// Threads: the constructor, Start, Terminate and WaitFor run on the creator's thread; everything else on
// the Dispatcher's own thread, or on the caller's through Turn while that thread is not started. The
// fields are that thread's alone but for the stop flag and the counters the observers read (atomic).
// A command refuses bad input (a missing or malformed parameter) for that one event: the message goes to
// the message window and the log, and routing goes on. Any other exception of a turn is a fault: logged as
// "FATAL ERROR" naming "Dispatcher", then FatalExit(1) and the loop ends.
class Dispatcher {
 public:
  using Handler = void (Dispatcher::*)(Event&);

  struct WaitInfo {
    int sender = 0;     // the requester's mailbox
    int acceptors = 0;  // how many mailboxes took the request
    Clock::Ticks since{0};
  };

  static constexpr std::chrono::milliseconds kTick{25};
  static constexpr Clock::Ticks kWatchdogInterval{131'072};
  static constexpr Clock::Ticks kAnswerLifetime{32'000};
  static constexpr int kHousekeepingMinutes = 60;

  // Creates the workers and servers through `parts`, sends "kdm_use_realtime_updated" and leaves its thread
  // waiting for Start. Without a ScreenInfo "system" reports zero sizes; without a GuiLiveness the watchdog
  // skips the GUI. Everything lent must outlive the object.
  Dispatcher(Current& current, ClientParts& parts, const Clock& clock = RealClock::Instance(),
             const ScreenInfo* screen = nullptr, GuiLiveness* gui = nullptr);
  // Ends and joins the thread if Terminate has not, then frees the workers (stopping any still running).
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Resumes every registered worker thread, then the Dispatcher's own.
  void Start();
  // Stops the servers and every registered worker thread, then asks the loop to end after its current turn.
  // Returns without waiting for the Dispatcher's thread; WaitFor does.
  void Terminate();
  // Waits for the Dispatcher's thread to end; false when it is still running after `limit`.
  bool WaitFor(std::chrono::milliseconds limit);

  // One loop turn on the caller's thread, for tests and before Start; false when a fault ended the loop.
  bool Turn();
  // How long Terminate waits for the workers before it ends the process.
  void SetStopDeadlineForTesting(std::chrono::milliseconds deadline) { stopDeadline_ = deadline; }

  std::int64_t GetTurns() const { return turns_.load(); }
  int GetCreatedThreads() const { return createdThreads_; }
  bool IsPaused() const { return paused_.load(); }
  bool IsIdle() const { return idle_; }
  const std::set<std::string>& GetHungThreads() const { return hungThreads_; }
  const std::map<Event::Id, WaitInfo>& GetPendingAnswers() const { return pendingAnswers_; }
  // The workers made through ClientParts, in creation order.
  const std::vector<ClientParts::Worker>& GetWorkers() const { return workers_; }
  // The drives' ArchiveScanner workers, one a drive whose index is still to be read; counted with the others.
  const std::vector<ClientParts::Worker>& GetScanners() const { return scanners_; }

 private:
  void Execute();

  // Routing.
  void DrainMessages();
  void Route(Event& event);
  void RunCommandWithAnswer(Event& event);
  void AnswerToSender(Event& event);
  int Broadcast(Event& event);
  void RouteAnswer(Event& event);
  void ProcessInputEvent();
  void RunCommand(Event& event);
  void CopyToGui(const Event& event);
  Handler FindCommandByName(std::string_view name) const;
  void ExpireAnswers();
  // Bad input of one event: the window line and a log line.
  void Refuse(const Event& event, const std::string& line);

  // Commands.
  void OnPrint(Event& event);
  void OnSetupSet(Event& event);
  void OnSetupGet(Event& event);
  void OnState(Event& event);
  void OnCamSize(Event& event);
  void OnTime(Event& event);
  void OnRuntime(Event& event);
  void OnSystem(Event& event);
  void OnExternalShutdown(Event& event);
  void OnPort(Event& event);
  void OnSslPort(Event& event);
  void OnMaxInetFullFreq(Event& event);
  void OnClearMemory(Event& event);
  void OnIdle(Event& event);
  void OnUseRealtimeUpdated(Event& event);
  void OnShowChange(Event& event);
  void OnSetCameraProperty(Event& event);
  void OnTestRecreate(Event& event);
  void OnTest(Event& event);
  // The walk of "setup_get" and "setup_set": only the queries run; every other key but "mode" and "regime"
  // becomes "ignore".
  void WalkKeys(Event& event);

  // Workers and servers.
  void StartWorkers();
  std::uint32_t DecoderCount();
  bool AllocThreadsEnabled();
  void AddWorker(ClientParts::Worker worker);
  void StartServers();
  void StopServers();

  // Watchdog and housekeeping.
  void Watchdog();
  void CheckHousekeeping();
  void Housekeeping();

  Current& current_;
  ClientParts& parts_;
  const Clock& clock_;
  const ScreenInfo* const screen_;
  GuiLiveness* const gui_;

  std::int8_t state_ = 0;
  std::atomic<bool> paused_{false};
  bool idle_ = true;
  std::atomic<std::int64_t> turns_{0};
  int createdThreads_ = 0;
  std::map<std::string, Handler, std::less<>> commands_;
  std::map<Event::Id, WaitInfo> pendingAnswers_;
  std::set<std::string> hungThreads_;
  std::optional<Clock::Ticks> lastCheck_;
  std::optional<Clock::WallTime> lastHousekeeping_;
  std::vector<ClientParts::Worker> workers_;  // in creation order
  // Before the scanners, which give their slots back as they end.
  ArchiveScanSlots scanSlots_{ArchiveScanner::kMostDrivesAtOnce};
  std::vector<ClientParts::Worker> scanners_;
  std::chrono::milliseconds stopDeadline_ = KDBaseThread::kStopDeadline;

  std::mutex gate_mutex_;  // with gate_: the start gate, the pause between turns and stop_
  std::condition_variable gate_;
  bool started_ = false;
  bool stop_ = false;
  bool finished_ = false;
  std::mutex join_mutex_;  // guards thread_
  std::thread thread_;
};

}  // namespace kd
