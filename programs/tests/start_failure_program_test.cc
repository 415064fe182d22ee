// The five real programs on a system root that cannot be, and, run as root, on roots and data folders that
// another account could change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/start_failure.h"
#include "platform/fd/another_account.h"
#include "platform/fd/make_folders.h"
#include "platform/root/system_root.h"
#include "testing/account_groups.h"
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

// Run as root, every program refuses a system root or data folder that another account may write or whose path
// it could change: it ends 1 with one line naming the folder and the account, and writes nothing there. A root
// of root's own below /tmp starts.
TEST_P(ProgramStartTest, AsRootARootOrDataFolderAnotherAccountCouldChangeIsRefused) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a release build's program test";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root and give folders to other accounts";
  const Program& program = GetParam();
  constexpr uid_t kOther = 65534;
  const gid_t unlisted = GroupOfNoAccount();
  const struct {
    const char* name;
    const char* theirs;  // what another account gets: "root", "parent", "group" (02770) or "data"'s folder
    std::string said;    // in the one line, after "the system root <root>" or "the data folder <data>"
  } cases[] = {
      {"a root another account owns", "root", " belongs to " + OwnerText(kOther)},
      {"a root whose parent another account owns", "parent", " belongs to " + OwnerText(kOther)},
      {"a 2770 root of a group no database lists", "group", "the group " + GroupText(unlisted) + " may write "},
      {"a data folder in another account's folder", "data", " belongs to " + OwnerText(kOther)},
      {"a root of root's own", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string theirs = c.theirs;
    const fs::path top = temp_ / c.name;
    const fs::path root = top / "parent" / "root";
    const fs::path member = top / "member";
    fs::path data = root / "ProgramData" / "Video Application";
    fs::create_directories(root);
    fs::create_directories(member);
    {
      SystemRoot opened = SystemRoot::Open(root);
      if (theirs == "data") {
        ASSERT_TRUE(opened.Registry().WriteString(RegistryRoot::kLocalMachine, SystemRoot::kShellFoldersKey,
                                                  SystemRoot::kCommonAppData, member.string()));
        data = member / "Video Application";
      }
    }
    // The export tool needs a settings file.
    fs::create_directories(data);
    WriteBytes(data / "Kaleidan.ini", "[camera1]\r\ndisk=D\r\n");
    const fs::path given = theirs == "root" ? root : theirs == "parent" ? root.parent_path() : member;
    if (theirs == "root" || theirs == "parent" || theirs == "data") {
      ASSERT_EQ(::chown(given.c_str(), kOther, kOther), 0);
    }
    if (theirs == "group") {
      ASSERT_EQ(::chown(root.c_str(), 0, unlisted), 0);
      ASSERT_EQ(::chmod(root.c_str(), 02770), 0);
    }
    if (theirs.empty() && std::string(program.name) == "Kaleidan") continue;  // its start: KaleidanProgramTest

    const std::map<std::string, std::string> before = FolderSnapshot(top);
    const Ended ended = Run(root);
    const std::vector<std::string> lines = OwnLines(ended.err, program.name);
    if (theirs.empty()) {
      EXPECT_EQ(ended.status, 0) << ended.how << "\n" << ended.err;
      EXPECT_EQ(ended.err.find("refuse"), std::string::npos) << ended.err;
      continue;
    }
    EXPECT_EQ(ended.status, kStartFailed) << ended.how << "\n" << ended.err;
    ASSERT_EQ(lines.size(), 1u) << ended.err;
    const std::string what =
        theirs == "data" ? "the data folder " + data.string() + "/: " : "the system root " + root.string() + ": ";
    EXPECT_NE(lines[0].find("as root the programs refuse " + what), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("run them as the account of their own that the README sets up"), std::string::npos)
        << lines[0];
    EXPECT_EQ(FolderSnapshot(top), before) << "nothing is written";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramStartTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kd
