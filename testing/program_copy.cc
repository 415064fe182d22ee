/*
 * Copies the regular files of one folder, that of the first program listed, leaving out
 * executables the list does not name.
 */
#include "testing/program_copy.h"

#include <sys/stat.h>

#include <algorithm>

namespace kd::testing {

namespace fs = std::filesystem;

void CopyProgramsForAccounts(const std::vector<fs::path>& programs, const fs::path& bin) {
  fs::create_directories(bin);
  for (const auto& entry : fs::directory_iterator(programs.at(0).parent_path())) {
    struct stat info {};
    // Paths compare as spelled, so each program must be given as that folder joined with its file
    // name.
    const bool program = std::find(programs.begin(), programs.end(), entry.path()) != programs.end();
    const bool executable = ::lstat(entry.path().c_str(), &info) == 0 && (info.st_mode & 0111) != 0;
    if (entry.is_regular_file() && (program || !executable)) fs::copy_file(entry.path(), bin / entry.path().filename());
  }
}

}  // namespace kd::testing
