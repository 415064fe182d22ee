/*
 * Works the general settings window through its own controls: pick a tree node, fill in the page,
 * press a button, read the message memo. Each test builds the window with MakeWindow once SetUp
 * has installed a recording form base, and TearDown destroys the window before removing that base.
 * Many results come later than the click, so the tests run the event loop through Wait until the
 * memo, a box or the window itself shows them. Errors take two routes: some become memo lines with
 * a box, others reach the form base.
 */
#include "client/forms/t_form_miscellaneous_setting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/box_closer.h"
#include "adapters/ui/tests/widget_application.h"
#include "client/core/widgets/form_services.h"
#include "client/forms/general/tests/pages_fixture.h"
#include "client/liveview/controls/tnt_m_panel.h"
#include "foundation/kdexception.h"

namespace kd {
namespace {

using Control = GeneralSettingsPages::Control;
using Page = GeneralSettingsPages::Page;

// Records what reaches the base form's exception handler.
class MiscRecordingFormBase : public FormBaseServices {
 public:
  // Keeps a copy of the text, since the exception itself need not outlive the call.
  void OnApplicationException(QObject*, const std::exception& e) override { faults.push_back(e.what()); }
  void OnUnknownException(QObject*) override { faults.push_back("unknown"); }
  void LocalizeAll() override {}
  std::vector<std::string> faults;
};

// A DirectDraw switch whose calls throw what the test asks.
class ThrowingDirectDraw : public GeneralSettingsPages::DirectDraw {
 public:
  // Holds a reference and not a copy, so a test can exchange the function after the window has
  // taken ownership of this object.
  explicit ThrowingDirectDraw(std::function<void()>& thrower) : thrower_(thrower) {}
  void SetDirectDraw(bool) override { thrower_(); }
  bool IsInitialized() override { return true; }
  bool IsAvailable() override { return true; }

 private:
  std::function<void()>& thrower_;
};

class MiscellaneousWindowTest : public PagesFixture {
 protected:
  static void SetUpTestSuite() {
    PagesFixture::SetUpTestSuite();
    EnsureWidgetApplication();
  }
  void SetUp() override { FormBase = &form_base_; }
  void TearDown() override {
    // The window goes first, while the form base, settings and servers it was given still exist.
    window_.reset();
    FormBase = nullptr;
  }

  // The window over the fixture's machine, its pauses shortened.
  template <class Window = TFormMiscellaneousSetting>
  Window& MakeWindow(const std::string& ini = "[common]\r\ncameras=2\r\n") {
    // The settings are built from this ini, so it has to be written before Build() runs.
    root_.WriteIni(ini);
    settings_ = root_.Build();
    TFormMiscellaneousSetting::Places places{&drives_,
                                             &root_.Root().Registry(),
                                             std::make_unique<ThrowingDirectDraw>(thrower_),
                                             {u"Auto", u"English"},
                                             [this] { return admin_; }};
    auto window = std::make_unique<Window>(nullptr, servers_, &users_, &language_, settings_.get(), std::move(places));
    // Cuts the pauses that the pages make between steps, so the tests need not sit through them.
    window->Pages().SetPausesForTesting(1, 1);
    // The reference is taken before the move because window_ only knows the base type, while the
    // caller wants the Window it asked for, such as DockedLikeWindow.
    Window& made = *window;
    window_ = std::move(window);
    return made;
  }
  void ClickNode(int node) {
    // visualItemRect answers in viewport coordinates, so the click goes to the viewport and not to
    // the tree itself. Nodes count from 0: the tests use 0 for the accounts page, 1 for the server
    // page and 3 for the advanced page.
    QTreeWidget& menu = window_->Menu();
    QTreeWidgetItem* item = menu.topLevelItem(node);
    QTest::mouseClick(menu.viewport(), Qt::LeftButton, {}, menu.visualItemRect(item).center());
  }
  void ClickPanel(Control control) {
    QWidget& panel = window_->ControlWidget(control);
    QTest::mouseClick(&panel, Qt::LeftButton, {}, panel.rect().center());
  }
  // Lets the pauses and boxes pass until `done` holds.
  static bool Wait(const std::function<bool()>& done) {
    // The limit of 20 seconds makes a condition that never comes true fail the test instead of
    // hanging it. Each pass handles events for up to 20 ms and then asks again.
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met during the last pass counts even if the deadline ran out
    // in the same moment.
    return done();
  }
  QString Memo() { return window_->Memo1().toPlainText(); }

