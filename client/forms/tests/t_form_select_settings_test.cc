/*
 * Clicks the entries of the settings chooser and checks which docked page, group and button rows
 * appear. The camera editor and the general page are built before the chooser, yet both sides need
 * each other, so they are linked by callbacks that look the other up when called. An entry opens
 * its page, another entry switches, and a click on the selected entry closes it again. Tests that
 * use the camera editor call ReportIn first, and the events drained from the rig tell what the
 * editor announced.
 */
#include "client/forms/t_form_select_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/widget_application.h"
#include "client/core/widgets/form_services.h"
#include "client/forms/camera/tests/camera_setting_rig.h"
#include "client/forms/general/tests/pages_fixture.h"
#include "client/forms/t_f_camera_setting2.h"
#include "client/forms/t_form_miscellaneous_setting2.h"

namespace kd {
namespace {

using testing::CameraSettingRig;
using Control = GeneralSettingsPages::Control;
using Page = GeneralSettingsPages::Page;

class SelectRecordingFormBase : public FormBaseServices {
 public:
  void OnApplicationException(QObject*, const std::exception& e) override { faults.emplace_back(e.what()); }
  void OnUnknownException(QObject*) override { faults.emplace_back("unknown"); }
  void LocalizeAll() override {}
  std::vector<std::string> faults;
};

// The docked general page as the chooser reaches it.
class PageOf : public SettingsChooser::GeneralPage {
 public:
  // Adapts the form to the chooser's interface: choosing a page goes to the docked logic inside
  // the form, while showing and hiding act on the form itself.
  explicit PageOf(TFormMiscellaneousSetting2& form) : form_(form) {}
  void ShowPage(int page) override { form_.Docked().ShowPage(page); }
  bool IsVisible() override { return form_.isVisible(); }
  void Show() override { form_.show(); }
  void Hide() override { form_.hide(); }

