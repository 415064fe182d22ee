/*
 * Copies a program into a fresh temporary folder and has setcap give the copy its capabilities.
 * The constructor does not throw for a machine that cannot do this but records a refusal, which
 * callers must check before using the copy. The destructor removes the folder, even after a
 * partial failure.
 */
#include "testing/capable_copy.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <system_error>

#include "testing/run_program.h"

namespace kd {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kEveryoneRuns = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;

// Whether every account can pass through each folder on the way to `folder`, the folder itself included.
bool EveryoneReaches(const fs::path& folder) {
  // Climbs by parent_path until the root itself has been checked, so `folder` must be absolute.
  for (fs::path step = folder;; step = step.parent_path()) {
    struct stat info {};
    if (::stat(step.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & S_IXOTH) == 0) return false;
    if (step == step.root_path()) return true;
  }
}

bool HonoursFileCapabilities(const fs::path& folder) {
  struct statvfs volume {};
  // The kernel ignores file capabilities on a mount with nosuid.
  return ::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_NOSUID) == 0;
}

std::string SetcapProgram() {
  for (const char* path : {"/usr/sbin/setcap", "/sbin/setcap"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

}  // namespace

CapableCopy::CapableCopy(const fs::path& program, std::string_view capabilities) {
  const std::string setcap = SetcapProgram();
  if (setcap.empty()) {
    refusal_ = "setcap is not installed (libcap2-bin)";
    return;
  }
  for (const char* base : {"/var/tmp", "/tmp"}) {
    if (!EveryoneReaches(base) || !HonoursFileCapabilities(base)) continue;
    std::string pattern = std::string(base) + "/kd-capable-XXXXXX";
    // mkdtemp writes the chosen name over the X's in `pattern` itself.
    if (::mkdtemp(pattern.data()) == nullptr) continue;
    folder_ = pattern;
    break;
  }
  if (folder_.empty()) {
    refusal_ = "neither /var/tmp nor /tmp is open to every account on a file system that honours capabilities";
    return;
  }
  std::error_code error;
  copy_ = folder_ / program.filename();
  // mkdtemp makes the folder with mode 0700, which would shut other accounts out. Each later step
  // runs only without an error, so the first failure is the one reported.
  fs::permissions(folder_, kEveryoneRuns, error);
  if (!error) fs::copy_file(program, copy_, error);
  if (!error) fs::permissions(copy_, kEveryoneRuns, error);
  if (error) {
    refusal_ = "cannot copy " + program.string() + " to " + folder_.string() + ": " + error.message();
    return;
  }
  // Has to come after the copying, since writing to a file drops its capabilities.
  const ProgramOutput given = RunProgram({setcap, std::string(capabilities), copy_.string()});
  if (given.exit_code != 0) refusal_ = "setcap cannot give the copy its capabilities here: " + given.err;
}

CapableCopy::~CapableCopy() {
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

}  // namespace kd
