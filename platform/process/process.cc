/*
 * Starts other programs with posix_spawn, without a shell, and gives them a controlled set of
 * descriptors, folder and environment. The public functions prepare a FileActions list and
 * argument arrays, then go through SpawnWith, which turns a failure into an empty result. The
 * child performs the file actions in the order they were added, so that order is part of each
 * function's behaviour. Spawn and SpawnOnChannel leave the child for the caller to reap, while
 * RunAndWait reaps it itself.
 */
#include "platform/process/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

extern char** environ;

namespace kd {

namespace {

// Owns posix_spawn's file actions so that every path releases them.
class FileActions {
 public:
  // When this fails, each later step answers false and the destructor leaves the uninitialised
  // list alone.
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  // Descriptors opened without close-on-exec by any thread must not leak into the child.
  bool CloseAboveStandard() { return ok_ && posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0; }
  bool ChangeFolder(const char* folder) { return ok_ && posix_spawn_file_actions_addchdir_np(&actions_, folder) == 0; }
  // dup2 clears close-on-exec on the copy.
  bool Duplicate(int fd, int as) { return ok_ && posix_spawn_file_actions_adddup2(&actions_, fd, as) == 0; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

std::optional<pid_t> SpawnWith(const std::string& program, char* const argv[], FileActions& actions,
                               char* const envp[] = environ, int* error = nullptr) {
  pid_t pid = 0;
  // glibc reports a failed exec as the result of posix_spawn, so a missing program is caught here.
  if (const int failure = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv, envp); failure != 0) {
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (error != nullptr) *error = failure;
    return std::nullopt;
  }
  return pid;
}

// The caller's environment without the names that `entries` set, then the entries.
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& entries) {
  std::vector<std::string> merged;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view inherited(*e);
    // "PATH=/bin" gives the name "PATH". Text without '=' counts as a name in full, because find
    // then returns npos.
    const std::string_view name = inherited.substr(0, inherited.find('='));
    const bool replaced = std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
      return std::string_view(entry).substr(0, entry.find('=')) == name;
    });
    if (!replaced) merged.emplace_back(inherited);
  }
  // The entries are not compared with one another, so a name given twice appears twice.
  merged.insert(merged.end(), entries.begin(), entries.end());
  return merged;
}

}  // namespace

std::optional<pid_t> Spawn(const std::filesystem::path& program, const std::filesystem::path& working_folder,
                           const std::vector<std::string>& environment, int* error) {
  FileActions actions;
  if (!actions.CloseAboveStandard() || !actions.ChangeFolder(working_folder.c_str())) {
    // Failing to prepare the file actions is reported as lack of memory, whichever step failed.
    if (error != nullptr) *error = ENOMEM;
    return std::nullopt;
  }
  // argv wants writable characters, so it points into this local string, which lives until the
  // spawn has returned.
  std::string path = program.string();
  char* const argv[] = {path.data(), nullptr};
  if (environment.empty()) return SpawnWith(path, argv, actions, environ, error);
  std::vector<std::string> merged = MergeEnvironment(environment);
  std::vector<char*> envp;
  // The pointers refer into `merged`, which must not change from here until the spawn. The null
  // added below ends the array.
  for (std::string& entry : merged) envp.push_back(entry.data());
  envp.push_back(nullptr);
  return SpawnWith(path, argv, actions, envp.data(), error);
}

std::optional<pid_t> SpawnOnChannel(const std::filesystem::path& program, int channel, int* error) {
  FileActions actions;
  // Both copies have to come before the closing step, which would otherwise close a channel above
  // 2 before it was duplicated.
  if (!actions.Duplicate(channel, STDIN_FILENO) || !actions.Duplicate(channel, STDOUT_FILENO) ||
      !actions.CloseAboveStandard() || !actions.ChangeFolder("/")) {
    if (error != nullptr) *error = ENOMEM;
    return std::nullopt;
  }
  std::string path = program.string();
  char* const argv[] = {path.data(), nullptr};
  char* const envp[] = {nullptr};
  return SpawnWith(path, argv, actions, envp, error);
}

std::filesystem::path ProgramFolder() {
  std::error_code error;
  // With the error argument a link that cannot be read gives an empty path instead of an
  // exception.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path();
}

std::optional<int> RunAndWait(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  FileActions actions;
  if (!actions.CloseAboveStandard()) return std::nullopt;
  // The arguments are copied because argv takes non-const pointers and the caller's strings are
  // const.
  std::vector<std::string> copies(argv);
  std::vector<char*> pointers;
  pointers.reserve(copies.size() + 1);
  for (std::string& s : copies) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  const std::optional<pid_t> pid = SpawnWith(copies.front(), pointers.data(), actions);
  if (!pid) return std::nullopt;
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(*pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // A child killed by a signal has no exit status, so it gives nothing rather than a number.
  if (waited != *pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace kd