  MiscRecordingFormBase form_base_;
  // Does nothing at first, so DirectDraw fails only in a test that puts a throwing function here.
  std::function<void()> thrower_ = [] {};
  std::unique_ptr<TFormMiscellaneousSetting> window_;
};

TEST_F(MiscellaneousWindowTest, ShownWithoutNodeThenAdvancedOkHidesAndShowsNewValues) {
  TFormMiscellaneousSetting& window = MakeWindow();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_TRUE(window.BoxMessages().isVisible());
  // Until a node is chosen, no page and neither button row may show, only the message box.
  for (Page page : {Page::kAuth, Page::kServer, Page::kSaveTo, Page::kAdvanced}) {
    EXPECT_FALSE(window.PagePanel(page).isVisible());
  }
  EXPECT_FALSE(window.TntPanel1().isVisible());
  EXPECT_FALSE(window.PanelAction().isVisible());

  ClickNode(3);
  EXPECT_TRUE(window.PagePanel(Page::kAdvanced).isVisible());
  EXPECT_TRUE(window.PanelAction().isVisible());
  EXPECT_FALSE(window.TntPanel1().isVisible());
  testing::KeepArtefact(window.grab().toImage(), "miscellaneous-advanced.png");
  ClickPanel(Control::kButtonOk);
  // OK does its work across the pauses, so the window hides some time after the click has
  // returned.
  EXPECT_TRUE(Wait([&] { return window.isHidden(); }));
  EXPECT_TRUE(window.isEnabled());
  EXPECT_EQ(Memo(), "OK");
  // Changed while the window is hidden: the edit can only read 2500 afterwards if showing the
  // window loads the settings again.
  settings_->PutCommon(cpTIMEOUT, "2500", true);
  window.show();
  EXPECT_EQ(qobject_cast<QLineEdit*>(&window.ControlWidget(Control::kEditTimeout))->text(), "2500");
}

TEST_F(MiscellaneousWindowTest, ErrorLinesAreMaroonWithABoxAndNoticesTeal) {
  TFormMiscellaneousSetting& window = MakeWindow();
  // Has to exist before the click that raises a box, because it closes the boxes that would
  // otherwise wait for an operator. It also records them, with the title as the second part.
  testing::BoxCloser closer;
  language_.SetLang(Language::lgGERMAN);
  window.show();
  ClickNode(0);
  testing::KeepArtefact(window.grab().toImage(), "miscellaneous-access-control.png");
  for (Control edit : {Control::kEdit2, Control::kEdit3}) {
    // Both password fields get the same text, which leaves the missing name as the only thing to
    // refuse.
    qobject_cast<QLineEdit*>(&window.ControlWidget(edit))->setText("pw");
  }
  ClickPanel(Control::kBitBtn1);  // no name: the store refuses
  ASSERT_TRUE(Wait([&] { return !closer.boxes.empty(); }));
  EXPECT_EQ(Memo(), "name is empty");
  // The title follows the German set above, while the store's own message stands in the memo as it
  // came.
  EXPECT_EQ(closer.boxes[0].second, "WARNUNG");
  EXPECT_NE(window.Memo1().toHtml().indexOf("#800000"), -1) << window.Memo1().toHtml().toStdString();
  // Sent into the same memo: Memo() must then equal "Ok." exactly, so the notice has to replace
  // the error line and not follow it.
  window.Pages().ReportMessage(u"Ok.", GeneralSettingsPages::MessageKind::kNotice, true);
  ASSERT_TRUE(Wait([&] { return Memo() == "Ok."; }));
  EXPECT_NE(window.Memo1().toHtml().indexOf("#008080"), -1);
  EXPECT_EQ(closer.boxes.size(), 1u) << "a notice has no box";
}

TEST_F(MiscellaneousWindowTest, AddingAnAccountThroughTheControls) {
  TFormMiscellaneousSetting& window = MakeWindow();
  window.show();
  ClickNode(0);
  auto* names = qobject_cast<QComboBox*>(&window.ControlWidget(Control::kBoxNames));
  QTest::keyClicks(names->lineEdit(), "admin");
  QTest::keyClicks(qobject_cast<QLineEdit*>(&window.ControlWidget(Control::kEdit2)), "pw1");
  QTest::keyClicks(qobject_cast<QLineEdit*>(&window.ControlWidget(Control::kEdit3)), "pw1");
  ClickPanel(Control::kBitBtn1);
  ASSERT_TRUE(Wait([&] { return Memo() == "Ok."; }));
  EXPECT_EQ(names->count(), 1);
  // Logs in with the typed name and password, which shows that the account reached the user store
  // and not just the list of names.
  AuthInfo login("admin", "pw1");
  EXPECT_TRUE(users_.Authenticate(login, false));
  EXPECT_FALSE(window.ControlWidget(Control::kBoxPermission).isEnabled());
}

TEST_F(MiscellaneousWindowTest, EventsPostedWhileTheWindowIsBuiltAllArrive) {
  std::atomic<int> posted{0};
  // Stopped and joined on every way out, an assertion's too.
  std::jthread poster([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      PostEvent(Event("kdm_test_post", 5));
      // Counted after the post, so for a moment the queue can be one event ahead of the count. The
      // two can be compared only once the thread has ended.
      ++posted;
    }
  });
  // A starved machine may give the poster no turn before the window is built: the build starts once it posts.
  ASSERT_TRUE(Wait([&] { return posted.load() > 0; }));
  MakeWindow();
  // The loop ends only on this request, so join() without it would wait forever.
  poster.request_stop();
  poster.join();
  EXPECT_GT(posted.load(), 0);
  // Equal numbers mean that no event was lost during the build and that nothing took events out or
  // added its own.
  EXPECT_EQ(queue_.Size(), posted.load());
}

TEST_F(MiscellaneousWindowTest, LogicErrorsReachTheBaseFormWhileSetupErrorsBecomeLines) {
  TFormMiscellaneousSetting& window = MakeWindow();
  testing::BoxCloser closer;
  window.show();
  ClickNode(3);
  // With the box ticked, Apply goes through SetDirectDraw, where thrower_ runs.
  qobject_cast<QCheckBox*>(&window.ControlWidget(Control::kCheckBoxDdraw))->setChecked(true);
  thrower_ = [] { throw EKDSetupException("refused by the settings", 2); };
  ClickPanel(Control::kButtonApply);
  ASSERT_TRUE(Wait([&] { return !closer.boxes.empty(); }));
  EXPECT_EQ(Memo(), "refused by the settings");
  EXPECT_TRUE(form_base_.faults.empty());
  // The window keeps its DirectDraw object, which sees this new function through its reference.
  thrower_ = [] { throw std::logic_error("broken invariant"); };
  ClickPanel(Control::kButtonApply);
  // Checked without waiting: the error has reached the handler by the time the click returns,
  // whereas the memo line above needed the event loop.
  EXPECT_EQ(form_base_.faults, std::vector<std::string>{"broken invariant"});
}

// A window that rearranges the parts as the docked variant does.
class DockedLikeWindow : public TFormMiscellaneousSetting {
 public:
  using TFormMiscellaneousSetting::TFormMiscellaneousSetting;
  void Rearrange() {
    Menu().hide();
    Menu().setEnabled(false);
    BoxMessages().hide();
    auto* column = new QWidget(this);
    column->setGeometry(0, 0, 263, 400);
    // Adding a part to this layout makes the column its new parent, so the page and both button
    // rows leave the place the window gave them.
    auto* layout = new QVBoxLayout(column);
    for (QWidget* part : {&PagePanel(Page::kServer), &TntPanel1(), &PanelAction()}) layout->addWidget(part);
    column->show();
  }
};

TEST_F(MiscellaneousWindowTest, TheDockedVariantsHooksWorkWithTheTreeHidden) {
  auto& window = MakeWindow<DockedLikeWindow>();
  window.Rearrange();
  window.show();
  // A hidden tree cannot be clicked, so the node is selected in code and the click handler called
  // directly.
  window.Menu().topLevelItem(1)->setSelected(true);
  window.menuClick();
  EXPECT_TRUE(window.PagePanel(Page::kServer).isVisible());
  EXPECT_TRUE(window.PanelAction().isVisible());
  // With false the two button rows change places: the action row goes and the other one appears.
  window.ShowActionBar(false);
  EXPECT_TRUE(window.TntPanel1().isVisible());
  EXPECT_FALSE(window.PanelAction().isVisible());
  // The parts must still share the column as parent, so the hooks may show and hide them but not
  // move them back.
  EXPECT_EQ(window.TntPanel1().parentWidget(), window.PagePanel(Page::kServer).parentWidget());
}

}  // namespace
}  // namespace kd
