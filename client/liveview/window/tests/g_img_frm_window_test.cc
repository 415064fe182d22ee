#include "client/liveview/window/g_img_frm_window.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QImage>
#include <QLabel>

#include "client/liveview/tests/liveview_rig.h"
#include "platform/ui/tests/widget_application.h"

namespace kd {
namespace {

using testing::FrameSpec;
using testing::LiveviewRig;

ColorRef CameraColour(int camera) {
  return Rgb(static_cast<std::uint8_t>(15 * camera), static_cast<std::uint8_t>(255 - 13 * camera),
             static_cast<std::uint8_t>((camera * 73) % 256));
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  WindowTest() {
    window_ =
        std::make_unique<GImgFrmWindow>(nullptr,
                                        TGImgFrm::Services{nullptr, &rig_.lock, &rig_.display, &rig_.statistic, nullptr,
                                                           nullptr, rig_.settings.get(), &rig_.root.Log()},
                                        TGImgFrm::Peers{}, rig_.clock);
    for (int i = 1; i <= 2; ++i) window_->ToolWindow(i)->hide();
    window_->resize(1204, 902);
    window_->show();
  }

  QRgb At(const QImage& image, const TRect& r) {
    return image.pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2) & 0xFFFFFF;
  }
  static QRgb ToQRgb(ColorRef c) { return qRgb(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF) & 0xFFFFFF; }

  LiveviewRig rig_{16, "[menu]\r\ntemplate_all=4\r\n"};
  std::unique_ptr<GImgFrmWindow> window_;
};

TEST_F(WindowTest, EveryCameraInItsOwnCell) {
  TGImgFrm& core = window_->Core();
  core.CameraPlaces()[16] = 9;  // moved: place 16 is empty, 9 is shared with camera 9
  core.CameraPlaces()[9] = 16;
  core.Relayout();
  for (int camera = 1; camera <= 16; ++camera) {
    rig_.Push(rig_.Frame({.camera = camera, .width = 160, .height = 120, .colour = CameraColour(camera)}));
  }
  window_->RefreshTick();
  const QRgb background = ToQRgb(window_->WindowColour());
  for (int templ = 1; templ <= 15; ++templ) {
    core.Template().Set(static_cast<TEMPLATE_VIDEO_ALL>(templ));
    const QImage image = window_->Video().grab().toImage();
    std::set<int> taken;
    for (const auto& [camera, tile] : core.CameraTiles()) {
      EXPECT_EQ(At(image, tile.tileRect), ToQRgb(CameraColour(camera))) << "template " << templ << " camera " << camera;
      taken.insert(core.CameraPlaces()[camera]);
    }
    for (const auto& [place, cell] : core.PlaceRects()) {
      if (taken.count(place) != 0) continue;
      EXPECT_EQ(At(image, cell), background) << "template " << templ << " place " << place;
    }
  }
  EXPECT_EQ(core.CameraTiles().count(9), 0u);  // place 16 under 2x2 (template 15)
}

TEST_F(WindowTest, TitlePanelsAndIdle) {
  rig_.Push(rig_.Frame({.camera = 1, .width = 160, .height = 120}));
  window_->RefreshTick();
  QLabel* panel = window_->TitlePanel(1);
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->text(), "1.   (160x120)");
  QLabel* waiting = window_->TitlePanel(2);
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->text(), "2. WAITING FOR VIDEO STREAM");

  window_->hide();
  EXPECT_EQ(window_->Core().StoredCount(IMAGE_SOURCE{1}), 0u);
  EXPECT_TRUE(window_->Core().Idle());
  window_->show();
  EXPECT_FALSE(window_->Core().Idle());
}

}  // namespace
}  // namespace kd
