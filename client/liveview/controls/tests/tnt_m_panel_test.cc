/*
 * Places a panel on a shown form, moves and clicks the pointer through QTest and checks which
 * handlers the panel calls. The handlers log their names in calls_, which the tests clear between
 * steps, so a step sees only its own calls.
 */
#include "client/liveview/controls/tnt_m_panel.h"

#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <vector>

#include "adapters/ui/tests/widget_application.h"

namespace kd {
namespace {

// These points are in the form's coordinates; the panel covers x 50 to 149 and y 30 to 69 there.
constexpr QPoint kOutside(10, 10);
constexpr QPoint kInside(100, 50);
constexpr QPoint kFurtherInside(120, 60);

class TTntMPanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  TTntMPanelTest() {
    form_.resize(200, 100);
    // The form is the parent and deletes the panel, so the raw pointer needs no cleanup.
    panel_ = new TTntMPanel(&form_);
    panel_->setText("Apply");
    panel_->setGeometry(50, 30, 100, 40);
    form_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form_));
    // Parks the pointer outside the panel, so that the first move inside is a real crossing.
    QTest::mouseMove(&form_, kOutside);
  }

  // Records each handler call as its name, checking that the panel is the sender.
  TTntMPanel::NotifyEvent Record(const char* name) {
    return [this, name](TTntMPanel& sender) {
      EXPECT_EQ(&sender, panel_);
      calls_.emplace_back(name);
    };
  }

  QWidget form_;
  TTntMPanel* panel_;
  std::vector<std::string> calls_;
};

TEST_F(TTntMPanelTest, EachCrossingCallsExactlyOneHandler) {
  panel_->SetOnMouseEnter(Record("enter"));
  panel_->SetOnMouseLeave(Record("leave"));
  struct Step {
    QPoint to;
    std::vector<std::string> calls;
  };
  // A move within the panel or within the rest of the form crosses no border and must log nothing.
  for (const Step& step : {Step{kInside, {"enter"}}, Step{kFurtherInside, {}}, Step{kOutside, {"leave"}},
                           Step{QPoint(20, 10), {}}, Step{kInside, {"enter"}}}) {
    calls_.clear();
    QTest::mouseMove(&form_, step.to);
    EXPECT_EQ(calls_, step.calls) << "to " << step.to.x() << "," << step.to.y();
  }
}

TEST_F(TTntMPanelTest, CrossingsWithoutHandlersChangeNothing) {
  const QImage before = panel_->grab().toImage();
  QTest::mouseMove(&form_, kInside);
  QTest::mouseMove(&form_, kOutside);
  // A panel without handlers must look the same after the pointer has come and gone, pixel for
  // pixel.
  EXPECT_EQ(panel_->grab().toImage(), before);
  EXPECT_EQ(panel_->frameShadow(), QFrame::Raised);
  EXPECT_EQ(panel_->text(), "Apply");
}

TEST_F(TTntMPanelTest, AClickIsAPressAndAReleaseOverThePanel) {
  panel_->SetOnClick(Record("click"));
  QTest::mouseClick(panel_, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(calls_, std::vector<std::string>{"click"});
  calls_.clear();
  QTest::mousePress(panel_, Qt::LeftButton, {}, QPoint(20, 20));
  // In the panel's own coordinates x 120 is beyond its width of 100, so this release cancels the
  // click; the right button below gives none either.
  QTest::mouseRelease(panel_, Qt::LeftButton, {}, QPoint(120, 20));
  QTest::mouseClick(panel_, Qt::RightButton, {}, QPoint(20, 20));
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace kd
