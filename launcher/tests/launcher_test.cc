/*
 * Runs a Launcher against real child processes started from temporary folders and checks how its
 * records follow starts, adoptions, closes and ends. In the fixture, the launcher's timers and the
 * watcher's reports both go through one GuiQueue, so a record changes on a process's end or a kill
 * timer only while a test runs that queue. Tests install their programs first and build the
 * launcher afterwards, because the launcher resolves the program files as it is built. Tests that
 * need several launchers, or other callbacks, build their own instead of calling Make.
 */
#include "launcher/launcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/class_library.h"
#include "launcher/tests/child_programs.h"
#include "testing/child_process.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::ChildPrograms;
using testing::GuiQueue;
using testing::IsRunning;
using testing::WaitUntil;

// Position of the program named "Kaleidan" in Records(), and the index that Toggle, RunProgram and
// CloseProgram take.
constexpr std::size_t kKaleidan = 1;

// Holds the launcher together with everything its callbacks write to. The callbacks capture the
// fixture, so the launcher must not outlive the queue, the lists or the counter.
class LauncherTest : public ::testing::Test {
 protected:
  // The limit is the time between asking a program to close and killing it. It is static, so the
  // value set here reaches every launcher until the destructor puts the default back.
  LauncherTest() { Launcher::SetCloseLimitForTesting(std::chrono::milliseconds(300)); }
  ~LauncherTest() override {
    // Destroyed by hand because failures_ and watcher_failures_ are declared after launcher_ and
    // would otherwise be gone before it. It also means that the default limit returns only when no
    // launcher of the test is left.
    launcher_.reset();
    Launcher::SetCloseLimitForTesting(Launcher::kDefaultCloseLimit);
  }

  // Call it after installing at least one program: the constructor throws "Programs not exists"
  // when it finds none.
  Launcher& Make() {
    Launcher::View view;
    // Title and text are joined into one string, so that a single comparison checks both and their
    // order.
    view.run_failed = [this](const std::string& text, const std::string& title) {
      failures_.push_back(title + "|" + text);
    };
    view.bring_to_front = [this] { ++fronts_; };
    view.tile_changed = [](std::size_t) {};
    // The kill timer of a close lands in the queue too, and so runs on the test's thread.
    view.after = [this](std::chrono::milliseconds delay, std::function<void()> action) {
      gui_.After(delay, std::move(action));
    };
    // The prefix tells a label that went through translation ("T:Run") from one that did not
    // ("Run").
    view.translate = [](const std::string& text) { return "T:" + text; };
    launcher_ = std::make_unique<Launcher>(children_.Folder(), children_.DataFolder(), view);
    // The watcher calls these on its own thread. They only queue the work, so that ProcessEnded
    // and the list are touched on the thread that runs the queue.
    launcher_->StartWatcher(
        [this](int descriptor) { gui_.Post([this, descriptor] { launcher_->ProcessEnded(descriptor); }); },
        [this](const std::string& message) { gui_.Post([this, message] { watcher_failures_.push_back(message); }); });
    return *launcher_;
  }
  const Launcher::Process& Kaleidan() const { return launcher_->Records()[kKaleidan]; }
  // Runs queued work until the label appears; this is how a test lets a process's end reach the
  // record.
  bool RunUntilLabel(const std::string& label) {
    return gui_.RunUntil([&] { return Kaleidan().action == label; });
  }

  ChildPrograms children_;
  GuiQueue gui_;
  std::unique_ptr<Launcher> launcher_;
  std::vector<std::string> failures_;
  std::vector<std::string> watcher_failures_;
  int fronts_ = 0;
};