 private:
  TFormMiscellaneousSetting2& form_;
};

// Runs the event loop while it waits, so timers and layouts can do their work, and gives up after
// 20 seconds.
bool Wait(const std::function<bool()>& done) {
  QDeadlineTimer deadline(20000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// The chooser with both docked pages over their own settings, as the start-up docks them.
class SelectSettingsWindowTest : public PagesFixture {
 protected:
  static void SetUpTestSuite() {
    PagesFixture::SetUpTestSuite();
    ASSERT_TRUE(EnsureWidgetApplicationOnScreen(1920, 1200));
  }

  SelectSettingsWindowTest() {
    // Set before any form is made, so it is there from the first constructor on.
    FormBase = &form_base_;
    root_.WriteIni("[common]\r\ncameras=2\r\n");
    settings_ = root_.Build();
    TFormMiscellaneousSetting::Places places{
        &drives_, &root_.Root().Registry(), std::make_unique<StandInDirectDraw>(), {u"Auto", u"English"}, [] {
          return true;
        }};
    page_ = std::make_unique<TFormMiscellaneousSetting2>(nullptr, servers_, &users_, &language_, settings_.get(),
                                                         std::move(places), [this] {
                                                           // The page is built before the chooser and destroyed
                                                           // before it, so chooser_ is still null early on and
                                                           // has to be tested. Once it is set, this call
                                                           // removes the highlight when the page hides.
                                                           if (chooser_) chooser_->Unselect();
                                                         });
    page_->Pages().SetPausesForTesting(1, 1);
    // This link too answers null until the chooser exists, so the editor may not count on one
    // during its own construction.
    editor_ = std::make_unique<TFCameraSetting2>(
        nullptr, rig_.Services(),
        TFCameraSetting2::Links{[this] { return chooser_ ? &chooser_->Chooser() : nullptr; }, {}});
    // Refers to the page object itself, so the page has to exist by now.
    page_link_ = std::make_unique<PageOf>(*page_);
    chooser_ = std::make_unique<TFormSelectSettings>(
        nullptr, SettingsChooser::Services{&rig_.Settings(), nullptr, {}},
        SettingsChooser::Links{
            [this] { return &editor_->Docked(); }, [this] { return page_link_.get(); }, {}, nullptr});
    // Docking makes the chooser the parent of both forms. It is done before the chooser is shown,
    // so neither page appears as a window of its own.
    chooser_->ManualDock(editor_.get());
    chooser_->ManualDock(page_.get());
    chooser_->resize(241, 700);
    chooser_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(chooser_.get()));
  }
  // The docked pages are the chooser's children now: they go first.
  ~SelectSettingsWindowTest() override {
    // The pages have two owners, these pointers and their Qt parent. Deleting a child takes it off
    // its parent's list, so the chooser does not delete it again when its turn comes.
    page_.reset();
    editor_.reset();
    chooser_.reset();
    FormBase = nullptr;
  }

  void ReportIn() {
    for (int camera = 1; camera <= 3; ++camera) {
      Event event = CameraSettingRig::MakeEvent("kdm_camera_accessible", {{"cam", std::to_string(camera)}});
      editor_->ProcessEvent(event);
    }
    editor_->SelectCamera(1);
    // Drops the events caused by the set-up, so the next Visibility() covers only what the test
    // clicks.
    rig_.Posted();
  }
  void Click(const char* entry) {
    QWidget* widget = chooser_->Entry(entry);
    ASSERT_NE(widget, nullptr) << entry;
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  }
  // Lists the editor's announcements in order, "1" for shown and "0" for hidden. Reading empties
  // the rig, so each call starts where the last one ended.
  std::vector<std::string> Visibility() {
    std::vector<std::string> seen;
    for (const Event& event : rig_.Posted())
      if (event.GetName() == "kdm_form_camera_setting_change_visible") seen.push_back(event.Get("visible"));
    return seen;
  }

  SelectRecordingFormBase form_base_;
  CameraSettingRig rig_;
  std::unique_ptr<TFormMiscellaneousSetting2> page_;
  std::unique_ptr<TFCameraSetting2> editor_;
  std::unique_ptr<PageOf> page_link_;
  std::unique_ptr<TFormSelectSettings> chooser_;
};

TEST_F(SelectSettingsWindowTest, DockedPagesStayHiddenUntilAnEntryOpensOne) {
  // ManualDock alone has made the chooser their parent, and showing the chooser must not have
  // shown them along with it.
  EXPECT_EQ(editor_->parentWidget(), chooser_.get());
  EXPECT_EQ(page_->parentWidget(), chooser_.get());
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_FALSE(page_->isVisible());
  EXPECT_TRUE(Visibility().empty()) << "the docked editor announced nothing";
  EXPECT_FALSE(chooser_->Entry("TntPanel2")->isEnabled()) << "Reset All waits for the editor";
  EXPECT_EQ(chooser_->Name(), "FormSelectSettings");
  EXPECT_EQ(editor_->Name(), "FCameraSetting2");
  EXPECT_EQ(page_->Name(), "FormMiscellaneousSetting2");
  EXPECT_EQ(FCameraSetting2, editor_.get());
  EXPECT_EQ(FormSelectSettings, chooser_.get());
  EXPECT_EQ(FormMiscellaneousSetting2, page_.get());
  EXPECT_EQ(FormMiscellaneousSetting, nullptr) << "the docked page is not the general settings window";
}

TEST_F(SelectSettingsWindowTest, ImageQualityShowsItsGroupBelowTheCameraRow) {
  ReportIn();
  Click("TntPanel6");
  ASSERT_TRUE(editor_->isVisible());
  // One click, one announcement: laying out the group again while opening must not announce the
  // editor twice.
  EXPECT_EQ(Visibility(), std::vector<std::string>{"1"});
  EXPECT_TRUE(chooser_->Entry("TntPanel2")->isEnabled());
  EXPECT_TRUE(chooser_->Entry("TntPanel6")->font().bold());
  QWidget* camera_row = editor_->Control("Panel4");
  QWidget* quality = editor_->Control("BoxQuality");
  ASSERT_TRUE(quality->isVisible());
  // The group may start exactly at the lower edge of the camera row but not overlap it: a row at y
  // 0 with a height of 60 needs a group at 60 or more.
  EXPECT_GE(quality->y(), camera_row->y() + camera_row->height());
  for (const char* hidden : {"PanelMisc", "GroupBoxArch", "LensPanel", "DNPanel", "BoxMisc", "TntGroupBox1", "Panel3"})
    EXPECT_FALSE(editor_->Control(hidden)->isVisible()) << hidden;
  // One column as wide as the chooser: the slider under its caption, across the group.
  QWidget* caption = editor_->Control("BrightnessLabel");
  QWidget* bar = editor_->Control("Brightness");
  EXPECT_GT(bar->y(), caption->y());
  EXPECT_GT(bar->width(), editor_->Control("Panel2")->width() / 2);
  EXPECT_LE(editor_->width(), chooser_->width());

  // Another entry exchanges the group while the editor stays open.
  Click("TntPanel7");
  EXPECT_TRUE(editor_->Control("PanelMisc")->isVisible());
  EXPECT_FALSE(quality->isVisible());
  EXPECT_GE(editor_->Control("PanelMisc")->y(), camera_row->y() + camera_row->height());
  testing::KeepArtefact(chooser_->grab().toImage(), "settings_chooser_exposure_offscreen.png");

  // The second click on the same entry closes the editor and takes back the bold type.
  Click("TntPanel7");
  EXPECT_FALSE(editor_->isVisible());
  // The rig was last emptied before the first click on this entry, so the single "0" covers both
  // clicks and shows that switching groups announced nothing.
  EXPECT_EQ(Visibility(), std::vector<std::string>{"0"});
  EXPECT_FALSE(chooser_->Entry("TntPanel7")->font().bold());
  EXPECT_FALSE(chooser_->Entry("TntPanel2")->isEnabled());
  EXPECT_TRUE(form_base_.faults.empty());
}

TEST_F(SelectSettingsWindowTest, RemoteViewingShowsTheServerPageOfTheHiddenTree) {
  ReportIn();
  // This entry opens the camera editor, so the next click has to hide one docked page as well as
  // show the other.
  Click("TntPanel15");
  Click("TntPanel17");
  EXPECT_FALSE(editor_->isVisible());
  ASSERT_TRUE(page_->isVisible());
  EXPECT_TRUE(chooser_->Entry("TntPanel17")->font().bold());
  EXPECT_FALSE(chooser_->Entry("TntPanel15")->font().bold());
  QTreeWidget& tree = page_->Menu();
  EXPECT_FALSE(tree.isVisible());
  EXPECT_FALSE(tree.isEnabled());
  // The tree is hidden and disabled but still keeps the choice: its current node is 1, the server
  // page, matching the one page visible below.
  EXPECT_EQ(tree.indexOfTopLevelItem(tree.currentItem()), 1);
  for (Page page : {Page::kAuth, Page::kServer, Page::kSaveTo, Page::kAdvanced})
    EXPECT_EQ(page_->PagePanel(page).isVisible(), page == Page::kServer);
  EXPECT_FALSE(page_->BoxMessages().isVisible());
  EXPECT_EQ(page_->Panel1().height(), 270);
  EXPECT_GE(page_->PanelAction().y(), page_->Panel1().y() + page_->Panel1().height()) << "the rows lie below";

  // The page's own hide removes the highlight.
  page_->hide();
  // Nobody clicked an entry here. Hiding the page runs the callback given to it in the fixture,
  // which unselects the entry in the chooser.
  EXPECT_TRUE(chooser_->Chooser().Selected.empty());
  EXPECT_FALSE(chooser_->Entry("TntPanel17")->font().bold());
}

TEST_F(SelectSettingsWindowTest, ButtonRowsShareTheirWidthAsTheDesignSays) {
  Click("TntPanel16");
  ASSERT_TRUE(page_->isVisible());
  QWidget& users = page_->TntPanel1();
  // Both rows get a fixed width of 300 so that the shares come out as whole numbers, whatever the
  // width of the page.
  users.setFixedWidth(300);
  QWidget& actions = page_->PanelAction();
  actions.setFixedWidth(300);
  users.show();
  actions.show();
  // The new widths take effect only when the layout runs in the event loop. Three equal shares of
  // 300 are 100 each, so the third button starts at 200.
  ASSERT_TRUE(Wait([&] { return page_->ControlWidget(Control::kBitBtn3).x() == 200; }))
      << page_->ControlWidget(Control::kBitBtn3).x();
  EXPECT_EQ(page_->ControlWidget(Control::kBitBtn1).width(), 100);
  EXPECT_EQ(page_->ControlWidget(Control::kBitBtn3).width(), 100);
  // The action row divides the same 300 between two buttons, 150 each.
  ASSERT_TRUE(Wait([&] { return page_->ControlWidget(Control::kButtonOk).width() == 150; }));
  EXPECT_EQ(page_->ControlWidget(Control::kButtonApply).width(), 150);
}

TEST_F(SelectSettingsWindowTest, ALetterTypedAsFreeDiskSpaceIsShownForASecond) {
  ReportIn();
  Click("TntPanel15");
  auto* edit = qobject_cast<QLineEdit*>(editor_->Control("EdMinFreeDisk"));
  auto* label = qobject_cast<QLabel*>(editor_->Control("lbMinFreeDisk"));
  ASSERT_TRUE(edit->isVisible());
  // Selecting the old text first lets the typed letters replace it instead of being added to it.
  edit->selectAll();
  QTest::keyClicks(edit, "abc");
  QTest::mouseClick(editor_->Control("ButtonOK"), Qt::LeftButton);
  // The caption itself carries the error, while the edit goes back to 10 and the stored value
  // stays as it was.
  EXPECT_EQ(label->text(), "'abc' is not a valid integer value");
  EXPECT_EQ(edit->text(), "10");
  EXPECT_EQ(rig_.Settings().GetStorage(stFREE_SPACE_DISK), "10");
  EXPECT_TRUE(Wait([&] { return label->text() == "Minimum free disk space"; }));

  edit->selectAll();
  QTest::keyClicks(edit, "42");
  QTest::mouseClick(editor_->Control("ButtonOK"), Qt::LeftButton);
  EXPECT_EQ(rig_.Settings().GetStorage(stFREE_SPACE_DISK), "42");
  // A single OK writes the number to both settings, the free space and the trigger.
  EXPECT_EQ(rig_.Settings().GetStorage(stTRIGGER), "42");
  // The bad number was dealt with inside the editor, so nothing may have reached the form base.
  EXPECT_TRUE(form_base_.faults.empty());
}

}  // namespace
}  // namespace kd
