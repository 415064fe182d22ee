#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "adapters/paint/tests/gui_application.h"
#include "client/core/window_helpers.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"
#include "foundation/data_folder.h"
#include "foundation/fatal_exit.h"
#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"
#include "platform/registry/registry_store.h"
#include "platform/root/system_root.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::LiveviewRig;

// Stands in for the camera settings, motion and version windows, recording calls in order. With
// `cameras` at its initial 0 the form lists no camera, which Camera1Click answers with a warning
// and MotionClick with nothing at all, so a test that wants the form opened must raise it first.
class CameraForm : public CameraFormRole {
 public:
  void ShowFormAt(int left, int top) override { shown_at.emplace_back(left, top); }
  void ShowForm() override { ++shown; }
  void HideForm() override {}
  TRect FormBounds() override { return {}; }
  int GetCameraCount() override { return cameras; }
  void SetCamera(int camera) override { selected.push_back(camera); }
  std::vector<std::pair<int, int>> shown_at;
  std::vector<int> selected;
  int shown = 0;
  int cameras = 0;
};

class MenuCommandsTest : public GuiTest {
 protected:
  // The members, rig_ included, are built before this body runs, so the peers can be pointed at
  // the forms here, ahead of Make(). The reset comes first because exit state is shared by the
  // whole process and only a run's first request counts.
  MenuCommandsTest() {
    ResetFatalExitForTesting();
    SetFatalExitHook([this](int code) { exits_.push_back(code); });
    rig_.peers.cameraSettings = &editor_;
    rig_.peers.motion = &motion_;
    rig_.peers.version = &version_;
  }
  // The hook captured `this`, so it has to go before the members it writes to are destroyed; the
  // reset lets the next test start with no exit requested.
  ~MenuCommandsTest() override {
    SetFatalExitHook(nullptr);
    ResetFatalExitForTesting();
  }
  // Gives each warning as text, slash, seconds, such as "No Available Cameras/3", and empties the
  // record, so a later call sees new warnings only.
  std::vector<std::string> Warnings() {
    std::vector<std::string> texts;
    for (const auto& w : rig_.view.warnings) texts.push_back(w.text + "/" + std::to_string(w.seconds));
    rig_.view.warnings.clear();
    return texts;
  }

  std::vector<int> exits_;
  CameraForm editor_;
  CameraForm motion_;
  CameraForm version_;
  // Declared last and so destroyed first, while the forms its peers point to still exist. The port
  // set here is the one expected in the address Run1Click opens.
  LiveviewRig rig_{4, "[httpserver]\r\nenabled=1\r\nhttp_port=8080\r\n"};
};

// Exit1Click asks first with code 0; the restart after it no longer reaches the hook, which leaves
// one entry in exits_.
TEST_F(MenuCommandsTest, ExitAndRestartEndTheRunWithTheFirstRequest) {
  TGImgFrm& w = rig_.Make();
  w.RegisterPanel().visible = true;
  w.Exit1Click();
  EXPECT_FALSE(w.RegisterPanel().visible);
  w.Restart1Click();
  EXPECT_EQ(exits_, (std::vector<int>{0}));
  EXPECT_EQ(FatalExitCode(), 0);
}

TEST_F(MenuCommandsTest, HideAndLogOffPostTheirEvents) {
  TGImgFrm& w = rig_.Make();
  w.HideClick();
  EXPECT_EQ(rig_.Take("kdm_to_tray").size(), 1u);
  w.RegisterPanel().visible = true;
  w.LogOff1Click();
  EXPECT_EQ(rig_.Take("kdm_logoff").size(), 1u);
  EXPECT_FALSE(w.RegisterPanel().visible);
  w.About1Click();
  EXPECT_EQ(version_.shown, 1);
}

