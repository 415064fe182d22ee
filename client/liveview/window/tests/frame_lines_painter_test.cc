/*
 * Checks by pixel what the console window paints around the video: the caption band in the title
 * and the silver lines along the canvas and tool window edges. The fixture supplies a one-colour
 * caption picture, so whatever differs from that colour in the band's middle piece must have been
 * drawn over it. The tests toggle tool windows or full screen, wait for the layout to settle, and
 * then scan the canvas image or a grab of the widget.
 */
#include "client/liveview/window/frame_lines_painter.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QLabel>
#include <QTest>

#include "adapters/ui/tests/widget_application.h"
#include "client/core/window_helpers.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/tests/zoom_rig.h"
#include "client/liveview/window/console_frame.h"
#include "client/liveview/window/g_img_frm_window.h"

namespace kd {
namespace {

using testing::FixedScreen;
using testing::LiveviewRig;

const QColor kBackground(40, 60, 90);
const QColor kSilver(0xC0, 0xC0, 0xC0);
constexpr int kWaitMs = 5000;

// The console window over an application folder whose images/ holds a caption background of one colour.
class PaintedConsoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  PaintedConsoleTest() {
    // The picture is written before the window is built, so it is in place whenever the window
    // first looks for it.
    const std::filesystem::path images = rig_.root.AppFolder() / "images";
    std::filesystem::create_directories(images);
    WinBitmap caption(nullptr, 835, 34, 24);
    caption.Fill(90, 60, 40);  // blue, green, red
    EXPECT_TRUE(caption.SaveToFile(images / "caption.bmp"));
    screen_.primary = {1600, 900};
    TGImgFrm::Peers peers;
    peers.archive = &rig_.archive;
    peers.screen = &screen_;
    window_ = std::make_unique<GImgFrmWindow>(nullptr, rig_.Services(), peers, rig_.clock);
    window_->show();
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  const QImage& Canvas() { return window_->Video().Canvas().Image(); }
  // Whether the canvas column (or row) is silver from `from` to `to`.
  bool Column(int x, int from, int to) {
    // `to` is exclusive, and an empty range counts as silver.
    for (int y = from; y < to; ++y) {
      if (Canvas().pixelColor(x, y) != kSilver) return false;
    }
    return true;
  }
  bool Row(int y, int from, int to) {
    for (int x = from; x < to; ++x) {
      if (Canvas().pixelColor(x, y) != kSilver) return false;
    }
    return true;
  }
  bool AnySilver() {
    for (int y = 0; y < Canvas().height(); ++y) {
      for (int x = 0; x < Canvas().width(); ++x) {
        if (Canvas().pixelColor(x, y) == kSilver) return true;
      }
    }
    return false;
  }

