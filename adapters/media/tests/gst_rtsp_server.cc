#include "adapters/media/tests/gst_rtsp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "testing/run_program.h"

extern char** environ;

namespace kd::media::testing {
namespace {

constexpr int kGstMissingExit = 77;  // the script's exit when a package is missing

std::string PercentEncodedForUrl(const std::string& text) {
  std::string encoded;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      encoded += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      encoded += hex;
    }
  }
  return encoded;
}

}  // namespace

GstreamerRtspServer::GstreamerRtspServer(const Config& config) {
  const auto python = FindSystemProgram("python3");
  if (!python) {
    missing_ = true;
    why_ = "no python3 among the system's programs";
    return;
  }
  int to_server[2];
  int from_server[2];
  if (::pipe2(to_server, O_CLOEXEC) != 0) {
    why_ = "no pipe";
    return;
  }
  if (::pipe2(from_server, O_CLOEXEC) != 0) {
    ::close(to_server[0]);
    ::close(to_server[1]);
    why_ = "no pipe";
    return;
  }
  input_ = UniqueFd(to_server[1]);
  output_ = UniqueFd(from_server[0]);
  const int output = output_.get();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
  std::vector<std::string> argv = {python->string(), KD_GST_RTSP_SERVER_SCRIPT,
                                   "--codec",        config.codec,
                                   "--auth",         config.auth,
                                   "--user",         config.user,
                                   "--password",     config.password};
  if (config.report_rtcp) argv.push_back("--report-rtcp");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_server[0]);
  ::close(from_server[1]);
  if (spawned != 0) {
    pid_ = -1;
    why_ = "python3 did not start";
    return;
  }
  // Its first line: "PORT n" once it listens, "MISSING what" when a package is not here.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && line.size() < 4096) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{output, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char chunk[256];
    const ssize_t got = ::read(output, chunk, sizeof chunk);
    if (got == 0) break;
    if (got > 0) line.append(chunk, static_cast<std::size_t>(got));
  }
  if (const auto end = line.find('\n'); end != std::string::npos) printed_ = line.substr(end + 1);
  line = line.substr(0, line.find('\n'));
  unsigned port = 0;
  if (std::sscanf(line.c_str(), "PORT %u", &port) == 1 && port > 0 && port < 65536) {
    port_ = static_cast<std::uint16_t>(port);
    return;
  }
  why_ = line.empty() ? "the server said nothing" : line;
  int status = 0;
  if (line.rfind("MISSING ", 0) == 0 && ::waitpid(pid_, &status, 0) == pid_) {
    pid_ = -1;
    missing_ = WIFEXITED(status) && WEXITSTATUS(status) == kGstMissingExit;
  }
}

GstreamerRtspServer::~GstreamerRtspServer() {
  input_ = UniqueFd();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string GstreamerRtspServer::Url(const std::string& user, const std::string& password) const {
  std::string url = "rtsp://";
  if (!user.empty() || !password.empty())
    url += PercentEncodedForUrl(user) + ":" + PercentEncodedForUrl(password) + "@";
  return url + "127.0.0.1:" + std::to_string(port_) + "/stream";
}

std::vector<std::string> GstreamerRtspServer::RtcpLines(std::string_view until, std::chrono::milliseconds wait) {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    for (std::size_t end = printed_.find('\n'); end != std::string::npos; end = printed_.find('\n')) {
      lines.push_back(printed_.substr(0, end));
      printed_.erase(0, end + 1);
      if (!until.empty() && lines.back().rfind(until, 0) == 0) return lines;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{output_.get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, until.empty() ? 0 : static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return lines;
    char chunk[4096];
    const ssize_t got = ::read(output_.get(), chunk, sizeof chunk);
    if (got <= 0 || printed_.size() > (1u << 20)) return lines;
    printed_.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace kd::media::testing
