/*
 * Runs the camera emulator as a real child process and checks it from outside, through its first
 * output line, its control socket, its exit status and what its cameras answer. Both tests wait
 * for the ready line before they connect, so no polling is needed. They then set a fault over the
 * control socket and see its effect through a client, camlib in one and ffprobe in the other. Each
 * ends with SIGTERM and reaps the child.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "adapters/camlib/camera_library.h"
#include "camsim/tests/emulator_fixture.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace kd::camsim {
namespace {

// One connection carries one request. The reply comes back without its newline, or as far as it
// got if the peer closes first; a failed connect gives a text that no expected reply matches.
std::string Exchange(const std::string& socket_path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "no connection";
  }
  const std::string request = line + "\n";
  EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string reply;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') reply += c;
  ::close(fd);
  return reply;
}

// Starts the program with `arguments` (after its own path) and reads the first line it prints: ready.
struct StartedProgram {
  // Stays 0 when the pipe or the spawn failed. Callers must check it before kill, since kill with
  // pid 0 signals the test's own process group.
  pid_t pid = 0;
  std::string line;
};
StartedProgram StartProgram(std::vector<std::string> arguments) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  arguments.insert(arguments.begin(), CAMSIM_PROGRAM);
  // The pointers refer into the strings of arguments, so they are taken only after the insert
  // above, which may move those strings.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  StartedProgram started;
  if (posix_spawn(&started.pid, CAMSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) started.pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end is closed by now, so a program that exits without printing ends the
  // loop by end of file instead of blocking it.
  char c = 0;
  while (started.pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') started.line += c;
  ::close(out[0]);
  return started;
}

TEST(CamsimProgramTest, FaultThroughTheControlSocketTranscriptAndCleanStop) {
  TempFolder folder;
  const std::string control = (folder.path() / "control").string();
  const std::string transcript = (folder.path() / "transcript.jsonl").string();
  const std::string camera = TestAddress(1);
  const std::string offset = std::to_string(TestPortOffset());
  ::setenv("KALEIDAN_CAMERA_PORT_OFFSET", offset.c_str(), 1);

  const std::string spec = camera + "=420/61705";
  // The program and this test share a possibly loaded machine: patient bounds on both sides.
  const std::string resends = std::to_string(kPatience / ResendRule{}.wait);
  const auto [pid, line] = StartProgram(
      {"--port-offset", offset, "--resends", resends, "--control", control, "--transcript", transcript, spec});
  ASSERT_GT(pid, 0);
  // rfind from position 0 can match only at the start, so this is a prefix test; the MAC itself is
  // left open.
  EXPECT_EQ(line.rfind("camera " + camera + " QV0420/61705 MAC ", 0), 0u) << line;

  EXPECT_EQ(Exchange(control, "fault " + camera + " refuse-writes"), "ok");
  camlib::TimeBounds bounds;
  bounds.packet = kPatience;
  camlib::SetTimeBoundsForTesting(bounds);
  ASSERT_EQ(camlib::CreateClient(1), 1);
  camlib::SetClientIp(1, camera.c_str());
  std::uint8_t value[2] = {0, 1};
  // The same write is tried under the fault and after the clear, so only the fault can explain the
  // different results.
  EXPECT_EQ(camlib::SetQV0400Register(1, 60, value), 0);
  EXPECT_EQ(Exchange(control, "clear " + camera), "ok");
  EXPECT_EQ(camlib::SetQV0400Register(1, 60, value), 1);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Read only after waitpid, when the program can write no more.
  const std::string text = ReadBytes(transcript);
  EXPECT_NE(text.find("\"file\":\"reg_set\",\"options\":\"blksize=1450;\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"result\":\"refused 2 write refused\""), std::string::npos);
  EXPECT_NE(text.find("\"result\":\"ok\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(control));
}

// The program's standard camera as a peer this tree did not write sees it: ffprobe over TCP with Digest,
// and the control socket's faults by the camera's ADDRESS:PORT.
TEST(CamsimProgramTest, AStandardCameraAnswersFfprobeWithDigestOverTcp) {
  TempFolder folder;
  const std::string control = (folder.path() / "control").string();
  const std::string offset = std::to_string(TestPortOffset());
  // Port 0 leaves the choice of port to the program, so the test learns it from the ready line.
  const auto [pid, line] =
      StartProgram({"--port-offset", offset, "--control", control,
                    "rtsp:127.0.0.1:0=h264,320x240,fps=10,key=10,sub=none,user=u,password=secret9"});
  ASSERT_GT(pid, 0);
  // "standard camera rtsp://127.0.0.1:PORT/main h264 320x240 10 fps key 10 ready", no password in it.
  const std::string head = "standard camera rtsp://";
  ASSERT_EQ(line.rfind(head, 0), 0u) << line;
  EXPECT_EQ(line.find("secret9"), std::string::npos) << line;
  const std::string name = line.substr(head.size(), line.find('/', head.size()) - head.size());

  auto probe = [&](const std::string& password) {
    // ffprobe's errors go to stderr, so 2>&1 is what lets the checks below find the status codes.
    // The timeout is in microseconds: 10 seconds.
    const std::string command = std::string(KD_FFPROBE) +
                                " -v error -timeout 10000000 -rtsp_transport tcp -show_entries "
                                "stream=codec_name,width,height -of csv=p=0 'rtsp://u:" +
                                password + "@" + name + "/main' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) text += buffer;
    return text;
  };
  EXPECT_EQ(probe("secret9"), "h264,320,240\n");
  EXPECT_NE(probe("wrong").find("401"), std::string::npos);
  EXPECT_EQ(Exchange(control, "fault " + name + " refuse 404"), "ok");
  EXPECT_NE(probe("secret9").find("404"), std::string::npos);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kd::camsim