  // window_ is declared last so that it is destroyed before the screen and the rig it uses.
  FixedScreen screen_;
  LiveviewRig rig_{4, "[menu]\r\ntemplate_all=2\r\n"};
  std::unique_ptr<GImgFrmWindow> window_;
};

TEST_F(PaintedConsoleTest, TheTitleBandShowsTheProducersCaption) {
  QWidget& title = *window_->Frame().TitleLabel();
  const QImage band = title.grab().toImage();
  const int left = 45;  // the left end piece
  const int width = TGImgFrm::CaptionWidth(ToUtf8(window_->Core().TitleText()));
  EXPECT_EQ(band.pixelColor(left + 3, 3), kBackground);
  // The middle piece spans `width` columns from `left`. For a width of 200 that is 45 to 244:
  // columns 48 and 244 must be background, and 246 already belongs to the end piece.
  EXPECT_EQ(band.pixelColor(left + width - 1, 3), kBackground);
  EXPECT_NE(band.pixelColor(left + width + 1, 3), kBackground) << "the end piece follows the middle one";
  // Counts the pixels in rows 10 to 21 that are not background, which is the caption text; more
  // than 50 rules out a stray dot.
  int drawn = 0;
  for (int y = 10; y < 22; ++y) {
    for (int x = left + 10; x < left + width; ++x) drawn += band.pixelColor(x, y) != kBackground ? 1 : 0;
  }
  EXPECT_GT(drawn, 50);
  EXPECT_TRUE(std::filesystem::exists(rig_.root.AppFolder() / "images" / "saved.bmp"));
}

TEST_F(PaintedConsoleTest, LinesOnTheCanvasAndTheToolWindowsFollowWhatIsShown) {
  // Both left tool windows are shown at the start: their own lines, none on the window's left.
  QDockWidget* first = window_->ToolWindow(1);
  ASSERT_TRUE(first->isVisible());
  const int w = Canvas().width();
  const int h = Canvas().height();
  EXPECT_TRUE(Column(w - 1, 0, h));
  EXPECT_TRUE(Column(w - 2, 0, h));
  EXPECT_TRUE(Row(h - 1, 0, w));
  // The last two rows are left out because the window's bottom line crosses column 0 there as
  // well.
  EXPECT_FALSE(Column(0, 0, h - 2));
  const QImage tool = first->grab().toImage();
  // Every seventh pixel is sampled, which is enough to notice a line that is absent.
  for (int y = 0; y < tool.height(); y += 7) EXPECT_EQ(tool.pixelColor(0, y), kSilver) << y;
  for (int x = 0; x < tool.width(); x += 7) EXPECT_EQ(tool.pixelColor(x, tool.height() - 1), kSilver) << x;

  // Hidden, they give the left edge back to the window's own line.
  window_->ToggleToolWindow(1);
  window_->ToggleToolWindow(2);
  // Canvas() is asked again on each try because hiding the docks changes its size, so w and h from
  // above no longer apply.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Column(0, 0, Canvas().height() - 2); }, kWaitMs));
  EXPECT_TRUE(Column(1, 0, Canvas().height() - 2));

  // The archive window gets its bottom line.
  window_->ToggleToolWindow(3);
  QDockWidget* archive = window_->ToolWindow(3);
  // More than 2 rows are needed because the check below reads row height - 3.
  ASSERT_TRUE(QTest::qWaitFor([&] { return archive->isVisible() && archive->height() > 2; }, kWaitMs));
  const QImage bottom = archive->grab().toImage();
  for (int x = 0; x < bottom.width(); x += 7) {
    EXPECT_EQ(bottom.pixelColor(x, bottom.height() - 2), kSilver) << x;
    EXPECT_EQ(bottom.pixelColor(x, bottom.height() - 1), kSilver) << x;
  }
  // The third row from the bottom is not silver, so the line is exactly two pixels thick.
  EXPECT_NE(bottom.pixelColor(bottom.width() / 2, bottom.height() - 3), kSilver);

  // Shown again, a left tool window takes the window's left line away.
  window_->ToggleToolWindow(2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Column(0, 0, Canvas().height() - 2); }, kWaitMs));
}

TEST_F(PaintedConsoleTest, FullScreenShowsNeitherBandNorClockNorLines) {
  window_->Core().ToggleFullScreen();
  ASSERT_TRUE(window_->Core().FullScreen().Get());
  // The canvas takes the size of the fixture's primary screen, and only after the layout has
  // caught up.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Canvas().size() == QSize(1600, 900); }, kWaitMs));
  // Forces a paint pass in full screen, so the search for silver looks at its result and not at
  // older content.
  window_->Core().FormPaint();
  EXPECT_FALSE(window_->Frame().TitleLabel()->isVisible());
  EXPECT_FALSE(window_->Frame().Clock()->isVisible());
  EXPECT_FALSE(AnySilver());

  window_->Core().ToggleFullScreen();
  EXPECT_TRUE(window_->Frame().TitleLabel()->isVisible());
  EXPECT_TRUE(window_->Frame().Clock()->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Column(Canvas().width() - 1, 0, Canvas().height()); }, kWaitMs));
}

}  // namespace
}  // namespace kd
