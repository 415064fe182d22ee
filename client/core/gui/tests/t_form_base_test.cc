// The hidden base form over the real engine with stand-in windows that record what reaches them.
#include "client/core/gui/t_form_base.h"

#include <gtest/gtest.h>

#include <QSystemTrayIcon>
#include <algorithm>

#include "adapters/ui/readable_colour.h"
#include "client/core/current.h"
#include "client/core/gui/kd_create_info.h"
#include "client/core/gui/tests/gui_fixture.h"
#include "client/core/types/camera_name.h"
#include "client/forms/t_f_camera_setting.h"
#include "foundation/fatal_exit.h"
#include "foundation/glog.h"
#include "settings/kd_setup.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::ClientFixture;
using testing::StandInForm;

class TFormBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_unique<GLog>(client_.root.DataFolder() / "kdlog.dat");
    info_ = std::make_unique<KDCreateInfo>(&record_, log_.get(), 1, client_.Environment());
    info_->Initialize();
    base_ = info_->Base();
    // Making the windows may leave entries of its own, so the journal starts empty and exact
    // comparisons see just what the test causes.
    journal().clear();
  }
  void TearDown() override {
    // The create info holds a raw pointer to the log, so it has to go first.
    info_.reset();
    log_.reset();
  }

  std::vector<std::string>& journal() { return client_.factory.journal; }
  Current& current() { return *info_->GetCurrent(); }
  // Goes straight into the queue that the next tick empties; nothing reaches a window before
  // Tick() runs.
  void Post(const std::string& name, std::vector<std::pair<std::string, std::string>> params = {}) {
    Event event(name, 5);
    for (auto& [key, value] : params) event.Set(key, value);
    current().guiQueue.Push(event);
  }
  // Searches line by line, so a part that spans two log lines is not found.
  bool LogHas(const std::string& part) {
    const auto lines = client_.ClientLogLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  // Picks by case-sensitive substring and keeps the order of the journal, so results can be
  // compared as a sequence.
  std::vector<std::string> Journal(const std::string& filter) {
    std::vector<std::string> picked;
    for (const auto& entry : journal()) {
      if (entry.find(filter) != std::string::npos) picked.push_back(entry);
    }
    return picked;
  }

  // Declared first and so destroyed last: the log lies in its folder and the create info is built
  // on its environment.
  ClientFixture client_;
  FatalErrorInfo record_;
  std::unique_ptr<GLog> log_;
  std::unique_ptr<KDCreateInfo> info_;
  // Borrowed from info_; it must not be used once TearDown has reset that.
  TFormBase* base_ = nullptr;
};

TEST_F(TFormBaseTest, TheTickBroadcastsInOrderThenRefreshes) {
  // A name that no window knows still goes to all eleven windows, in a fixed order, before the
  // three refreshes.
  Post("kdm_nobody_knows");
  base_->Tick();
  EXPECT_EQ(
      journal(),
      (std::vector<std::string>{
          "GImgFrm:event kdm_nobody_knows", "FCameraSetting:event kdm_nobody_knows",
          "FCameraSetting2:event kdm_nobody_knows", "FormIris:event kdm_nobody_knows", "MForm:event kdm_nobody_knows",
          "MotionForm:event kdm_nobody_knows", "FormVersion:event kdm_nobody_knows", "KDMessage:event kdm_nobody_knows",
          "FPreview:event kdm_nobody_knows", "FormStructure:event kdm_nobody_knows",
          "FormNullWarning:event kdm_nobody_knows", "GImgFrm:refresh", "MotionForm:refresh", "MForm:refresh"}));
  EXPECT_EQ(base_->CurrentFormName(), "unknown");
  journal().clear();
  // With the queue empty a tick still refreshes, and broadcasts nothing.
  base_->Tick();
  EXPECT_EQ(journal(), (std::vector<std::string>{"GImgFrm:refresh", "MotionForm:refresh", "MForm:refresh"}));
}

