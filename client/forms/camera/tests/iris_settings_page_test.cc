/*
 * Drives an IrisSettingsPage through a recording view and a rig of settings, lens catalogue and
 * posted events, with no real window. IrisHarness joins them: a test stores values, attaches
 * cameras by events, shows the page and calls the handlers a window would call. The results are
 * read from the last state applied to a control, from the events posted since the last read and
 * from the catalogue. Reading the posts empties them, so a test drains them before the step it
 * wants to judge. Sending and confirming are separate steps: a test must play the loader's part to
 * end a wait.
 */
#include "client/forms/camera/iris_settings_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "client/core/window_helpers.h"
#include "client/forms/camera/tests/camera_setting_rig.h"

namespace kd {
namespace {

using testing::CameraSettingRig;
using testing::RigCamera;

// Keeps the last record of every control, the focus and message calls, and answers the boxes as scripted.
class RecordingIrisView : public IrisSettingsPage::View {
 public:
  // The whole state is replaced and earlier ones are lost, so a test sees where a control ended up
  // and not how often it was applied.
  void ApplyControl(std::string_view control, const ControlState& state) override {
    controls[std::string(control)] = state;
  }
  // The callback runs inside this call, so the page is entered again through FormHide before its
  // own call to the view has returned.
  void SetVisible(bool shown) override {
    visible = shown;
    if (on_visible) on_visible(shown);
  }
  void SetTitle(const std::u16string& text) override { title = text; }
  void FlashPanel(std::string_view panel) override { flashed.emplace_back(panel); }
  void SetFocus(std::string_view control) override { focused.emplace_back(control); }
  // Nothing runs here when a period ends. A test that wants the message gone calls ClearError
  // itself, and the count tells how many periods were begun.
  void StartMessageTimer() override { ++timers; }
  void ErrorBox(const std::u16string& text, const std::u16string& caption) override {
    boxes.push_back(ToUtf8(caption) + ": " + ToUtf8(text));
  }
  // The question goes into the same list as the errors, so one comparison of boxes covers both the
  // wording and the order. The answer is set before the click that asks.
  bool AskYesNo(const std::u16string& text, const std::u16string& caption) override {
    boxes.push_back(ToUtf8(caption) + ": " + ToUtf8(text));
    return answer_yes;
  }

  // at() throws for a control the page never applied, so a misspelt name fails the test instead of
  // comparing a default state.
  const ControlState& operator[](const std::string& control) const { return controls.at(control); }
  std::string Text(const std::string& control) const { return ToUtf8(controls.at(control).text); }
  std::string Caption(const std::string& control) const { return ToUtf8(controls.at(control).caption); }
  std::vector<std::string> Items(const std::string& control) const {
    std::vector<std::string> items;
    for (const auto& item : controls.at(control).items) items.push_back(ToUtf8(item));
    return items;
  }

  std::map<std::string, ControlState> controls;
  bool visible = false;
  // Set by the harness after the page is built; while it is empty, a change of visibility is just
  // recorded.
  std::function<void(bool)> on_visible;
  std::u16string title;
  std::vector<std::string> flashed;
  std::vector<std::string> focused;
  int timers = 0;
  std::vector<std::string> boxes;
  bool answer_yes = true;
};

// The kinds differ in their rows, as the loading test shows: 50217 has the minimum f-stops row but
// no iris status, while 51531 and 61705 have the status and not that row. A kNoIris camera stays
// out of the camera list even after it reports itself accessible.
constexpr RigCamera kIris61705{4, 61705};
constexpr RigCamera kIris51531{4, 51531};
constexpr RigCamera kIris50217{4, 50217};
constexpr RigCamera kNoIris{2, 40000};

// The page over the rig's settings and catalogue; its hides are reported back as the window's would be.
struct IrisHarness {
  explicit IrisHarness(std::vector<RigCamera> cameras = {kIris61705, kIris61705, kIris61705},
                       const std::string& lens_ini = {})
      : rig(std::move(cameras), lens_ini), page(view, Services()) {
    // The page asks the view to hide, and the window answers with FormHide. Without this link a
    // click on "Exit" would not run the hide handling, and the test of the visibility events would
    // miss its "0".
    view.on_visible = [this](bool shown) {
      if (!shown) page.FormHide();
    };
    // Whatever was posted while the page was being built is dropped, so the first read in a test
    // starts from nothing.
    rig.Posted();
  }

  IrisSettingsPage::Services Services() {
    const CameraSettingsEditor::Services s = rig.Services();
    // The last two services capture this and read the members when called. That is why a test can
    // change administrator after the page exists, and why each rebuild of the lens list shows in
    // editor_lens_fills.
    return {s.settings, s.lenses, s.language, [this] { ++editor_lens_fills; }, [this] { return administrator; }};
  }

