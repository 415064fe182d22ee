/*
 * Keeps one record per table program and moves it between idle, running and closing. A process
 * enters a record when RunProgram starts it or when ScanRunning and AdoptProcess find it, and its
 * descriptor then goes to the watcher. It leaves the record only in ProcessEnded; CloseProgram
 * merely asks it to end and arms a timer that kills it if it is too slow. Records are created in
 * the constructor and never added or removed later, so an index names the same program throughout.
 */
#include "launcher/launcher.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <system_error>

#include "foundation/class_library.h"

namespace kd {
namespace {

std::atomic<std::chrono::milliseconds> close_limit{Launcher::kDefaultCloseLimit};

// True for whatever exists and is not a directory. Links are followed, so a dangling one gives
// false.
bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error);
}

}  // namespace

void Launcher::SetCloseLimitForTesting(std::chrono::milliseconds limit) { close_limit = limit; }

Launcher::Launcher(const std::filesystem::path& program_folder, const std::filesystem::path& data_folder, View view)
    : folder_(std::filesystem::weakly_canonical(std::filesystem::absolute(program_folder))), view_(std::move(view)) {
  const bool settings_exist = IsFile(data_folder / "Kaleidan.ini");
  for (const ProgramEntry& entry : kProgramTable) {
    Process& record = records_.emplace_back();
    record.folder = folder_;
    record.executable = entry.executable;
    record.title = entry.title;
    record.description = entry.description;
    record.exists = IsFile(record.Path());
    std::error_code error;
    // A link that cannot be resolved sets `error`, which bars adoption below. One leading to
    // /usr/bin/tool makes that file the program, and its parent /usr/bin differs from folder_, so
    // Run can start it but no running copy is adopted.
    record.program = std::filesystem::is_symlink(record.Path(), error)
                         ? std::filesystem::canonical(record.Path(), error)
                         : record.Path();
    record.adoptable = record.exists && !error && record.program.parent_path() == folder_;
    if (entry.needs_settings && !settings_exist) {
      record.button_enabled = false;
      record.action_enabled = false;
    }
  }
  if (!AnyProgramExists()) throw Exception("Programs not exists");
}

Launcher::~Launcher() { watcher_.reset(); }

bool Launcher::AnyProgramExists() const {
  return std::any_of(records_.begin(), records_.end(), [](const Process& r) { return r.exists; });
}

void Launcher::TranslateIdleLabels() {
  for (Process& r : records_) {
    if (!r.process) r.action = view_.translate("Run");
  }
}

void Launcher::StartWatcher(ThreadWait::Post post, ThreadWait::Failed failed) {
  post_ = std::move(post);
  failed_ = std::move(failed);
  watcher_ = std::make_unique<ThreadWait>(post_, failed_);
}

void Launcher::RestartWatcher() {
  // Assigning the new watcher directly would build it while the old one still exists. It begins
  // with no descriptors, so the loop hands it every process still held.
  watcher_.reset();
  watcher_ = std::make_unique<ThreadWait>(post_, failed_);
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].process) Watch(i);
  }
}

bool Launcher::StopWatcher(std::chrono::milliseconds limit) {
  if (!watcher_) return true;
  watcher_->Stop();
  return watcher_->Join(limit);
}

void Launcher::Changed(std::size_t record) {
  if (view_.tile_changed) view_.tile_changed(record);
}

void Launcher::Watch(std::size_t record) {
  if (watcher_) watcher_->Add(records_[record].process->Descriptor());
}

void Launcher::Toggle(std::size_t record) {
  if (records_[record].process) {
    CloseProgram(record);
  } else {
    RunProgram(record);
  }
}

void Launcher::RunProgram(std::size_t record) {
  // Scanning first may adopt a copy started elsewhere; the record then holds a process and no
  // second one is started.
  ScanRunning();
  Process& r = records_[record];
  if (r.process) return;
  auto started = ProcessHandle::Start(r.program, r.folder);
  if (const int* error = std::get_if<int>(&started)) {
    view_.run_failed(r.executable, "Run Failed, error: " + std::to_string(*error));
    return;
  }
  r.process.emplace(std::move(std::get<ProcessHandle>(started)));
  r.id = r.process->Id();
  r.action = view_.translate("Close");
  Watch(record);
  Changed(record);
  view_.bring_to_front();
}

