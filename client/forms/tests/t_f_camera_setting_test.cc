/*
 * Drives the camera settings window with Qt mouse, key and focus events and checks what it posts
 * and how its widgets react. The fixture builds the window on a rig of cameras, announces them as
 * accessible, and Open then shows camera 1 and empties the posted events. From there a test acts
 * on a control and reads the property changes with Sends, where reading also clears them, so each
 * check covers just what happened since the last read. A replacement for the global base form
 * records exceptions that come out of slots.
 */
#include "client/forms/t_f_camera_setting.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <stdexcept>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/widget_application.h"
#include "client/core/widgets/form_services.h"
#include "client/forms/camera/tests/camera_setting_rig.h"
#include "client/liveview/controls/tnt_m_panel.h"

namespace kd {
namespace {

using testing::CameraSettingRig;

// Catches what the slots hand on, as the hidden base form does.
class RecordingFormBase : public FormBaseServices {
 public:
  // The global is swapped for the lifetime of this object and put back by the destructor, so a
  // recorder leaves nothing behind for the next test.
  RecordingFormBase() : previous_(FormBase) { FormBase = this; }
  ~RecordingFormBase() override { FormBase = previous_; }
  void OnApplicationException(QObject*, const std::exception& e) override { caught.emplace_back(e.what()); }
  void OnUnknownException(QObject*) override { caught.emplace_back("unknown"); }
  void LocalizeAll() override {}
  // One entry per fault in order of arrival: the exception's text, or "unknown" for something not
  // derived from std::exception.
  std::vector<std::string> caught;

 private:
  FormBaseServices* previous_;
};

// Owns the rig and the window under test; derived fixtures pass another admin check or other
// cameras through the constructor.
class TFCameraSettingTest : public ::testing::Test {
 protected:
  // A screen taller than the window, so that no control needs scrolling to.
  static void SetUpTestSuite() { ASSERT_TRUE(EnsureWidgetApplicationOnScreen(1920, 1200)); }

  explicit TFCameraSettingTest(AdminCheck admin = {},
                               std::vector<testing::RigCamera> cameras = {{7, 61708}, {7, 61708}, {7, 61708}})
      : rig_(std::move(cameras)), form_(nullptr, rig_.Services(std::move(admin))) {
    // Cameras are numbered from 1. The form is told of each one directly through ProcessEvent,
    // without an event loop, so it knows them before the first showing.
    for (int camera = 1; camera <= 3; ++camera) {
      Event event = CameraSettingRig::MakeEvent("kdm_camera_accessible", {{"cam", std::to_string(camera)}});
      form_.ProcessEvent(event);
    }
  }

  // The window shown on camera 1, its posts read.
  void Open() {
    form_.SetCamera(1);
    form_.ShowForm();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form_));
    // Parks the pointer in the corner, so that a later move onto a control is a real entry and not
    // a pointer already resting there.
    QTest::mouseMove(&form_, QPoint(1, 1));
    rig_.Posted();
  }

  // Returns the property changes since the last read as "camera/property=value", so "1/10=200"
  // sets property 10 of camera 1 to 200. The other events read along with them are dropped.
  std::vector<std::string> Sends() {
    std::vector<std::string> sends;
    for (const Event& event : rig_.Posted()) {
      if (event.GetName() == "kdm_set_camera_property")
        sends.push_back(event.Get("cam") + "/" + event.Get("property") + "=" + event.Get("value"));
    }
    return sends;
  }

  // The name must be that of a QSlider, since the result of the cast is dereferenced without a
  // check.
  QSlider& Bar(const char* name) { return *qobject_cast<QSlider*>(form_.Control(name)); }

  // A point of the groove at `fraction` of its length, clear of the tick marks.
  static QPoint GroovePoint(QSlider& slider, double fraction) {
    // QSlider's own initStyleOption is protected, so the option is filled by hand. It must mirror
    // the slider's state, because the style computes the groove from the option.
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.tickPosition = slider.tickPosition();
    option.tickInterval = slider.tickInterval();
    option.subControls = QStyle::SC_All;
    const QRect groove = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, &slider);
    // With a groove starting at 10 and 200 wide, a fraction of 0.95 gives x = 10 + 190 = 200. The
    // fraction runs along the width, so this suits horizontal sliders.
    return {groove.left() + static_cast<int>(groove.width() * fraction), groove.center().y()};
  }

  // The order of these members matters: the recorder is installed before the form is built and
  // outlives it, and the form is built from the rig's services.
  RecordingFormBase base_;
  CameraSettingRig rig_;
  TFCameraSetting form_;
};

