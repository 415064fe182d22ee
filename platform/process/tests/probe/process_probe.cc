// Started by the process tests: writes what it was given to the file named by KD_PROBE_REPORT (without it, to
// standard output), one item a line: "arg <text>" per argument after the program name, "cwd <folder>", "fd <n>"
// per open descriptor, "environment <number of entries>", "mark <value of KD_PROBE_MARK>", "show <value of
// KALEIDAN_SHOW>". With KD_PROBE_HOLD set it then waits for a signal. Exits with the number in KD_PROBE_EXIT
// (0 without it).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  const char* report = std::getenv("KD_PROBE_REPORT");
  std::string lines;
  for (int i = 1; i < argc; ++i) lines += std::string("arg ") + argv[i] + "\n";
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) lines += std::string("cwd ") + cwd + "\n";
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (std::atoi(entry->d_name) != own) lines += std::string("fd ") + entry->d_name + "\n";
    }
    closedir(dir);
  }
  int entries = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) ++entries;
  lines += "environment " + std::to_string(entries) + "\n";
  if (const char* mark = std::getenv("KD_PROBE_MARK")) lines += std::string("mark ") + mark + "\n";
  if (const char* show = std::getenv("KALEIDAN_SHOW")) lines += std::string("show ") + show + "\n";
  if (report != nullptr) {
    std::ofstream(report) << lines;
  } else if (::write(STDOUT_FILENO, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) {
    return 3;
  }
  // Stays until a signal ends it.
  if (std::getenv("KD_PROBE_HOLD") != nullptr) {
    for (;;) pause();
  }
  const char* code = std::getenv("KD_PROBE_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