TEST_F(TFormBaseTest, AWindowsFailureIsLoggedWithItsNameAndTheRestWaitsForTheNextTick) {
  // FormIris is fourth in the broadcast order, so the failure strikes in the middle of delivering
  // the first event.
  client_.factory.made[FormId::kFormIris]->throw_on = "kdm_a";
  Post("kdm_a");
  Post("kdm_b");
  info_->Base()->FinishStart();
  journal().clear();
  // The tick's failure reaches the exception handler as it would from the timer.
  Guarded(nullptr, [&] { base_->Tick(); });
  EXPECT_TRUE(LogHas("FATAL ERROR")) << client_.ClientLog();
  EXPECT_TRUE(LogHas("FormIris"));
  EXPECT_EQ(FatalExitCode(), 1);
  // The exception leaves the tick before its refresh step.
  EXPECT_TRUE(Journal("refresh").empty());
  // The failed event was taken off the queue before it was delivered and is not put back; kdm_b is
  // the one left.
  EXPECT_EQ(current().guiQueue.Size(), 1);
}

TEST_F(TFormBaseTest, ACameraNameReachesTheWindowsAndIsAnnounced) {
  // Names travel as the hex of little-endian UTF-16: 61 00 is "a" and 62 00 is "b".
  const std::string hex = "61006200";  // "ab"
  // Property 9 is the camera's name. Property 3 is sent along to show that another property is not
  // passed on as a name.
  Post("kdm_set_camera_property", {{"property", "9"}, {"cam", "2"}, {"value", hex}});
  Post("kdm_set_camera_property", {{"property", "3"}, {"cam", "2"}, {"value", "1"}});
  base_->Tick();
  // The space in the filter matters: it keeps out the broadcast entries, whose event name contains
  // "camera_property". The windows get the decoded text.
  EXPECT_EQ(Journal("camera "), (std::vector<std::string>{"FCameraSetting:camera 2 ab", "FCameraSetting2:camera 2 ab",
                                                          "GImgFrm:camera 2 ab", "FormStructure:camera 2 ab"}));
  // The settings keep the hex form just as it was posted.
  EXPECT_EQ(current().settings->GetCameraProperty(2, cmNAME), hex);
  bool announced = false;
  // Pop() throws on an empty queue, so the size is asked before each one.
  while (current().inputQueue.Size() > 0) {
    Event event = current().inputQueue.Pop();
    // The checks below run for each such event, so an announcement of property 3 would fail the
    // test.
    if (event.GetName() == "kdm_camera_property_updated") {
      announced = true;
      EXPECT_EQ(event.Get("property"), "9");
      EXPECT_EQ(event.Get("cam"), "2");
    }
  }
  EXPECT_TRUE(announced);
}

// A change made on behalf of a window (here a camera's new name) is in the file after the tick that made it,
// without waiting for the client to end.
TEST_F(TFormBaseTest, TheTickWritesChangedSettingsToTheirFile) {
  const std::filesystem::path file = current().GetSettingsFile();
  // Makes sure the name is not there beforehand; otherwise the search after the tick would prove
  // nothing.
  EXPECT_EQ(ReadBytes(file).find("name=61006200"), std::string::npos);
  Post("kdm_set_camera_property", {{"property", "9"}, {"cam", "2"}, {"value", "61006200"}});
  base_->Tick();
  const std::string saved = ReadBytes(file);
  const std::size_t section = saved.find("[camera2]\r\n");
  ASSERT_NE(section, std::string::npos) << saved;
  // The search starts at the section's heading, so a name stored for a camera before it does not
  // count.
  EXPECT_NE(saved.find("name=61006200\r\n", section), std::string::npos) << saved;
  EXPECT_FALSE(current().settings->HasUnsavedChanges());
}

// The real camera settings window in place of its stand-in.
class TFormBaseWithEditorTest : public TFormBaseTest {
 protected:
  void SetUp() override {
    client_.factory.make_real = [](FormId id, const FormArgs& args) -> std::unique_ptr<ClientForm> {
      if (id != FormId::kFCameraSetting) return nullptr;
      return std::make_unique<TFCameraSetting>(
          nullptr, CameraSettingsEditor::Services{
                       args.current->settings.get(), args.current->lenses.get(), args.current->language.get(), {}});
    };
    TFormBaseTest::SetUp();
    ASSERT_NE(FCameraSetting, nullptr);
    // The editor lists a camera once it is reported accessible, so the tick below has to run
    // before a test selects one.
    for (const char* camera : {"1", "2"}) Post("kdm_camera_accessible", {{"cam", camera}});
    base_->Tick();
  }

