/*
 * Checks the version window: how it lists detected cameras, which screen size it prints, and
 * whether its colours and width keep the list readable. Detection events go straight into
 * ProcessEvent, and the list is rebuilt later from the event loop, so the tests wait with
 * QTRY_COMPARE before they look at a line. Settings come from a temporary ini that supplies the
 * camera addresses.
 */
#include "client/forms/t_form_version.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <algorithm>

#include "adapters/ui/readable_colour.h"
#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/widget_application.h"
#include "client/core/kd_event_queue.h"
#include "client/core/screen_info.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

// Reports one monitor whose size a test may change between two shows of the window.
class FixedScreens : public ScreenInfo {
 public:
  Size Desktop() const override { return primary; }
  Size PrimaryScreen() const override { return primary; }
  std::vector<Size> Monitors() const override { return {primary}; }
  Size primary{1920, 1080};
};

TEST(FormVersionTest, ListsDetectionsAfterTheBatchAndReadsTheScreenAtEachShow) {
  EnsureWidgetApplication();
  KdEventQueue queue;
  ScopedInputQueue installed(queue);
  kd::testing::SettingsTestRoot root;
  root.WriteIni("[common]\r\ncameras=2\r\n[camera1]\r\nip=127.0.1.1\r\n[camera2]\r\nip=127.0.1.2\r\n");
  const auto settings = root.Build();
  FixedScreens screens;
  TFormVersion window(nullptr, nullptr, settings.get(), &screens);
  EXPECT_EQ(FormVersion, &window);
  EXPECT_EQ(window.size(), QSize(646, 528));
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window.windowTitle(), window.GroupBox1()->title());

  // Camera 2 reports before camera 1, yet the first line must be camera 1: the list follows camera
  // numbers, not arrival. The address in the line comes from the ini, since the event carries
  // none.
  for (const char* camera : {"2", "1"}) {
    Event event("kdm_camera_detected", 5);
    event.Set("cam", camera);
    event.Set("string", std::string("QV0420 v") + camera);
    event.Set("mac", std::string("00-0C-00-00-00-0") + camera);
    window.ProcessEvent(event);
  }
  EXPECT_EQ(window.ListBox1()->count(), 0) << "rebuilt once the batch is handled";
  QTRY_COMPARE(window.ListBox1()->count(), 2);
  EXPECT_EQ(window.ListBox1()->item(0)->text(), "1. QV0420 v1, MAC: \"00-0C-00-00-00-01\", IP: \"127.0.1.1\"");

  window.ShowForm();
  EXPECT_EQ(window.TntLabel2()->text(), "1920x1080");
  EXPECT_TRUE(kd::testing::KeepArtefact(window.grab().toImage(), "version_window.png"));
  QTest::mouseClick(window.Button1(), Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
  // The size changes while the window is hidden; the next ShowForm must read it again instead of
  // keeping 1920x1080.
  screens.primary = {1280, 1024};
  window.ShowForm();
  EXPECT_EQ(window.TntLabel2()->text(), "1280x1024");
  window.close();
  EXPECT_FALSE(window.isVisible());
}

// The design's white list and version on the window's grey: they take the nearest colour that reads. A camera
// line longer than the design's width widens the window, never beyond the screen.
TEST(FormVersionTest, TheListReadsAndItsLinesFitWithinTheScreen) {
  EnsureWidgetApplication();
  KdEventQueue queue;
  ScopedInputQueue installed(queue);
  kd::testing::SettingsTestRoot root;
  root.WriteIni("[common]\r\ncameras=1\r\n[camera1]\r\nip=127.0.1.1\r\n");
  const auto settings = root.Build();
  FixedScreens screens;
  TFormVersion window(nullptr, nullptr, settings.get(), &screens);
  const QPalette list = window.ListBox1()->palette();
  EXPECT_GE(Contrast(list.color(QPalette::Text), list.color(QPalette::Base)), kReadableContrast);
  EXPECT_GE(Contrast(window.Label3()->palette().color(QPalette::WindowText), window.palette().color(QPalette::Window)),
            kReadableContrast);

  const auto detect = [&](const char* camera, const std::string& description) {
    Event event("kdm_camera_detected", 5);
    event.Set("cam", camera);
    event.Set("string", description);
    event.Set("mac", "02-51-7F-24-B1-01");
    window.ProcessEvent(event);
  };
  detect("1", "0430/61705/1/2");
  QTRY_COMPARE(window.ListBox1()->count(), 1);
  // True when the first line's text plus the margins on both sides is no wider than the list's
  // viewport. With a style margin of 2, for example, 2 * (2 + 1) = 6 pixels are added to the text.
  const auto fits = [&] {
    const QListWidget& lines = *window.ListBox1();
    const int margin = 2 * (lines.style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    // The window is not shown: its list's viewport has not taken its size yet.
    return lines.fontMetrics().horizontalAdvance(lines.item(0)->text()) + margin <= lines.maximumViewportSize().width();
  };
  // 646 is the width the window starts with, so this line alone must already have widened it.
  EXPECT_GT(window.width(), 646);
  EXPECT_TRUE(fits()) << window.width();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The same camera reports again with 300 letters, which replaces its line rather than adding a
  // second one.
  detect("1", std::string(300, 'Q'));  // no screen is that wide
  // Growth stops at the available width of Qt's primary screen, not at the size FixedScreens
  // reports. On a screen narrower than 646 the window keeps its starting width.
  QTRY_COMPARE(window.width(), std::max(646, screen.width()));
  EXPECT_FALSE(fits());
}

}  // namespace
}  // namespace kd
