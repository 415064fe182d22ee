/*
 * Drives the iris settings window with key, mouse and focus events and checks what it shows and
 * sends. A rig holds the camera settings the window works from and collects the events it posts.
 * Deliver passes events to the window, and Sends reads back the property changes that came out, so
 * a test goes from input to send to confirmation. Open has to come before steps that depend on
 * focus or visibility.
 */
#include "client/forms/t_form_iris.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest/QTest>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/widget_application.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/forms/camera/tests/camera_setting_rig.h"

namespace kd {
namespace {

using testing::CameraSettingRig;

class TFormIrisTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(EnsureWidgetApplicationOnScreen(1920, 1200)); }

  // rig_ is declared before form_ and so already exists when Services() uses it to build the form.
  // Each camera's values are stored before its accessible event is delivered, so they are in place
  // for whatever the form reads on that event.
  TFormIrisTest() : rig_({{4, 61705}, {4, 61705}}), form_(nullptr, Services()) {
    for (int camera = 1; camera <= 2; ++camera) {
      rig_.Settings().SetCameraProperty(camera, cmIRIS_SPEED, "64");
      rig_.Settings().SetCameraProperty(camera, cmIRIS_REPOSITION_F_STOPS, "5");
      Deliver("kdm_camera_accessible", {{"cam", std::to_string(camera)}});
    }
  }

  // The menu colours are set before the window is made.
  IrisSettingsPage::Services Services() {
    // As TColor values 255 is pure red and 65280 pure green. Being different, they let the palette
    // test tell a row's background from its text.
    rig_.Settings().PutMenu(mpCONTROL_COLOR, "255", true);
    rig_.Settings().PutMenu(mpFONT_COLOR, "65280", true);
    const CameraSettingsEditor::Services s = rig_.Services();
    return {s.settings, s.lenses, s.language, {}};
  }

  void Deliver(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
    Event event = CameraSettingRig::MakeEvent(name, std::move(parameters));
    form_.ProcessEvent(event);
  }

  void Open() {
    form_.SetCamera(1);
    form_.ShowForm();
    // Keyboard focus needs an active window, so the key tests cannot start before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    // Throws away what showing the window posted, so the first Sends() sees only what the test
    // caused.
    rig_.Posted();
  }

  // Writes each change as camera/property=value, so camera 1 setting property 38 to 66 reads
  // "1/38=66". Posted() hands over what has gathered since the last call, so each check covers
  // only newer sends, and a second call without input in between finds nothing.
  std::vector<std::string> Sends() {
    std::vector<std::string> sends;
    for (const Event& event : rig_.Posted()) {
      if (event.GetName() == "kdm_set_camera_property")
        sends.push_back(event.Get("cam") + "/" + event.Get("property") + "=" + event.Get("value"));
    }
    return sends;
  }

  template <class Widget>
  Widget& Get(const char* name) {
    auto* widget = qobject_cast<Widget*>(form_.Control(name));
    EXPECT_NE(widget, nullptr) << name;
    return *widget;
  }

  // Asks the style where the groove lies, since that differs between styles. The option is filled
  // by hand because the slider's own initStyleOption is protected. With a groove starting at 5 and
  // 200 wide, fraction 0.9 gives x = 5 + 180 = 185.
  static QPoint GroovePoint(QSlider& slider, double fraction) {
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
    return {groove.left() + static_cast<int>(groove.width() * fraction), groove.center().y()};
  }

  CameraSettingRig rig_;
  TFormIris form_;
};