void Launcher::CloseProgram(std::size_t record) {
  Process& r = records_[record];
  if (!r.process) return;
  r.action_enabled = false;
  r.action = view_.translate("Closing");
  Changed(record);
  // An ended process (even one not yet reaped) counts as closed; its report follows.
  if (r.process->HasEnded()) {
    CloseFinished(record, 1);
    return;
  }
  int error = 0;
  switch (r.process->Signal(SIGTERM, &error)) {
    case ProcessHandle::SignalResult::kRefused:
      CloseFinished(record, 0);
      return;
    case ProcessHandle::SignalResult::kEnded:
      CloseFinished(record, 1);
      return;
    case ProcessHandle::SignalResult::kSent:
      break;
  }
  r.closing = true;
  const unsigned number = ++r.close_number;
  // The number tells this close from a later one, which `closing` alone cannot. Say this close
  // takes number 1: when the program ends, CloseFinished makes it 2, and closing the next run
  // makes it 3. The first timer then finds 3 instead of 1 and leaves the new process alone. The
  // action uses `this`, so it must not run once the Launcher is gone.
  view_.after(close_limit.load(), [this, record, number] {
    Process& late = records_[record];
    if (!late.closing || late.close_number != number || !late.process) return;
    // The pidfd still holds the process that was asked to close, whatever happened to its id.
    const ProcessHandle::SignalResult killed = late.process->Signal(SIGKILL);
    CloseFinished(record, killed == ProcessHandle::SignalResult::kRefused ? 0 : 2);
  });
}

// Ends the closing state; `result` is 1 for a process that ended, 2 for one killed by the timer
// and 0 for a refused signal. Raising the number here disarms a pending timer. The process itself
// is left in the record, because only ProcessEnded reaps and releases it.
void Launcher::CloseFinished(std::size_t record, int result) {
  Process& r = records_[record];
  r.closing = false;
  ++r.close_number;
  if (result == 1 || result == 2) r.action = view_.translate("Run");
  r.action_enabled = true;
  Changed(record);
}

std::vector<std::optional<FileIdentity>> Launcher::Wanted() const {
  std::vector<std::optional<FileIdentity>> wanted(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].adoptable && !records_[i].process) wanted[i] = IdentityOf(records_[i].program);
  }
  return wanted;
}

void Launcher::ScanRunning() {
  const std::vector<std::optional<FileIdentity>> wanted = Wanted();
  if (std::none_of(wanted.begin(), wanted.end(), [](const auto& file) { return file.has_value(); })) return;
  for (const pid_t pid : ListProcesses()) {
    // Only a process whose executable could match is opened.
    const std::optional<FileIdentity> executable = ExecutableOf(pid);
    // `wanted` holds empty entries for records that look for nothing. Without the first test, a
    // process whose executable could not be read would compare equal to them.
    if (executable && std::find(wanted.begin(), wanted.end(), executable) != wanted.end()) AdoptProcess(pid);
  }
}

void Launcher::AdoptProcess(pid_t pid) {
  // Open first, read the executable next, test for the end last: a process still alive at that
  // test has held its id throughout, so the file read was its own.
  std::optional<ProcessHandle> handle = ProcessHandle::Open(pid);
  if (!handle) return;
  const std::optional<FileIdentity> executable = ExecutableOf(pid);
  // The file read must belong to the process the handle holds, not to a later one with its id.
  if (!executable || handle->HasEnded()) return;
  // Asked again instead of taken from ScanRunning, because an adoption earlier in the same scan
  // may have filled the record; a second copy must not replace the process held there.
  const std::vector<std::optional<FileIdentity>> wanted = Wanted();
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (wanted[i] != executable) continue;
    Process& r = records_[i];
    r.process.emplace(std::move(*handle));
    r.id = pid;
    r.action = view_.translate("Close");
    Watch(i);
    Changed(i);
    return;
  }
}

void Launcher::ProcessEnded(int descriptor) {
  const auto found = std::find_if(records_.begin(), records_.end(),
                                  [&](const Process& r) { return r.process && r.process->Descriptor() == descriptor; });
  if (found == records_.end()) throw Exception("process not found");
  const std::size_t record = static_cast<std::size_t>(found - records_.begin());
  found->process->Reap();
  found->process.reset();
  found->id = 0;
  found->action = view_.translate("Run");
  // After a kill by the timer `closing` is already false, so that end only redraws the tile here.
  if (found->closing) {
    CloseFinished(record, 1);
  } else {
    Changed(record);
  }
  view_.bring_to_front();
}

void Launcher::Tick(const std::filesystem::path& data_folder) {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    Process& r = records_[i];
    // Records follow the table's order, so one index serves both. The file system is asked only
    // for tiles still waiting, and an enabled tile is not disabled again if the file disappears.
    if (kProgramTable[i].needs_settings && !r.button_enabled && IsFile(data_folder / "Kaleidan.ini")) {
      r.button_enabled = true;
      r.action_enabled = true;
      Changed(i);
    }
  }
  ScanRunning();
}

}  // namespace kd