TEST_F(TFCameraSettingTest, ShowsTheCameraAndSendsABrightnessOnRelease) {
  EXPECT_EQ(FCameraSetting, &form_);
  EXPECT_EQ(form_.Name(), "FCameraSetting");
  EXPECT_EQ(form_.windowTitle(), "Camera Settings");
  // The expected count is one more than the three cameras of the rig.
  EXPECT_EQ(form_.GetCameraCount(), 4);
  // Stored before Open, since the showing is what brings the stored value into the slider.
  rig_.Store(1, cmBRIGHTNESS, "-20");
  Open();
  QSlider& brightness = Bar("Brightness");
  EXPECT_EQ(brightness.value(), -20);
  EXPECT_TRUE(Sends().empty()) << "a showing moves the widgets and sends nothing";
  EXPECT_FALSE(form_.Control("BoxMisc")->isVisible());
  EXPECT_TRUE(form_.Control("QualityFull")->isVisible());
  testing::KeepArtefact(form_.grab().toImage(), "camera_settings.png");

  // A drag moves the hint along and sends nothing; the release sends once.
  brightness.setValue(-10);
  EXPECT_EQ(brightness.toolTip(), "-10");
  EXPECT_TRUE(Sends().empty());
  // Far to the right of the handle at -10, so the press raises the value. How far depends on the
  // style, so the test reads the result back instead of expecting a fixed number.
  const QPoint groove_end = GroovePoint(brightness, 0.95);
  QTest::mousePress(&brightness, Qt::LeftButton, {}, groove_end);
  const int sent = brightness.value();
  EXPECT_GT(sent, -10);
  EXPECT_TRUE(Sends().empty()) << "nothing while the button is down";
  QTest::mouseRelease(&brightness, Qt::LeftButton, {}, groove_end);
  EXPECT_EQ(Sends(), std::vector<std::string>{"1/12=" + std::to_string(sent)});
  EXPECT_FALSE(brightness.isEnabled()) << "greyed until the loader confirms";

  // The confirmation names both camera and property; 12 is the brightness just sent, and it is
  // what ends the greyed state.
  Event confirmed = CameraSettingRig::MakeEvent("kdm_camera_property_updated", {{"cam", "1"}, {"property", "12"}});
  form_.ProcessEvent(confirmed);
  QApplication::processEvents();
  EXPECT_TRUE(brightness.isEnabled());

  QSlider& sharpness = Bar("Sharpness");
  sharpness.setFocus();
  const int before = sharpness.value();
  // At the maximum the right key would change nothing, so the step goes left there. A key click is
  // a press and a release, and together they must give one send.
  QTest::keyClick(&sharpness, before < sharpness.maximum() ? Qt::Key_Right : Qt::Key_Left);
  EXPECT_NE(sharpness.value(), before);
  EXPECT_EQ(Sends(), std::vector<std::string>{"1/14=" + std::to_string(sharpness.value())});
}

// The panel is flat at rest, raised while the pointer is over it and sunken for a moment after a
// click, which also posts the reset for the camera shown.
TEST_F(TFCameraSettingTest, ResetPanelRaisesUnderThePointerAndFlashesOnAClick) {
  Open();
  auto* reset = dynamic_cast<TTntMPanel*>(form_.Control("ResetPanel"));
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->frameShape(), QFrame::NoFrame);
  form_.findChild<QScrollArea*>()->ensureWidgetVisible(reset);  // the bottom row may be scrolled away
  // The move is sent to the form and not the panel, so the panel's centre is translated into the
  // form's coordinates.
  QTest::mouseMove(&form_, reset->mapTo(&form_, reset->rect().center()));
  EXPECT_EQ(reset->frameShadow(), QFrame::Raised);
  EXPECT_NE(reset->frameShape(), QFrame::NoFrame);
  QTest::mouseClick(reset, Qt::LeftButton, {}, reset->rect().center());
  // Checked straight after the click, before the event loop can run and end the flash.
  EXPECT_EQ(reset->frameShadow(), QFrame::Sunken) << "the click's flash";
  bool reset_posted = false;
  for (const Event& event : rig_.Posted())
    reset_posted |= event.GetName() == "kdm_set_deflt_camera_properties" && event.Get("cam") == "1";
  EXPECT_TRUE(reset_posted);
  EXPECT_FALSE(form_.Control("Brightness")->isEnabled());
}

TEST_F(TFCameraSettingTest, HidingAndShowingInsideAParentAnnouncesEachChange) {
  QWidget dock;
  dock.setLayout(new QVBoxLayout);
  // Qt::Widget drops the window flag, so the form becomes an embedded child whose visibility
  // follows the dock.
  form_.setParent(&dock, Qt::Widget);
  dock.layout()->addWidget(&form_);
  std::vector<std::string> visible;
  const auto read = [&] {
    for (const Event& event : rig_.Posted())
      if (event.GetName() == "kdm_form_camera_setting_change_visible") visible.push_back(event.Get("visible"));
  };
  dock.show();
  read();
  dock.hide();
  dock.show();
  read();
  // The fixture owns the form. It must leave the dock before the dock is destroyed, because a
  // QWidget deletes its children. Whatever this posts is no longer read.
  form_.setParent(nullptr);
  EXPECT_EQ(visible, (std::vector<std::string>{"1", "0", "1"}));
}

