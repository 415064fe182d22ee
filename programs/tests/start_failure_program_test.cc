// The five real programs on a system root that cannot be, and on one whose parent folder another account owns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/start_failure.h"
#include "testing/signal_mask.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {
    {"Kaleidan", KALEIDAN_PROGRAM},
    {"Camseeder", CAMSEEDER_PROGRAM},
    {"Reelsmith", REELSMITH_PROGRAM},
    {"Procwarden", PROCWARDEN_PROGRAM},
    {"vzk", VZK_PROGRAM},
};

struct Ended {
  std::string how;  // HowItEnded's words
  int status = -1;  // the exit status, -1 when it did not exit by itself
  std::string err;
};

class ProgramStartTest : public ::testing::TestWithParam<Program> {
 protected:
  // The program on the offscreen platform in its own folder, with the system root `root`. A program whose
  // box waits for an answer is ended by SIGTERM once it catches the signal; one without it ends by itself.
  Ended Run(const fs::path& root) const {
    const fs::path err_file = temp_ / "err.txt";
    const std::vector<std::string> env_text = {"KALEIDAN_ROOT=" + root.string(), "HOME=" + temp_.path().string(),
                                               "QT_QPA_PLATFORM=offscreen", "KALEIDAN_CAMERA_BROADCAST=127.0.0.1",
                                               "KALEIDAN_CAMERA_PORT_OFFSET=47000"};
    std::vector<char*> env;
    for (const std::string& entry : env_text) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    std::string program = GetParam().path;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The launcher shows the programs of its current folder and starts only where there are some.
    const std::string folder = fs::path(program).parent_path().string();
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      return {};
    }
    // Generous for a loaded machine: the client's box closes itself after 5 s.
    const Termination end = TerminateOnceCaught(pid, std::chrono::seconds(120));
    Ended ended;
    ended.how = HowItEnded(end);
    if (end.ended && WIFEXITED(end.status)) ended.status = WEXITSTATUS(end.status);
    ended.err = ReadBytes(err_file);
    return ended;
  }

  // The lines of `err` that the program itself wrote (the window toolkit may add lines of its own).
  static std::vector<std::string> OwnLines(const std::string& err, const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(name + ": ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  TempFolder temp_;
};

TEST_P(ProgramStartTest, ARootThatCannotBeEndsWithAFailureAndSaysWhy) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a release build's program test";
#endif
  const Program& program = GetParam();
  const fs::path file = temp_ / "not-a-folder";
  WriteBytes(file, "a file\n");
  const struct {
    const char* name;
    fs::path root;
  } cases[] = {
      {"a regular file", file},
      {"a folder under a regular file", file / "root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended ended = Run(c.root);
    EXPECT_EQ(ended.status, kStartFailed) << ended.how << "\n" << ended.err;
    const std::vector<std::string> lines = OwnLines(ended.err, program.name);
    ASSERT_EQ(lines.size(), 1u) << ended.err;
    // It names the place that could not be made.
    EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
    EXPECT_EQ(ReadBytes(file), "a file\n");
  }
}

// A root in a folder of another account, made by root for the programs (as an installer would): the programs
// that run as root use it as it is. A root that another account owns they use too, and say so once on standard
// error, naming it.
TEST_P(ProgramStartTest, RootsOfOtherAccountsStartAndOneTheyMayWriteIsSaidOnce) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a release build's program test";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  const Program& program = GetParam();
  // The client's start needs its cameras' settings and its test ports, and it writes the line into its log: its
  // own program tests try it (KaleidanProgramTest, KaleidanRunAsRootTest).
  if (std::string(program.name) == "Kaleidan") GTEST_SKIP() << "tried by KaleidanProgramTest";
  const struct {
    const char* name;
    const char* theirs;  // the folder given to uid 65534, "root" or its parent
    int said;
  } cases[] = {
      {"a root whose parent another account owns", "parent", 0},
      {"a root another account owns", "root", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path parent = temp_ / c.name;
    const fs::path root = parent / "root";
    // The export tool needs a settings file.
    fs::create_directories(root / "ProgramData" / "Video Application");
    WriteBytes(root / "ProgramData" / "Video Application" / "Kaleidan.ini", "[camera1]\r\ndisk=D\r\n");
    ASSERT_EQ(::chown((std::string(c.theirs) == "root" ? root : parent).c_str(), 65534, 65534), 0);
    const Ended ended = Run(root);
    EXPECT_EQ(ended.status, 0) << ended.how << "\n" << ended.err;
    // Its own notes (an untranslated language, say) may follow, but no failure.
    EXPECT_EQ(ended.err.find(std::string(program.name) + ": cannot start"), std::string::npos) << ended.err;
    int said = 0;
    for (const std::string& line : OwnLines(ended.err, program.name)) {
      if (line.find("Running as root on ") == std::string::npos) continue;
      ++said;
      EXPECT_NE(line.find("the system root " + root.string() + ", which other accounts may write"), std::string::npos)
          << line;
    }
    EXPECT_EQ(said, c.said) << ended.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramStartTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kd