  void Send(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
    Event event = CameraSettingRig::MakeEvent(name, std::move(parameters));
    // The event is a named local because the handler is given an lvalue. It is handled before Send
    // returns, so the view can be checked at once.
    page.ProcessEvent(event);
  }
  void Accessible(int camera) { Send("kdm_camera_accessible", {{"cam", std::to_string(camera)}}); }
  void Updated(int camera, int property) {
    Send("kdm_camera_property_updated", {{"cam", std::to_string(camera)}, {"property", std::to_string(property)}});
  }
  // What a camera's first attach gives it: its lens's iris values, held in memory.
  void Attach(int camera, const std::string& speed = "64", const std::string& fstops = "5",
              const std::string& fstops_min = "3") {
    // The values go in before the accessible event, since that event can make the page load the
    // camera. In the other order the speed and f-stops rows would find empty settings and be
    // greyed.
    rig.Settings().SetCameraProperty(camera, cmIRIS_SPEED, speed);
    rig.Settings().SetCameraProperty(camera, cmIRIS_REPOSITION_F_STOPS, fstops);
    // Kinds without the minimum f-stops property skip this value, so one Attach serves them all.
    if (rig.Settings().IsSupported(cmIRIS_REPOSITION_F_STOPS_MIN, camera))
      rig.Settings().SetCameraProperty(camera, cmIRIS_REPOSITION_F_STOPS_MIN, fstops_min);
    Accessible(camera);
  }
  // Camera 1 attached and shown, the posts so far read.
  void Open() {
    // With camera 1 attached the first show selects the first item of the list, which is "1"
    // whenever camera 1 is listed. A camera attached earlier therefore does not stay current, and
    // the tests built on Open can expect their sends to start with "1/".
    Attach(1);
    page.FormShow();
    view.visible = true;
    rig.Posted();
  }
  // The focus moved into a row and onto one of its controls.
  void Focus(const std::string& panel, const std::string& control) {
    page.PanelEnter(panel);
    page.ControlEnter(control);
  }
  // Keystrokes into an edit box whose text was selected: the first replaces it, "\r" is Enter.
  void Type(const std::string& edit, const std::string& keys) {
    // The text starts empty to act as a replaced selection. After each key it is read back from
    // the view, because the page may have refused the key: in "12x" the "x" is undone and the box
    // holds "12" again, so a further key would be added to "12".
    std::u16string text;
    for (const char key : keys) {
      if (key == '\r') {
        page.EditKeyUp(edit, 13);
        continue;
      }
      text.push_back(static_cast<char16_t>(key));
      page.TextEdited(edit, text);
      text = view[edit].text;
    }
  }
  void Clear(const std::string& edit) { page.TextEdited(edit, u""); }
  // "cam/property=value" of each kdm_set_camera_property posted since the last read.
  std::vector<std::string> Sends() {
    // Other posts, such as prints, are read and dropped too. A test that needs both must walk
    // through rig.Posted() itself, as the administrator test does.
    std::vector<std::string> sends;
    for (const Event& event : rig.Posted()) {
      if (event.GetName() != "kdm_set_camera_property") continue;
      EXPECT_EQ(event.Get("default"), "0");
      sends.push_back(event.Get("cam") + "/" + event.Get("property") + "=" + event.Get("value"));
    }
    return sends;
  }
  bool RowEnabled(const std::string& bar) {
    // The row is found through its bar's name in the page's own table. It counts as enabled when
    // its panel, bar, edit box and label all are, so a half-greyed row is reported as disabled,
    // and so is a bar the table lacks.
    const IrisSettingsPage::Control* row = nullptr;
    for (const auto& [property, control] : page.PropertyControls)
      if (control.Bar == bar) row = &control;
    return row != nullptr && view[row->Panel].enabled && view[row->Bar].enabled && view[row->Edit].enabled &&
           view[row->Label].enabled;
  }