TEST_F(MenuCommandsTest, CameraWindowsOpenOnTheCameraUnderThePointerOrWarn) {
  TGImgFrm& w = rig_.Make();
  w.SetPointerForTesting(-10, -10);  // no tile there
  w.Camera1Click();
  EXPECT_EQ(Warnings(), (std::vector<std::string>{"No Available Cameras/3"}));
  // With cameras listed and still no tile under the pointer, the form opens at the pointer on
  // camera 0 instead of warning.
  editor_.cameras = 4;
  w.Camera1Click();
  EXPECT_EQ(editor_.selected, (std::vector<int>{0}));
  EXPECT_EQ(editor_.shown_at, (std::vector<std::pair<int, int>>{{-10, -10}}));

  // The motion window: a window that lists no camera does nothing.
  w.MotionClick();
  EXPECT_TRUE(Warnings().empty());
  EXPECT_TRUE(motion_.shown_at.empty());
  motion_.cameras = 2;
  w.MotionDetectionClick();
  EXPECT_EQ(motion_.shown_at.size(), 1u);

  // This rig has no cameras and is given no motion form here, so the warning comes from the
  // window's own camera count; above, an empty form on a rig with four cameras stayed silent.
  LiveviewRig none(0);
  none.view.warnings.clear();
  none.Make().MotionClick();
  ASSERT_EQ(none.view.warnings.size(), 1u);
  EXPECT_EQ(none.view.warnings[0].text, "No Cameras");
  EXPECT_EQ(none.view.warnings[0].seconds, 3);
}

TEST_F(MenuCommandsTest, HidingTheWindowClosesTheWarning) {
  TGImgFrm& w = rig_.Make();
  w.FormHide();
  EXPECT_EQ(rig_.view.warning_closes, 1);
}

TEST_F(MenuCommandsTest, SmallCommandsReachTheDesktopTheSettingsAndTheRegistry) {
  TGImgFrm& w = rig_.Make();
  const std::string data = GetDataFolder(rig_.root.Root());
  w.Viewlog1Click();
  w.ViewMotionLog1Click();
  w.Run1Click();
  EXPECT_EQ(rig_.view.opened,
            (std::vector<std::string>{data + "kdlog.dat", data + "MotionLog.dat", "http://127.0.0.1:8080/"}));

  rig_.settings->PutCommon(cpPHOTO_FOLDER, "/dumped/photos", true);
  w.Dump1Click();
  EXPECT_NE(rig_.root.ReadIni().find("/dumped/photos"), std::string::npos);

  RegistryStore& store = rig_.root.Root().Registry();
  const std::string key = "CLSID\\{A47D0C83-91E6-4F2B-B5D8-6E03F9A2C714}";
  // The key must be there beforehand, or its absence after Remove1Click would prove nothing.
  ASSERT_TRUE(store.OpenKey(RegistryRoot::kClassesRoot, key, true));
  w.Remove1Click();
  EXPECT_FALSE(store.KeyExists(RegistryRoot::kClassesRoot, key));

  EXPECT_FALSE(w.ZoomChecked());
  w.Zoom1Click();
  EXPECT_TRUE(w.ZoomChecked());
}

