/*
 * Drives the motion settings form with hand-made events and real widgets, and checks both what it
 * shows and what it posts. A test announces a camera, selects it, shows the form and then answers
 * the sensor size request, because that answer is what fills the page. The rig holds the services
 * the form points to and collects the posted events. Each reading takes what came since the last
 * one, so the order of the checks matters.
 */
#include "client/motion/gui/t_motion_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdint>
#include <string>

#include "adapters/ui/tests/widget_application.h"
#include "client/motion/gui/t_md_form.h"
#include "client/motion/tests/motion_rig.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

using ::testing::ElementsAre;
using testing::MotionRig;
using Bar = MotionSettingsPage::Bar;

class TMotionFormTest : public ::testing::Test {
 protected:
  // Widgets need an application object, and this runs once before the first fixture is
  // constructed.
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  TMotionFormTest()
      : form_(nullptr, TMotionForm::Services{&rig_.motion, &rig_.motionLock, &rig_.Language(), &rig_.Settings(),
                                             nullptr, nullptr}) {}

  void Send(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
    Event event = MotionRig::MakeEvent(name, std::move(parameters));
    form_.ProcessEvent(event);
  }

  // Declared before the form, which holds pointers into the rig: members are built in this order
  // and destroyed in reverse, so the rig outlives the form.
  MotionRig rig_;
  TMotionForm form_;
};

TEST_F(TMotionFormTest, OpensOnTheChosenCameraAndShowsItsRanges) {
  EXPECT_TRUE(form_.isHidden());
  EXPECT_EQ(MotionForm, &form_);
  EXPECT_EQ(MDForm, &form_.ZoneEditorForm());
  EXPECT_EQ(form_.windowTitle(), "Motion Settings");
  EXPECT_EQ(form_.GetCameraCount(), 0);
  Send("kdm_camera_detected", {{"cam", "2"}});
  ASSERT_EQ(form_.GetCameraCount(), 1);
  form_.SetCamera(2);
  EXPECT_TRUE(rig_.PostedTexts().empty()) << "hidden: nothing asked yet";
  form_.ShowForm();
  EXPECT_THAT(rig_.PostedTexts(), ElementsAre("kdm_request_sensor_size cam=2"));
  EXPECT_EQ(form_.GetCamera(), 2);

  // The device setting has to be stored before the answer below, since the answer rebuilds the
  // page and this value picks camera-side detection for it.
  rig_.Store(2, cmMD_DEVICE, "1");
  Send("kdm_ack_sensor_property", {{"cam", "2"}, {"width", "1600"}, {"height", "1200"}});
  EXPECT_THAT(rig_.PostedTexts(), ElementsAre("kdm_show_motion cam=2"));
  const auto level = rig_.Settings().GetPropertyRange(cmMD_LEVEL_THRESH, 2);
  EXPECT_EQ(form_.TrackBar(Bar::kSensitivity).minimum(), level.first);
  EXPECT_EQ(form_.TrackBar(Bar::kSensitivity).maximum(), level.second);
  // The maximum is the zone size squared, so 64 means zone 8. One zone then spans 8 * 32 = 256
  // pixels, and 1600x1200 makes 6.25 by 4.69 zones, rounded up to the 7x5 of the label.
  EXPECT_EQ(form_.TrackBar(Bar::kDetail).maximum(), 64);
  EXPECT_EQ(form_.GridLabel().text(), "Raster: 7x5");
  EXPECT_EQ(form_.SaveModeButton().text(), "Aus");
  // The picture panel keeps the camera's aspect ratio inside the area above the settings.
  const auto upper = [&](CAMERA_PROPERTY property) {
    return static_cast<int>(static_cast<std::uint32_t>(std::stod(rig_.Settings().GetCameraProperty(2, property))) >>
                            16);
  };
  const int width = upper(cmIMAGE_WIDTH_SIZE);
  const int height = upper(cmIMAGE_HEIGHT_SIZE);
  ASSERT_GT(width * height, 0);
  const QRect panel = form_.ZoneEditorForm().parentWidget()->geometry();
  EXPECT_LE(panel.bottom(), 563 - 90);
  EXPECT_TRUE(panel.width() == 570 || panel.height() == 563 - 90) << "as large as the area allows";
  // Cross-multiplied to compare the ratios without division; rounding one panel side by a pixel
  // shifts a product by at most the larger picture side.
  EXPECT_NEAR(panel.width() * height, panel.height() * width, std::max(width, height));
  EXPECT_EQ(form_.ZoneEditorForm().size(), panel.size()) << "the zone editor fills the panel";

  form_.hide();
  EXPECT_THAT(rig_.PostedTexts(), ElementsAre("kdm_show_motion cam=0"));
}

TEST_F(TMotionFormTest, SaveModeButtonReturnsAtOnceAndChecksLater) {
  Send("kdm_camera_detected", {{"cam", "1"}});
  form_.SetCamera(1);
  form_.ShowForm();
  Send("kdm_ack_sensor_property", {{"cam", "1"}, {"width", "1280"}, {"height", "1024"}});
  rig_.Posted();
  ASSERT_EQ(form_.SaveModeButton().text(), "Aus");
  form_.SaveModeButton().click();
  EXPECT_THAT(rig_.PostedTexts(), ElementsAre("kdm_set_camera_property cam=1&property=11&value=1"));
  // Nothing here carries out the posted change, so the test stores the new mode itself for the
  // later check to find.
  rig_.Settings().SetCameraProperty(1, cmSAVE_MODE, "1");
  EXPECT_EQ(form_.SaveModeButton().text(), "Aus") << "the click returned before its check ran";
  // Keeps the event loop running so that the timer can fire, and returns as soon as the text
  // matches; 30000 ms is only the upper limit.
  EXPECT_TRUE(QTest::qWaitFor([&] { return form_.SaveModeButton().text() == "Ein"; }, 30000));
}

TEST_F(TMotionFormTest, TrackBarsSendOnReleaseOnly) {
  Send("kdm_camera_detected", {{"cam", "1"}});
  form_.SetCamera(1);
  form_.ShowForm();
  Send("kdm_ack_sensor_property", {{"cam", "1"}, {"width", "1280"}, {"height", "1024"}});
  rig_.Posted();
  QSlider& level = form_.TrackBar(Bar::kSensitivity);
  level.setFocus();
  const int before = level.value();
  QTest::keyPress(&level, Qt::Key_Right);
  EXPECT_TRUE(rig_.PostedTexts().empty()) << "nothing while the key is down";
  EXPECT_EQ(form_.findChild<QLabel*>("SensivityValue")->text(), QString::number(before + 1));
  QTest::keyRelease(&level, Qt::Key_Right);
  EXPECT_THAT(rig_.PostedTexts(),
              ElementsAre("kdm_set_camera_property cam=1&property=62&value=" + std::to_string(before + 1)));

  // A click on the groove moves the bar on the press and sends on the release.
  QTest::mousePress(&level, Qt::LeftButton, {}, QPoint(2, level.height() / 2));
  EXPECT_LT(level.value(), before + 1);
  EXPECT_TRUE(rig_.PostedTexts().empty()) << "nothing while the button is down";
  QTest::mouseRelease(&level, Qt::LeftButton, {}, QPoint(2, level.height() / 2));
  EXPECT_THAT(rig_.PostedTexts(),
              ElementsAre("kdm_set_camera_property cam=1&property=62&value=" + std::to_string(level.value())));
}

}  // namespace
}  // namespace kd