  // Renames the editor's current camera and hands the posted name to the base form, as the dispatcher does.
  void Rename(const std::u16string& name) {
    CameraSettingsEditor& editor = FCameraSetting->Editor();
    editor.ButtonClick("RenameCameraPanel");
    editor.TextEdited("EditRenameCamera", name);
    editor.ButtonClick("PanelRenameOk");
    // Empties the whole input queue but forwards just the property changes; the rest, such as the
    // announcement of an earlier rename, is dropped.
    while (current().inputQueue.Size() > 0) {
      Event event = current().inputQueue.Pop();
      if (event.GetName() == "kdm_set_camera_property") current().guiQueue.Push(event);
    }
    base_->Tick();
  }
};

TEST_F(TFormBaseWithEditorTest, ANameTypedInTheEditorReachesItsCameraBox) {
  CameraSettingsEditor& editor = FCameraSetting->Editor();
  // Entry 0 is "All Cameras", so entry 2 is camera 2.
  editor.SelectCameraEntry(2);
  Rename(u"Zone");
  const ControlState& box = editor.Controls()["SelectCamera"];
  EXPECT_EQ(box.items, (std::vector<std::u16string>{u"All Cameras", u"1", u"Zone"}));
  EXPECT_EQ(box.itemIndex, 2);
  EXPECT_EQ(editor.CurrentCamera, 2);
  // "Zone" is stored as 5a00 6f00 6e00 6500, two bytes for each letter with the low one first.
  EXPECT_EQ(current().settings->GetCameraProperty(2, cmNAME), "5a006f006e006500");
  // FCameraSetting is missing from this list because the real window writes no journal; its box
  // was checked above instead.
  EXPECT_EQ(Journal("camera "), (std::vector<std::string>{"FCameraSetting2:camera 2 Zone", "GImgFrm:camera 2 Zone",
                                                          "FormStructure:camera 2 Zone"}));

  // "All Cameras" renames nobody.
  journal().clear();
  // With entry 0 selected the editor posts camera 0, which the base form refuses, so the names
  // stay as they were.
  editor.SelectCameraEntry(0);
  Rename(u"Yard");
  EXPECT_TRUE(LogHas("FormBase: kdm_set_camera_property ignored: no camera 0")) << client_.ClientLog();
  EXPECT_EQ(editor.Controls()["SelectCamera"].items, (std::vector<std::u16string>{u"All Cameras", u"1", u"Zone"}));
  EXPECT_TRUE(Journal("camera ").empty());
}

TEST_F(TFormBaseTest, MalformedEventsAreLoggedAndIgnored) {
  base_->FinishStart();
  // One fault in each row: camera 0, camera 3, a camera and a property that are not numbers, a
  // value that is not hex, and no value.
  const std::vector<std::vector<std::pair<std::string, std::string>>> bad = {
      {{"property", "9"}, {"cam", "0"}, {"value", "6100"}}, {{"property", "9"}, {"cam", "3"}, {"value", "6100"}},
      {{"property", "9"}, {"cam", "x"}, {"value", "6100"}}, {{"property", "y"}, {"cam", "1"}, {"value", "6100"}},
      {{"property", "9"}, {"cam", "1"}, {"value", "zz"}},   {{"property", "9"}, {"cam", "1"}},
  };
  for (const auto& params : bad) Post("kdm_set_camera_property", params);
  Post("kdm_color_updated", {{"color", "red"}});
  Guarded(nullptr, [&] { base_->Tick(); });
  // Still -1: no exit was asked for, so the bad events were skipped without an exception reaching
  // the handler.
  EXPECT_EQ(FatalExitCode(), -1);
  EXPECT_TRUE(Journal("camera ").empty()) << ::testing::PrintToString(Journal("camera "));
  EXPECT_TRUE(LogHas("kdm_set_camera_property ignored"));
  EXPECT_TRUE(LogHas("kdm_color_updated ignored"));
  // Saving first shows that the refused camera 3 has left no section behind in the settings.
  current().settings->Save();
  const auto sections = current().settings->GetSections();
  EXPECT_EQ(sections.count("camera3"), 0u);
  EXPECT_FALSE(record_.IsSet());
}

