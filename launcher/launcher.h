#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/program_table.h"
#include "launcher/thread_wait.h"
#include "platform/process/process_handle.h"

namespace kd {

// The launcher's programs and what their tiles show, without the window: starting, adopting, closing
// and the watcher's reports. Every method runs on the GUI thread; the window supplies the few things
// only it can do through `View`.
class Launcher {
 public:
  struct View {
    // A start failed: the box's text and title.
    std::function<void(const std::string& text, const std::string& title)> run_failed;
    std::function<void()> bring_to_front;
    // A record's tile state changed.
    std::function<void(std::size_t record)> tile_changed;
    // Runs `action` once on the GUI thread after `delay`.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> action)> after;
    // The captions in the window's language; untranslated when the window gives none.
    std::function<std::string(const std::string& text)> translate = [](const std::string& text) { return text; };
  };

  // One program of the table, present or not.
  struct Process {
    std::filesystem::path folder;
    std::string executable;
    std::string title;
    std::string description;
    bool exists = false;
    // The file Run starts: the program file, a link resolved once when the launcher starts, so a link
    // changed later neither starts nor adopts another file.
    std::filesystem::path program;
    // Copies started elsewhere are adopted only when the program file is the installation's own, in the
    // program folder: a link out of it (to a system tool, say) would make every stranger running that
    // file look like a copy.
    bool adoptable = false;
    std::optional<ProcessHandle> process;
    pid_t id = 0;
    // The tile.
    std::string action = "Run";
    bool button_enabled = true;
    bool action_enabled = true;
    // Counts closes, so a kill timer of an earlier close does nothing.
    unsigned close_number = 0;
    bool closing = false;

    std::filesystem::path Path() const { return folder / executable; }
  };

  static constexpr std::chrono::milliseconds kDefaultCloseLimit{30000};
  static void SetCloseLimitForTesting(std::chrono::milliseconds limit);

  // Builds the four records for the programs of `program_folder` (made absolute and canonical); the
  // tiles of programs that need the client's settings wait while `data_folder` lacks "Kaleidan.ini".
  // "Programs not exists" when none of the four is there.
  Launcher(const std::filesystem::path& program_folder, const std::filesystem::path& data_folder, View view);
  // Stops the watcher before the records close their handles; the programs keep running.
  ~Launcher();

  // Starts the watcher; `post` must hand each ended descriptor to ProcessEnded on the GUI thread and
  // `failed` a loop failure to WatcherFailed, both without waiting.
  void StartWatcher(ThreadWait::Post post, ThreadWait::Failed failed);
  // Shows nothing itself: starts a new watcher over the handles the records hold.
  void RestartWatcher();
  // Stops the watcher and waits at most `limit`; false when it is still running.
  bool StopWatcher(std::chrono::milliseconds limit);
  ThreadWait* Watcher() { return watcher_.get(); }

  void Toggle(std::size_t record);
  void RunProgram(std::size_t record);
  void CloseProgram(std::size_t record);
  void ScanRunning();
  // Adopts the process for the first record without a process whose program file the process runs (the
  // same device and inode, whatever path reached it).
  void AdoptProcess(pid_t pid);
  // "process not found" when no record holds the descriptor.
  void ProcessEnded(int descriptor);
  // The timer's work: enables waiting tiles once the settings file exists, then scans.
  void Tick(const std::filesystem::path& data_folder);

  // The idle tiles' "Run" through the translation, once the language is loaded.
  void TranslateIdleLabels();
  bool AnyProgramExists() const;
  const std::vector<Process>& Records() const { return records_; }
  const std::filesystem::path& ProgramFolder() const { return folder_; }

 private:
  void Changed(std::size_t record);
  void Watch(std::size_t record);
  void CloseFinished(std::size_t record, int result);
  // The files of the adoptable records still looking for a process, by record; nothing for the others.
  std::vector<std::optional<FileIdentity>> Wanted() const;

  std::filesystem::path folder_;
  View view_;
  std::vector<Process> records_;
  ThreadWait::Post post_;
  ThreadWait::Failed failed_;
  std::unique_ptr<ThreadWait> watcher_;
};

}  // namespace kd