// The admin check throws from inside an action, which gives the slots an exception to deal with.
class ThrowingAdminTest : public TFCameraSettingTest {
 protected:
  ThrowingAdminTest() : TFCameraSettingTest([]() -> bool { throw std::runtime_error("no login state"); }) {}
};

// Qt does not support exceptions passing through its event handling, so the slot has to catch and
// hand on the fault. Press and release together must report it once.
TEST_F(ThrowingAdminTest, AFaultInAnActionReachesTheBaseForm) {
  Open();
  QSlider& brightness = Bar("Brightness");
  QTest::mousePress(&brightness, Qt::LeftButton, {}, QPoint(brightness.width() * 9 / 10, brightness.height() / 2));
  QTest::mouseRelease(&brightness, Qt::LeftButton, {}, QPoint(brightness.width() * 9 / 10, brightness.height() / 2));
  EXPECT_EQ(base_.caught, std::vector<std::string>{"no login state"});
}

// A QV0410 mini from 62304 with its day/night switch: iris and day/night controls enabled.
class DayNightCameraTest : public TFCameraSettingTest {
 protected:
  // This rig holds one camera. The property is stored after the base constructor has announced the
  // cameras but before any test calls Open.
  DayNightCameraTest() : TFCameraSettingTest({}, {{2, 62304, true}}) { rig_.Store(1, CAMERA_PROPERTY{48}, "1"); }
};

// Unlike the sharpness slider, these two move on a key without sending; the value goes out with
// the next mouse release.
TEST_F(DayNightCameraTest, GainAndThresholdsSendOnAMouseReleaseOnly) {
  Open();
  for (const char* name : {"GainBar", "DnTrig2Slider"}) {
    QSlider& slider = Bar(name);
    ASSERT_TRUE(slider.isEnabled()) << name;
    slider.setFocus();
    const int before = slider.value();
    QTest::keyClick(&slider, before < slider.maximum() ? Qt::Key_Right : Qt::Key_Left);
    EXPECT_NE(slider.value(), before) << name;
    EXPECT_TRUE(Sends().empty()) << name << ": a key release sends nothing";
    const QPoint end = GroovePoint(slider, 0.95);
    QTest::mousePress(&slider, Qt::LeftButton, {}, end);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, end);
    // The gain slider sends property 39 and the second day/night threshold slider property 51.
    const std::string property = std::string(name) == "GainBar" ? "39" : "51";
    EXPECT_EQ(Sends(), std::vector<std::string>{"1/" + property + "=" + std::to_string(slider.value())}) << name;
  }
}

