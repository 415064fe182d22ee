// Started by the launcher's tests under the programs' names. Reads what to do from "<name>.behaviour" in
// its current folder: "term exit" (the default: SIGTERM ends it), "term ignore", "exit after MS",
// "exit CODE" or "restart" (starts one copy of itself from its own folder, which behaves as "term exit",
// and exits). Appends its id as one line to "<name>.started" once its signal handling is set.
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

int main(int, char** argv) {
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  std::string behaviour = "term exit";
  if (std::getenv("KD_CHILD_RESTARTED") == nullptr) {
    std::ifstream in(name + ".behaviour");
    if (in) std::getline(in, behaviour);
  }
  if (behaviour == "term ignore") std::signal(SIGTERM, SIG_IGN);
  std::ofstream(name + ".started", std::ios::app) << ::getpid() << '\n';

  std::istringstream words(behaviour);
  std::string verb;
  std::string argument;
  words >> verb >> argument;
  if (verb == "exit" && argument == "after") {
    int ms = 0;
    words >> ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
  }
  if (verb == "exit") return std::atoi(argument.c_str());
  if (verb == "restart") {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::filesystem::current_path(self.parent_path());
    ::setenv("KD_CHILD_RESTARTED", "1", 1);
    std::string path = self.string();
    char* const args[] = {path.data(), nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, path.c_str(), nullptr, nullptr, args, environ) == 0 ? 0 : 1;
  }
  for (;;) ::pause();
}