TEST_F(TFormBaseTest, ColoursSpareTheVersionWindowsBackground) {
  base_->FinishStart();
  // Colours come as decimal numbers with red in the low byte: 255 is 0x0000FF, pure red, and 65280
  // is 0x00FF00, pure green.
  Post("kdm_color_updated", {{"color", "255"}});
  // The text colour is taken from "color"; the blue in "font_color" shows up in none of the
  // colours expected below.
  Post("kdm_color_font_updated", {{"color", "65280"}, {"font_color", "16711680"}});
  base_->Tick();
  const auto background = [&](FormId id) { return client_.factory.made[id]->palette().color(QPalette::Window); };
  EXPECT_EQ(background(FormId::kGImgFrm), QColor(255, 0, 0));
  EXPECT_EQ(background(FormId::kFormArchive), QColor(255, 0, 0));
  EXPECT_NE(background(FormId::kFormVersion), QColor(255, 0, 0));
  // Green does not read on red, nor on the version window's own grey: each takes the nearest colour that does.
  const auto text = [&](FormId id) { return client_.factory.made[id]->palette().color(QPalette::WindowText); };
  EXPECT_EQ(text(FormId::kGImgFrm), ReadableOn(QColor(255, 0, 0), QColor(0, 255, 0)));
  // Guards the check above, which would also pass if ReadableOn handed green back unchanged.
  EXPECT_NE(text(FormId::kGImgFrm), QColor(0, 255, 0));
  EXPECT_EQ(text(FormId::kFormVersion), ReadableOn(background(FormId::kFormVersion), QColor(0, 255, 0)));
  // A new background takes a new text colour: green reads on black.
  Post("kdm_color_updated", {{"color", "0"}});
  base_->Tick();
  EXPECT_EQ(text(FormId::kGImgFrm), QColor(0, 255, 0));
  EXPECT_FALSE(Journal("FPreview:apply font colour").empty());
}

TEST_F(TFormBaseTest, StartCompletionRunsOnceAndTheLivenessFollowsTheTicks) {
  base_->FinishStart();
  EXPECT_TRUE(LogHas("Kaleidan - started=success&ver="));
  EXPECT_TRUE(base_->TimerActive());
  EXPECT_EQ(current().settings->Get("system", "restart"), "1");
  // The line count shows that a second call does nothing: it would otherwise log the start again.
  const auto lines = client_.ClientLogLines().size();
  base_->FinishStart();
  EXPECT_EQ(client_.ClientLogLines().size(), lines);

  GuiLiveness& liveness = info_->Liveness();
  // One tick pays for one question: the first IsHung() uses it up and answers false, the second
  // finds no new tick and answers true.
  info_->Liveness().Tick();
  EXPECT_FALSE(liveness.IsHung());
  EXPECT_TRUE(liveness.IsHung());
  base_->StopTimer();
  journal().clear();
  // Once the timer is stopped a display change no longer reaches the windows.
  base_->OnDisplayChange();
  EXPECT_TRUE(journal().empty());
}

TEST_F(TFormBaseTest, TrayHidesTopLevelWindowsAndComesBackWithTheMainWindowOnly) {
  base_->FinishStart();
  auto& made = client_.factory.made;
  QWidget* main = made[FormId::kGImgFrm];
  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "with a tray" : "without a tray");
    base_->SetTrayAvailableForTesting([tray] { return tray; });
    // Shown again on each pass, since the pass before has hidden some of them.
    for (FormId id : {FormId::kGImgFrm, FormId::kFormIris, FormId::kFormNullWarning, FormId::kFPreview}) {
      made[id]->showNormal();
    }
    journal().clear();
    base_->ToTray();
    // The null warning is the window that going to the tray leaves on screen.
    EXPECT_TRUE(made[FormId::kFormNullWarning]->isVisible());
    EXPECT_FALSE(Journal("FPreview:close all").empty());
    EXPECT_FALSE(Journal("FPreview:in tray").empty());
    // Without a tray the task list keeps the main window, the one way back, as the tray would.
    EXPECT_EQ(main->isVisible(), !tray);
    // Qt counts a minimised window as visible, so both states are checked to tell minimised from
    // hidden.
    EXPECT_EQ(main->isMinimized(), !tray);
    EXPECT_FALSE(made[FormId::kFormIris]->isVisible());
    base_->FromTray();
    EXPECT_TRUE(main->isVisible() && !main->isMinimized());
    EXPECT_FALSE(made[FormId::kFormIris]->isVisible());
    EXPECT_FALSE(Journal("FPreview:out of tray").empty());
  }
}

