/*
 * Checks where the pictures in zoom windows come from, and that drawing leaves the pictures they
 * share with the tiles untouched. ZoomFeedTest::Make builds a two-camera rig, shows one picture
 * per camera and drags a band on camera 1, so a test starts with zoom window 1 open and its list
 * of drawings empty. The tests then show tile, archive or zoom pictures and read back counts,
 * captions and the colour at the window's centre, where blue or red tells which picture was drawn.
 */
#include <gtest/gtest.h>

#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/tests/zoom_rig.h"
#include "client/liveview/zooms.h"

namespace kd {
namespace {

using testing::FrameSpec;
using testing::ZoomRig;

constexpr ColorRef kFeedRed = Rgb(200, 30, 40);
constexpr ColorRef kBlue = Rgb(20, 40, 220);

void Key(TGImgFrm& window, int code) {
  int key = code;
  window.FormKeyDown(nullptr, key, 0);
}

QRgb Middle(const testing::RecordingZoomView& view) {
  const QImage& image = view.canvas.Image();
  return image.pixel(image.width() / 2, image.height() / 2);
}

class ZoomFeedTest : public GuiTest {
 protected:
  // The ini text is appended straight after the [menu] keys, so it has to open its own section;
  // otherwise its keys would fall under [menu].
  void Make(const std::string& ini) {
    rig_.reset();  // its input queue is uninstalled before the next is installed
    rig_ = std::make_unique<ZoomRig>(2, "[menu]\r\ntemplate_all=2\r\n" + ini);
    rig_->Make();
    rig_->Show(FrameSpec{.camera = 1});
    rig_->Show(FrameSpec{.camera = 2});
    rig_->Drag(40, 40, 120, 120);  // window 1 on camera 1
    ASSERT_TRUE(rig_->ZoomView(1).visible);
    // Drops what the set-up itself drew, so that drawn counts just the pictures a test shows.
    rig_->ZoomView(1).drawn.clear();
  }
  std::unique_ptr<ZoomRig> rig_;
};

TEST_F(ZoomFeedTest, TilePicturesFeedZoomWindowsOnlyWithoutARecordingInterval) {
  struct Case {
    const char* what;
    std::string ini;
    IMAGE_SOURCE source;
    unsigned shown;  // the tile and the windows that drew
  };
  const Case cases[] = {
      {"live, no interval, saving on", "[camera1]\r\nsave_interval=0\r\nsave_enabled=1\r\n", IMAGE_SOURCE{1}, 2},
      {"live, an interval", "[camera1]\r\nsave_interval=1000\r\n", IMAGE_SOURCE{1}, 1},
      {"live, saving off", "[camera1]\r\nsave_interval=0\r\nsave_enabled=0\r\n", IMAGE_SOURCE{1}, 1},
      {"archive, an interval", "[camera1]\r\nsave_interval=1000\r\n", IMAGE_SOURCE{2}, 2},
  };
  for (const Case& c : cases) {
    Make(c.ini);
    if (c.source == IMAGE_SOURCE{2}) rig_->Window().SwitchImageSource(1, true);
    EXPECT_EQ(rig_->Show(FrameSpec{.camera = 1, .colour = kBlue, .source = c.source}), c.shown) << c.what;
    // The tile accounts for one of the drawings counted in shown. No case expects 0, so the
    // unsigned subtraction cannot wrap.
    EXPECT_EQ(rig_->ZoomView(1).drawn.size(), c.shown - 1) << c.what;
    if (c.shown == 2) {
      // Blue is 220 in kBlue but 40 in the red pictures of the set-up, so a window still holding
      // its old picture fails here.
      EXPECT_EQ(qBlue(Middle(rig_->ZoomView(1))), 220) << c.what;
    }
  }
}

TEST_F(ZoomFeedTest, ZoomFramesGoWholeToTheirWindowAndNotToTheTile) {
  Make("");
  rig_->base.view.outputs.clear();
  LCommonInfo zoom = rig_->base.Frame(FrameSpec{
      .camera = 1, .width = 300, .height = 200, .colour = kBlue, .regime = IMAGE_REGIME{5}, .flags = kFrameModeMark});
  zoom.zoom.id = 1;
  EXPECT_EQ(rig_->Window().ShowFrame(zoom), 1u);
  EXPECT_TRUE(rig_->base.view.outputs.empty()) << "the tile is not touched";
  EXPECT_EQ(rig_->ZoomView(1).caption, u"Camera 1 300x200");
  EXPECT_EQ(qBlue(Middle(rig_->ZoomView(1))), 220);
  const LCommonInfo* kept = rig_->Window().StoredZoom(1);
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(zoom.bitmap.GetBitmap(), kept->bitmap.GetBitmap()) << "a mode-marked frame is drawn from a copy";

  // In the single view another camera's zoom frame still reaches its window while that camera has a place.
  rig_->Window().SetBigCamera(2);
  rig_->Window().ShowRegime().Set(SHOW_REGIME{2});
  LCommonInfo again = rig_->base.Frame(FrameSpec{
      .camera = 1, .width = 320, .height = 240, .colour = kFeedRed, .age_ms = 400, .regime = IMAGE_REGIME{5}});
  again.zoom.id = 1;
  EXPECT_EQ(rig_->Window().ShowFrame(again), 1u);
  EXPECT_EQ(rig_->ZoomView(1).caption, u"Camera 1 320x240");
}

TEST_F(ZoomFeedTest, TheBandIsDrawnIntoACopyOfTheSharedPicture) {
  Make("");
  TGImgFrm& w = rig_->Window();
  // The drag in Make was a press too, and a press within 300 ms of the last one is ignored.
  rig_->base.clock.Advance(Clock::Ticks(400));
  w.GestureDown(0, 500, 50);  // camera 2's tile (400, 0, 800, 300)
  w.GestureMove(700, 250);
  w.FormPaint();
  // The band's right edge runs along x = 700 of the half-size tile, halftoned with the red around it.
  int marked = 0;
  // The 180 rows from 60 to 239 lie between the band's corners at y = 50 and y = 250. Halftoning
  // leaves some of them red, so a third is enough to prove the line is there.
  for (int y = 60; y < 240; ++y) marked += rig_->base.view.Pixel(700, y) != kFeedRed ? 1 : 0;
  EXPECT_GT(marked, 60);
  EXPECT_EQ(rig_->base.view.Pixel(600, 150), kFeedRed) << "inside the band the picture shows";
  const LCommonInfo* stored = w.Stored(IMAGE_SOURCE{1}, 2);
  ASSERT_NE(stored, nullptr);
  const WinBitmap& shared = *stored->bitmap.GetBitmap();
  for (int y = 0; y < shared.Height(); ++y) {
    const std::uint8_t* row = shared.ScanLine(y);
    for (int x = 0; x < shared.Width(); ++x) {
      // Byte 2 of a pixel is red, 200 in kFeedRed. A band line drawn into the stored picture
      // itself would change it somewhere in this scan.
      ASSERT_EQ(row[3 * x + 2], 200) << "the stored picture was written at " << x << ", " << y;
    }
  }
  // Released after the checks, because a release may open another zoom window.
  w.GestureUp(0, 700, 250);
}

TEST_F(ZoomFeedTest, AnArchiveTileIsRecutAtOnceWhenItsZoomChanges) {
  Make("");
  TGImgFrm& w = rig_->Window();
  // Closing the window frees id 1, so the band drawn below gets window 1 again.
  rig_->Form(1).Hide();
  w.SwitchImageSource(1, true);
  // Left half blue, right half red: the region moves from one to the other.
  LCommonInfo archive = rig_->base.Frame(FrameSpec{.camera = 1, .colour = kFeedRed, .source = IMAGE_SOURCE{2}});
  WinBitmap& picture = *archive.bitmap.GetBitmap();
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width() / 2; ++x) {
      // Bytes run blue, green, red, so 220, 40, 20 is kBlue.
      picture.ScanLine(y)[3 * x] = 220;
      picture.ScanLine(y)[3 * x + 1] = 40;
      picture.ScanLine(y)[3 * x + 2] = 20;
    }
  }
  w.ShowFrame(archive);
  rig_->Zooms();
  rig_->Drag(20, 20, 60, 60);  // a band at the picture's left
  ASSERT_TRUE(rig_->ZoomView(1).visible);
  EXPECT_EQ(qBlue(Middle(rig_->ZoomView(1))), 220) << "drawn from the stored picture at once";
  // A press moves dx by 5, so twenty presses cover the whole 100 from 50 to -50: dx ends clamped
  // at -50 whatever offset the band gave.
  for (int i = 0; i < 10; ++i) Key(w, vk::kRight);  // right arrow: dx 50 to 0
  for (int i = 0; i < 10; ++i) Key(w, vk::kRight);  // to -50, the right edge
  EXPECT_EQ(w.GetZooms().View(1).dx, -50);
  EXPECT_EQ(qRed(Middle(rig_->ZoomView(1))), 200) << "re-cut without a new archive picture";
}

}  // namespace
}  // namespace kd
