/*
 * Starts two scripts that loop until a file named "go" appears, hands them to one ChildReaper, and
 * uses waitpid to check that both run until released and are then already collected.
 */
#include "setuptool/gui/child_reaper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QTest>
#include <cerrno>
#include <fstream>
#include <variant>

#include "adapters/ui/tests/widget_application.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

TEST(ChildReaperTest, ReapsEachChildWhenItEnds) {
  EnsureWidgetApplication();
  TempFolder folder;
  const auto program = folder.path() / "Stillcatch";
  // Runs until the test lets it go.
  std::ofstream(program) << "#!/bin/sh\nwhile [ ! -e go ]; do sleep 0.02; done\n";
  ::chmod(program.c_str(), 0755);
  ChildReaper reaper;
  std::vector<pid_t> ids;
  for (int i = 0; i < 2; ++i) {
    auto started = ProcessHandle::Start(program, folder.path());
    ASSERT_TRUE(std::holds_alternative<ProcessHandle>(started));
    // Taken before the handle is moved into the reaper; the waitpid checks below need it.
    ids.push_back(std::get<ProcessHandle>(started).Id());
    reaper.Watch(std::move(std::get<ProcessHandle>(started)));
  }
  QTest::qWait(100);
  EXPECT_EQ(reaper.Running(), 2u);
  for (const pid_t id : ids) EXPECT_EQ(::waitpid(id, nullptr, WNOHANG), 0) << "still running";

  // The scripts test a relative path, so this one file releases both.
  std::ofstream(folder.path() / "go") << "";
  ASSERT_TRUE(QTest::qWaitFor([&] { return reaper.Running() == 0; }, 30000));
  for (const pid_t id : ids) {
    // Cleared so that ECHILD can only come from this waitpid; an uncollected child would return
    // its id instead.
    errno = 0;
    EXPECT_EQ(::waitpid(id, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "reaped already, no zombie left";
  }
}

}  // namespace
}  // namespace kd
