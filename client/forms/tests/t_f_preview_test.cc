/*
 * Takes the client's start window through showing, automatic and typed login, the tray and
 * log-off, and checks the events it posts, the rights it gives the main window and which settings
 * windows it enables. Make builds the window on a clock owned by the test, and Advance moves that
 * clock and waits for the window's tick, so delays of seconds pass quickly. Posted empties the
 * input queue, and ToTray does by hand what the base form would do on the event. The set of forms
 * holds plain pointers, so the window is taken out of it before it is destroyed.
 */
#include "client/forms/t_f_preview.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/ui/tests/widget_application.h"
#include "client/core/kd_event_queue.h"
#include "client/core/program_registry_key.h"
#include "client/core/widgets/placeholder_form.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/forms/t_form_null_warning.h"
#include "client/forms/tests/fake_tray.h"
#include "client/users/kd_users.h"
#include "client/users/password_text.h"
#include "foundation/win_bitmap.h"
#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

using std::chrono::milliseconds;
using Names = std::vector<std::string>;

using testing::FakeTray;

// The main window's role: records the rights it is given and owns a menu.
class RecordingMain : public QWidget, public ClientForm, public MainWindowRole {
 public:
  std::string Name() const override { return "GImgFrm"; }
  QWidget* Widget() override { return this; }
  void DisplayChanged() override {}
  void UpdateDockColors() override {}
  void KeepZoomWindowsOnTop() override {}
  QDockWidget* ToolWindow(int) override { return nullptr; }
  // Both rights go into one list, so a test checks the values and their order together; a Viewer's
  // login gives "admin off", "archive on".
  void SetAdminRights(bool on) override { calls.push_back(on ? "admin on" : "admin off"); }
  void SetArchiveRights(bool on) override { calls.push_back(on ? "archive on" : "archive off"); }
  QMenu* PopupMenu() override { return &menu1; }

  Names calls;
  // Both a member and a child of this widget. Members are destroyed before the QWidget base, so
  // the menu has left its parent by the time the parent deletes its children.
  QMenu menu1{this};
};

// The settings windows and the developer's iris and statistics windows.
constexpr const char* kSettingsWindows[] = {"FormMiscellaneousSetting",
                                            "FormMiscellaneousSetting2",
                                            "FormSelectSettings",
                                            "FCameraSetting",
                                            "FCameraSetting2",
                                            "FormStructure",
                                            "FormIris",
                                            "MForm"};

// Public: the scenario rows reach into it.
class PreviewTest : public ::testing::Test {
 public:
  // Qt needs its application object before any widget exists, and the fixture already has widgets
  // among its members.
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  PreviewTest() {
    // The lowest cost keeps password hashing quick, since the tests save accounts and verify
    // logins many times.
    SetScryptCostForTesting(1024, 1, 1);
    // Must be on disk before Make, which builds the settings from this folder.
    root_.WriteIni("[common]\r\ncameras=1\r\n");
    // The bytes FF FE are the byte order mark of UTF-16 little endian, the encoding of the text
    // after them. Only German translations are given.
    WriteBytes(
        root_.Folder() / "lang.ini",
        "\xFF\xFE" + Utf16Le(u"[Name]\r\nger=Benutzer\r\n[Ok]\r\nger=Gut\r\n[access denied]\r\nger=verweigert\r\n"));
    language_.Load(root_.Folder() / "lang.ini");
    language_.SetLang(Language::lgENGLISH);
    // The window under test reaches the main window and the settings windows through this set, so
    // they have to be in it before Init.
    forms_.insert(&main_);
    for (const char* name : kSettingsWindows) {
      settings_windows_.push_back(std::make_unique<PlaceholderForm>(nullptr, name));
      forms_.insert(settings_windows_.back().get());
    }
  }
  ~PreviewTest() override {
    // The window is the last member and so is destroyed first, while the set still exists; without
    // this the set would keep a dangling pointer.
    if (preview_ != nullptr) forms_.erase(preview_.get());
  }

