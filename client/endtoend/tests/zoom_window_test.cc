// The digital zoom on the real client: a band dragged with QTest over a tile of the main window opens a zoom
// window, the camera's loader reads the band's region from the emulated camera as a zoom stream that reaches
// the window, the wheel steps it and closing the window stops it.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QWheelEvent>
#include <optional>

#include "client/endtoend/tests/in_process_client.h"
#include "client/endtoend/tests/loader_zoom.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "client/liveview/window/zoom_widgets.h"
#include "foundation/sanitizers.h"
#include "platform/camproto/camera_protocol.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::InProcessClient;
using testing::PumpUntil;

std::optional<camproto::ImageWindow> WindowOf(const camsim::TranscriptEntry& read) {
  const auto request = camproto::ParseImageName(read.file);
  if (!request) return std::nullopt;
  return request->window;
}

// The sensor window the loader reads for a "kdm_zoom" within the tile's window `base`.
camproto::ImageWindow SensorWindow(const Event& zoom, const camproto::ImageWindow& base) {
  return testing::LoaderZoomWindow(std::stoi(zoom.Get("zoom")), std::stoi(zoom.Get("dx")), std::stoi(zoom.Get("dy")),
                                   base);
}

// The window of the camera's latest read for its tile (half resolution).
std::optional<camproto::ImageWindow> TileWindow(const std::vector<camsim::TranscriptEntry>& reads) {
  for (auto read = reads.rbegin(); read != reads.rend(); ++read) {
    const auto request = camproto::ParseImageName(read->file);
    if (request && request->resolution == camproto::Resolution::kHalf && request->window) return request->window;
  }
  return std::nullopt;
}

int CountReads(const std::vector<camsim::TranscriptEntry>& reads, const camproto::ImageWindow& window) {
  int count = 0;
  for (const auto& read : reads) {
    if (WindowOf(read) == window) ++count;
  }
  return count;
}

std::string Describe(const camproto::ImageWindow& w) {
  return std::to_string(w.x0) + "," + std::to_string(w.y0) + "-" + std::to_string(w.x1) + "," + std::to_string(w.y1);
}

// The last reads' names, for a failure's message.
std::string Recent(const std::vector<camsim::TranscriptEntry>& reads) {
  std::string text;
  for (std::size_t i = reads.size() > 8 ? reads.size() - 8 : 0; i < reads.size(); ++i) text += "\n  " + reads[i].file;
  return text;
}

