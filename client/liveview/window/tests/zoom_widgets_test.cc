/*
 * Builds a console window with four cameras that each have one picture, then sends synthetic
 * mouse, key, wheel and drag events to its widgets and checks how they respond. Results are read
 * from several places: widget state, the core's zoom and place tables, the settings, and the
 * "kdm_zoom" events collected by the rig. Taking those events empties the collection, so a test
 * takes them once before the step whose events it counts. Time comes from the rig's clock, which
 * the tests advance by hand before some gestures.
 */
#include "client/liveview/window/zoom_widgets.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QWheelEvent>

#include "adapters/ui/tests/widget_application.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "settings/camera_types/camera_property.h"

namespace kd {
namespace {

using testing::LiveviewRig;

// qRgb sets the alpha byte to 0xFF; the mask drops it, as it does for the grabbed pixels, so
// 0xFF008000 is compared as 0x008000.
constexpr QRgb kGreen = qRgb(0, 128, 0) & 0xFFFFFF;
constexpr QRgb kCream = qRgb(255, 251, 240) & 0xFFFFFF;

class ZoomWidgetsTest : public ::testing::Test {
 protected:
  // Qt needs the application object before the first widget, and this runs before any fixture
  // constructor creates the window.
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  ZoomWidgetsTest() {
    window_ = std::make_unique<GImgFrmWindow>(nullptr, rig_.Services(), TGImgFrm::Peers{}, rig_.clock);
    for (int i = 1; i <= 2; ++i) window_->ToolWindow(i)->hide();
    window_->resize(1000, 800);
    window_->show();
    for (int camera = 1; camera <= 4; ++camera) {
      rig_.Push(rig_.Frame({.camera = camera, .width = 800, .height = 600}));
    }
    window_->RefreshTick();
    // Discards what the start-up produced, so that the first count in a test starts from zero.
    rig_.Take("kdm_zoom");
  }
  TGImgFrm& Core() { return window_->Core(); }
  QWidget& Video() { return window_->Video(); }
  const TRect& Tile(int camera) { return Core().CameraTiles().at(camera).tileRect; }
  // A band over the camera's tile from its top-left quarter point to its centre.
  void Band(int camera) {
    // The band spans a quarter of the tile each way: on a tile 400 wide starting at 0 it runs from
    // 100 to 200.
    const TRect& t = Tile(camera);
    const QPoint from(t.left + t.Width() / 4, t.top + t.Height() / 4);
    const QPoint to(t.left + t.Width() / 2, t.top + t.Height() / 2);
    rig_.clock.Advance(Clock::Ticks(400));
    QTest::mousePress(&Video(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&Video(), to);
    Core().FormPaint();
    QTest::mouseRelease(&Video(), Qt::LeftButton, Qt::NoModifier, to);
  }
  // The event keeps only a bare pointer to the MIME data, which the fixture owns. Each call
  // replaces that data, so an earlier event must already have been delivered; afterwards only its
  // accepted flag may be read.
  std::unique_ptr<QDropEvent> Drop(QEvent::Type type, const QPoint& at, const char* mime, const QByteArray& data) {
    mime_ = std::make_unique<QMimeData>();
    mime_->setData(mime, data);
    if (type == QEvent::Drop) {
      return std::make_unique<QDropEvent>(QPointF(at), Qt::MoveAction, mime_.get(), Qt::LeftButton, Qt::NoModifier);
    }
    if (type == QEvent::DragEnter) {
      return std::make_unique<QDragEnterEvent>(at, Qt::MoveAction, mime_.get(), Qt::LeftButton, Qt::NoModifier);
    }
    return std::make_unique<QDragMoveEvent>(at, Qt::MoveAction, mime_.get(), Qt::LeftButton, Qt::NoModifier, type);
  }

  // Save intervals of 0: the marks follow the tile pictures.
  LiveviewRig rig_{4,
                   "[menu]\r\ntemplate_all=2\r\n[camera1]\r\nsave_interval=0\r\n[camera2]\r\nsave_interval=0\r\n"
                   "[camera3]\r\nsave_interval=0\r\n[camera4]\r\nsave_interval=0\r\n"};
  // Declared after the rig, so it is destroyed first, while the services and the clock it was
  // given still exist.
  std::unique_ptr<GImgFrmWindow> window_;
  std::unique_ptr<QMimeData> mime_;
};

TEST_F(ZoomWidgetsTest, ABandOpensAFloatingWindowAndFramesItsRegionOnTheTile) {
  Band(2);
  FormZoomWindow& zoom = window_->Zoom().Window(1);
  ASSERT_TRUE(zoom.isVisible());
  EXPECT_TRUE(zoom.windowFlags() & Qt::Tool);
  EXPECT_TRUE(zoom.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(zoom.objectName(), "FormZoom");
  EXPECT_EQ(rig_.Take("kdm_zoom").size(), 1u);

  Band(1);
  Core().FormPaint();
  const QImage image = Video().grab().toImage();
  for (int id : {1, 2}) {
    // The bands were pulled on camera 2 and then on camera 1, so window 1 belongs to camera 2 and
    // window 2 to camera 1.
    const int camera = 3 - id;
    const TGImgFrm::DRECT& tile = Core().CameraTiles().at(camera);
    const TRect& d = tile.pictureRect;
    const TRect region = Core().GetZooms().Region(id);
    // The region mapped from picture to tile pixels.
    const float sx = static_cast<float>(d.Width()) / static_cast<float>(tile.sourceWidth);
    const float sy = static_cast<float>(d.Height()) / static_cast<float>(tile.sourceHeight);
    // The casts drop the fraction: with a scale of 0.5, a region edge at 201 lands 100 pixels from
    // the picture's edge. The expected mark has to round the same way to match exactly.
    const TRect m{d.left + static_cast<int>(region.left * sx), d.top + static_cast<int>(region.top * sy),
                  d.left + static_cast<int>(region.right * sx), d.top + static_cast<int>(region.bottom * sy)};
    ASSERT_EQ(Core().ZoomMark(id).GetRect(), m) << id;
    const QRgb colour = id == 2 ? kGreen : kCream;  // the latest window is current
    const int mx = (m.left + m.right) / 2;
    const int my = (m.top + m.bottom) / 2;
    // Each side is sampled at its middle. The right and bottom coordinates are themselves part of
    // the line, not one past it.
    EXPECT_EQ(image.pixel(m.left, my) & 0xFFFFFF, colour) << id;
    EXPECT_EQ(image.pixel(mx, m.top) & 0xFFFFFF, colour) << id;
    EXPECT_EQ(image.pixel(m.right, my) & 0xFFFFFF, colour) << id;
    EXPECT_EQ(image.pixel(mx, m.bottom) & 0xFFFFFF, colour) << id;
    EXPECT_NE(image.pixel(m.left + 1, my) & 0xFFFFFF, colour) << "one pixel thick " << id;
    EXPECT_NE(image.pixel(m.left - 1, my) & 0xFFFFFF, colour) << "one pixel thick " << id;
  }

  rig_.Take("kdm_zoom");
  zoom.hide();
  const std::vector<Event> closed = rig_.Take("kdm_zoom");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].Get("enabled"), "0");
  EXPECT_FALSE(window_->Zoom().Mark(1).Edge(0)->isVisible());
  // Hiding the window also stores its position, taken from the outer frame and not from the client
  // area.
  EXPECT_EQ(rig_.settings->Get("video", "FormZoomleft1"), std::to_string(zoom.frameGeometry().left()));
}

TEST_F(ZoomWidgetsTest, TheWindowKeepsItsAspectAndPassesKeysWheelAndActivationOn) {
  Band(2);
  Band(3);
  FormZoomWindow& first = window_->Zoom().Window(1);
  const int border_width = first.frameGeometry().width() - first.width();
  const int border_height = first.frameGeometry().height() - first.height();
  first.resize(1000, 1000);
  QCoreApplication::processEvents();
  EXPECT_EQ(first.frameGeometry().height(), 400);
  // The 4:3 ratio of the 800x600 pictures applies to the client area, so the borders are taken off
  // before scaling and added back after. Without borders the width is 400 * 4/3, cut to 533; with
  // borders of 4 across and 24 down it is 376 * 4/3 + 4, cut to 505.
  EXPECT_EQ(first.frameGeometry().width(), static_cast<int>((400 - border_height) * (4.0f / 3.0f) + border_width));
  const QSize kept = first.size();
  first.resize(0, 100);
  QCoreApplication::processEvents();
  EXPECT_EQ(first.size(), kept) << "refused";

  // Window 2 was opened last and is current until this event. Sending it directly avoids depending
  // on the window system to grant activation.
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&first, &activate);
  EXPECT_EQ(Core().GetZooms().CurrentId(), 1);
  rig_.Take("kdm_zoom");
  const int zoom = Core().GetZooms().View(1).zoom;
  QTest::keyClick(&first, Qt::Key_PageDown);
  EXPECT_GT(Core().GetZooms().View(1).zoom, zoom);
  EXPECT_EQ(rig_.Take("kdm_zoom").size(), 1u);

