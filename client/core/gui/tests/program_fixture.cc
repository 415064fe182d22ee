/*
 * Runs the client and the camera emulator as child processes for the tests. StartCameras and
 * StartClient both go through Spawn, which builds the arguments and environment and then starts
 * the program directly, or through SpawnAs when it has to run under another account. The pids land
 * in `camsim_` and `client_`, which the destructor uses to end what was started. Tell talks to the
 * control socket that StartCameras waits for, so the cameras come first.
 */
#include "client/core/gui/tests/program_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "camsim/tests/emulator_fixture.h"

extern char** environ;

namespace kd::testing {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so callers may poll a log before its program
// has created it.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search resumes one character after each match, so overlapping ones count too: "aa" is found
// twice in "aaa".
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts.
    if (std::chrono::steady_clock::now() > until) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

int WaitForExit(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  // A child killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ClientProgramTest::~ClientProgramTest() {
  for (const pid_t child : {client_, camsim_}) {
    // -1 means never started; passed to kill() it would signal every process this one may signal.
    if (child <= 0) continue;
    ::kill(child, SIGKILL);
    // Reaped here, before the members go, so neither child still runs while `folder_` is
    // destroyed.
    WaitForExit(child);
  }
}

void ClientProgramTest::WriteIni(const std::string& text) {
  fs::create_directories(Data());
  std::ofstream(Data() / "Kaleidan.ini", std::ios::binary) << text;
}

namespace {

// The client's camera tree loads its pictures from the application folder, where the installed program has
// them; the start-up fails without them. Tests running side by side share the build's folder: each picture is
// put in place by a rename, so a client starting meanwhile never reads one half copied.
void ProvideTreePictures(const fs::path& app_folder) {
  fs::create_directories(app_folder / "images");
  for (const char* name : {"cam_tree_node.bmp", "cam_tree_node_disabled.bmp"}) {
    const fs::path target = app_folder / "images" / name;
    // The pid keeps the copies of parallel tests apart, and the same folder keeps the rename
    // within one file system.
    const fs::path copy = target.string() + "." + std::to_string(::getpid());
    fs::copy_file(fs::path(KD_TREE_IMAGES) / name, copy, fs::copy_options::overwrite_existing);
    fs::rename(copy, target);
  }
}

// Starts the program as `account` (fork, then its ids and umask, then exec): everything is made ready before
// the fork, so the child calls nothing but system calls. The output is opened before the ids change.
pid_t SpawnAs(const SystemAccount& account, char* const* args, char* const* env, const fs::path& output,
              const fs::path& folder) {
  // dup2 does not pass O_CLOEXEC on, so outputs 1 and 2 survive the exec while this descriptor
  // closes.
  const int out = output.empty() ? -1 : ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const gid_t groups[] = {account.gid};
    if (out >= 0 && (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)) ::_exit(127);
    // The user id goes last: once root is given up, the groups could no longer be set.
    if (::setgroups(1, groups) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) ::_exit(127);
    ::umask(account.umask);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execve(args[0], args, env);
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  // A failed exec shows only as the child's exit code 127; the pid returned is still positive.
  return pid;
}

}  // namespace

pid_t ClientProgramTest::Spawn(std::vector<std::string> argv, const fs::path& output, const fs::path& folder,
                               const SystemAccount* account) const {
  // The client, started itself or by a launcher such as a service manager's.
  if (std::any_of(argv.begin(), argv.end(),
                  [](const std::string& arg) { return fs::path(arg).filename() == "Kaleidan"; })) {
    ProvideTreePictures(folder.empty() ? fs::current_path() : folder);
  }
  std::vector<std::string> own = {"KALEIDAN_ROOT=" + Root().string(), "QT_QPA_PLATFORM=offscreen",
                                  "KALEIDAN_CAMERA_PORT_OFFSET=" + std::to_string(camsim::TestPortOffset())};
  if (account != nullptr && !account->home.empty()) own.push_back("HOME=" + account->home.string());
  if (account != nullptr) own.push_back(runtime_.Variable(account->uid, account->gid));
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Compares up to and including the "=", so "HOME=" replaces HOME but leaves a variable such as
    // HOMEPAGE alone.
    const auto is_own = [&](const std::string& set) { return entry.rfind(set.substr(0, set.find('=') + 1), 0) == 0; };
    if (std::none_of(own.begin(), own.end(), is_own)) env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), own.begin(), own.end());
  std::vector<char*> args;
  std::vector<char*> env;
  // The pointers refer into `argv` and `env_text`, so neither may change from here until the
  // program is started.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  if (account != nullptr) return SpawnAs(*account, args.data(), env.data(), output, folder);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // The actions run in the order added: the output is opened first, so a relative path for it is
  // resolved in the caller's folder, as in SpawnAs.
  if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

void ClientProgramTest::StartCameras(const std::string& program, const std::vector<std::string>& cameras,
                                     const std::vector<std::string>& options) {
  std::vector<std::string> argv{program, "--control", Control().string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), cameras.begin(), cameras.end());
  const fs::path log = folder_.path() / "camsim.log";
  camsim_ = Spawn(argv, log);
  ASSERT_GT(camsim_, 0);
  // The log must hold one " ready" per camera, so two cameras need two, and the socket must exist
  // before Tell can connect. An ASSERT leaves only this method; the calling test has to check for
  // the failure itself.
  ASSERT_TRUE(WaitFor([&] {
    return CountOf(ReadFile(log), " ready") == static_cast<int>(cameras.size()) && fs::exists(Control());
  })) << ReadFile(log);
}

// Returns as soon as the process exists, without waiting for the client to finish starting.
void ClientProgramTest::StartClient(const std::string& program, const fs::path& app_folder,
                                    const SystemAccount* account) {
  client_ = Spawn({program}, folder_.path() / "client.log", app_folder, account);
  ASSERT_GT(client_, 0);
}

// Each call makes its own connection. The reply ends at the newline or when the emulator closes,
// and is empty when connecting or writing fails.
std::string ClientProgramTest::Tell(const std::string& line) const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, Control().c_str(), sizeof address.sun_path - 1);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::write(fd, (line + "\n").data(), line.size() + 1) == static_cast<ssize_t>(line.size() + 1)) {
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') reply += c;
  }
  ::close(fd);
  return reply;
}

}  // namespace kd::testing