// Nobody logged in (a log-off, the login's "Hide" or its time-out): a minimised console would stay on screen
// where no window manager runs, so it is withdrawn on every desktop; without a tray the login stays on screen.
TEST_F(TFormBaseTest, NobodyLoggedInWithdrawsTheConsoleWhateverTheDesktop) {
  base_->FinishStart();
  auto& made = client_.factory.made;
  StandInForm& start = *made[FormId::kFPreview];
  QWidget* main = made[FormId::kGImgFrm];
  struct Case {
    bool tray;
    bool access;
    bool minimised;      // the console in the task list
    bool login_offered;  // the start window shown again after it closed
  };
  // The console is minimised just for a logged-in user without a tray. With nobody logged in it is
  // hidden, and the login is offered again just where no tray gives a way back.
  for (const Case& c : {Case{true, true, false, false}, Case{false, true, true, false}, Case{true, false, false, false},
                        Case{false, false, false, true}}) {
    SCOPED_TRACE(std::string(c.tray ? "with" : "without") + " a tray, " + (c.access ? "logged in" : "nobody"));
    base_->SetTrayAvailableForTesting([&c] { return c.tray; });
    start.access = c.access;
    main->showNormal();
    start.show();
    journal().clear();
    base_->ToTray();
    EXPECT_EQ(main->isVisible(), c.minimised);
    EXPECT_EQ(main->isMinimized(), c.minimised);
    // Compared as a whole, so the order counts too: the start window closes, is told of the tray,
    // and only then may be shown again.
    std::vector<std::string> expected{"FPreview:close all", "FPreview:in tray"};
    if (c.login_offered) expected.push_back("FPreview:show preview");
    EXPECT_EQ(Journal("FPreview:"), expected);
    main->hide();
  }
}

TEST_F(TFormBaseTest, TheConsoleComesBackOnlyWithAccessElseTheLoginIsAsked) {
  base_->FinishStart();
  StandInForm& start = *client_.factory.made[FormId::kFPreview];
  // The start window has to be hidden here, because a visible one is not asked to show again.
  start.hide();
  journal().clear();
  EXPECT_TRUE(base_->MayShowConsole());
  EXPECT_TRUE(Journal("FPreview:show preview").empty());
  start.access = false;
  // The question has a side effect: a refusal also brings up the login.
  EXPECT_FALSE(base_->MayShowConsole());
  EXPECT_EQ(Journal("FPreview:show preview").size(), 1u);
  // Already up: its login is on its way and is not started again.
  start.show();
  EXPECT_FALSE(base_->MayShowConsole());
  EXPECT_EQ(Journal("FPreview:show preview").size(), 1u);
}

TEST_F(TFormBaseTest, ACloseRequestNeedsAccess) {
  base_->FinishStart();
  client_.factory.made[FormId::kFPreview]->access = false;
  journal().clear();
  EXPECT_FALSE(base_->FormCloseQuery());
  // A refused close leaves the exit code unset at -1 and shows the login; the accepted one below
  // sets it to 0.
  EXPECT_EQ(FatalExitCode(), -1);
  EXPECT_FALSE(Journal("FPreview:show preview").empty());
  client_.factory.made[FormId::kFPreview]->access = true;
  EXPECT_TRUE(base_->FormCloseQuery());
  EXPECT_EQ(FatalExitCode(), 0);
  EXPECT_TRUE(LogHas("External try close"));
}

}  // namespace
}  // namespace kd