TEST(ZoomWindowTest, ABandOpensTheCamerasZoomStreamTheWheelStepsItAndClosingStopsIt) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  InProcessClient client({{"430", 5}, {"430", 5}, {"430", 5}, {"430", 5}}, "[menu]\r\ntemplate_all=2\r\n");
  client.Run([&](GImgFrmWindow& window) {
    TGImgFrm& core = window.Core();
    ASSERT_TRUE(PumpUntil([&] {
      return core.Stored(IMAGE_SOURCE{1}, 2) != nullptr && core.CameraTiles().count(2) != 0;
    })) << "no picture of camera 2 on its tile\n"
        << client.ClientLog();

    const std::optional<camproto::ImageWindow> base = TileWindow(client.ImageReads(2));
    ASSERT_TRUE(base.has_value()) << Recent(client.ImageReads(2));

    // A band a fifth of the picture wide and high (the smallest zoom), from a third of its width and height.
    const TRect d = core.CameraTiles().at(2).pictureRect;
    const QPoint from(d.left + d.Width() / 3, d.top + d.Height() / 3);
    const QPoint to(from.x() + d.Width() / 5, from.y() + d.Height() / 5);
    ASSERT_TRUE(testing::DragZoomBand(window, from, to)) << "mode " << core.MouseMode();

    FormZoomWindow& zoom = window.Zoom().Window(1);
    ASSERT_TRUE(zoom.isVisible());
    EXPECT_TRUE(zoom.windowTitle().startsWith("Camera 2")) << zoom.windowTitle().toStdString();
    ASSERT_TRUE(PumpUntil([&] { return client.Events().Seen("kdm_zoom").size() == 1; }));
    const Event opened = client.Events().Seen("kdm_zoom")[0];
    EXPECT_EQ(opened.Get("id"), "1");
    EXPECT_EQ(opened.Get("enabled"), "1");
    EXPECT_EQ(opened.Get("cam"), "2");

    // The loader's reads gain the zoom window, the band's region of the sensor.
    const camproto::ImageWindow first = SensorWindow(opened, *base);
    ASSERT_TRUE(PumpUntil([&] { return CountReads(client.ImageReads(2), first) >= 2; }))
        << "no read of " << Describe(first) << " in" << Recent(client.ImageReads(2));
    // The band's corners mapped from the tile to the sensor, within the camera's window steps (32 x 16).
    const double sx = static_cast<double>(base->x1 - base->x0) / d.Width();
    const double sy = static_cast<double>(base->y1 - base->y0) / d.Height();
    EXPECT_NEAR(first.x0, base->x0 + (from.x() - d.left) * sx, 32) << Describe(first);
    EXPECT_NEAR(first.x1, base->x0 + (to.x() - d.left) * sx, 32) << Describe(first);
    EXPECT_NEAR(first.y0, base->y0 + (from.y() - d.top) * sy, 16) << Describe(first);
    EXPECT_NEAR(first.y1, base->y0 + (to.y() - d.top) * sy, 16) << Describe(first);
    for (int k : {1, 3, 4}) EXPECT_EQ(CountReads(client.ImageReads(k), first), 0) << "camera " << k;

    // Its frames reach window 1 whole: the caption gives the size the camera served, the canvas moves on.
    const QString served =
        "Camera 2 " + QString::number(first.x1 - first.x0) + "x" + QString::number(first.y1 - first.y0);
    ASSERT_TRUE(PumpUntil([&] { return zoom.windowTitle() == served; }))
        << zoom.windowTitle().toStdString() << " is not " << served.toStdString();
    const QImage before = zoom.Surface().grab().toImage();
    ASSERT_TRUE(PumpUntil([&] { return zoom.Surface().grab().toImage() != before; }));

    // Keep the main window and the zoom window side by side.
    const QImage main = window.grab().toImage();
    const QImage side = zoom.grab().toImage();
    QImage both(main.width() + side.width(), std::max(main.height(), side.height()), QImage::Format_RGB32);
    both.fill(Qt::black);
    {
      QPainter painter(&both);
      painter.drawImage(0, 0, main);
      painter.drawImage(main.width(), 0, side);
    }
    EXPECT_TRUE(testing::KeepArtefact(both, "zoom_window.png"));

    // One wheel notch up zooms in: a new request, and the loader reads a smaller window.
    QWheelEvent wheel(QPointF(10, 10), QPointF(zoom.mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&zoom, &wheel);
    ASSERT_TRUE(PumpUntil([&] { return client.Events().Seen("kdm_zoom").size() == 2; }));
    const Event stepped = client.Events().Seen("kdm_zoom")[1];
    EXPECT_EQ(stepped.Get("enabled"), "1");
    EXPECT_GT(std::stoi(stepped.Get("zoom")), std::stoi(opened.Get("zoom")));
    const camproto::ImageWindow second = SensorWindow(stepped, *base);
    EXPECT_LT(second.x1 - second.x0, first.x1 - first.x0);
    EXPECT_LT(second.y1 - second.y0, first.y1 - first.y0);
    ASSERT_TRUE(PumpUntil([&] { return CountReads(client.ImageReads(2), second) >= 2; }))
        << "no read of " << Describe(second) << " in" << Recent(client.ImageReads(2));

    // Closing the window tells the loader, which reads that window no more.
    zoom.close();
    ASSERT_TRUE(PumpUntil([&] { return client.Events().Seen("kdm_zoom").size() == 3; }));
    const Event closed = client.Events().Seen("kdm_zoom")[2];
    EXPECT_EQ(closed.Get("enabled"), "0");
    EXPECT_EQ(closed.Get("cam"), "2");
    EXPECT_ANY_THROW(closed.Get("zoom"));
    // The loader may still be in a read of it when the event comes; after that, ten reads and none of it.
    EXPECT_TRUE(PumpUntil([&] {
      const auto reads = client.ImageReads(2);
      std::size_t after_last = 0;
      while (after_last < reads.size() && WindowOf(reads[reads.size() - 1 - after_last]) != second) ++after_last;
      return after_last >= 10;
    })) << "still reading "
        << Describe(second) << ": " << Recent(client.ImageReads(2));
  });
}

}  // namespace
}  // namespace kd