  rig_.clock.Advance(Clock::Ticks(200));
  // An angle of -120 is one wheel notch towards the user; it must undo exactly the step that Page
  // Down made.
  QWheelEvent wheel(QPointF(10, 10), QPointF(first.mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&first, &wheel);
  EXPECT_EQ(Core().GetZooms().View(1).zoom, zoom);
  EXPECT_EQ(rig_.Take("kdm_zoom").size(), 1u);
}

TEST_F(ZoomWidgetsTest, CamerasDraggedFromTheTreeLandOnTheTileUnderThePointer) {
  const QPoint on4((Tile(4).left + Tile(4).right) / 2, (Tile(4).top + Tile(4).bottom) / 2);
  const QPoint on1((Tile(1).left + Tile(1).right) / 2, (Tile(1).top + Tile(1).bottom) / 2);
  struct Case {
    const char* what;
    const char* mime;
    QByteArray data;
    QPoint at;
    bool accepted;
  };
  // The accepted case comes last because it changes the camera places; run earlier, it would leave
  // camera 4 at the place where the "own tile" case drops.
  const Case cases[] = {
      {"another type", "text/plain", "1", on4, false},
      {"not a number", kCameraMimeType, "x1", on4, false},
      {"onto its own tile", kCameraMimeType, "1", on1, false},
      {"onto camera 4", kCameraMimeType, "1", on4, true},
  };
  for (const Case& c : cases) {
    auto enter = Drop(QEvent::DragEnter, c.at, c.mime, c.data);
    QCoreApplication::sendEvent(&Video(), enter.get());
    auto move = Drop(QEvent::DragMove, c.at, c.mime, c.data);
    QCoreApplication::sendEvent(&Video(), move.get());
    EXPECT_EQ(move->isAccepted(), c.accepted) << c.what;
    auto drop = Drop(QEvent::Drop, c.at, c.mime, c.data);
    QCoreApplication::sendEvent(&Video(), drop.get());
    EXPECT_EQ(drop->isAccepted(), c.accepted) << c.what;
  }
  // The drop swaps the two cameras, and the settings receive both new places, not just that of the
  // dragged camera.
  EXPECT_EQ(Core().CameraPlaces()[1], 4);
  EXPECT_EQ(Core().CameraPlaces()[4], 1);
  EXPECT_EQ(rig_.settings->GetCameraProperty(1, cmVIDEO_ALL_PLACE), "4");
  EXPECT_EQ(rig_.settings->GetCameraProperty(4, cmVIDEO_ALL_PLACE), "1");
}

// A left-button drag that stays within a tile opens a zoom window, while one that ends over
// another place, as here, moves the camera there.
TEST_F(ZoomWidgetsTest, ATileDragShowsItsIconAndTheFrameOfAnEmptyPlace) {
  Core().CameraPlaces()[4] = 0;  // place 4 empty
  Core().Relayout();
  const QPoint from((Tile(1).left + Tile(1).right) / 2, (Tile(1).top + Tile(1).bottom) / 2);
  // Camera 4 no longer has a place, so the target is taken from the place rectangles and not from
  // a camera's tile.
  const TRect& empty = Core().PlaceRects().at(4);
  const QPoint over((empty.left + empty.right) / 2, (empty.top + empty.bottom) / 2);
  rig_.clock.Advance(Clock::Ticks(400));
  QTest::mousePress(&Video(), Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(&Video(), over);
  EXPECT_TRUE(window_->Zoom().DragIcon()->isVisible());
  // The icon's top-left corner, not its centre, sits at the pointer.
  EXPECT_EQ(window_->Zoom().DragIcon()->pos(), over);
  ASSERT_TRUE(window_->Zoom().DropFrame()->isVisible());
  EXPECT_EQ(window_->Zoom().DropFrame()->geometry(), QRect(empty.left, empty.top, empty.Width(), empty.Height()));
  QTest::mouseRelease(&Video(), Qt::LeftButton, Qt::NoModifier, over);
  EXPECT_FALSE(window_->Zoom().DragIcon()->isVisible());
  EXPECT_FALSE(window_->Zoom().DropFrame()->isVisible());
  EXPECT_EQ(Core().CameraPlaces()[1], 4);
}

}  // namespace
}  // namespace kd
