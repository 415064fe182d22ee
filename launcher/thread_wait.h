#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd/unique_fd.h"

namespace kd {

// The launcher's watcher: one thread blocked in one poll over a wake event and the process descriptors
// of the programs the launcher started or adopted. When processes end it removes the lowest slot and
// hands its descriptor to `post`, which must pass it to the GUI thread without waiting (a queued call);
// the next pass reports the next ended one. The watcher never waits for the GUI thread and Add never
// waits for the watcher, so neither can hang on the other. The descriptors stay owned by the caller.
// A failure of the loop goes to `failed` (also without waiting) and ends the thread.
class ThreadWait {
 public:
  using Post = std::function<void(int descriptor)>;
  using Failed = std::function<void(const std::string& message)>;
  static constexpr std::size_t kDefaultLimit = 1023;

  // Starts the thread; "event not created" when the wake event cannot be made.
  ThreadWait(Post post, Failed failed);
  // Stops the thread and waits for it.
  ~ThreadWait();
  ThreadWait(const ThreadWait&) = delete;
  ThreadWait& operator=(const ThreadWait&) = delete;

  // GUI thread. "already waiting" for a descriptor in the set, "too many processes" beyond the limit;
  // either changes nothing.
  void Add(int descriptor);
  // Asks the thread to end; Join then waits for it.
  void Stop();
  // Waits at most `limit` for the thread's end; false when it is still running.
  bool Join(std::chrono::milliseconds limit);

  std::vector<int> Descriptors() const;
  static void SetLimitForTesting(std::size_t limit);
  // Runs on the watcher before each wait.
  void SetBeforeWaitForTesting(std::function<void()> hook);

 private:
  void Execute();
  void Wake(const char* error_message);

  Post post_;
  Failed failed_;
  UniqueFd event_;
  mutable std::mutex lock_;
  std::vector<int> descriptors_;
  std::function<void()> before_wait_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> ended_ = false;
  std::mutex end_lock_;
  std::condition_variable end_signal_;
  std::thread thread_;
};

}  // namespace kd
