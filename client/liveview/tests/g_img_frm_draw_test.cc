#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"
#include "settings/camera_types/camera_property.h"

namespace kd {
namespace {

using testing::FrameSpec;
using testing::LiveviewRig;

constexpr ColorRef kRed = Rgb(200, 30, 40);

class DrawTest : public GuiTest {
 protected:
  // One camera filling a full-screen window of the size: its tile is the whole client area.
  TGImgFrm& Make(int width, int height) {
    rig_.reset();  // its input queue is uninstalled before the next is installed
    rig_ = std::make_unique<LiveviewRig>(2, "[menu]\r\ntemplate_all=1\r\n", width, height);
    TGImgFrm& w = rig_->Make();
    w.FullScreen().Set(true);
    w.SetCameraName(1, u"Name");
    return w;
  }
  unsigned Show(const FrameSpec& spec) {
    LCommonInfo frame = rig_->Frame(spec);
    return rig_->Window().ShowFrame(frame);
  }
  std::u16string Caption() { return rig_->view.panels.at(1).caption; }

  std::unique_ptr<LiveviewRig> rig_;
};

TEST_F(DrawTest, PicturesArePlacedHalvedAndFitted) {
  struct Case {
    const char* what;
    int tile_width, tile_height;
    FrameSpec frame;
    TRect placed;
    std::u16string title;
  };
  const Case cases[] = {
      {"fits: one to one, centred", 800, 600, {.width = 640, .height = 480}, {80, 60, 720, 540}, u"Name.   (640x480)"},
      {"full size, model 3: halved, then fitted",
       400,
       300,
       {.width = 1600, .height = 1200, .regime = IMAGE_REGIME{1}, .model = CAMERA_MODEL{3}, .scale = 1},
       {0, 0, 400, 300},
       u"Name.   (800x600)"},
      {"full size, model 1: not halved",
       400,
       300,
       {.width = 1600, .height = 1200, .regime = IMAGE_REGIME{1}, .model = CAMERA_MODEL{1}, .scale = 1},
       {0, 0, 400, 300},
       u"Name.   (1600x1200)"},
      {"mode mark: laid out half as large again",
       1000,
       800,
       {.width = 800, .height = 600, .flags = kFrameModeMark},
       {0, 25, 1000, 775},
       u"Name.   (800x600)"},
  };
  for (const Case& c : cases) {
    Make(c.tile_width, c.tile_height);
    EXPECT_EQ(Show(c.frame), 1u) << c.what;
    ASSERT_FALSE(rig_->view.outputs.empty()) << c.what;
    EXPECT_EQ(rig_->view.outputs.back(), c.placed) << c.what;
    EXPECT_EQ(Caption(), c.title) << c.what;
    const TRect& d = c.placed;
    EXPECT_EQ(rig_->view.Pixel(d.left + 1, d.top + 1), kRed) << c.what;
    EXPECT_EQ(rig_->view.Pixel(d.right - 1, d.bottom - 1), kRed) << c.what;
    if (d.left > 0) {
      EXPECT_EQ(rig_->view.Pixel(d.left - 1, d.top), rig_->view.colour) << c.what;
    }
    const TGImgFrm::TitleLook& look = rig_->view.panels.at(1);
    EXPECT_EQ(look.rect.left, d.left) << c.what;
    EXPECT_EQ(look.rect.top, d.top) << c.what;
    EXPECT_EQ(look.rect.bottom - look.rect.top, 20) << c.what;
    EXPECT_TRUE(look.visible) << c.what;
  }
}

// The decoders hear how many times smaller than its picture a tile may get it; a picture decoded that much
// smaller is placed and named as the picture itself.
TEST_F(DrawTest, TilesTellHowMuchSmallerTheirPictureMayBeDecoded) {
  struct Case {
    const char* what;
    int tile_width, tile_height;
    FrameSpec frame;
    int reduction;  // told; 1 is never told
    bool motion_device = false;
  };
  const Case cases[] = {
      {"shown one to one", 800, 600, {}, 1},
      {"shown at half size exactly", 400, 300, {}, 2},
      {"between a half and a quarter", 390, 290, {}, 2},
      {"a little above half size", 410, 310, {}, 1},
      {"between a quarter and an eighth", 190, 140, {}, 4},
      {"a quarter would not divide the width", 190, 140, {.width = 802}, 2},
      {"a tenth of an 8000-pixel picture: an eighth at most", 800, 600, {.width = 8000, .height = 6000}, 8},
      {"mode mark: drawn at a size of its own", 190, 140, {.flags = kFrameModeMark}, 1},
      {"archive frames are not the decoders'", 190, 140, {.source = IMAGE_SOURCE{2}}, 1},
      {"the camera's motion cells shown", 190, 140, {}, 1, true},
  };
  for (const Case& c : cases) {
    TGImgFrm& w = Make(c.tile_width, c.tile_height);
    // A camera whose loader has said whether it has a motion device.
    rig_->settings->SetCamera(1, KDSetup::Camera(CAMERA_MODEL{2}, false, 61215, 1));
    rig_->settings->SetCameraProperty(1, cmMD_DEVICE, c.motion_device ? "1" : "0");
    if (c.frame.source == IMAGE_SOURCE{2}) w.SwitchImageSource(1, true);
    rig_->Take("kdm_tile_reduction");
    for (int shown = 0; shown < 2; ++shown) {
      LCommonInfo frame = rig_->Frame(c.frame);
      frame.stream = KdStream(64);  // the motion levels would follow the picture's bytes
      w.ShowFrame(frame);
    }
    const std::vector<Event> told = rig_->Take("kdm_tile_reduction");
    if (c.reduction == 1) {
      EXPECT_TRUE(told.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(told.size(), 1u) << c.what;  // only a change is told
    EXPECT_EQ(told[0].Get("cam"), "1") << c.what;
    EXPECT_EQ(told[0].Get("value"), std::to_string(c.reduction)) << c.what;
  }

  // The reduced picture takes the place and the title the picture would; a larger tile later is told 1.
  Make(390, 290);
  Show({});
  const TRect placed = rig_->view.outputs.back();
  const std::u16string title = Caption();
  FrameSpec reduced{.width = 200, .height = 150, .scale = 8};
  LCommonInfo frame = rig_->Frame(reduced);
  frame.bitmap.SetReduction(4);
  EXPECT_EQ(rig_->Window().ShowFrame(frame), 1u);
  EXPECT_EQ(rig_->view.outputs.back(), placed);
  EXPECT_EQ(Caption(), title);
  EXPECT_EQ(title, u"Name.   (800x600)");
  EXPECT_EQ(rig_->view.Pixel(placed.left + 1, placed.top + 1), kRed);
  EXPECT_EQ(rig_->view.Pixel(placed.right - 1, placed.bottom - 1), kRed);
  rig_->Take("kdm_tile_reduction");
  rig_->view.client = {0, 0, 800, 600};
  rig_->Window().Relayout();
  frame = rig_->Frame(reduced);
  frame.bitmap.SetReduction(4);
  rig_->Window().ShowFrame(frame);
  const std::vector<Event> told = rig_->Take("kdm_tile_reduction");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].Get("value"), "1");
  // Until the decoders follow, the small picture still fills the picture's place.
  EXPECT_EQ(rig_->view.outputs.back(), (TRect{0, 0, 800, 600}));
}

TEST_F(DrawTest, ImageGeometryChoosesThePart) {
  struct Case {
    TRect geometry;
    std::u16string title;
  };
  const Case cases[] = {{{100, 100, 500, 400}, u"Name.   (200x150)"}, {{1500, 0, 1700, 100}, u"Name.   (800x600)"}};
  for (const Case& c : cases) {
    TGImgFrm& w = Make(800, 600);
    Event geometry("kdm_image_geometry", Event::kDefaultPriority);
    geometry.Set("cam", "1");
    geometry.Set("left", std::to_string(c.geometry.left));
    geometry.Set("top", std::to_string(c.geometry.top));
    geometry.Set("right", std::to_string(c.geometry.right));
    geometry.Set("bottom", std::to_string(c.geometry.bottom));
    w.ProcessEvent(geometry);
    Show({});
    EXPECT_EQ(Caption(), c.title);
  }
}

TEST_F(DrawTest, TheTileIsErasedOnlyWhenThePlacementMoves) {
  TGImgFrm& w = Make(800, 600);
  Show({.width = 640, .height = 480});
  const std::size_t fills = rig_->view.fills.size();
  Show({.width = 640, .height = 480});
  EXPECT_EQ(rig_->view.fills.size(), fills);
  Show({.width = 320, .height = 240});
  ASSERT_EQ(rig_->view.fills.size(), fills + 1);
  EXPECT_EQ(rig_->view.fills.back(), (TRect{0, 0, 800, 600}));  // the union of the tile and the old picture
  w.Relayout();
  const std::size_t relaid = rig_->view.fills.size();
  Show({.width = 320, .height = 240});
  ASSERT_EQ(rig_->view.fills.size(), relaid + 1);  // the tile was made anew: erased whole
}

TEST_F(DrawTest, TitleTexts) {
  std::setlocale(LC_TIME, "C");
  TGImgFrm& w = Make(800, 600);
  w.SwitchImageSource(1, true);
  LCommonInfo frame = rig_->Frame({.source = IMAGE_SOURCE{2}});
  frame.time = DateTime::Encode(2026, 12, 12, 10, 6, 30, 45);
  EXPECT_EQ(w.TitleText(frame, {0, 0, 800, 600}), u"Name.  12/12/26 10:06:30.45 (800x600)");
  frame.time = DateTime::Encode(2026, 12, 12, 0, 0, 0, 0);
  EXPECT_EQ(w.TitleText(frame, {0, 0, 800, 600}), u"Name.  12/12/26.0 (800x600)");
}

TEST_F(DrawTest, EmptyPlacesShowThePlaceholder) {
  rig_ = std::make_unique<LiveviewRig>(1, "[menu]\r\ntemplate_all=2\r\n", 804, 602);
  // A 4 x 3 picture of one colour as the placeholder.
  std::filesystem::create_directories(rig_->root.AppFolder() / "images");
  WinBitmap placeholder(nullptr, 4, 3, 24);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) placeholder.SetPixel(x, y, 250, 10, 20);
  }
  placeholder.SaveToFile(rig_->root.AppFolder() / "images" / "maincam.bmp");
  rig_->settings = rig_->root.Build();
  TGImgFrm& w = rig_->Make();
  w.FormPaint();
  const TRect empty = w.PlaceRects().at(4);
  EXPECT_EQ(rig_->view.Pixel((empty.left + empty.right) / 2, (empty.top + empty.bottom) / 2), Rgb(20, 10, 250));
  const TRect taken = w.PlaceRects().at(1);
  EXPECT_EQ(rig_->view.Pixel((taken.left + taken.right) / 2, (taken.top + taken.bottom) / 2), rig_->view.colour);
}

}  // namespace
}  // namespace kd