TEST_F(TFCameraSettingTest, TheDayTimesButtonAndReturnInTheFrequencyBox) {
  rig_.Store(1, cmSAVE_INTERVAL, "250");
  Open();
  // "Apply" with the unit second switches the day times off and waits for the unit day.
  auto* apply = qobject_cast<QPushButton*>(form_.Control("BtnApply"));
  QTest::mouseClick(apply, Qt::LeftButton);
  EXPECT_EQ(Sends(), std::vector<std::string>{"1/71=0"});
  EXPECT_FALSE(apply->isEnabled());

  auto* frequency = qobject_cast<QComboBox*>(form_.Control("ArchFreqBox"));
  // Taken before typing, because an editable combo box can add entered text to its list on Return.
  const int items = frequency->count();
  frequency->setFocus();
  frequency->lineEdit()->selectAll();
  QTest::keyClicks(frequency->lineEdit(), "7");
  QTest::keyClick(frequency->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(Sends(), std::vector<std::string>{"1/10=142"});  // 1000 / 7 ms, truncated
  EXPECT_EQ(frequency->count(), items) << "a typed frequency joins no list";
  EXPECT_FALSE(frequency->isEnabled()) << "greyed until the loader confirms";
  EXPECT_TRUE(base_.caught.empty());
}

TEST_F(TFCameraSettingTest, LeavingTheArchiveGroupUndoesAUnitWithoutFrequency) {
  // Recording off: a unit chosen switches nothing off, so nothing greys the group meanwhile.
  rig_.Store(1, cmSAVE_INTERVAL, "250");
  rig_.Store(1, cmSAVE_ENABLED, "0");
  Open();
  // Qt delivers focus events only in the active window, and the undo under test depends on the
  // focus leaving the group.
  form_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  auto* unit = qobject_cast<QComboBox*>(form_.Control("ArchTimeUnitBox"));
  unit->setFocus();
  QTest::keyClick(unit, Qt::Key_Down);
  ASSERT_EQ(unit->currentIndex(), 1);
  EXPECT_EQ(qobject_cast<QComboBox*>(form_.Control("ArchFreqBox"))->itemText(0), "30") << "the minute list";
  // Within the group nothing happens; out of it the stored unit and rate come back.
  form_.Control("EdDayAt")->setFocus();
  EXPECT_EQ(unit->currentIndex(), 1);
  form_.Control("Brightness")->setFocus();
  EXPECT_EQ(unit->currentIndex(), 0);
  // "Max" heads the list for the unit second, where "30" headed the minute list, so the rates went
  // back together with the unit.
  EXPECT_EQ(qobject_cast<QComboBox*>(form_.Control("ArchFreqBox"))->itemText(0), "Max");
  EXPECT_TRUE(Sends().empty());
}

TEST_F(TFCameraSettingTest, AnEntryPickedFromAnEditableBoxsListIsTheOneApplied) {
  rig_.Store(1, cmSAVE_INTERVAL, "1000");
  Open();
  auto* frequency = qobject_cast<QComboBox*>(form_.Control("ArchFreqBox"));
  // The box shows pictures per second while the property holds milliseconds: 1000 / 1000 = 1.
  ASSERT_EQ(frequency->currentText(), "1");
  // Down the open list from "1" to "Off" and back up to "5", taken with Return, as the operator picks it.
  frequency->showPopup();
  QAbstractItemView* list = frequency->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
  // Presses Up once for each row between the current entry and "5", which stands above "1" in the
  // list.
  for (int i = frequency->currentIndex(); i > frequency->findText("5"); --i) QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Return);
  // 1000 / 5 = 200 ms. Had the old text "1" still been applied, the value would have been 1000.
  EXPECT_EQ(Sends(), std::vector<std::string>{"1/10=200"});
  EXPECT_EQ(frequency->currentText(), "5");
}

}  // namespace
}  // namespace kd

namespace kd {
namespace {

TEST_F(TFCameraSettingTest, AWrongWindowFieldShowsItsMessageForASecondWhileTheWindowRuns) {
  Open();
  auto& left = *qobject_cast<QLineEdit*>(form_.Control("LeftEdit"));
  auto& message = *qobject_cast<QLabel*>(form_.Control("Label13"));
  left.setFocus();
  left.selectAll();
  QTest::keyClicks(&left, "12a");
  // A timer of the test counts the ticks that run while the message is up: a window thread that waited the
  // second out would run none.
  int ticks_while_shown = 0;
  QTimer tick;
  // Runs on the window's own thread, so it can count only if the form returns to the event loop
  // while the message is up.
  QObject::connect(&tick, &QTimer::timeout, [&] { ticks_while_shown += message.text().isEmpty() ? 0 : 1; });
  tick.start(10);
  QTest::keyClick(&left, Qt::Key_Return);
  EXPECT_EQ(message.text(), "wstring is not an integer number");
  // qWaitFor keeps events running, which both the message's end and the counting timer need. The
  // 20 s are only an upper limit.
  EXPECT_TRUE(QTest::qWaitFor([&] { return message.text().isEmpty(); }, 20000));
  EXPECT_GT(ticks_while_shown, 0);
  EXPECT_TRUE(Sends().empty());

  // Return with a good window sends it.
  left.selectAll();
  QTest::keyClicks(&left, "32");
  // Key_Enter is the keypad key, distinct from the Key_Return used above; the field accepts both.
  QTest::keyClick(&left, Qt::Key_Enter);
  ASSERT_EQ(Sends().size(), 1u) << "the left edge changed, the top did not";
}

TEST_F(TFCameraSettingTest, DayNightSliderKeysSendNothing) {
  // Camera 1 turns out a QV0450 mini with a day/night switch.
  rig_.Settings().SetCamera(1, KDSetup::Camera(CAMERA_MODEL(7), true, 62304, 1));
  rig_.Store(1, CAMERA_PROPERTY{48}, "1");
  // The fixture announced camera 1 with its former model, so it is announced again after the
  // change of settings.
  Event accessible = CameraSettingRig::MakeEvent("kdm_camera_accessible", {{"cam", "1"}});
  form_.ProcessEvent(accessible);
  Open();
  QSlider& slider = Bar("DnTrig1Slider");
  ASSERT_TRUE(slider.isEnabled());
  slider.setFocus();
  const int before = slider.value();
  QTest::keyClick(&slider, before < slider.maximum() ? Qt::Key_Right : Qt::Key_Left);
  EXPECT_NE(slider.value(), before);
  // The key did move the slider, as the check before shows, so an empty list means the move was
  // held back and not that the key was lost.
  EXPECT_TRUE(Sends().empty());
}

}  // namespace
}  // namespace kd