  // The order of these members matters. The page is built last because its construction already
  // uses the rig and the view and counts a lens fill; if the counter were declared below the page,
  // its initialiser would set that count back to zero.
  CameraSettingRig rig;
  RecordingIrisView view;
  int editor_lens_fills = 0;
  bool administrator = true;
  IrisSettingsPage page;
};

// --- The camera and lens lists ---------------------------------------------------------------------------------

TEST(IrisSettingsPageTest, CameraListSortsAsTextKeepsTheCurrentAndListsOnlyIrisCameras) {
  // Cameras are numbered from 1 by their place here, so just 2 and 10 have an iris. As text "10"
  // comes before "2", which is what the item order below rests on.
  IrisHarness h({kNoIris, kIris61705, kNoIris, kNoIris, kNoIris, kNoIris, kNoIris, kNoIris, kNoIris, kIris61705});
  EXPECT_EQ(h.page.GetCameraCount(), 0) << "the live view says No Available Cameras";
  h.Accessible(2);
  h.Accessible(10);
  for (int i = 0; i < 3; ++i) h.Accessible(1);
  EXPECT_EQ(h.view.Items("CameraSelect"), (std::vector<std::string>{"10", "2"}));
  EXPECT_EQ(h.page.CurrentCamera, 2);
  // Camera 2 was listed first and stood at index 0. Inserting "10" before it moves it to 1, and
  // the selection has to follow the camera, not the index.
  EXPECT_EQ(h.view["CameraSelect"].itemIndex, 1);
  EXPECT_FALSE(h.page.Cameras.contains(1));
  EXPECT_EQ(h.page.GetCameraCount(), 2);

  struct Case {
    const char* name;
    int camera;
    int current;
  };
  const Case cases[] = {{"unlisted", 1, 2}, {"unknown", 99, 2}, {"listed", 10, 10}, {"back", 2, 2}};
  for (const Case& c : cases) {
    h.page.SetCamera(c.camera);
    EXPECT_EQ(h.page.CurrentCamera, c.current) << c.name;
    // The refused numbers 1 and 99 must also leave the selection on camera 2, or the list would
    // show one camera while the page works on another.
    EXPECT_EQ(h.view.Items("CameraSelect")[h.view["CameraSelect"].itemIndex], std::to_string(c.current)) << c.name;
  }

  // The current camera again: its values are not read anew.
  h.Attach(2, "64");
  // Going to 10 and back forces a fresh load of camera 2. Selecting 2 alone would do nothing, as
  // it is already the current camera.
  h.page.SetCamera(10);
  h.page.SetCamera(2);
  EXPECT_EQ(h.view.Text("SpeedEdit"), "64");
  h.rig.Settings().SetCameraProperty(2, cmIRIS_SPEED, "99");
  h.page.SetCamera(2);
  EXPECT_EQ(h.view.Text("SpeedEdit"), "64");
}

TEST(IrisSettingsPageTest, LensListCaptionsAndFindLens) {
  IrisHarness h({kIris61705},
                "[1]\r\nproducer=Acme\r\nmodel=Z1\r\n[2]\r\nproducer=Acme\r\n[3]\r\nproducer=\r\nmodel=Solo\r\n"
                "[4]\r\nproducer=Acme\r\nmodel=Z1\r\n[5]\r\nproducer= ACME \r\n");
  // The caption is the producer, a space and the model. Lens 3 has no producer and so keeps its
  // leading blank, while lens 2 has no model and ends without one. Both lenses named "Acme Z1" are
  // listed, though a caption can map to one number only.
  EXPECT_EQ(h.view.Items("LensSelect"),
            (std::vector<std::string>{"default", "Acme Z1", "Acme", " Solo", "Acme Z1", "ACME"}));
  EXPECT_EQ(h.view["LensSelect"].itemIndex, -1);
  EXPECT_EQ(h.page.LensNumbers.at("Acme Z1"), 4) << "the lens added last";
  const int fills = h.editor_lens_fills;
  EXPECT_GE(fills, 1);

  struct Case {
    const char* caption;
    bool found;
    int lens;
  };
  // The first caption in byte order: "ACME" (lens 5) before "Acme" (lens 2).
  const Case cases[] = {{" acme ", true, 5}, {"ACME z1", true, 4}, {"  solo", true, 3}, {"Acme Z2", false, -7}};
  for (const Case& c : cases) {
    // The start value -7 is no lens number, so the failed search for "Acme Z2" also proves that a
    // miss leaves the output untouched.
    int lens = -7;
    EXPECT_EQ(h.page.FindLens(c.caption, lens), c.found) << c.caption;
    EXPECT_EQ(lens, c.lens) << c.caption;
  }
  h.page.FillLensList();
  EXPECT_EQ(h.editor_lens_fills, fills + 1) << "every rebuild rebuilds the editor's list too";
}

// --- Loading ---------------------------------------------------------------------------------------------------

TEST(IrisSettingsPageTest, LoadingTakesRangesValuesAndStatusFromTheSettings) {
  struct Case {
    const char* name;
    RigCamera kind;
    bool attached;
    bool min_row;
    bool status;
  };
  const Case cases[] = {
      {"50217", kIris50217, true, true, false},
      {"51531", kIris51531, true, false, true},
      {"61705", kIris61705, true, false, true},
      {"61705 before its first attach", kIris61705, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IrisHarness h({c.kind});
    h.rig.Store(1, cmIRIS_GAIN, "160");
    h.rig.Store(1, cmIRIS_REPOSITION_PERIOD, "7");
    // The gain and period are stored in either case, while the speed and f-stops come with the
    // attach. The last case can thus show filled and greyed rows side by side.
    if (c.attached) {
      h.Attach(1, "100", "15");
    } else {
      h.Accessible(1);
    }
    h.rig.Posted();
    h.page.FormShow();

    EXPECT_EQ(h.view["GainBar"].min, 8);
    EXPECT_EQ(h.view["GainBar"].max, 255);
    // A gain position is eight times the shown number: 160 / 8 = 20. The lowest position 8
    // therefore reads as 1. A period step is 0.05, so the stored 7 shows 0.35 below.
    EXPECT_EQ(h.view["GainBar"].position, 160);
    EXPECT_EQ(h.view.Text("GainEdit"), "20");
    EXPECT_EQ(h.view.Text("PeriodEdit"), "0.35");
    EXPECT_TRUE(h.RowEnabled("GainBar"));
    EXPECT_EQ(h.RowEnabled("SpeedBar"), c.attached);
    EXPECT_EQ(h.RowEnabled("FStopsMinBar"), c.min_row);
    if (c.attached) {
      EXPECT_EQ(h.view["SpeedBar"].position, 100);
      EXPECT_EQ(h.view["FStopsBar"].max, 15);
      // The f-stops box shows a different scale from its bar: position 15 is written as 8, not as
      // 15.
      EXPECT_EQ(h.view["FStopsBar"].position, 15);
      EXPECT_EQ(h.view.Text("FStopsEdit"), "8");
    }
    EXPECT_EQ(h.view["IrisStatusLabel"].enabled, c.status);
    // A kind with the status starts as "UNKNOWN" on its own colour before a status event has come.
    // A kind without it gets an empty, grey panel.
    EXPECT_EQ(h.view.Caption("IrisStatusPanel"), c.status ? "UNKNOWN" : "");
    EXPECT_EQ(h.view["IrisStatusPanel"].color, c.status ? 0x000000 : 0xC0C0C0);
    EXPECT_TRUE(h.page.Loaded);

    const std::vector<std::string> prints = h.rig.PrintMessages();
    if (!c.attached) {
      // 38 and 41 are empty until the attach: each row greyed, each told once.
      ASSERT_EQ(prints.size(), 4u) << "two loads of the first show";
      EXPECT_NE(prints[0].find("[FormIris] camera 1 property 38"), std::string::npos) << prints[0];
    } else {
      EXPECT_TRUE(prints.empty()) << prints.front();
    }
    // Loading moved boxes and bars; nothing left the page.
    EXPECT_TRUE(h.Sends().empty());
  }
}

TEST(IrisSettingsPageTest, LoadingShowsTheStoredLensOrNone) {
  IrisHarness h({kIris61705, kIris61705}, "[1]\r\nproducer=Acme\r\nmodel=Z1\r\n");
  h.Attach(1);
  h.Attach(2);
  h.rig.Settings().SetCameraProperty(1, cmLENS, "1");
  h.page.FormShow();
  // Item 0 is "default", so lens 1 stands at index 1 in this catalogue.
  EXPECT_EQ(h.view["LensSelect"].itemIndex, 1);
  h.rig.Store(2, cmLENS, "7");
  h.page.SetCamera(2);
  EXPECT_EQ(h.view["LensSelect"].itemIndex, -1) << "a lens the list lacks";

  // The values as the settings hold them after the lens's numbers are gone from the catalogue.
  h.rig.Store(2, cmLENS, "x");
  h.rig.PrintMessages();
  // The stored "x" is read only when camera 2 is loaded anew, hence the way over camera 1. One
  // message is expected, because camera 1's own lens is valid.
  h.page.SetCamera(1);
  h.page.SetCamera(2);
  EXPECT_EQ(h.view["LensSelect"].itemIndex, -1);
  EXPECT_EQ(h.rig.PrintMessages().size(), 1u);
  h.page.LensSelectSelect(1);
  EXPECT_TRUE(h.Sends().empty()) << "no stored value to compare with";
}

TEST(IrisSettingsPageTest, ShowingWithoutCamerasGreysEveryRowAndSendsNothing) {
  IrisHarness h;
  h.page.FormShow();
  for (const char* bar : {"SpeedBar", "GainBar", "FStopsBar", "FStopsMinBar", "PeriodBar", "StabBar"})
    EXPECT_FALSE(h.RowEnabled(bar)) << bar;
  EXPECT_FALSE(h.view["IrisOnOffBox"].enabled);
  h.page.CheckBoxClick("IrisOnOffBox", true);
  h.page.LensSelectSelect(0);
  EXPECT_TRUE(h.Sends().empty());
}

// --- Send and confirm ------------------------------------------------------------------------------------------

TEST(IrisSettingsPageTest, ChangesWaitGreyedForTheLoadersConfirmation) {
  IrisHarness h({kIris61705, kIris61705}, "[1]\r\nproducer=Acme\r\nmodel=Z1\r\n");
  // Camera 2 is attached so that its confirmations can be played in later. Open then moves the
  // page to camera 1, the first item.
  h.Attach(2);
  h.Open();
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> sends;
    bool speed_row;
  };
  // The steps run in order on one page and build on each other: the confirmation needs the earlier
  // send, and the last three leave their properties waiting for the checks after the loop.
  const Step steps[] = {
      {"release without a move",
       [&] {
         h.Focus("SpeedPanel", "SpeedBar");
         h.page.TrackBarRelease("SpeedBar");
       },
       {},
       true},
      {"dragged and released",
       [&] {
         h.page.TrackBarChanged("SpeedBar", 70);
         // Moving the bar changes the text at once but sends nothing. The release sends the last
         // position alone, so a drag over 70 to 80 gives one event with 80.
         EXPECT_EQ(h.view.Text("SpeedEdit"), "70");
         h.page.TrackBarChanged("SpeedBar", 80);
         EXPECT_EQ(h.view.Text("SpeedEdit"), "80");
         h.page.TrackBarRelease("SpeedBar");
       },
       {"1/38=80"},
       false},
      {"another camera's confirmation", [&] { h.Updated(2, 38); }, {}, false},
      {"the loader stored and confirmed",
       [&] {
         // The value has to be stored before the confirmation is sent, as the loader would do it.
         // The event carries no value, just the camera and the property.
         h.rig.Settings().SetCameraProperty(1, cmIRIS_SPEED, "80");
         h.Updated(1, 38);
       },
       {},
       true},
      {"sent again, then the camera attached anew",
       [&] {
         h.page.TrackBarChanged("SpeedBar", 90);
         h.page.TrackBarRelease("SpeedBar");
         // This read is needed inside the step: it takes the send of 90, so the read after the
         // step shows that attaching anew posts nothing itself.
         EXPECT_EQ(h.Sends(), std::vector<std::string>{"1/38=90"});
         // The new attach ends the wait though 90 was never confirmed. The row is usable again and
         // its bar returns to the stored 80.
         h.Accessible(1);
       },
       {},
       true},
      {"iris switch", [&] { h.page.CheckBoxClick("IrisOnOffBox", false); }, {"1/37=0"}, true},
      {"repositioning switch", [&] { h.page.CheckBoxClick("ReposOnOffBox", false); }, {"1/40=0"}, true},
      {"a lens", [&] { h.page.LensSelectSelect(1); }, {"1/45=1"}, true},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(h.Sends(), step.sends) << step.name;
    EXPECT_EQ(h.RowEnabled("SpeedBar"), step.speed_row) << step.name;
  }
  // Waiting is kept by camera and by property. Camera 1's sends leave camera 2's speed ready, and
  // its switch and lens wait without greying the speed row.
  EXPECT_TRUE(h.page.PropertyReady[2][cmIRIS_SPEED]);
  EXPECT_FALSE(h.view["IrisOnOffBox"].enabled);
  EXPECT_FALSE(h.page.PropertyReady[1][cmLENS]);
  EXPECT_EQ(h.view["SpeedBar"].position, 80) << "the stored value; 90 waits for the camera";

  // The confirmation of a focused row gives the focus back while the window is shown.
  EXPECT_EQ(h.view.focused, std::vector<std::string>{"SpeedBar"});
  h.view.focused.clear();
  h.Focus("GainPanel", "GainEdit");
  h.Updated(1, 39);
  EXPECT_EQ(h.view.focused, std::vector<std::string>{"GainEdit"});
  h.page.ExitPanelClick();
  h.Updated(1, 39);
  EXPECT_EQ(h.view.focused.size(), 1u);
}

// --- Typing ----------------------------------------------------------------------------------------------------

TEST(IrisSettingsPageTest, TypedValuesAreCheckedRoundedAndSent) {
  struct Case {
    const char* name;
    const char* panel;
    const char* edit;
    const char* keys;
    std::string text;
    std::string error;
    std::vector<std::string> sends;
    // An empty bar name skips the position check. It is given for the cases that end with Enter,
    // where the typed number is committed.
    const char* bar = "";
    int position = 0;
  };
  // A refused key brings back the text before it: "300" leaves "30", and "0" leaves the stored
  // gain's "20". Rounding goes to the nearest position: 2.3 * 8 = 18.4 becomes 18 and reads 2.25,
  // and 1.23 / 0.05 = 24.6 becomes 25 and reads 1.25. The "8" without Enter is accepted but not
  // sent, and a typed 20 gives the stored 160, so there is nothing to send.
  const Case cases[] = {
      {"gain 0 is below position 8", "GainPanel", "GainEdit", "0", "20", "\"0\"  bad value", {}},
      {"f-stops through 1 to 8", "FStopsPanel", "FStopsEdit", "8", "8", "", {}},
      {"f-stops 10 is past position 15", "FStopsPanel", "FStopsEdit", "10", "1", "\"10\"  bad value", {}},
      {"a letter behind 12", "SpeedPanel", "SpeedEdit", "12x", "12", "\"12x\"  bad value", {}},
      {"speed 300", "SpeedPanel", "SpeedEdit", "300", "30", "\"300\"  bad value", {}},
      {"a comma is no point", "GainPanel", "GainEdit", "2,", "2", "\"2,\"  bad value", {}},
      {"gain 2.3", "GainPanel", "GainEdit", "2.3\r", "2.25", "", {"1/39=18"}, "GainBar", 18},
      {"period 1.23", "PeriodPanel", "PeriodEdit", "1.23\r", "1.25", "", {"1/43=25"}, "PeriodBar", 25},
      {"gain 1.06", "GainPanel", "GainEdit", "1.06\r", "1", "", {"1/39=8"}, "GainBar", 8},
      {"the stored gain", "GainPanel", "GainEdit", "20\r", "20", "", {}, "GainBar", 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IrisHarness h;
    h.rig.Store(1, cmIRIS_GAIN, "160");
    h.Open();
    h.Focus(c.panel, c.edit);
    h.Type(c.edit, c.keys);
    EXPECT_EQ(h.view.Text(c.edit), c.text);
    EXPECT_EQ(h.view.Caption("ErrLabel"), c.error);
    EXPECT_EQ(h.view.timers, c.error.empty() ? 0 : 1);
    EXPECT_EQ(h.Sends(), c.sends);
    if (*c.bar != '\0') {
      EXPECT_EQ(h.view[c.bar].position, c.position);
    }
  }
}

TEST(IrisSettingsPageTest, EmptiedOrUncommittedBoxesShowTheBarAgainOnLeaving) {
  IrisHarness h;
  h.rig.Store(1, cmIRIS_GAIN, "160");
  h.Open();
  h.Focus("GainPanel", "GainEdit");
  // An empty box is a normal state while typing, so it raises no error. Enter then has no number
  // to commit and the bar stays at 160; leaving the box writes the bar's 20 back.
  h.Clear("GainEdit");
  EXPECT_EQ(h.view.Caption("ErrLabel"), "");
  h.page.EditKeyUp("GainEdit", 13);
  EXPECT_EQ(h.view["GainBar"].position, 160);
  h.page.EditExit("GainEdit");
  EXPECT_EQ(h.view.Text("GainEdit"), "20");

  h.Type("GainEdit", "3");
  // Key 9 does not commit as key 13 does. The accepted "3" is given up when the box loses the
  // focus.
  h.page.EditKeyUp("GainEdit", 9);  // Tab
  h.page.EditExit("GainEdit");
  EXPECT_EQ(h.view.Text("GainEdit"), "20");
  EXPECT_TRUE(h.Sends().empty());

  // A pasted number far beyond any position is refused before it is converted.
  h.page.TextEdited("GainEdit", u"1e300");
  EXPECT_EQ(h.view.Caption("ErrLabel"), "\"1e300\"  bad value");
  EXPECT_EQ(h.view.Text("GainEdit"), "20");

  // A second refusal within the second replaces the first and starts its period again.
  h.Type("GainEdit", "0");
  h.Type("GainEdit", "x");
  EXPECT_EQ(h.view.Caption("ErrLabel"), "\"x\"  bad value");
  // One start for each refusal so far: the pasted number, the "0" and the "x".
  EXPECT_EQ(h.view.timers, 3);
  h.page.ClearError();
  EXPECT_EQ(h.view.Caption("ErrLabel"), "");
  EXPECT_EQ(h.view.Text("GainEdit"), "20");
}

// --- Lens editing ----------------------------------------------------------------------------------------------

std::string FileText(const std::filesystem::path& path) {
  // Binary mode keeps the "\r\n" line ends. In text mode Windows would turn them into "\n", and
  // the search for the written lens section would fail.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

struct LensHarness : IrisHarness {
  // Lens 1 starts as 10/2/1 and the bars are moved to 100/7/4. No number is shared, so Values
  // tells whether a lens was written. The bars are moved but not released, which is why nothing is
  // sent to the camera. The minimum bar's position is saved with the lens even though this kind's
  // row is greyed.
  LensHarness() : IrisHarness({kIris61705}, "[1]\r\nproducer=ACME\r\nspeed=10\r\nfstops=2\r\nfstopsmin=1\r\n") {
    Open();
    page.TrackBarChanged("SpeedBar", 100);
    page.TrackBarChanged("FStopsBar", 7);
    page.TrackBarChanged("FStopsMinBar", 4);
  }
  void Editor(const std::string& producer, const std::string& model) {
    page.SaveAsPanelClick();
    // The clicks and edits follow the order of a user: "Save As" opens the editor, then the boxes
    // are filled. Nothing is added until OkPanelClick.
    page.TextEdited("ProducerEdit", ToWideChar(producer));
    page.TextEdited("ModelEdit", ToWideChar(model));
  }
  std::string Values(int lens) {
    return rig.Lenses().GetProperty(lens, cmIRIS_SPEED) + "/" +
           rig.Lenses().GetProperty(lens, cmIRIS_REPOSITION_F_STOPS) + "/" +
           rig.Lenses().GetProperty(lens, cmIRIS_REPOSITION_F_STOPS_MIN);
  }
  bool EditorOpen() { return view["ProducerModelPanel"].visible && !view["LensPanel"].visible; }
};

TEST(IrisSettingsPageTest, OkAddsReplacesOrRefusesALens) {
  struct Case {
    const char* name;
    const char* producer;
    const char* model;
    bool yes;
    std::string box;
    bool open;
    std::vector<std::string> items;
    std::string lens1;
  };
  const std::string exists = "Warning: \"Acme\" - lens already exists. Replace it?";
  const std::string exists_typed = "Warning: \"acme\" - lens already exists. Replace it?";
  const std::string missing = "Error: \"Producer\" and/or \"Mode\" must be present";
  // Names are compared trimmed and without regard to case, so "Acme" and " acme" both meet the
  // listed "ACME". The question quotes the trimmed input, while a replaced lens keeps the spelling
  // of the list.
  const Case cases[] = {
      {"nothing typed", "", "", true, missing, true, {"default", "ACME"}, "10/2/1"},
      {"blanks only", "   ", "", true, missing, true, {"default", "ACME"}, "10/2/1"},
      {"replace: yes", "Acme", "", true, exists, false, {"default", "ACME"}, "100/7/4"},
      {"replace: no", " acme", "", false, exists_typed, false, {"default", "ACME"}, "10/2/1"},
      {"a new lens", " Orrin ", "Z1 ", true, "", false, {"default", "ACME", "Orrin Z1"}, "10/2/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LensHarness h;
    h.view.answer_yes = c.yes;
    h.Editor(c.producer, c.model);
    h.page.OkPanelClick();
    EXPECT_EQ(h.view.boxes, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
    EXPECT_EQ(h.EditorOpen(), c.open);
    EXPECT_EQ(h.view.Items("LensSelect"), c.items);
    // A written lens rebuilds the list, which leaves -1. When the input is refused or the answer
    // is no, the list is not rebuilt and "default" at 0 stays selected.
    EXPECT_EQ(h.view["LensSelect"].itemIndex, c.yes && !c.open ? -1 : 0) << "rebuilt without a selection";
    EXPECT_EQ(h.Values(1), c.lens1);
    if (c.items.size() == 3) {
      EXPECT_EQ(h.Values(2), "100/7/4");
      const std::string file = FileText(h.rig.LensFile());
      // The new lens takes number 2, the next after lens 1. Its keys stand in alphabetical order,
      // so the whole section can be searched for as one text.
      EXPECT_NE(file.find("[2]\r\nfstops=7\r\nfstopsmin=4\r\nmodel=Z1\r\nproducer=Orrin\r\nspeed=100\r\n"),
                std::string::npos)
          << "written at once: " << file;
    }
    EXPECT_TRUE(h.Sends().empty()) << "neither the camera's lens nor its values change";
  }
}

TEST(IrisSettingsPageTest, SaveRemoveAndTheEditorsStates) {
  LensHarness h;
  // "Save" without a selection writes lens 0.
  h.page.SavePanelClick();
  EXPECT_EQ(h.Values(0), "100/7/4");
  // "Remove" without a selection and on "default" changes nothing.
  h.page.RemovePanelClick();
  h.page.LensSelectSelect(0);
  h.page.RemovePanelClick();
  EXPECT_EQ(h.view.Items("LensSelect"), (std::vector<std::string>{"default", "ACME"}));
  // "Remove" of ACME: the list without it; a camera that uses it keeps its number.
  h.rig.Settings().SetCameraProperty(1, cmLENS, "1");
  h.page.LensSelectSelect(1);
  h.page.RemovePanelClick();
  EXPECT_EQ(h.view.Items("LensSelect"), std::vector<std::string>{"default"});
  EXPECT_EQ(h.rig.Stored(1, cmLENS), "1");
  // A click flashes its panel even when it changes nothing: three clicks on "Remove" are listed
  // although one removed a lens.
  EXPECT_EQ(h.view.flashed, (std::vector<std::string>{"SavePanel", "RemovePanel", "RemovePanel", "RemovePanel"}));

  // A lens removed behind the window's back: the catalogue's message in the message line, nothing thrown.
  LensHarness behind;
  behind.page.LensSelectSelect(1);
  behind.rig.Lenses().Remove(1);
  EXPECT_NO_THROW(behind.page.SavePanelClick());
  EXPECT_EQ(behind.view.Caption("ErrLabel"), "lens was removed");
  EXPECT_EQ(behind.view.timers, 1);

  // Cancel keeps the texts for the next "Save As"; the focus leaving the editor closes it.
  h.Editor("Orrin", "Z9");
  EXPECT_TRUE(h.EditorOpen());
  EXPECT_EQ(h.view.focused.back(), "ProducerEdit");
  h.page.CancelPanelClick();
  EXPECT_FALSE(h.EditorOpen());
  h.page.SaveAsPanelClick();
  EXPECT_EQ(h.view.Text("ProducerEdit"), "Orrin");
  EXPECT_EQ(h.view.Text("ModelEdit"), "Z9");
  h.page.ProducerModelPanelExit();
  EXPECT_FALSE(h.EditorOpen());
  EXPECT_EQ(h.view.Items("LensSelect"), std::vector<std::string>{"default"});
}

// The window is a developer's tool: without administrator rights nothing leaves it and the catalogue stays.
TEST(IrisSettingsPageTest, SendingAndLensEditingNeedAdministratorRights) {
  LensHarness h;
  // Drains the posts made while the harness moved its bars, so the list of refusals starts with
  // the lens choice below.
  h.rig.Posted();
  const std::string stored = h.Values(1);
  h.administrator = false;
  h.page.LensSelectSelect(1);
  h.page.SavePanelClick();
  h.Editor("Orrin", "Z9");
  h.page.OkPanelClick();
  h.page.RemovePanelClick();
  std::vector<std::string> refusals;
  for (const Event& event : h.rig.Posted()) {
    EXPECT_NE(event.GetName(), "kdm_set_camera_property");
    if (event.GetName() == "print") refusals.push_back(event.Get("message"));
  }
  const std::string refused = " refused: the operator is no administrator";
  // Four refusals for the lens choice, "Save", "Ok" and "Remove". Opening the editor and typing
  // into it add none, as they change neither the camera nor the catalogue.
  EXPECT_EQ(refusals,
            (std::vector<std::string>{
                "[FormIris] sending a setting" + refused, "[FormIris] editing the lens catalogue" + refused,
                "[FormIris] editing the lens catalogue" + refused, "[FormIris] editing the lens catalogue" + refused}));
  EXPECT_EQ(h.Values(1), stored);
  EXPECT_EQ(h.view.Items("LensSelect"), (std::vector<std::string>{"default", "ACME"}));
  h.administrator = true;
  h.page.CancelPanelClick();
  h.page.LensSelectSelect(1);
  h.page.SavePanelClick();
  // The refused choice has left nothing waiting: the same item is sent normally once the rights
  // are there, and just once.
  EXPECT_EQ(h.Sends(), std::vector<std::string>{"1/45=1"});
  EXPECT_EQ(h.Values(1), "100/7/4");
}

// --- Events and showing ----------------------------------------------------------------------------------------

TEST(IrisSettingsPageTest, IrisStatusesShowChangeAndVisibility) {
  IrisHarness h({kIris61705, kNoIris, kIris61705});
  h.Accessible(3);
  h.Accessible(1);
  h.page.FormShow();
  EXPECT_EQ(h.page.CurrentCamera, 1) << "the first item on the first show";
  struct Status {
    int camera;
    const char* status;
    std::string text;
    int colour;
  };
  // The rows run in order on one panel. Status 9 keeps the text and colour of the 5 before it, and
  // the 8 for camera 3 does not reach the panel because camera 1 is current.
  const Status statuses[] = {{1, "0", "UNKNOWN", 0x000000},
                             {1, "2", "DISABLED", 0x000000},
                             {1, "5", "TOO DARK", 0x0000FF},
                             {1, "9", "TOO DARK", 0x0000FF},
                             {3, "8", "TOO DARK", 0x0000FF}};
  for (const Status& s : statuses) {
    h.Send("kdm_iris_status", {{"cam", std::to_string(s.camera)}, {"status", s.status}});
    EXPECT_EQ(h.view.Caption("IrisStatusPanel"), s.text) << s.status;
    EXPECT_EQ(h.view["IrisStatusPanel"].color, s.colour) << s.status;
    EXPECT_EQ(h.view["IrisStatusPanel"].fontColor, 0xFFFFFF);
  }
  EXPECT_FALSE(h.page.IrisStatus.contains(3)) << "a status of another camera is dropped";

  h.Send("show_change", {{"regime", "all"}, {"big_cam", "3"}});
  EXPECT_EQ(h.page.CurrentCamera, 1);
  // The "all" regime above leaves camera 1 current although it names a listed camera. "single"
  // with the same number switches.
  h.Send("show_change", {{"regime", "single"}, {"big_cam", "3"}});
  EXPECT_EQ(h.page.CurrentCamera, 3);
  h.Send("show_change", {{"regime", "part_to_whole"}, {"big_cam", "2"}});
  EXPECT_EQ(h.page.CurrentCamera, 3) << "camera 2 is not listed";

  // Show, "Exit", show, the close box.
  h.page.ExitPanelClick();
  h.page.FormShow();
  h.page.FormHide();
  std::vector<std::string> visible;
  for (const Event& event : h.rig.Posted()) {
    if (event.GetName() == "kdm_form_iris_setting_change_visble") visible.push_back(event.Get("visible"));
  }
  // "Exit" reaches FormHide through the view's callback and the close box calls it directly. Each
  // gives one "0"; a second post from the click itself would break this list.
  EXPECT_EQ(visible, (std::vector<std::string>{"1", "0", "1", "0"}));
  EXPECT_EQ(h.view.flashed, std::vector<std::string>{"ExitPanel"});
}

TEST(IrisSettingsPageTest, FirstShowTakesTheFirstItem) {
  IrisHarness h({kIris61705, kIris61705, kIris61705, kIris61705, kIris61705, kIris61705, kIris61705, kIris61705,
                 kIris61705, kIris61705});
  h.Accessible(2);
  h.Accessible(10);
  // Chosen before the window was ever shown, so the first show replaces it with "10", the first
  // item in text order.
  h.page.SetCamera(2);
  h.page.FormShow();
  EXPECT_EQ(h.page.CurrentCamera, 10);
  h.page.FormHide();
  h.page.SetCamera(2);
  h.page.FormShow();
  EXPECT_EQ(h.page.CurrentCamera, 2) << "later shows keep the camera";
}

TEST(IrisSettingsPageTest, MalformedEventsAreRefusedOnce) {
  IrisHarness h({kIris61705, kIris61705});
  h.Open();
  // One bad parameter at a time: a missing camera, a number past the rig's two cameras, text
  // instead of a number, camera 0, and a number far outside the range of a camera.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> events = {
      {"kdm_camera_accessible", {}},
      {"kdm_camera_accessible", {{"cam", "3"}}},
      {"kdm_camera_property_updated", {{"cam", "1"}, {"property", "x"}}},
      {"kdm_iris_status", {{"cam", "0"}, {"status", "5"}}},
      {"kdm_iris_status", {{"cam", "1"}, {"status", "many"}}},
      {"show_change", {{"regime", "single"}, {"big_cam", "1e99"}}},
  };
  for (const auto& [name, parameters] : events) {
    h.Send(name, parameters);
    const std::vector<std::string> prints = h.rig.PrintMessages();
    ASSERT_EQ(prints.size(), 1u) << name;
    // rfind with position 0 can match at the start only, so this checks the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(prints[0].rfind("[FormIris] " + name + " refused: ", 0), 0u) << prints[0];
  }
  // A property without a row and an unknown event are passed over silently, unlike the malformed
  // ones: not even a message is posted.
  h.Updated(1, 12);
  h.Send("kdm_unknown", {});
  EXPECT_TRUE(h.rig.Posted().empty());
}

TEST(IrisSettingsPageTest, RowColoursAndTranslation) {
  IrisHarness h;
  h.rig.Settings().PutMenu(mpCONTROL_COLOR, "255", true);
  h.rig.Settings().PutMenu(mpFONT_COLOR, "65280", true);
  // The harness's page was built before the colours were put, so a second page is made over the
  // same view. Its records replace the first page's, and the checks below read those.
  IrisSettingsPage page(h.view, h.Services());
  for (const char* control : {"SpeedEdit", "GainEdit", "StabEdit", "Label6", "Label4"}) {
    EXPECT_EQ(h.view[control].color, 255) << control;
    EXPECT_EQ(h.view[control].fontColor, 65280) << control;
    EXPECT_EQ(h.view[control].font, "DejaVu Sans") << control;
  }
  EXPECT_EQ(h.view["Label5"].font, "") << "the window's";
  EXPECT_EQ(h.view.title, u"Iris Settings");

  // Changing the language does not reach the controls by itself; Localize applies it. The form's
  // font changes then, while the rows keep theirs.
  h.rig.Services().language->SetLang(Language::lgRUSSIAN);
  page.Localize();
  EXPECT_EQ(h.view["FormIris"].font, "DejaVu Serif");
  EXPECT_EQ(h.view["GainEdit"].font, "DejaVu Sans");
  EXPECT_EQ(h.view["Label7"].font, "DejaVu Sans");
  for (const auto& [control, caption] :
       {std::pair{"OkPanel", "Ok"}, std::pair{"CancelPanel", "Cancel"}, std::pair{"ProducerEdit", "Producer"},
        std::pair{"ModelEdit", "Model"}, std::pair{"Label7", "Gain"}, std::pair{"ReposBox", "Repositioning"}})
    EXPECT_EQ(h.view.Caption(control), caption) << control;
}

}  // namespace
}  // namespace kd