namespace kd {
namespace {

// The camera's own motion levels behind its JPEG bytes: the picture is 480 x 480, a half frame at decode
// scale 1, zone size 8, so cells are 128 pixels and column 3 reaches past the right edge.
class MotionCellsTest : public GuiTest {
 protected:
  struct Motion {
    CAMERA_MODEL kind{2};  // 16 bytes past the JPEG; model 3 has no motion bytes
    int short_by = 0;      // the buffer ends that many bytes before the last level
    std::uint16_t flags = 0;
    std::int8_t cell0 = 5;
  };

  void Draw(const Motion& m) {
    rig_.reset();
    rig_ = std::make_unique<testing::LiveviewRig>(
        1, "[menu]\r\ntemplate_all=1\r\nshow_motion=1\r\ntype_of_motion_figure=0\r\n", 800, 600);
    rig_->settings->SetCamera(1, KDSetup::Camera(m.kind, false, 61215, 1));
    if (m.kind == CAMERA_MODEL{2}) {
      rig_->settings->SetCameraProperty(1, cmMD_DEVICE, "1");
      rig_->settings->SetCameraProperty(1, cmMD_ZONE_SIZE, "8");
      rig_->settings->SetCameraProperty(1, cmMD_COUNT_SENSITIVITY, "0");
    }
    TGImgFrm& w = rig_->Make();
    w.FullScreen().Set(true);
    LCommonInfo frame = rig_->Frame({.width = 480, .height = 480, .flags = m.flags, .scale = 1});
    // Streams come in blocks: the JPEG is made to end where the levels just fit, less the shortfall.
    frame.stream = KdStream(1);
    GHSTMemoryStream& stream = *frame.stream.GetStream();
    const int kJpeg = static_cast<int>(stream.GetCapacity()) - 16 - 64 + m.short_by;
    std::vector<char> jpeg(static_cast<std::size_t>(kJpeg), 'j');
    stream.Write(jpeg.data(), kJpeg);
    std::vector<std::int8_t> levels(64, -1);  // below the threshold 0
    levels[0] = m.cell0;
    levels[3] = 9;  // column 3: past the edge
    levels[9] = 9;  // column 1, row 1
    std::memcpy(stream.GetBuffer() + kJpeg + 16, levels.data(), static_cast<std::size_t>(64 - m.short_by));
    stored_ = frame;  // what others hold of the same picture
    w.ShowFrame(frame);
  }
  // Green of the motion pen near the picture point (the picture lies at 160, 60 on the canvas).
  bool Marked(int x, int y) {
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        // The smooth stretch may soften the pen's colour by a step.
        const ColorRef pixel = rig_->view.Pixel(160 + x + dx, 60 + y + dy);
        if ((pixel & 0xFF) < 40 && (pixel >> 8 & 0xFF) > 150 && (pixel >> 16) < 40) return true;
      }
    }
    return false;
  }