  // Level 1 is an Administrator with every right, 2 a Viewer with the archive only and 3 Only Live
  // with neither, as the login scenarios show.
  void Account(const std::string& name, const std::string& password, int level) {
    users_.SaveUser(AuthInfo(name, password, level), false);
  }
  // Can be called again within a test, but only after the former window has been erased from the
  // set and reset, because the settings it was given are replaced first.
  void Make(bool shown_at_start) {
    settings_ = root_.Build();
    auto tray = std::make_unique<FakeTray>();
    // The window takes ownership of the tray, so this plain pointer is kept for the test and is
    // valid only as long as that window.
    tray_ = tray.get();
    preview_ = std::make_unique<TFPreview>(nullptr, &root_.Log(), std::move(tray), clock_);
    forms_.insert(preview_.get());
    preview_->Init(settings_.get(), &users_, &forms_, &language_, shown_at_start);
    // The tick's due times are on the test's clock; a short interval only makes the pumping quick.
    preview_->TickTimerForTesting().setInterval(1);
  }
  // Moves the clock in steps, letting the window's tick timer run after each.
  void Advance(Clock::Ticks total, Clock::Ticks step = milliseconds(100)) {
    // The clock moves in whole steps, so a total that is no multiple of the step overshoots: 99 ms
    // in steps of 100 would move it by 100. Tests near a limit pass their own step.
    for (Clock::Ticks done{0}; done < total; done += step) {
      clock_.Advance(step);
      // The spy is created after the clock has moved, so the tick it waits for has seen the new
      // time.
      QSignalSpy tick(&preview_->TickTimerForTesting(), &QTimer::timeout);
      ASSERT_TRUE(tick.wait(5000));
    }
  }
  // Takes the events out of the queue, so each call returns the names posted since the last one,
  // in the order the queue gives them.
  Names Posted() {
    Names names;
    while (queue_.Size() > 0) names.push_back(queue_.Pop().GetName());
    return names;
  }
  // What the base form does on "kdm_to_tray".
  void ToTray() {
    preview_->CloseAll();
    preview_->SetInTray(true);
  }
  void Type(const std::string& name, const std::string& password) {
    // Cleared first, as typed keys would otherwise be added to what an earlier attempt left.
    preview_->Edit1()->clear();
    preview_->Edit2()->clear();
    QTest::keyClicks(preview_->Edit1(), QString::fromStdString(name));
    QTest::keyClicks(preview_->Edit2(), QString::fromStdString(password));
  }
  // Types and presses Enter, then waits out the verification pause.
  void EnterLogin(const std::string& name, const std::string& password) {
    Type(name, password);
    QTest::keyClick(preview_->Edit2(), Qt::Key_Return);
    Advance(milliseconds(200));
  }
  void OpenDialog() {
    preview_->ShowPreview();
    // The dialog opens 1.5 s after the window is shown. The account must exist by then, because
    // without one no dialog appears.
    Advance(milliseconds(1500));
    ASSERT_TRUE(preview_->AuthForm()->isVisible());
  }
  // True only if every window is in the given state, so SettingsEnabled(false) means that all are
  // disabled and is not the opposite of SettingsEnabled(true).
  bool SettingsEnabled(bool on) {
    for (const auto& window : settings_windows_) {
      if (window->isEnabled() != on) return false;
    }
    return true;
  }
  QColor StatusColour() const { return preview_->Label4()->palette().color(QPalette::WindowText); }
  std::string Status() const { return preview_->Label4()->text().toStdString(); }
  // Counts in the whole log, which grows over a test, so callers compare with a count taken
  // before.
  int Count(const std::string& text) {
    const std::string log = root_.LogText();
    int count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  // Members are destroyed in reverse order. The window comes last because it uses the settings,
  // users, language, forms and clock above it.
  testing::SettingsTestRoot root_;
  SettableClock clock_;
  KdEventQueue queue_;
  // Installs this fixture's queue and clock for input events, so what the window posts arrives
  // where Posted reads.
  ScopedInputQueue installed_{queue_, clock_};
  KDUsers users_{root_.Root().Registry(), GetProgramRegistryKey() + "Kaleidan", &root_.Log()};
  KdLanguage language_{[this] { return root_.Folder() / "data"; }};
  std::unique_ptr<KDSetup> settings_;
  RecordingMain main_;
  std::vector<std::unique_ptr<PlaceholderForm>> settings_windows_;
  FormSet forms_;
  FakeTray* tray_ = nullptr;
  std::unique_ptr<TFPreview> preview_;
};

TEST_F(PreviewTest, NoAccountShownAtStartLogsInByItself) {
  Make(true);
  preview_->ShowPreview();
  EXPECT_TRUE(preview_->isVisible());
  // 36 steps of 100 ms reach 3.6 s. The dialog is checked at each one, so that it cannot open and
  // close unseen in between.
  for (int step = 0; step < 36; ++step) {
    Advance(milliseconds(100));
    ASSERT_FALSE(preview_->AuthForm()->isVisible());
  }
  EXPECT_TRUE(Posted().empty()) << "not before 3.7 s";
  Advance(milliseconds(100));
  EXPECT_EQ(Posted(), Names{"kdm_auth_ok"});
  // Without any account the automatic login gives full rights, as an Administrator would have.
  EXPECT_EQ(main_.calls, (Names{"admin on", "archive on"}));
  EXPECT_TRUE(preview_->IsAdministrator());
  EXPECT_TRUE(SettingsEnabled(true));
  EXPECT_FALSE(preview_->AuthForm()->isVisible());
}

TEST_F(PreviewTest, NoAccountHiddenStartGoesToTheTrayAndComesBackWithoutLogin) {
  Make(false);
  preview_->ShowPreview();
  Advance(milliseconds(5000));
  EXPECT_TRUE(Posted().empty()) << "no automatic login after a hidden start";
  // Now 6.1 s after the showing, by which time the hidden start must have asked for the tray.
  Advance(milliseconds(1100));
  EXPECT_EQ(Posted(), Names{"kdm_to_tray"});
  ToTray();
  EXPECT_FALSE(preview_->isVisible());
  tray_->on_left_click();
  EXPECT_EQ(Posted(), Names{"kdm_from_tray"});
  // Longer than the 1.5 s after which a login dialog would open, so its absence means that none
  // was due.
  Advance(milliseconds(2000));
  EXPECT_FALSE(preview_->AuthForm()->isVisible());
}

// Each row is a scenario of its own, run on a freshly built window with the same three accounts.
TEST_F(PreviewTest, Logins) {
  struct Scenario {
    const char* name;
    std::function<void(PreviewTest&)> run;
  };
  const Scenario scenarios[] = {
      {"the dialog opens 1.5 s after the show, modal and empty",
       [](PreviewTest& t) {
         // Text left in the field shows that opening the dialog is what empties it.
         t.preview_->Edit1()->setText("left over");
         t.preview_->ShowPreview();
         t.Advance(milliseconds(1400));
         // 1400 + 99 = 1499 ms: one millisecond short, and the dialog must still be closed. The
         // next single millisecond opens it.
         t.Advance(milliseconds(99), milliseconds(99));
         EXPECT_FALSE(t.preview_->AuthForm()->isVisible());
         t.Advance(milliseconds(1), milliseconds(1));
         QDialog* dialog = t.preview_->AuthForm();
         EXPECT_TRUE(dialog->isVisible());
         EXPECT_TRUE(dialog->isModal());
         EXPECT_EQ(dialog->windowTitle(), "Authentication");
         EXPECT_TRUE(t.preview_->Edit1()->text().isEmpty());
         EXPECT_TRUE(t.preview_->Edit2()->text().isEmpty());
         EXPECT_EQ(t.preview_->Edit2()->echoMode(), QLineEdit::Password);
       }},
      {"a wrong password clears only the password and says so in red",
       [](PreviewTest& t) {
         t.OpenDialog();
         t.EnterLogin("viewer", "wrong");
         EXPECT_TRUE(t.preview_->Edit2()->text().isEmpty());
         EXPECT_EQ(t.preview_->Edit1()->text(), "viewer");
         EXPECT_EQ(t.Status(), "access denied");
         EXPECT_EQ(t.StatusColour(), QColor(255, 0, 0));
         EXPECT_TRUE(t.preview_->AuthForm()->isVisible());
         EXPECT_TRUE(t.Posted().empty());
       }},
      {"the fourth failure sends the client to the tray, and every later one at once",
       [](PreviewTest& t) {
         t.OpenDialog();
         // Three refusals still read "access denied"; only the fourth changes the message and
         // leads to the tray.
         for (int i = 0; i < 3; ++i) t.EnterLogin("viewer", "wrong");
         EXPECT_EQ(t.Status(), "access denied");
         t.EnterLogin("viewer", "wrong");
         EXPECT_EQ(t.Status(), "too many errors");
         EXPECT_TRUE(t.preview_->AuthForm()->isVisible()) << "shown for a second";
         t.Advance(milliseconds(1000));
         EXPECT_FALSE(t.preview_->AuthForm()->isVisible());
         EXPECT_EQ(t.Posted(), Names{"kdm_to_tray"});
         // The event alone changes nothing here, since no base form is running, so the test
         // carries it out before clicking the tray.
         t.ToTray();
         t.tray_->on_left_click();
         EXPECT_TRUE(t.preview_->isVisible());
         t.Advance(milliseconds(1500));
         ASSERT_TRUE(t.preview_->AuthForm()->isVisible());
         // The count of failures survives the trip to the tray, so a single wrong login is enough
         // this time.
         t.EnterLogin("viewer", "wrong");
         EXPECT_EQ(t.Status(), "too many errors");
         t.Advance(milliseconds(1000));
         EXPECT_EQ(t.Posted(), Names{"kdm_to_tray"});
       }},
      {"a Viewer logs in with Ok: archive only",
       [](PreviewTest& t) {
         t.OpenDialog();
         t.Type("viewer", "see");
         QTest::mouseClick(t.preview_->BitBtn1(), Qt::LeftButton);
         // The verification ends within these 200 ms and sets the rights at once, while the dialog
         // stays up to show "accepted". It closes, and the event is posted, only in the 500 ms
         // that follow.
         t.Advance(milliseconds(200));
         EXPECT_EQ(t.Status(), "accepted");
         EXPECT_EQ(t.StatusColour(), QColor(0, 128, 0));
         EXPECT_TRUE(t.preview_->Edit2()->text().isEmpty());
         EXPECT_EQ(t.main_.calls, (Names{"admin off", "archive on"}));
         EXPECT_TRUE(t.SettingsEnabled(false));
         EXPECT_FALSE(t.preview_->IsAdministrator());
         EXPECT_TRUE(t.preview_->AuthForm()->isVisible());
         EXPECT_TRUE(t.Posted().empty());
         t.Advance(milliseconds(500));
         EXPECT_FALSE(t.preview_->AuthForm()->isVisible());
         EXPECT_EQ(t.Posted(), Names{"kdm_auth_ok"});
       }},
      {"Only Live has no rights, an Administrator every right",
       [](PreviewTest& t) {
         t.OpenDialog();
         t.EnterLogin("live", "look");
         t.Advance(milliseconds(500));
         EXPECT_EQ(t.main_.calls, (Names{"admin off", "archive off"}));
         EXPECT_TRUE(t.SettingsEnabled(false));
         t.preview_->SetLoggedIn(false);  // "kdm_logoff"
         t.ToTray();
         t.tray_->on_left_click();
         t.Advance(milliseconds(1500));
         // Drops the calls of the first login and the log-off, so that the list below holds the
         // Administrator's alone.
         t.main_.calls.clear();
         t.EnterLogin("admin", "rule");
         EXPECT_EQ(t.main_.calls, (Names{"admin on", "archive on"}));
         EXPECT_TRUE(t.SettingsEnabled(true));
         EXPECT_TRUE(t.preview_->IsAdministrator());
       }},
      {"a log-off takes every right away at once",
       [](PreviewTest& t) {
         t.OpenDialog();
         t.EnterLogin("admin", "rule");
         t.Advance(milliseconds(500));
         ASSERT_TRUE(t.SettingsEnabled(true));
         t.main_.calls.clear();
         // The clock is not moved before the checks, so the rights must go within this call and
         // not on a later tick.
         t.preview_->SetLoggedIn(false);  // "kdm_logoff"
         EXPECT_EQ(t.main_.calls, (Names{"admin off", "archive off"}));
         EXPECT_TRUE(t.SettingsEnabled(false));
         EXPECT_FALSE(t.preview_->IsAdministrator());
         EXPECT_FALSE(t.preview_->IsAccessGranted());
       }},
      {"Escape leaves the dialog open",
       [](PreviewTest& t) {
         t.OpenDialog();
         // A QDialog closes on Escape by default. The key is tried from a field and on the dialog
         // itself.
         QTest::keyClick(t.preview_->Edit1(), Qt::Key_Escape);
         QTest::keyClick(t.preview_->AuthForm(), Qt::Key_Escape);
         t.Advance(milliseconds(300));
         EXPECT_TRUE(t.preview_->AuthForm()->isVisible());
       }},
      {"Ok twice within the pause verifies once",
       [](PreviewTest& t) {
         t.OpenDialog();
         // The log is shared by all scenarios and already holds refusals of earlier rows, so only
         // the difference counts.
         const int before = t.Count("login refused");
         t.Type("viewer", "wrong");
         QTest::mouseClick(t.preview_->BitBtn1(), Qt::LeftButton);
         // Half of the 200 ms other logins wait out, so the second click falls inside the pause of
         // the first.
         t.Advance(milliseconds(100));
         QTest::mouseClick(t.preview_->BitBtn1(), Qt::LeftButton);
         t.Advance(milliseconds(300));
         EXPECT_EQ(t.Count("login refused"), before + 1);
       }},
      {"CloseAll closes the dialog, hides the window and starts the warnings",
       [](PreviewTest& t) {
         TFormNullWarning warning(nullptr, &t.language_);
         Event event("kdm_user_warning", "msg", "Disk(s): Q is not present", Event::kDefaultPriority);
         // The warning arrives while the start window is still in use and must stay hidden until
         // CloseAll lets it appear.
         warning.ProcessEvent(event);
         t.OpenDialog();
         EXPECT_FALSE(warning.isVisible());
         t.preview_->CloseAll();
         EXPECT_FALSE(t.preview_->AuthForm()->isVisible());
         EXPECT_FALSE(t.preview_->isVisible());
         EXPECT_TRUE(warning.isVisible());
         EXPECT_EQ(warning.TntLabel1()->text(), "Disk(s): Q is not present");
       }},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    Account("viewer", "see", 2);
    Account("live", "look", 3);
    Account("admin", "rule", 1);
    main_.calls.clear();
    Make(true);
    scenario.run(*this);
    // Empties the queue, so that events a scenario left unread are not taken for those of the next
    // one.
    Posted();
    forms_.erase(preview_.get());
    preview_.reset();
    // A Viewer's login or a log-off leaves these windows disabled, and they outlive the start
    // window, so they are enabled again for the next row.
    for (auto& window : settings_windows_) window->setEnabled(true);
  }
}

TEST_F(PreviewTest, TrayIconFollowsTheTrayAndTheLogin) {
  Account("viewer", "see", 2);
  Make(true);
  EXPECT_EQ(tray_->tool_tip.toStdString(), settings_->GetProducer().GetShortName() + " Kaleidan");
  preview_->SetInTray(true);
  Advance(milliseconds(2000));
  // Being in the tray is not enough to show the icon: the desktop must offer a tray, and the
  // window keeps checking, so the icon appears once there is one.
  EXPECT_FALSE(tray_->visible) << "no tray on the desktop yet";
  tray_->available = true;
  Advance(milliseconds(1000));
  EXPECT_TRUE(tray_->visible);
  preview_->SetLoggedIn(true);
  // The main window's menu hangs on the icon only while someone is logged in.
  EXPECT_EQ(tray_->menu, &main_.menu1);
  preview_->SetLoggedIn(false);
  EXPECT_EQ(tray_->menu, nullptr);
  tray_->on_left_click();
  EXPECT_TRUE(preview_->isVisible());
  // Logged out, a click brings the start window and then the login dialog, with no "kdm_from_tray"
  // as after a login.
  EXPECT_TRUE(Posted().empty());
  Advance(milliseconds(1500));
  EXPECT_TRUE(preview_->AuthForm()->isVisible());
  Advance(milliseconds(1000));
  EXPECT_FALSE(tray_->visible) << "out of the tray";
}

TEST_F(PreviewTest, LogoSizeAndRoundedCorners) {
  const std::filesystem::path images = root_.AppFolder() / "images";
  std::filesystem::create_directories(images);
  {
    // The block ends the bitmap's life once it is saved, before the window reads the file.
    WinBitmap logo(nullptr, 400, 200, 24);
    logo.Fill(0x40, 0x80, 0x20);
    ASSERT_TRUE(logo.SaveToFile(images / "logo.bmp"));
  }
  Make(true);
  EXPECT_EQ(preview_->size(), QSize(400, 200));
  preview_->ShowPreview();
  // The mask cuts the corners off: the first and last pixels lie outside it, while a point 10
  // pixels in from both edges is already inside.
  EXPECT_FALSE(preview_->mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(preview_->mask().contains(QPoint(10, 10)));
  EXPECT_TRUE(preview_->mask().contains(QPoint(200, 100)));
  EXPECT_FALSE(preview_->mask().contains(QPoint(399, 199)));
  EXPECT_EQ(preview_->windowTitle().toStdString(), settings_->GetProducer().GetName() + " Kaleidan");
  EXPECT_EQ(Count("FPreview: logo"), 0);

  // Kept in memory because the first case deletes the file, and the second writes half of these
  // bytes back.
  const std::string whole = ReadBytes(images / "logo.bmp");
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"no file", [&] { std::filesystem::remove(images / "logo.bmp"); }},
      {"cut in half", [&] { WriteBytes(images / "logo.bmp", whole.substr(0, whole.size() / 2)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forms_.erase(preview_.get());
    preview_.reset();
    c.damage();
    const int before = Count("FPreview: logo");
    Make(true);
    // Without a usable logo the window falls back to a fixed size and logs one line, whether the
    // file is absent or cut short. The point tested below is the middle of that size.
    EXPECT_EQ(preview_->size(), QSize(729, 386));
    EXPECT_EQ(Count("FPreview: logo"), before + 1);
    preview_->ShowPreview();
    EXPECT_FALSE(preview_->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(preview_->mask().contains(QPoint(364, 193)));
  }
}

TEST_F(PreviewTest, FontsCaptionsAndColours) {
  Make(true);
  language_.SetLang(Language::lgRUSSIAN);
  preview_->Localize();
  // Russian uses a serif font for the dialog and German a sans one, so the font has to follow each
  // change of language.
  EXPECT_EQ(preview_->AuthForm()->font().family(), "DejaVu Serif");
  language_.SetLang(Language::lgGERMAN);
  preview_->Localize();
  EXPECT_EQ(preview_->AuthForm()->font().family(), "DejaVu Sans");
  EXPECT_EQ(preview_->findChild<QLabel*>("Label1")->text(), "Benutzer");
  EXPECT_EQ(preview_->BitBtn1()->text(), "Gut");
  language_.SetLang(Language::lgENGLISH);
  preview_->Localize();
  // The file has no English entries. The captions must come from the original text, since looking
  // up "Benutzer" would find nothing to turn it back.
  EXPECT_EQ(preview_->findChild<QLabel*>("Label1")->text(), "Name") << "from the first caption again";
  EXPECT_EQ(preview_->BitBtn1()->text(), "Ok");
  EXPECT_EQ(preview_->Label4()->font().family(), "Times New Roman");

  // A TColor holds blue, green and red from high to low: 0x00336699 is red 0x99, green 0x66 and
  // blue 0x33.
  preview_->ApplyColor(0x00336699);
  EXPECT_EQ(preview_->AuthForm()->palette().color(QPalette::Window), ColorFromTColor(0x00336699));
  EXPECT_EQ(preview_->PanelAuth()->palette().color(QPalette::Window), ColorFromTColor(0x00336699));
  // Red and green full and blue zero, so yellow; it goes to the label's text and not to its
  // background.
  preview_->ApplyFontColor(0x0000FFFF);
  EXPECT_EQ(preview_->findChild<QLabel*>("Label2")->palette().color(QPalette::WindowText), ColorFromTColor(0x0000FFFF));
}

}  // namespace
}  // namespace kd
