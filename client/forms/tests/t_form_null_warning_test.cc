/*
 * Runs a set of shared warning scenarios against the Qt window and checks the window's look
 * separately. The scenarios know only the WarningDriver interface, and WindowDriver turns each of
 * its calls into one on the window. Every scenario gets a rig and a window of its own, so no state
 * passes from one to the next.
 */
#include "client/forms/t_form_null_warning.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "adapters/ui/tests/widget_application.h"
#include "client/forms/warning/tests/warning_scenarios.h"

namespace kd {
namespace {

// The Qt window, closed as the operator's close box closes it.
class WindowDriver : public WarningDriver {
 public:
  explicit WindowDriver(KdLanguage& language) : window_(nullptr, &language) {}

  void Deliver(Event event) override { window_.ProcessEvent(event); }
  void StartShowing() override { window_.StartShowing(); }
  // close() goes through Qt's close event, which hide() would bypass.
  void Close() override { window_.close(); }
  void Localize() override { window_.Localize(); }
  bool Visible() override { return window_.isVisible(); }
  std::u16string Text() override { return window_.TntLabel1()->text().toStdU16String(); }
  std::u16string Title() override { return window_.windowTitle().toStdU16String(); }

  TFormNullWarning window_;
};

TEST(FormNullWarningTest, Scenarios) {
  EnsureWidgetApplication();
  for (const WarningScenario& scenario : WarningScenarios()) {
    // All scenarios share one test, so the name is needed to tell which of them failed.
    SCOPED_TRACE(scenario.name);
    WarningRig rig;
    // Made after the rig because the window holds a pointer to the rig's language. Being destroyed
    // first, it never outlives it.
    WindowDriver driver(rig.Language());
    scenario.run(driver, rig);
  }
}

TEST(FormNullWarningTest, LooksAsDesigned) {
  EnsureWidgetApplication();
  WarningRig rig;
  TFormNullWarning window(nullptr, &rig.Language());
  EXPECT_EQ(FormNullWarning, &window);
  EXPECT_EQ(window.Name(), "FormNullWarning");
  EXPECT_EQ(window.windowTitle().toStdString(), "WARNUNG") << "translated at creation";
  EXPECT_EQ(window.size(), QSize(635, 85));
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0x51, 0x51, 0x51));
  QLabel* label = window.TntLabel1();
  EXPECT_EQ(label->alignment(), Qt::AlignCenter);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_TRUE(label->font().bold());
  EXPECT_EQ(label->font().pixelSize(), 16);
  EXPECT_EQ(label->font().family(), "DejaVu Sans");
  EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window.isVisible());
  // The event comes before StartShowing(), so there is a text to show when the window opens.
  Event event = Warning("Archive disk is full");
  window.ProcessEvent(event);
  window.StartShowing();
  ASSERT_TRUE(window.isVisible());
  // Compared only now, since Qt settles the layout of a window when it is shown.
  EXPECT_EQ(label->geometry(), window.rect()) << "the label fills the window";
}

}  // namespace
}  // namespace kd