  std::unique_ptr<testing::LiveviewRig> rig_;
  LCommonInfo stored_;
};

TEST_F(MotionCellsTest, CellsAreDrawnOnlyFromLevelsInsideTheBuffer) {
  struct Case {
    const char* what;
    Motion motion;
    bool cell0, cell9;
  };
  const Case cases[] = {
      {"levels at or above the threshold", {}, true, true},
      {"a negative level never reaches it", {.cell0 = static_cast<std::int8_t>(0x90)}, false, true},
      {"a model without motion bytes", {.kind = CAMERA_MODEL{3}}, false, false},
      {"a buffer ten bytes short", {.short_by = 10}, false, false},
  };
  for (const Case& c : cases) {
    Draw(c.motion);
    EXPECT_EQ(Marked(0, 64), c.cell0) << c.what;
    EXPECT_EQ(Marked(128, 192), c.cell9) << c.what;
    EXPECT_FALSE(Marked(384, 64)) << c.what;  // the cell past the edge
  }
}

TEST_F(MotionCellsTest, RecordingFramesGetTheirCellsInACopy) {
  Draw({.flags = kFrameForRecording});
  EXPECT_TRUE(Marked(0, 64));
  const LCommonInfo* stored = rig_->Window().Stored(IMAGE_SOURCE{1}, 1);
  ASSERT_NE(stored, nullptr);
  // The stored picture is the one the queue's record shares; it keeps its own pixels.
  const std::uint8_t* row = stored->bitmap.GetBitmap()->ScanLine(480 - 1 - 64);
  EXPECT_EQ(Rgb(row[2], row[1], row[0]), Rgb(200, 30, 40));
  EXPECT_EQ(stored->bitmap.GetBitmap(), stored_.bitmap.GetBitmap());
}

}  // namespace
}  // namespace kd
