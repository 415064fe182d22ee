#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/program_copy.h"
#include "testing/runtime_folders.h"
#include "testing/temp_folder.h"

namespace kd::testing {

std::string ReadFile(const std::filesystem::path& file);
int CountOf(const std::string& text, const std::string& part);
// Polls `condition` until it holds or `limit` passes; its last value.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(90));
// The child's exit code; 128 + the signal when a signal ended it; -1 when it cannot be waited for.
int WaitForExit(pid_t child);

// An account a program runs as: its user and group ids (the group its only one), the umask it starts with
// and its home folder.
struct SystemAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t umask = 022;
  std::filesystem::path home;
};

// The real programs in a temporary system root: the client on the offscreen platform, the camera emulator on
// this test process's loopback addresses and port offset. Children still running at the end are killed.
class ClientProgramTest : public ::testing::Test {
 protected:
  ~ClientProgramTest() override;

  std::filesystem::path Root() const { return folder_.path() / "root"; }
  std::filesystem::path Data() const { return Root() / "ProgramData" / "Video Application"; }
  std::string Log() const { return ReadFile(Data() / "kdlog.dat"); }
  std::filesystem::path Control() const { return folder_.path() / "camsim.sock"; }
  void WriteIni(const std::string& text);

  // argv[0] with the test's environment, whose root, platform and port offset this test sets; both outputs
  // are appended to `output` unless it is empty. It runs in `folder` (the client's application folder)
  // unless that is empty. With an account it runs as that account (which needs root), with a run-time folder
  // (XDG_RUNTIME_DIR) of that account's own.
  pid_t Spawn(std::vector<std::string> argv, const std::filesystem::path& output = {},
              const std::filesystem::path& folder = {}, const SystemAccount* account = nullptr) const;
  // The emulator with the cameras ("ADDRESS=SPEC"), its control socket and its further `options`
  // ("--transcript FILE"), waited for until every camera is ready.
  void StartCameras(const std::string& program, const std::vector<std::string>& cameras,
                    const std::vector<std::string>& options = {});
  void StartClient(const std::string& program, const std::filesystem::path& app_folder = {},
                   const SystemAccount* account = nullptr);
  // One line to the emulator's control socket; its one-line reply.
  std::string Tell(const std::string& line) const;

  TempFolder folder_;
  // A run-time folder for each account a program runs as; Spawn, which reads nothing else of the test's, makes
  // them.
  mutable RuntimeFolders runtime_;
  pid_t client_ = -1;
  pid_t camsim_ = -1;
};

}  // namespace kd::testing
