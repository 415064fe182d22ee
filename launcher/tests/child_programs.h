#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

namespace kd::testing {

// A program folder holding copies of the test child under the programs' names. On every way out it kills
// (and reaps, where they are this process's children) every process whose id a child wrote.
class ChildPrograms {
 public:
  ChildPrograms();
  ~ChildPrograms();

  const std::filesystem::path& Folder() const { return folder_; }
  std::filesystem::path Root() const { return temp_ / "root"; }
  std::filesystem::path DataFolder() const { return Root() / "ProgramData" / "Video Application"; }
  // A copy of the child named `name` in `folder` (the program folder when empty).
  std::filesystem::path Install(const std::string& name, const std::filesystem::path& folder = {});
  void SetBehaviour(const std::string& name, const std::string& behaviour, const std::filesystem::path& folder = {});
  // The ids the children named `name` wrote in `folder`, in order.
  std::vector<pid_t> Started(const std::string& name, const std::filesystem::path& folder = {}) const;
  // Waits (bounded) until `count` ids are there and returns them.
  std::vector<pid_t> WaitStarted(const std::string& name, std::size_t count, const std::filesystem::path& folder = {});
  // Starts the child as an orphan (a double fork), in its own folder; returns its id.
  pid_t StartDetached(const std::filesystem::path& program);
  void WatchFolder(const std::filesystem::path& folder) { folders_.push_back(folder); }
  std::filesystem::path Temp(const std::string& name) const { return temp_ / name; }

 private:
  TempFolder temp_;
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> folders_;
};

// Waits until `done` holds, checking every few milliseconds, for at most 60 s (a loaded machine included).
bool WaitUntil(const std::function<bool()>& done);

// Whether a process with this id exists and has not ended (a zombie counts as ended).
bool IsRunning(pid_t pid);

// A stand-in for the GUI thread's queue: other threads post, the test runs the queue.
class GuiQueue {
 public:
  void Post(std::function<void()> action);
  void After(std::chrono::milliseconds delay, std::function<void()> action);
  // Runs queued actions until `done` holds; false when it did not within 20 s.
  bool RunUntil(const std::function<bool()>& done);

 private:
  struct Timed {
    std::chrono::steady_clock::time_point due;
    std::function<void()> action;
  };
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> actions_;
  std::vector<Timed> timed_;
};

}  // namespace kd::testing
