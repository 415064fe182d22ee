/*
 * Tests the developer window in three stages: its state when just built, the events its controls
 * post with the statistics it shows, and its handling of events that come in. Widgets are looked
 * up by object name, and the rig supplies two cameras, a clock moved by hand and a record of
 * posted events. Time passes just when a test advances that clock, so the computed rates are
 * exact.
 */
#include "client/forms/t_m_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QTest>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/widget_application.h"
#include "client/core/kd_statistic.h"
#include "client/forms/diagnostics/tests/diagnostics_rig.h"
#include "foundation/fatal_exit.h"

namespace kd {
namespace {

using testing::DiagnosticsRig;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using DevControl = DeveloperPage::Control;

class TMFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  // The image source callback answers 0 for whatever source is asked about, so no real image
  // buffers are needed.
  TMFormTest()
      : form_(nullptr, DeveloperPage::Services{&rig_.GetCurrent(), &rig_.GetClock(),
                                               [](IMAGE_SOURCE) -> std::size_t { return 0; }}) {}

  // A wrong name or widget type gives null and a failure that prints the name looked for.
  template <class Widget>
  Widget* Find(const char* name) {
    auto* widget = form_.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString Cell(int row, int column) { return form_.List().item(row, column)->text(); }

  DiagnosticsRig rig_{2};
  TMForm form_;
};

TEST_F(TMFormTest, IsBuiltHiddenWithItsControlsAndPostsNothing) {
  EXPECT_EQ(MForm, &form_);
  EXPECT_TRUE(form_.isHidden());
  EXPECT_TRUE(form_.windowTitle().startsWith("Kaleidan  Run Time: "));
  EXPECT_EQ(form_.pos(), QPoint(0, 0));
  EXPECT_EQ(form_.size(), QSize(634, 540));
  QTableWidget& list = form_.List();
  ASSERT_EQ(list.columnCount(), 9);
  EXPECT_EQ(list.horizontalHeaderItem(0)->text(), "cam");
  EXPECT_EQ(list.horizontalHeaderItem(7)->text(), "saved kbytes");
  EXPECT_EQ(list.columnWidth(0), 32);
  EXPECT_EQ(list.columnWidth(6), 96);
  EXPECT_EQ(list.columnWidth(7), 136);
  EXPECT_EQ(list.columnWidth(8), 64);
  // Two cameras and a last row for the total.
  ASSERT_EQ(list.rowCount(), 3);
  EXPECT_EQ(Cell(2, 0), "total");
  auto* read_line = Find<QComboBox>("ComboBox2");
  EXPECT_EQ(read_line->count(), 32);
  EXPECT_EQ(read_line->currentText(), "4");
  auto* ipp = Find<QCheckBox>("CheckBox3");
  EXPECT_FALSE(ipp->isChecked());
  EXPECT_FALSE(ipp->isEnabled());
  EXPECT_FALSE(Find<QGroupBox>("GroupBox6")->isEnabled());
  EXPECT_EQ(Find<QLabel>("Label28")->text(), "") << "no placeholder before a command's answer";
  // Filling the controls with their starting values must not look like a user's change, so no
  // event may have been posted by now.
  EXPECT_TRUE(rig_.Posted().empty());
}

TEST_F(TMFormTest, ClicksPostTheirEventsAndTheRefreshFillsTheTable) {
  // The same button is pressed twice to show that the warning number goes up with each press, 1
  // and then 2.
  QTest::mouseClick(Find<QPushButton>("Button5"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>("Button5"), Qt::LeftButton);
  auto* black_white = Find<QCheckBox>("BlackWhiteBox");
  // Aimed at the tick box near the left edge, not at the middle of the widget, where a click may
  // miss.
  QTest::mouseClick(black_white, Qt::LeftButton, {}, QPoint(4, black_white->height() / 2));
  EXPECT_TRUE(Find<QCheckBox>("BlackWhiteStretchBox")->isEnabled());
  EXPECT_THAT(rig_.Posted(),
              ElementsAre("kdm_user_warning msg=1", "kdm_user_warning msg=2", "kdm_test_black_and_white1 value=1"));

  // Adds 40 for camera 1, which is row 0 of the table.
  rig_.GetCurrent().statistic->Add(STATISTIC(0), 1, 40);
  form_.ShowForm();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  form_.RefreshTick();
  // The rate is the amount over the time between the ticks: 40 in 4000 ms is 40 / 4 = 10 per
  // second. The camera's row prints it with one decimal, the total row without.
  rig_.GetClock().Advance(std::chrono::milliseconds(4000));
  form_.RefreshTick();
  EXPECT_EQ(Cell(0, 1), "40 / 10.0");
  EXPECT_EQ(Cell(2, 1), "40 / 10");
  EXPECT_EQ(Find<QLineEdit>("Edit3")->text(), "1: D, 2: E");
  EXPECT_TRUE(testing::KeepArtefact(form_.grab().toImage(), "developer_window.png"));

  form_.close();
  EXPECT_TRUE(form_.isHidden());
  EXPECT_EQ(MForm, &form_) << "closing only hides";
}

TEST_F(TMFormTest, EventsReachThePageAndBadOnesAreRefused) {
  // The fatal exit state is shared by the whole process, so it is cleared first; the code checked
  // at the end then comes from this test alone.
  ResetFatalExitForTesting();
  // Until a camera reports itself accessible the group stays disabled, and its button could not be
  // clicked.
  Event accessible = DiagnosticsRig::MakeEvent("kdm_camera_accessible", {{"cam", "1"}, {"version", "50412"}});
  form_.ProcessEvent(accessible);
  EXPECT_TRUE(Find<QGroupBox>("GroupBox6")->isEnabled());
  QTest::mouseClick(Find<QPushButton>("Button14"), Qt::LeftButton);
  EXPECT_FALSE(Find<QPushButton>("Button14")->isEnabled());
  EXPECT_EQ(Find<QLabel>("Label28")->text(), "processing");
  // An answer without "res" is refused with a message that names the event and the missing key.
  Event bad = DiagnosticsRig::MakeEvent("on_kdm_test_save_to_flash_answer", {{"cam", "1"}});
  form_.ProcessEvent(bad);
  Event answer = DiagnosticsRig::MakeEvent("on_kdm_test_save_to_flash_answer", {{"cam", "1"}, {"res", "1"}});
  // The complete answer that follows must still be accepted, ending the "processing" state and
  // enabling the button again.
  form_.ProcessEvent(answer);
  EXPECT_EQ(Find<QLabel>("Label28")->text(), "success");
  EXPECT_TRUE(Find<QPushButton>("Button14")->isEnabled());
  EXPECT_THAT(rig_.Posted(), ElementsAre("on_kdm_test_save_to_flash cam=1",
                                         HasSubstr("[MForm] on_kdm_test_save_to_flash_answer: key: \"res\"")));
  // A malformed event is reported but must not end the program.
  EXPECT_EQ(FatalExitCode(), -1);
}

}  // namespace
}  // namespace kd