// After a log-off another program can map the withdrawn window and click in it: every command that saves,
// prints, opens a window, changes a setting or ends the client asks for a login where it acts. Each row does
// its thing while somebody is logged in, and nothing but one refusal line while nobody is.
TEST_F(MenuCommandsTest, NoCommandActsWhileNobodyIsLoggedIn) {
  testing::RecordingForm general;
  testing::RecordingPanel tree;
  rig_.peers.generalSettings = &general;
  rig_.peers.treeWindow = &tree;
  editor_.cameras = 4;
  motion_.cameras = 4;
  TGImgFrm& w = rig_.Make();
  bool logged_in = true;
  // Captured by reference: changing logged_in below switches the same window between refused and
  // allowed.
  w.SetAccessCheck([&] { return logged_in; });
  // Answers in place of a colour dialog, so the colour row has a choice to act on.
  w.SetColourAsker([] { return std::optional<std::int32_t>(0x123456); });
  w.SetPointerForTesting(-100, -100);  // no tile: a photo of every camera

  // Each counts what its command did since it was last asked.
  const auto events = [this](std::vector<const char*> names) {
    // Sums over the names because one command may post several events, as the colour reset does.
    return std::function<int()>([this, names] {
      std::size_t n = 0;
      for (const char* name : names) n += rig_.Take(name).size();
      return static_cast<int>(n);
    });
  };
  // Counts from 0, so the first call returns whatever earlier rows left. For "file exit" that call
  // gives 1, from the "exit" row, then 0 after the refused run and 2 - 1 = 1 after the allowed
  // one.
  const auto growth = [](const auto& counted) {
    return std::function<int()>([&counted, seen = std::size_t{0}]() mutable {
      const std::size_t now = static_cast<std::size_t>(counted());
      return static_cast<int>(now - std::exchange(seen, now));
    });
  };
  // Tells whether the flag differs from its value at the last call; two toggles between calls
  // would read as 0.
  const auto flips = [](const bool& flag) {
    return std::function<int()>([&flag, seen = flag]() mutable { return std::exchange(seen, flag) != flag ? 1 : 0; });
  };
  // Puts visible back to false as it reads it, so a form opened earlier is not counted again.
  const auto shown = [](bool& visible) {
    return std::function<int()>([&visible] { return std::exchange(visible, false) ? 1 : 0; });
  };
  // These counters need names: growth keeps a reference to its argument, which must outlive the
  // rows.
  const auto opened = [this] { return rig_.view.opened.size(); };
  const auto setups = [this] { return rig_.view.printer_setups; };
  const auto cameras = [this] { return editor_.shown_at.size(); };
  const auto motions = [this] { return motion_.shown_at.size(); };
  const auto exits = [this] { return exits_.size(); };
  struct Row {
    const char* command;
    std::function<void(TGImgFrm&)> run;
    std::function<int()> effects;
  };
  const Row rows[] = {
      {"photo save", &TGImgFrm::PhotoSaveClick, events({"kdm_photo"})},
      {"photo save/print", [](TGImgFrm& f) { f.TakePhoto(kPhotoSavePrint, 1); }, events({"kdm_photo"})},
      {"photo browse", &TGImgFrm::PhotoBrowseClick, growth(opened)},
      {"printer setup", &TGImgFrm::Printer1Click, growth(setups)},
      {"archive", &TGImgFrm::ToolButton14Click, flips(rig_.view.archive_visible)},
      {"camera tree", &TGImgFrm::ToolButton1Click, flips(rig_.view.tool_windows[0])},
      {"camera settings", &TGImgFrm::Camera1Click, growth(cameras)},
      {"general settings", &TGImgFrm::Common1Click, shown(general.visible)},
      {"motion settings", &TGImgFrm::MotionClick, growth(motions)},
      {"items window", &TGImgFrm::Items1Click, shown(tree.visible)},
      {"colour", &TGImgFrm::Background1Click, events({"kdm_color_updated"})},
      {"colour reset", &TGImgFrm::Reset1Click, events({"kdm_color_updated", "kdm_color_font_updated"})},
      {"language", [](TGImgFrm& f) { f.LanguageItemClick(7); }, events({"kdm_lang_updated"})},
      {"exit", &TGImgFrm::Exit1Click, growth(exits)},
      {"file exit", &TGImgFrm::Close1Click, growth(exits)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    ResetFatalExitForTesting();  // each exit is the run's first request
    // Set again after the reset, so the row does not depend on whether a reset keeps the hook.
    SetFatalExitHook([this](int code) { exits_.push_back(code); });
    // The result is dropped: the call only sets the baseline. Prints() likewise clears the lines
    // of the previous row, since exactly one is expected below.
    row.effects();
    rig_.Prints();
    logged_in = false;
    row.run(w);
    EXPECT_EQ(row.effects(), 0) << "acted while nobody was logged in";
    const std::vector<std::string> prints = rig_.Prints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_NE(prints[0].find("refused: nobody is logged in"), std::string::npos) << prints[0];

    // The allowed run also proves that the row's counter notices the command; without it the 0
    // above could come from a counter that never moves.
    logged_in = true;
    row.run(w);
    EXPECT_GT(row.effects(), 0) << "did nothing for a logged-in operator";
  }
}

class LanguageTest : public GuiTest {
 protected:
  LanguageTest() {
    // UTF-16 little-endian behind its byte order mark. A section is the English caption and its
    // keys are languages; gaps are deliberate, such as no Russian for "Set".
    WriteBytes(folder_ / "lang.ini",
               "\xFF\xFE" + Utf16Le(u"[Finnish]\r\nsuomi=Suomi\r\n[German]\r\nger=Deutsch\r\n"
                                    u"[Cameras]\r\nger=Kameras\r\nrus=\u041A\u0430\u043C\u0435\u0440\u044B\r\n"
                                    u"[Settings]\r\nger=Einstellungen\r\n[Archive]\r\nger=Archiv\r\n"
                                    u"[Camera]\r\nger=Kamera\r\nrus=\u041A\u0430\u043C\u0435\u0440\u0430\r\n"
                                    u"[Log in]\r\nger=Anmelden\r\nrus=\u0412\u0445\u043E\u0434\r\n"
                                    u"[Set]\r\nger=Setzen\r\n"));
    language_.Load(folder_ / "lang.ini");
    language_.SetLang(Language::lgENGLISH);
    rig_.language = &language_;
  }
  // What the base form does on "kdm_lang_updated".
  void ApplyStoredLanguage() {
    // Exactly one event per choice. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(rig_.Take("kdm_lang_updated").size(), 1u);
    language_.SetLang(static_cast<Language::LANG>(std::stoi(rig_.settings->GetMenu(mpLANGUAGE))));
    rig_.Window().Localize();
  }

  TempFolder folder_;
  // The callback reads folder_, so folder_ is declared before it; rig_ comes after because it is
  // given a pointer to language_.
  KdLanguage language_{[this] { return folder_ / "data"; }};
  LiveviewRig rig_{2};
};

TEST_F(LanguageTest, ItemsAreNamedInTheirOwnLanguageAndTheLanguageStays) {
  TGImgFrm& w = rig_.Make();
  EXPECT_EQ(language_.GetLang(), Language::lgENGLISH);
  EXPECT_EQ(w.LanguageItems().at(6).langMenu, u"Suomi");
  EXPECT_EQ(w.LanguageItems().at(6).languageMenu, u"Suomi");
  EXPECT_EQ(w.LanguageItems().at(7).langMenu, u"Deutsch");
  EXPECT_EQ(w.LanguageItems().at(5).langMenu, u"English");
  // The file has no section for Russian, so this name does not come from lang.ini.
  EXPECT_EQ(w.LanguageItems().at(12).langMenu, u"Русский");
  EXPECT_EQ(w.LanguageItems().size(), 14u);
}

TEST_F(LanguageTest, ChoosingALanguageStoresItAndLocalizeFollows) {
  TGImgFrm& w = rig_.Make();
  struct Case {
    int item;
    std::string stored;
    std::string font;
    int checked;
    std::string cameras;
  };
  // Items 2 and 5 have no entry under "Cameras" and keep the English title. Russian comes twice,
  // to show that its font and title return after other languages.
  const Case cases[] = {
      {12, "12", "DejaVu Serif", 12, "Камеры"},   {7, "7", "DejaVu Sans", 7, "Kameras"},
      {2, "2", "Noto Sans CJK SC", 2, "Cameras"}, {5, "5", "DejaVu Sans", 5, "Cameras"},
      {12, "12", "DejaVu Serif", 12, "Камеры"},
  };
  for (const Case& c : cases) {
    w.LanguageItemClick(c.item);
    EXPECT_EQ(rig_.settings->GetMenu(mpLANGUAGE), c.stored);
    ApplyStoredLanguage();
    EXPECT_EQ(rig_.view.texts.fontFamily, c.font) << c.item;
    EXPECT_EQ(rig_.view.texts.checkedLanguage, c.checked);
    EXPECT_EQ(ToUtf8(rig_.view.texts.toolWindowTitles[0]), c.cameras);
  }
  // Captions of the panels are translated from their first captions each time.
  EXPECT_EQ(w.RegisterPanel().cameraCaption, u"Камера");
  EXPECT_EQ(w.DeveloperPanel().logInCaption, u"Вход");
  // Straight from Russian to German: a lookup by the caption now shown, "Камера", would find no
  // section, so "Kamera" shows that the English caption is still the key.
  w.LanguageItemClick(7);
  ApplyStoredLanguage();
  EXPECT_EQ(w.RegisterPanel().cameraCaption, u"Kamera");
  EXPECT_EQ(w.RegisterPanel().setCaption, u"Setzen");
  EXPECT_EQ(w.DeveloperPanel().logInCaption, u"Anmelden");
  EXPECT_EQ(ToUtf8(rig_.view.texts.toolWindowTitles[1]), "Einstellungen");
  // No section exists for this hint, so it stays English under German.
  EXPECT_EQ(ToUtf8(rig_.view.texts.hints.at("ToolButton1")), "Toggle camera-tree window");
}

// Item 0 is stored as "0", not as the language found, while the menu marks the detected one: a
// German locale gives item 7.
TEST_F(LanguageTest, AutoStoresZeroAndChecksTheDetectedLanguage) {
  LocaleEnvironment locale;
  locale.Apply("de_DE.UTF-8", nullptr, nullptr);
  TGImgFrm& w = rig_.Make();
  w.LanguageItemClick(0);
  EXPECT_EQ(rig_.settings->GetMenu(mpLANGUAGE), "0");
  ApplyStoredLanguage();
  EXPECT_EQ(language_.GetLang(), Language::lgGERMAN);
  EXPECT_EQ(rig_.view.texts.checkedLanguage, 7);
}

}  // namespace
}  // namespace kd
