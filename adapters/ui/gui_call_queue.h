#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QTimer;

namespace kd {

// Carries calls from worker threads onto the GUI thread of `owner`: queued under our own lock and run by a
// timer on the GUI thread, so every handover is one the thread checker sees. A call made on the GUI thread
// runs at once. The timer runs only while `Start` is in force.
class GuiCallQueue {
 public:
  static constexpr int kDrainInterval = 15;  // ms

  explicit GuiCallQueue(QObject* owner);
  GuiCallQueue(const GuiCallQueue&) = delete;
  GuiCallQueue& operator=(const GuiCallQueue&) = delete;

  // Any thread: runs `call` on the GUI thread, at once when already there, else at the next drain.
  void OnGui(std::function<void()> call);
  // The same, waiting until it has run. Never from the GUI thread's own waits.
  void OnGuiAndWait(const std::function<void()>& call);
  // GUI thread: runs the calls queued so far.
  void DrainCalls();
  // Calls wait for the next drain.
  bool Pending();
  // GUI thread: the drain timer on or off.
  void Start();
  void Stop();
  // GUI thread, when the owner goes while a worker may still call: runs the calls queued so far; later calls
  // are dropped, and a wait for one returns at once, so a worker joined next never waits for this thread.
  void Close();

 private:
  QObject* owner_;
  std::mutex calls_lock_;  // guards calls_ and closed_
  std::condition_variable calls_done_;
  std::deque<std::function<void()>> calls_;
  bool closed_ = false;
  QTimer* timer_;
};

}  // namespace kd
