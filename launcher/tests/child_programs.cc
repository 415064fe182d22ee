/*
 * Gives the launcher's tests real processes to start, adopt and kill, and a queue that plays the
 * GUI thread. The children report through files: each appends its id to a ".started" file, which
 * Started reads, WaitStarted polls and the destructor uses to find what to kill. GuiQueue takes
 * actions from other threads under a lock and runs them on the thread that calls RunUntil.
 */
#include "launcher/tests/child_programs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace kd::testing {

namespace fs = std::filesystem;

ChildPrograms::ChildPrograms() : folder_(fs::canonical(temp_.path()) / "programs") {
  fs::create_directories(folder_);
  folders_.push_back(folder_);
}

// Only the folders in folders_ are searched, so children that write their ids elsewhere need
// WatchFolder first. SIGKILL comes before waitpid because a child that ignores SIGTERM would
// otherwise block the wait; for a process that is not our child, waitpid fails at once.
ChildPrograms::~ChildPrograms() {
  for (const fs::path& folder : folders_) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.path().extension() != ".started") continue;
      std::ifstream in(entry.path());
      for (pid_t pid = 0; in >> pid;) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
}

fs::path ChildPrograms::Install(const std::string& name, const fs::path& folder) {
  const fs::path target = (folder.empty() ? folder_ : folder) / name;
  fs::create_directories(target.parent_path());
  // A real copy gives each name its own inode; hard links would look like one program to a
  // launcher that compares device and inode.
  fs::copy_file(LAUNCHER_TEST_CHILD, target, fs::copy_options::overwrite_existing);
  return target;
}

void ChildPrograms::SetBehaviour(const std::string& name, const std::string& behaviour, const fs::path& folder) {
  std::ofstream((folder.empty() ? folder_ : folder) / (name + ".behaviour")) << behaviour << '\n';
}

std::vector<pid_t> ChildPrograms::Started(const std::string& name, const fs::path& folder) const {
  std::vector<pid_t> ids;
  std::ifstream in((folder.empty() ? folder_ : folder) / (name + ".started"));
  for (pid_t pid = 0; in >> pid;) ids.push_back(pid);
  return ids;
}

// After a timeout the list may be shorter than `count`, so callers must check its size.
std::vector<pid_t> ChildPrograms::WaitStarted(const std::string& name, std::size_t count, const fs::path& folder) {
  WaitUntil([&] { return Started(name, folder).size() >= count; });
  return Started(name, folder);
}

pid_t ChildPrograms::StartDetached(const fs::path& program) {
  // Counted before the fork: the grandchild may note its start before the middle process is reaped.
  const std::string name = program.filename().string();
  const std::size_t before = Started(name, program.parent_path()).size();
  const pid_t middle = ::fork();
  if (middle == 0) {
    if (::fork() == 0) {
      // The child looks for its behaviour file and notes its id in the current folder, hence the
      // change before exec. If either call fails no id appears, and the caller gets -1 once the
      // wait runs out.
      if (::chdir(program.parent_path().c_str()) == 0) {
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::waitpid(middle, nullptr, 0);
  const std::vector<pid_t> ids = WaitStarted(name, before + 1, program.parent_path());
  return ids.size() > before ? ids.back() : -1;
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool IsRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name in parentheses may itself contain ")", so the last one counts: in "412 (a) b) S" it
  // is at index 9 and the state at 11, while the first would lead to "b".
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

void GuiQueue::Post(std::function<void()> action) {
  {
    std::lock_guard guard(lock_);
    actions_.push_back(std::move(action));
  }
  posted_.notify_all();
}

void GuiQueue::After(std::chrono::milliseconds delay, std::function<void()> action) {
  std::lock_guard guard(lock_);
  timed_.push_back({std::chrono::steady_clock::now() + delay, std::move(action)});
}

bool GuiQueue::RunUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    std::function<void()> action;
    {
      std::unique_lock guard(lock_);
      const auto now = std::chrono::steady_clock::now();
      if (now > deadline) return false;
      // Due timers go before posted actions and in the order they were added, not by due time. One
      // action is taken per round, so `done` is checked between any two.
      for (auto it = timed_.begin(); it != timed_.end(); ++it) {
        if (it->due <= now) {
          action = std::move(it->action);
          timed_.erase(it);
          break;
        }
      }
      if (!action && !actions_.empty()) {
        action = std::move(actions_.front());
        actions_.pop_front();
      }
      if (!action) {
        posted_.wait_for(guard, std::chrono::milliseconds(5));
        continue;
      }
    }
    // Run with the lock released, since an action may itself call Post or After, which take the
    // same non-recursive mutex.
    action();
  }
  return true;
}

}  // namespace kd::testing
