#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "adapters/net/tftp_client.h"
#include "setuptool/setup_view.h"

namespace kd {

// Thrown at a pump point once a stop was requested; only the runner catches it.
class SetupStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "set-up command stopped"; }
};

// The one thread that touches the set-up engine: it runs the posted calls in order, so the window's thread
// never waits for a camera. It is also the engine's pump: a stop request makes the running command throw
// SetupStopped at its next pump point and cancels its transfer at once. An exception escaping a call goes
// to `on_error` (on this thread) and ends that call only.
class EngineRunner final : public UiPump {
 public:
  static constexpr std::chrono::seconds kJoinDeadline{30};

  explicit EngineRunner(std::function<void(const std::string&)> on_error,
                        std::chrono::milliseconds join_deadline = kJoinDeadline);
  // Joins within the join deadline after the calls already posted; a thread still alive then is reported and
  // the process ends at once with a failure's status (EndProcessAtOnce), since what the thread uses goes next.
  ~EngineRunner() override;
  EngineRunner(const EngineRunner&) = delete;
  EngineRunner& operator=(const EngineRunner&) = delete;

  // Any thread. Calls posted after the join began are dropped.
  void Post(std::function<void()> call);
  // A command: the call gets a fresh cancel for its transfers, which a stop request fires.
  void PostCommand(std::function<void(std::shared_ptr<TftpCancel>)> command);
  // Any thread: stops the running call at its next pump point and cancels its transfer. Nothing while idle.
  void RequestStop();
  // No call running or waiting.
  bool Idle();
  // Lets the posted calls finish and ends the thread; false when it is still alive at the deadline.
  bool Join(std::chrono::milliseconds deadline = kJoinDeadline);

  void Pump() override;

 private:
  void Run();

  std::function<void(const std::string&)> on_error_;
  const std::chrono::milliseconds join_deadline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> calls_;
  std::shared_ptr<TftpCancel> cancel_;  // the running command's
  bool running_ = false;
  bool stop_ = false;
  bool closing_ = false;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace kd