TEST_F(TFormIrisTest, DraggingSendsOnReleaseAndTheConfirmationGivesTheFocusBack) {
  EXPECT_EQ(FormIris, &form_);
  EXPECT_EQ(form_.Name(), "FormIris");
  EXPECT_EQ(form_.windowTitle(), "Iris Settings");
  EXPECT_EQ(form_.GetCameraCount(), 2);
  Open();
  auto& speed = Get<QSlider>("SpeedBar");
  auto& edit = Get<QLineEdit>("SpeedEdit");
  EXPECT_EQ(speed.value(), 64);
  EXPECT_EQ(edit.text(), "64");
  testing::KeepArtefact(form_.grab().toImage(), "iris_window_offscreen.png");

  // Keys move the bar; the edit box follows each move; the release of the last sends once.
  speed.setFocus();
  QApplication::processEvents();
  // Two presses without a release stand for a key held down. Each moves the bar by one, 64 to 65
  // to 66, and nothing may be sent until the key comes up.
  QTest::keyPress(&speed, Qt::Key_Right);
  EXPECT_EQ(edit.text(), "65");
  QTest::keyPress(&speed, Qt::Key_Right);
  EXPECT_EQ(edit.text(), "66");
  EXPECT_TRUE(Sends().empty());
  QTest::keyRelease(&speed, Qt::Key_Right);
  EXPECT_EQ(Sends(), std::vector<std::string>{"1/38=66"});
  EXPECT_FALSE(speed.isEnabled()) << "greyed until the loader confirms";
  EXPECT_FALSE(edit.isEnabled());

  // The event names the camera and the property but carries no value, so 66 has to be in the
  // settings before it is delivered.
  rig_.Settings().SetCameraProperty(1, cmIRIS_SPEED, "66");
  Deliver("kdm_camera_property_updated", {{"cam", "1"}, {"property", "38"}});
  EXPECT_TRUE(speed.isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), &speed) << "the focus back where it was";

  // A press on the groove moves the bar; the release sends its position.
  const QPoint point = GroovePoint(speed, 0.9);
  QTest::mousePress(&speed, Qt::LeftButton, {}, point);
  // The exact position depends on the style and on rounding, so the test takes whatever value the
  // bar reached and expects the edit box and the send to agree with it.
  const int moved = speed.value();
  EXPECT_NE(moved, 66);
  EXPECT_EQ(edit.text(), QString::number(moved));
  QTest::mouseRelease(&speed, Qt::LeftButton, {}, point);
  EXPECT_EQ(Sends(), std::vector<std::string>{"1/38=" + std::to_string(moved)});
}

TEST_F(TFormIrisTest, TypedGainIsRoundedOnReturnAndARefusalShowsForASecond) {
  Open();
  auto& gain = Get<QLineEdit>("GainEdit");
  gain.setFocus();
  gain.selectAll();
  QTest::keyClicks(&gain, "2.3");
  QTest::keyClick(&gain, Qt::Key_Return);
  // The results fit steps of one eighth: 2.3 * 8 = 18.4, which rounds to 18, and 18 / 8 = 2.25.
  // The bar and the send carry the 18, the edit box the 2.25.
  EXPECT_EQ(gain.text(), "2.25");
  EXPECT_EQ(Get<QSlider>("GainBar").value(), 18);
  EXPECT_EQ(Sends(), std::vector<std::string>{"1/39=18"});

  auto& stab = Get<QLineEdit>("StabEdit");
  stab.setFocus();
  QTest::keyClicks(&stab, "x");
  auto& message = Get<QLabel>("ErrLabel");
  EXPECT_TRUE(message.text().endsWith("\"  bad value")) << message.text().toStdString();
  EXPECT_FALSE(stab.text().contains('x'));
  EXPECT_TRUE(message.isVisible());
  EXPECT_GE(message.width(), message.fontMetrics().horizontalAdvance(message.text())) << "the whole message shows";
  // The window and everything else go on meanwhile; the message goes after its second.
  EXPECT_TRUE(QTest::qWaitFor([&] { return message.text().isEmpty(); }, 5000));
  // Neither the refused letter nor the clearing of the message may send anything.
  EXPECT_TRUE(Sends().empty());
}

TEST_F(TFormIrisTest, RowColoursOutlastTheBaseFormsColourStepAndTheCloseBoxHides) {
  // The base form's colour step sets the window's palette.
  QPalette palette = form_.palette();
  palette.setColor(QPalette::Window, Qt::darkBlue);
  palette.setColor(QPalette::Text, Qt::yellow);
  palette.setColor(QPalette::WindowText, Qt::yellow);
  // Qt passes a window's palette on to its children, except for the roles a child has set itself.
  form_.setPalette(palette);
  auto& edit = Get<QLineEdit>("PeriodEdit");
  EXPECT_EQ(edit.palette().color(QPalette::Base), ColorFromTColor(255));
  EXPECT_EQ(edit.palette().color(QPalette::Text), ColorFromTColor(65280));
  EXPECT_EQ(Get<QLabel>("Label3").palette().color(QPalette::WindowText), ColorFromTColor(65280));
  // This label has no colour of its own and turns yellow, which proves that the new palette did
  // reach the children and that the rows above really withstood it.
  EXPECT_EQ(Get<QLabel>("Label5").palette().color(QPalette::WindowText), QColor(Qt::yellow));

  Open();
  form_.close();
  EXPECT_FALSE(form_.isVisible());
  // Open() emptied the rig, so the single "0" comes from the close alone.
  std::vector<std::string> visible;
  for (const Event& event : rig_.Posted())
    if (event.GetName() == "kdm_form_iris_setting_change_visble") visible.push_back(event.Get("visible"));
  EXPECT_EQ(visible, std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace kd