// Follows one program through its whole life: start, own exit after a short time, report by the
// watcher, and cleared record.
TEST_F(LauncherTest, RunStartsTheProgramInItsFolderAndItsEndTurnsTheTileBack) {
  children_.Install("Kaleidan");
  children_.SetBehaviour("Kaleidan", "exit after 200");
  Launcher& launcher = Make();
  launcher.Toggle(kKaleidan);
  ASSERT_TRUE(Kaleidan().process);
  EXPECT_EQ(Kaleidan().action, "T:Close");
  // The start brings the launcher to the front once; the end does it a second time, hence the 2
  // further down.
  EXPECT_EQ(fronts_, 1);
  // The child writes its id into its current folder: the program folder.
  const std::vector<pid_t> ids = children_.WaitStarted("Kaleidan", 1);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], Kaleidan().id);
  ASSERT_TRUE(RunUntilLabel("T:Run"));
  // Handling the end drops the process handle and sets the id back to 0, so the tile can start the
  // program again.
  EXPECT_FALSE(Kaleidan().process);
  EXPECT_EQ(Kaleidan().id, 0);
  // Reaped: not even a zombie is left.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(ids[0])));
  EXPECT_EQ(fronts_, 2);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(LauncherTest, AdoptsOnlyACopyOfTheSameFile) {
  struct Case {
    const char* name;
    int copies;         // of the program folder's Kaleidan
    const char* other;  // another file started instead, relative to the temporary folder
    bool adopted;
  };
  const Case cases[] = {
      {"one copy", 1, nullptr, true},
      {"two copies: the lower id", 2, nullptr, true},
      {"a copy in another folder", 0, "elsewhere/Kaleidan", false},
      {"a name differing in case", 0, "programs/kaleidan", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildPrograms children;
    // The program file is installed in every case, so a refusal in the last two comes from the
    // other file and not from a missing program.
    const fs::path kaleidan = children.Install("Kaleidan");
    std::vector<pid_t> ids;
    for (int i = 0; i < c.copies; ++i) ids.push_back(children.StartDetached(kaleidan));
    if (c.other != nullptr) {
      const fs::path other = children.Temp(c.other);
      children.Install(other.filename().string(), other.parent_path());
      children.WatchFolder(other.parent_path());
      ids.push_back(children.StartDetached(other));
    }
    // With an empty view there is no translation, which is why the label below is "Close" and not
    // "T:Close".
    Launcher launcher(children.Folder(), children.DataFolder(), {});
    launcher.StartWatcher(nullptr, nullptr);
    launcher.ScanRunning();
    const Launcher::Process& record = launcher.Records()[kKaleidan];
    if (c.adopted) {
      ASSERT_TRUE(record.process);
      // With two copies running, the lower process id must win, whatever order they are found in.
      EXPECT_EQ(record.id, *std::min_element(ids.begin(), ids.end()));
      EXPECT_EQ(record.action, "Close");
      // An adopted process was started by someone else, so it is not the launcher's child.
      EXPECT_FALSE(record.process->IsChild());
      // Adoption also hands the descriptor to the watcher; without that, the end of an adopted
      // program would go unnoticed.
      EXPECT_EQ(launcher.Watcher()->Descriptors(), std::vector<int>{record.process->Descriptor()});
    } else {
      EXPECT_FALSE(record.process);
      EXPECT_TRUE(launcher.Watcher()->Descriptors().empty());
    }
  }
}

// The running file is compared by device and inode with the program file, never by the text of its path: a
// link out of the program folder (to a system tool, say) makes no stranger that runs the tool a copy.
TEST_F(LauncherTest, AdoptsByTheFileItselfAndNeverThroughALinkOutOfTheFolder) {
  struct Case {
    const char* name;
    const char* link_target;  // Kaleidan is a link to this file (relative to the temporary folder); null: a copy
    const char* started;      // the file the other process runs, relative to the temporary folder
    bool adopted;
  };
  const Case cases[] = {
      {"a link out of the program folder, its target running", "tools/helper", "tools/helper", false},
      {"a link inside the program folder, its target running", "programs/Kaleidan-1", "programs/Kaleidan-1", true},
      {"the program file under another name elsewhere (a hard link)", nullptr, "elsewhere/other", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildPrograms children;
    const fs::path started = children.Temp(c.started);
    if (c.link_target != nullptr) {
      const fs::path target = children.Temp(c.link_target);
      children.Install(target.filename().string(), target.parent_path());
      // The link itself lies in the program folder in both link cases; only the place of its
      // target decides whether a running copy is adopted.
      fs::create_symlink(target, children.Folder() / "Kaleidan");
    } else {
      // A hard link needs an existing parent folder. It shares device and inode with the program
      // file, so the process counts as a copy despite its other name and folder.
      fs::create_directories(started.parent_path());
      fs::create_hard_link(children.Install("Kaleidan"), started);
    }
    children.WatchFolder(started.parent_path());
    const pid_t other = children.StartDetached(started);
    Launcher launcher(children.Folder(), children.DataFolder(), {});
    launcher.StartWatcher(nullptr, nullptr);
    launcher.ScanRunning();
    const Launcher::Process& record = launcher.Records()[kKaleidan];
    // A link out of the folder still counts as an installed program; only adoption is withheld.
    EXPECT_TRUE(record.exists);
    if (c.adopted) {
      ASSERT_TRUE(record.process);
      EXPECT_EQ(record.id, other);
    } else {
      EXPECT_FALSE(record.process);
      EXPECT_TRUE(launcher.Watcher()->Descriptors().empty());
    }
  }
}

// A program file that is a link is resolved when the launcher starts: a link changed later starts, and
// makes adoptable, nothing else. "Run" starts a link out of the folder all the same, as the launcher's own.
TEST_F(LauncherTest, ALinkIsResolvedOnceWhenTheLauncherStarts) {
  children_.Install("Kaleidan-1");
  children_.Install("Kaleidan-2");
  fs::create_symlink("Kaleidan-1", children_.Folder() / "Kaleidan");
  // The link is resolved here, while it still points to Kaleidan-1.
  Launcher& launcher = Make();
  fs::remove(children_.Folder() / "Kaleidan");
  fs::create_symlink("Kaleidan-2", children_.Folder() / "Kaleidan");
  // Runs the link's new target. If the launcher resolved the link again, RunProgram would adopt
  // this process instead of starting its own.
  const pid_t other = children_.StartDetached(children_.Folder() / "Kaleidan-2");
  launcher.RunProgram(kKaleidan);
  ASSERT_TRUE(Kaleidan().process);
  EXPECT_TRUE(Kaleidan().process->IsChild());
  EXPECT_NE(Kaleidan().id, other);
  // The start is recorded under Kaleidan-1, which proves that the file resolved at construction
  // was run.
  EXPECT_EQ(children_.WaitStarted("Kaleidan-1", 1), std::vector<pid_t>{Kaleidan().id});
}

// Uses its own view, in which any failed run fails the test at once.
TEST(LauncherLinks, ALinkOutOfTheFolderStillRunsButAdoptsNoStranger) {
  ChildPrograms children;
  const fs::path tool = children.Install("helper", children.Temp("tools"));
  children.WatchFolder(tool.parent_path());
  fs::create_symlink(tool, children.Folder() / "Kaleidan");
  const pid_t stranger = children.StartDetached(tool);
  GuiQueue gui;
  Launcher::View view;
  view.run_failed = [](const std::string& text, const std::string&) { ADD_FAILURE() << text; };
  view.bring_to_front = [] {};
  view.tile_changed = [](std::size_t) {};
  view.after = [&gui](std::chrono::milliseconds delay, std::function<void()> action) {
    gui.After(delay, std::move(action));
  };
  view.translate = [](const std::string& text) { return text; };
  Launcher launcher(children.Folder(), children.DataFolder(), view);
  // Without a post function the watcher drops an ended process silently, so the record keeps its
  // handle and HasEnded can still be asked after the close.
  launcher.StartWatcher(nullptr, nullptr);
  launcher.RunProgram(kKaleidan);
  const Launcher::Process& record = launcher.Records()[kKaleidan];
  ASSERT_TRUE(record.process);
  EXPECT_TRUE(record.process->IsChild());
  EXPECT_NE(record.id, stranger);
  // The tool started as the program, in the program folder.
  EXPECT_EQ(children.WaitStarted("helper", 1), std::vector<pid_t>{record.id});
  // "Close" reaches the launcher's own process only.
  launcher.CloseProgram(kKaleidan);
  EXPECT_TRUE(WaitUntil([&] { return record.process->HasEnded(); }));
  EXPECT_TRUE(IsRunning(stranger));
}

// The copy runs before the launcher exists, so a run has something to find.
TEST_F(LauncherTest, RunAdoptsARunningCopyInsteadOfStartingASecond) {
  const pid_t running = children_.StartDetached(children_.Install("Kaleidan"));
  Launcher& launcher = Make();
  launcher.RunProgram(kKaleidan);
  ASSERT_TRUE(Kaleidan().process);
  EXPECT_EQ(Kaleidan().id, running);
  EXPECT_EQ(Kaleidan().action, "T:Close") << "translated as a started program's";
  // The one recorded start is the detached copy's; a second launch would add another.
  EXPECT_EQ(children_.Started("Kaleidan").size(), 1u);
}

// The file is deleted after the launcher has found it, so the failure comes from the start itself.
// Error 2 is ENOENT.
TEST_F(LauncherTest, ADeletedExecutableFailsToStartWithError2) {
  children_.Install("Kaleidan");
  Launcher& launcher = Make();
  fs::remove(children_.Folder() / "Kaleidan");
  launcher.Toggle(kKaleidan);
  EXPECT_EQ(failures_, std::vector<std::string>{"Run Failed, error: 2|Kaleidan"});
  EXPECT_FALSE(Kaleidan().process);
  // There is no "T:" prefix, so the failed run has not set the label to a translated one.
  EXPECT_EQ(Kaleidan().action, "Run");
}

TEST_F(LauncherTest, CloseAsksThenKillsAfterTheLimit) {
  struct Case {
    const char* behaviour;
    int signal;  // what ended the child
  };
  // One launcher for both: the first close's kill timer is still pending during the second and must not act.
  children_.Install("Kaleidan");
  Launcher& launcher = Make();
  // The first child ends on SIGTERM. The second ignores it, so its record clears only after the
  // 300 ms limit has passed and SIGKILL is sent.
  for (const Case c : {Case{"term exit", SIGTERM}, Case{"term ignore", SIGKILL}}) {
    SCOPED_TRACE(c.behaviour);
    children_.SetBehaviour("Kaleidan", c.behaviour);
    launcher.RunProgram(kKaleidan);
    // Closing before the program is up could deliver SIGTERM while it still has the default
    // action, and the ignoring child would die too early.
    children_.WaitStarted("Kaleidan", 1);
    const pid_t id = Kaleidan().id;
    launcher.CloseProgram(kKaleidan);
    EXPECT_EQ(Kaleidan().action, "T:Closing");
    // The label stays disabled while the close is under way, until the end has been handled.
    EXPECT_FALSE(Kaleidan().action_enabled);
    ASSERT_TRUE(gui_.RunUntil([&] { return !Kaleidan().process; }));
    EXPECT_EQ(Kaleidan().action, "T:Run");
    EXPECT_TRUE(Kaleidan().action_enabled);
    EXPECT_FALSE(IsRunning(id));
    // Removes the first round's id; otherwise WaitStarted would find it in the second round and
    // return before the new child is up.
    fs::remove(children_.Folder() / "Kaleidan.started");
  }
}

TEST_F(LauncherTest, CloseOfAProcessThatEndedBeforeTheSignalCountsAsClosed) {
  children_.Install("Kaleidan");
  children_.SetBehaviour("Kaleidan", "exit 3");
  Launcher& launcher = Make();
  launcher.RunProgram(kKaleidan);
  // Asks the process directly without running the queue, so the record still holds a process that
  // is already dead.
  ASSERT_TRUE(WaitUntil([&] { return Kaleidan().process->HasEnded(); }));
  // The end is not reported yet; the close goes to the ended process only.
  launcher.CloseProgram(kKaleidan);
  // The label turns back at once, while the handle stays until the queued report is handled below.
  EXPECT_EQ(Kaleidan().action, "T:Run");
  EXPECT_TRUE(Kaleidan().action_enabled);
  ASSERT_TRUE(gui_.RunUntil([&] { return !Kaleidan().process; }));
}

TEST_F(LauncherTest, ARestartIsReportedAndTheNewCopyAdoptedByTheNextTick) {
  children_.Install("Kaleidan");
  children_.SetBehaviour("Kaleidan", "restart");
  Launcher& launcher = Make();
  launcher.RunProgram(kKaleidan);
  const pid_t old_id = Kaleidan().id;
  // The program starts a second copy of itself and ends, so two ids are recorded: the original's
  // first, then the new one's.
  const std::vector<pid_t> ids = children_.WaitStarted("Kaleidan", 2);
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_TRUE(RunUntilLabel("T:Run"));
  // The end of the old process only cleared the record; this tick looks for running copies and
  // adopts the new one.
  launcher.Tick(children_.DataFolder());
  ASSERT_TRUE(Kaleidan().process);
  EXPECT_EQ(Kaleidan().id, ids[1]);
  EXPECT_NE(Kaleidan().id, old_id);
  EXPECT_EQ(Kaleidan().action, "T:Close");
  // Still two starts: the tick adopted the copy and launched nothing.
  EXPECT_EQ(children_.Started("Kaleidan").size(), 2u);
}

TEST_F(LauncherTest, ARefusedCloseKeepsClosingAndEnablesTheLabel) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be refused by a process of root";
  children_.Install("Kaleidan");
  Launcher& launcher = Make();
  launcher.RunProgram(kKaleidan);
  children_.WaitStarted("Kaleidan", 1);
  // A copy of the launcher that dropped to another user holds the same process descriptor.
  const int code = RunInChildProcess([&] {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Code 10 means that the drop failed, 11 that the record was not as expected.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    launcher.CloseProgram(kKaleidan);
    // After a refusal the process is kept and the label enabled, so the close can be tried again.
    return Kaleidan().action == "T:Closing" && Kaleidan().action_enabled && Kaleidan().process ? 0 : 11;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(IsRunning(Kaleidan().id));
}

// Nothing is installed, so the constructor itself must throw, before StartWatcher could be called.
TEST(LauncherBuild, NoProgramsIsRefusedBeforeAnyWatcher) {
  ChildPrograms children;
  try {
    Launcher launcher(children.Folder(), children.DataFolder(), {});
    ADD_FAILURE() << "built";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Programs not exists");
  }
}

}  // namespace
}  // namespace kd
