/*
 * Exercises the register panel and the developer panel of the liveview window by filling in their
 * models, calling the click handlers directly and comparing the models, posted events and printed
 * lines afterwards. Time comes from the rig's clock, and the delayed steps (the wait for an
 * answer, the password check, the closing of the panel) run in RefreshTick, so a test moves the
 * clock first and ticks after. Reading events with Take or lines with Prints also removes them,
 * which is why some results are thrown away before the step being checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "adapters/paint/tests/gui_application.h"
#include "client/core/window_helpers.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/users/hash.h"
#include "client/users/password_text.h"
#include "foundation/fatal_exit.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::LiveviewRig;

// The pairs are taken by value so that Answer can move its list in; a key given twice is set
// twice, in list order.
Event MakeEvent(const std::string& name, std::vector<std::pair<std::string, std::string>> pairs) {
  Event event(name, Event::kDefaultPriority);
  for (auto& [key, value] : pairs) event.Set(key, value);
  return event;
}

// Get throws EAAException for an absent key, so the exception is the answer "no"; an exception of
// another type still reaches the test.
bool HasKey(const Event& event, const std::string& key) {
  try {
    event.Get(key);
    return true;
  } catch (const EAAException&) {
    return false;
  }
}

// A tool window's stand-in: where it was shown and whether it is hidden.
class FormRecorder : public CameraFormRole {
 public:
  void ShowFormAt(int left, int top) override {
    shown_at.emplace_back(left, top);
    visible = true;
  }
  void ShowForm() override { visible = true; }
  void HideForm() override { visible = false; }
  // Fixed bounds at the origin; they do not follow the position given to ShowFormAt.
  TRect FormBounds() override { return {0, 0, 300, 200}; }
  int GetCameraCount() override { return cameras; }
  void SetCamera(int camera) override { selected.push_back(camera); }

  std::vector<std::pair<int, int>> shown_at;
  std::vector<int> selected;
  bool visible = false;
  // Tests that open the iris window set this to 2 before the window is made.
  int cameras = 0;
};

// The window exists from the constructor on, with 4 cameras, so a valid camera in an answer is 1
// to 4.
class RegisterPanelTest : public GuiTest {
 protected:
  RegisterPanelTest() { rig_.Make(); }
  // Hands the answer straight to the window, so its effect can be checked as soon as this returns.
  void Answer(std::vector<std::pair<std::string, std::string>> pairs) {
    Event event = MakeEvent("kdm_register_answer", std::move(pairs));
    rig_.Window().ProcessEvent(event);
  }
  RegisterPanelModel& Panel() { return rig_.Window().RegisterPanel(); }
  std::string Status() { return ToUtf8(Panel().status.text); }
  // The clock moves before the one refresh, because the refresh is what notices that the wait has
  // run out.
  void Tick(std::chrono::milliseconds ms) {
    rig_.clock.Advance(ms);
    rig_.Window().RefreshTick();
  }
  LiveviewRig rig_{4};
};

TEST_F(RegisterPanelTest, FieldsAreConvertedBeforeAnythingIsPosted) {
  struct Case {
    std::u16string page, number, value;
    bool set;
    std::string error;  // empty: posted
    std::string r127, reg, val;
  };
  // The rows fix how lenient each field is: a leading blank passes in all three, while a trailing
  // one passes in number and value but is refused in page. Hexadecimal is taken with either
  // prefix: $7F is 7 * 16 + 15 = 127 and 0x10 is 16. An empty number is an error even for a read.
  const Case cases[] = {
      {u"3", u"$7F", u"0x10", true, "", "3", "127", "16"},
      {u" 5", u" 5", u" 5", true, "", "5", "5", "5"},
      {u"3", u"5 ", u"\t7\r", true, "", "3", "5", "7"},
      {u"5 ", u"5", u"1", true, "'5 ' is not a valid integer value", "", "", ""},
      {u"3", u"", u"1", false, "'' is not a valid integer value", "", "", ""},
      {u"3", u"122", u"junk", false, "", "3", "122", ""},  // "Get" reads no value
      {u"3", u"2", u"70000", true, "", "3", "2", "70000"},
  };
  for (const Case& c : cases) {
    Panel().page = c.page;
    Panel().number = c.number;
    Panel().value = c.value;
    // The index counts from 0 and the event's camera from 1, so index 1 must be posted as cam 2.
    Panel().cameraIndex = 1;
    c.set ? rig_.Window().Button1Click() : rig_.Window().Button3Click();
    const std::vector<Event> posted = rig_.Take("kdm_camera_register");
    if (!c.error.empty()) {
      EXPECT_TRUE(posted.empty()) << c.error;
      EXPECT_EQ(Status(), c.error);
      EXPECT_EQ(Panel().status.colour, kColourRed);
      // Nothing was posted, so no answer will come to enable the buttons again; they have to stay
      // enabled.
      EXPECT_TRUE(Panel().setGetEnabled);
      continue;
    }
    ASSERT_EQ(posted.size(), 1u) << c.reg;
    const Event& e = posted[0];
    EXPECT_EQ(e.Get("regime"), c.set ? "set" : "get");
    EXPECT_EQ(e.Get("cam"), "2");
    EXPECT_EQ(e.Get("r127"), c.r127);
    EXPECT_EQ(e.Get("register"), c.reg);
    // A read carries no value key at all, not an empty one, which is why the junk in the value box
    // does no harm there.
    EXPECT_EQ(HasKey(e, "value"), c.set);
    if (c.set) {
      EXPECT_EQ(e.Get("value"), c.val);
    }
    EXPECT_EQ(Status(), "Processing");
    EXPECT_FALSE(Panel().setGetEnabled);
    // Ends the wait begun by this row. Without it the row with page "5 " would find the buttons
    // still disabled from the row before.
    Answer({{"cam", "2"}, {"regime", "set"}, {"result", "1"}});
  }
}

TEST_F(RegisterPanelTest, AnswersShowTheResultAndSelectTheirCamera) {
  Panel().number = u"122";
  Panel().value = u"9";
  rig_.Window().Button3Click();
  // The answer names camera 3, so the selection moves to index 2 whatever camera was selected when
  // the read was posted.
  Answer({{"cam", "3"}, {"regime", "get"}, {"result", "1"}, {"value", "420"}});
  EXPECT_EQ(Status(), "ok");
  EXPECT_EQ(Panel().value, u"420");
  EXPECT_EQ(Panel().cameraIndex, 2);
  EXPECT_TRUE(Panel().setGetEnabled);

  rig_.Window().Button3Click();
  Answer({{"cam", "1"}, {"regime", "get"}, {"result", "0"}});
  EXPECT_EQ(Status(), "error");
  EXPECT_EQ(Panel().status.colour, kColourRed);
  // A failed read empties the box, so the 420 of the earlier camera cannot be taken for a value of
  // this one.
  EXPECT_EQ(Panel().value, u"");
  EXPECT_EQ(Panel().cameraIndex, 0);

  // Malformed answers change nothing and are logged.
  rig_.Prints();
  // The failed read left the box empty; the write needs a number here to be posted and to put the
  // panel into its waiting state.
  Panel().value = u"1";
  rig_.Window().Button1Click();
  // One camera that is no number and the two nearest numbers outside 1 to 4.
  for (const char* camera : {"x", "0", "5"}) {
    Answer({{"cam", camera}, {"regime", "set"}, {"result", "1"}});
  }
  // A successful read without its value is malformed too, which makes 3 + 1 = 4 printed lines.
  Answer({{"cam", "2"}, {"regime", "get"}, {"result", "1"}});
  EXPECT_EQ(rig_.Prints().size(), 4u);
  EXPECT_EQ(Panel().cameraIndex, 0);
  // A malformed answer does not end the wait either; the panel still expects a proper one.
  EXPECT_FALSE(Panel().setGetEnabled);
}

TEST_F(RegisterPanelTest, WithoutAnAnswerThePanelComesBackAfterFiveSeconds) {
  Panel().number = u"1";
  rig_.Window().Button3Click();
  // The limit is reached at exactly 5000 ms: 4999 still waits, and one more millisecond ends the
  // wait with an error.
  Tick(4999ms);
  EXPECT_FALSE(Panel().setGetEnabled);
  Tick(1ms);
  EXPECT_TRUE(Panel().setGetEnabled);
  EXPECT_EQ(Status(), "error");
  // A late answer is shown as usual.
  Answer({{"cam", "1"}, {"regime", "get"}, {"result", "1"}, {"value", "7"}});
  EXPECT_EQ(Status(), "ok");
  EXPECT_EQ(Panel().value, u"7");
}

TEST_F(RegisterPanelTest, ResetPostsOnceAndTheMenuOpensThePanelOnTheCameraUnderThePointer) {
  Panel().cameraIndex = 3;
  rig_.Window().Button6Click();
  const std::vector<Event> resets = rig_.Take("kdm_camera_reset");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].Get("cam"), "4");
  // Unlike a register read or write, a reset leaves its button enabled.
  EXPECT_TRUE(Panel().resetEnabled);

  EXPECT_EQ(Panel().cameras, (std::vector<std::u16string>{u"1", u"2", u"3", u"4"}));
  // With camera 2 filling the window, the point (40, 30) lies on it, so the panel must open with
  // index 1 and its corner at that point.
  rig_.Window().SetBigCamera(2);
  rig_.Window().ShowRegime().Set(SHOW_REGIME{2});
  rig_.Window().SetPointerForTesting(40, 30);
  rig_.Window().Register1Click();
  EXPECT_TRUE(Panel().visible);
  EXPECT_EQ(Panel().cameraIndex, 1);
  EXPECT_EQ(Panel().left, 40);
  EXPECT_EQ(Panel().top, 30);
  rig_.Window().Button2Click();
  EXPECT_FALSE(Panel().visible);
}

TEST_F(RegisterPanelTest, TheFirstShowWarnsOfASmallScreenOnce) {
  struct Case {
    TRect monitor;
    bool warned;
  };
  // Both sides have to reach the optimum: 1920x1080 is wide enough but 1080 is below 1200, while
  // 1600x1200 just meets it.
  for (const Case& c : {Case{{0, 0, 1920, 1080}, true}, Case{{0, 0, 1600, 1200}, false}}) {
    // A rig of its own for each monitor, since the warning is given once and a window that has
    // already warned would stay silent.
    LiveviewRig rig(2);
    rig.view.monitor = c.monitor;
    TGImgFrm& w = rig.Make();
    w.FormShow();
    std::vector<Event> posted = rig.Take("kdm_bad_resolution");
    ASSERT_EQ(posted.size(), c.warned ? 1u : 0u);
    if (!c.warned) continue;
    // Showing the window merely posts the event; the warning appears when that event is processed.
    w.ProcessEvent(posted[0]);
    ASSERT_EQ(rig.view.warnings.size(), 1u);
    EXPECT_EQ(rig.view.warnings[0].text + ToUtf8(rig.view.warnings[0].suffix),
              "The optimal screen resolution is 1600x1200 or better, current resolution is 1920x1080");
    EXPECT_EQ(rig.view.warnings[0].seconds, 10);
    w.FormHide();
    w.FormShow();
    EXPECT_TRUE(rig.Take("kdm_bad_resolution").empty());
  }
}

// Unlike the register fixture this one leaves Make to the tests, so that they can prepare the
// settings and the tool windows before the window reads them. The log-in tests then let 50 ms or
// more pass for the attempt that a new window makes by itself.
class DeveloperPanelTest : public GuiTest {
 protected:
  DeveloperPanelTest() {
    // Storing and checking a password both hash it, so the cost is set low to keep the many
    // log-ins here quick.
    SetScryptCostForTesting(1024, 1, 1);
    // The failure count belongs to the class and outlives a window; without the reset, failures of
    // one test would shift the "every third" rule in the next.
    TGImgFrm::ResetDeveloperFailuresForTesting();
    rig_.peers.statistics = &statistics_;
    rig_.peers.messages = &messages_;
    rig_.peers.iris = &iris_;
  }
  DeveloperPanelModel& Panel() { return rig_.Window().DeveloperPanel(); }
  std::string Result() { return ToUtf8(Panel().result.text); }
  // Runs the refresh ticks of `ms` milliseconds, 25 ms apart, as the base form would.
  void Run(std::chrono::milliseconds ms) {
    // The clock moves before each tick, so Run(100ms) makes 4 ticks, at 25, 50, 75 and 100 ms.
    for (auto t = 0ms; t < ms; t += 25ms) {
      rig_.clock.Advance(25ms);
      rig_.Window().RefreshTick();
    }
  }
  // The click starts the attempt and the ticks finish it. 100 ms is long enough for the result to
  // appear and too short for it to be cleared again, which takes 500 ms from the check.
  void LogIn(const std::string& password) {
    Panel().password = password;
    rig_.Window().Button5Click();
    Run(100ms);
  }
  std::string Stored() { return rig_.settings->Get("test", "developer"); }

  // The servers on, so that "Run" has a web interface to open.
  LiveviewRig rig_{2, "[httpserver]\r\nenabled=1\r\n"};
  FormRecorder statistics_;
  FormRecorder messages_;
  FormRecorder iris_;
};

TEST_F(DeveloperPanelTest, TheDefaultPasswordLogsInOnceAndIsThenStoredSalted) {
  rig_.Make();
  // The default is stored at first as a plain digest; the first accepted log-in replaces it with
  // the salted text checked below.
  EXPECT_EQ(Stored(), Hash().Digest("qevo"));
  Run(50ms);  // the attempt made at creation with the empty box
  EXPECT_FALSE(Panel().menuVisible);

  Panel().visible = true;
  LogIn("qevo");
  EXPECT_TRUE(rig_.Window().DeveloperLoggedIn());
  EXPECT_TRUE(Panel().menuVisible);
  EXPECT_EQ(Result(), "accepted");
  EXPECT_TRUE(Panel().password.empty());
  // The accepted text stays up for half a second, then the panel closes and the result is cleared.
  Run(500ms);
  EXPECT_FALSE(Panel().visible);
  EXPECT_EQ(Result(), "");
  EXPECT_EQ(Panel().logInCaption, u"Log out");
  EXPECT_TRUE(Panel().changeEnabled);
  EXPECT_EQ(TGImgFrm::DeveloperFailures(), 0u);
  // rfind with position 0 looks at the start alone, so this is a "starts with" check.
  EXPECT_EQ(Stored().rfind("$scrypt$", 0), 0u);

  // A new window over the same settings still takes the password.
  rig_.Make();
  Run(50ms);
  LogIn("qevo");
  EXPECT_TRUE(rig_.Window().DeveloperLoggedIn());
}

// A start with a stored password other than the empty one counts and logs nothing: nobody typed anything.
TEST_F(DeveloperPanelTest, AStartWithoutTypingIsNoFailure) {
  rig_.Make();
  Run(100ms);
  EXPECT_EQ(TGImgFrm::DeveloperFailures(), 0u);
  EXPECT_EQ(Panel().failures, u"0");
  EXPECT_EQ(Result(), "");
  EXPECT_TRUE(Panel().logInEnabled);
  EXPECT_FALSE(rig_.Window().DeveloperLoggedIn());
  // Reading the lines also empties the list, so the exact comparison further down sees the typed
  // failure alone.
  for (const std::string& line : rig_.Prints()) EXPECT_EQ(line.find("developer log-in"), std::string::npos) << line;
  // The first typed failure is the first one counted.
  Panel().visible = true;
  LogIn("wrong");
  EXPECT_EQ(TGImgFrm::DeveloperFailures(), 1u);
  EXPECT_EQ(Result(), "incorrect");
  EXPECT_EQ(Panel().result.colour, kColourRed);
  EXPECT_EQ(rig_.Prints(), std::vector<std::string>{"[GImageForm] developer log-in refused, failure 1"});

  // A stored empty password lets the developer in from the start.
  TGImgFrm::ResetDeveloperFailuresForTesting();
  // Stored before Make, because a new window makes its attempt with the empty box, and here that
  // matches.
  rig_.settings->Put("test", "developer", MakePasswordText(""), true);
  rig_.Make();
  Run(600ms);
  EXPECT_TRUE(rig_.Window().DeveloperLoggedIn());
  EXPECT_TRUE(Panel().menuVisible);
}

TEST_F(DeveloperPanelTest, EveryThirdFailureHidesThePanelAndFailuresAreLogged) {
  rig_.Make();
  Run(50ms);
  // Drops what was printed at the start, so that the count of 6 lines below is one for each
  // failure.
  rig_.Prints();
  Panel().visible = true;
  LogIn("wrong");
  LogIn("wrong again");
  EXPECT_TRUE(Panel().visible);
  LogIn("wrong once more");
  EXPECT_EQ(TGImgFrm::DeveloperFailures(), 3u);
  EXPECT_TRUE(Panel().visible);
  EXPECT_FALSE(Panel().logInEnabled);  // the step it started is still running
  // LogIn has already run 100 ms, so this brings the total to 550 ms, past the 500 ms counted from
  // the check.
  Run(450ms);                          // 500 ms after the check
  EXPECT_FALSE(Panel().visible);
  EXPECT_TRUE(Panel().logInEnabled);
  Panel().visible = true;
  LogIn("x");
  LogIn("y");
  LogIn("z");
  // Hiding the panel does not restart the count: the second hiding comes at failure 6, the next
  // multiple of 3.
  EXPECT_EQ(TGImgFrm::DeveloperFailures(), 6u);
  Run(500ms);
  EXPECT_FALSE(Panel().visible);
  const std::vector<std::string> lines = rig_.Prints();
  ASSERT_EQ(lines.size(), 6u);
  for (const std::string& line : lines) {
    // The refusals are logged by number; no word typed into the box may turn up in them.
    for (const char* secret : {"wrong", "again", "once", "qevo"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  // The right password after failures logs in and resets the counter.
  LogIn("qevo");
  EXPECT_TRUE(rig_.Window().DeveloperLoggedIn());
  EXPECT_EQ(TGImgFrm::DeveloperFailures(), 0u);
}

TEST_F(DeveloperPanelTest, PasswordChangesNeedTwoEqualNonEmptyTexts) {
  rig_.Make();
  Run(50ms);
  LogIn("qevo");
  Run(500ms);
  struct Case {
    std::string password, confirm;
    std::string result;
  };
  // Different texts fail, and so do two equal but empty ones; the last row is the one that changes
  // the password.
  const Case cases[] = {{"new1", "new2", "failed"}, {"", "", "failed"}, {"s3cret", "s3cret", "success"}};
  for (const Case& c : cases) {
    const std::string before = Stored();
    Panel().password = c.password;
    Panel().confirm = c.confirm;
    rig_.Window().Button8Click();
    EXPECT_EQ(Result(), c.result);
    // The stored text must stay the same exactly when the change failed.
    EXPECT_EQ(Stored() == before, c.result == "failed") << c.password;
    Run(500ms);
    EXPECT_EQ(Result(), "");
    EXPECT_TRUE(Panel().password.empty());
    EXPECT_TRUE(Panel().confirm.empty());
  }
  EXPECT_TRUE(VerifyPassword("s3cret", Stored()).match);
  // The same button logs out while the developer is logged in, which is why LogIn cannot be used
  // for this step.
  rig_.Window().Button5Click();  // "Log out"
  EXPECT_FALSE(rig_.Window().DeveloperLoggedIn());
  // The old password has to stop working before the new one is tried.
  LogIn("qevo");
  EXPECT_FALSE(rig_.Window().DeveloperLoggedIn());
  LogIn("s3cret");
  EXPECT_TRUE(rig_.Window().DeveloperLoggedIn());
}

TEST_F(DeveloperPanelTest, LoggingOffHidesTheDeveloperWindows) {
  iris_.cameras = 2;
  rig_.Make();
  Run(50ms);
  LogIn("qevo");
  Run(500ms);
  rig_.Window().statistic1Click();
  rig_.Window().messages1Click();
  rig_.Window().Iris1Click();
  rig_.Window().RegisterPanel().visible = true;
  Panel().visible = true;
  rig_.Window().DeveloperLogOutClick();
  // Logging out hides the tool windows through their HideForm, as well as both panels of the
  // window itself.
  for (FormRecorder* form : {&statistics_, &messages_, &iris_}) EXPECT_FALSE(form->visible);
  EXPECT_FALSE(rig_.Window().RegisterPanel().visible);
  EXPECT_FALSE(Panel().visible);
  EXPECT_FALSE(Panel().menuVisible);
  EXPECT_FALSE(Panel().changeEnabled);
  EXPECT_EQ(Panel().logInCaption, u"Log in");
}

// The developer's tools need administrator rights as well as the developer password: without them every
// command is refused with one print message and does nothing; with them each works.
TEST_F(DeveloperPanelTest, EveryDeveloperCommandNeedsAdministratorRights) {
  bool administrator = true;
  iris_.cameras = 2;
  rig_.Make();
  TGImgFrm& w = rig_.Window();
  // The check reads the local variable when it is called, so changing the variable switches the
  // rights for the next command while the developer stays logged in.
  w.SetAdminCheck([&administrator] { return administrator; });
  Run(50ms);
  LogIn("qevo");
  Run(500ms);
  ASSERT_TRUE(w.DeveloperLoggedIn());
  // Valid fields, so that the register commands cannot fail on conversion and a missing event can
  // be put down to the rights.
  w.RegisterPanel().page = u"0";
  w.RegisterPanel().number = u"2";
  w.RegisterPanel().value = u"5";
  const auto key = [&w](int code) {
    int key = code;
    w.FormKeyDown(nullptr, key, 0);
  };
  // run gives the command and done tells whether it took effect. Some of the done functions use
  // Take and so remove the event they look for; call done once after a run.
  struct Command {
    const char* name;
    std::function<void()> run;
    std::function<bool()> done;
  };
  const Command commands[] = {
      {"Ctrl+Break", [&] { key(vk::kCancel); }, [&] { return Panel().visible; }},
      {"Space", [&] { key(vk::kSpace); }, [&] { return statistics_.visible && messages_.visible; }},
      {"Register", [&] { w.Register1Click(); }, [&] { return w.RegisterPanel().visible; }},
      {"register write", [&] { w.Button1Click(); }, [&] { return !rig_.Take("kdm_camera_register").empty(); }},
      {"register read", [&] { w.Button3Click(); }, [&] { return !rig_.Take("kdm_camera_register").empty(); }},
      {"camera reset", [&] { w.Button6Click(); }, [&] { return !rig_.Take("kdm_camera_reset").empty(); }},
      {"Iris", [&] { w.Iris1Click(); }, [&] { return iris_.visible; }},
      {"Statistic", [&] { w.statistic1Click(); }, [&] { return statistics_.visible; }},
      {"Messages", [&] { w.messages1Click(); }, [&] { return messages_.visible; }},
      {"the show command's developer windows", [&] { w.SetWindowsVisible(7); },
       [&] { return statistics_.visible && messages_.visible; }},
      {"View log", [&] { w.Viewlog1Click(); }, [&] { return !rig_.view.opened.empty(); }},
      {"View Motion Log", [&] { w.ViewMotionLog1Click(); }, [&] { return !rig_.view.opened.empty(); }},
      {"GuiX Run", [&] { w.Run1Click(); }, [&] { return !rig_.view.opened.empty(); }},
      {"GuiX Remove and run", [&] { w.Removeandrun1Click(); }, [&] { return !rig_.view.opened.empty(); }},
      {"Zoom", [&] { w.Zoom1Click(); }, [&] { return w.ZoomChecked(); }},
      {"Restart", [&] { w.Restart1Click(); }, [] { return FatalExitCode() == 1; }},
      {"Change pwd",
       [&] {
         // Both boxes get the same text, since a change with unequal texts would fail for another
         // reason.
         Panel().password = Panel().confirm = "n3w";
         w.Button8Click();
         Run(500ms);
       },
       [&] { return VerifyPassword("n3w", Stored()).match; }},
  };
  for (const bool allowed : {false, true}) {
    administrator = allowed;
    for (const Command& command : commands) {
      SCOPED_TRACE(std::string(command.name) + (allowed ? " as an administrator" : " without the rights"));
      // From here to the run, the traces of earlier commands are undone, so that done reports on
      // this command alone.
      Panel().visible = false;
      w.RegisterPanel().visible = false;
      // Zoom is a toggle: clicking it while it is checked turns it off, and a click without this
      // test would turn it on.
      if (w.ZoomChecked()) w.Zoom1Click();
      for (FormRecorder* form : {&statistics_, &messages_, &iris_}) form->visible = false;
      rig_.view.opened.clear();
      rig_.settings->Put("test", "developer", MakePasswordText("qevo"), true);
      ResetFatalExitForTesting();
      rig_.Take("kdm_camera_register");
      // Comes last in the clean-up, so that lines printed by the clean-up itself are not counted
      // as refusals.
      rig_.Prints();
      command.run();
      EXPECT_EQ(command.done(), allowed);
      const std::vector<std::string> lines = rig_.Prints();
      const auto refusals = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("refused: the operator is no administrator") != std::string::npos;
      });
      EXPECT_EQ(refusals, allowed ? 0 : 1);
    }
  }
  // The last command changed the password and an earlier one set the exit code; both are put back
  // before the log-in checks.
  ResetFatalExitForTesting();
  rig_.settings->Put("test", "developer", MakePasswordText("qevo"), true);

  // The log-in itself: refused without the rights, whatever the password.
  w.Button5Click();  // "Log out"
  administrator = false;
  rig_.Prints();
  LogIn("qevo");
  EXPECT_FALSE(w.DeveloperLoggedIn());
  EXPECT_EQ(TGImgFrm::DeveloperFailures(), 0u) << "a refusal for want of rights is no failed password";
  EXPECT_EQ(rig_.Prints(),
            std::vector<std::string>{"[GImageForm] developer log-in refused: the operator is no administrator"});
  administrator = true;
  LogIn("qevo");
  EXPECT_TRUE(w.DeveloperLoggedIn());
}

}  // namespace
}  // namespace kd
