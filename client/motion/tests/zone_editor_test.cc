/*
 * Checks a zone editor through mouse drags, mask texts and single pixels of its bitmap. Mouse
 * points are client pixels, while cells, marks and crosses lie in picture pixels, at twice the
 * client values here until a test resizes the editor. A mask has one hex digit for four cells, row
 * by row with the first cell in the top bit, and a set bit means watched. The fixture counts the
 * change notices the editor sends.
 */
#include "client/motion/zone_editor.h"

#include <gtest/gtest.h>

#include <string>

#include "client/motion/tests/motion_rig.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

using testing::CountingEditorView;
using Button = ZoneEditor::Button;

struct Rgb3 {
  std::uint8_t r, g, b;
  bool operator==(const Rgb3&) const = default;
};

// Pixels are stored blue, green, red, so the bytes are read in reverse. The step of 3 bytes holds
// for 24-bit bitmaps only.
Rgb3 PixelAt(const WinBitmap& bitmap, int x, int y) {
  const std::uint8_t* p = bitmap.ScanLine(y) + x * 3;
  return {p[2], p[1], p[0]};
}

// These must equal what is drawn: kGreen the mark colour, kRed the crosses on ignored cells, kGrey
// the fill of GivePicture.
constexpr Rgb3 kGreen{0, 128, 0};
constexpr Rgb3 kRed{255, 0, 0};
constexpr Rgb3 kGrey{90, 90, 90};

// An editor of 320 x 240 client pixels over a 640 x 480 grey picture, grid 4 rows by 4 columns: cells of
// 160 x 120 picture pixels, 80 x 60 client pixels.
class ZoneEditorTest : public ::testing::Test {
 protected:
  ZoneEditorTest() : editor_(view_, 320, 240) {
    editor_.SetGridSize(4, 4);
    editor_.SetArea(640, 480);
    editor_.SetZonesChangedHandler([this] { ++changes_; });
  }

  void GivePicture() {
    WinBitmap picture(nullptr, 640, 480, 24);
    picture.Fill(90, 90, 90);
    editor_.SetPicture(picture);
  }

  void Drag(Button button, int x0, int y0, int x1, int y1) {
    editor_.MouseDown(x0, y0);
    editor_.MouseMove(x1, y1);
    editor_.MouseUp(button, x1, y1);
  }

  CountingEditorView view_;
  ZoneEditor editor_;
  int changes_ = 0;
};

TEST_F(ZoneEditorTest, DragsEditTheCellsUnderTheBand) {
  GivePicture();
  // A click without movement edits exactly the cell under the point.
  Drag(Button::kLeft, 100, 70, 100, 70);
  // Client (100, 70) is picture (200, 140): column 1, row 1, counted from 0. That cell is the
  // second bit of the second digit, so F becomes B.
  EXPECT_EQ(editor_.GetMatrix(), "FBFF");
  EXPECT_EQ(changes_, 1);
  // The left button ignores from corner cell to corner cell; the right one watches again.
  Drag(Button::kLeft, 170, 130, 250, 190);
  // The corners scale to (340, 260) and (500, 380), columns 2 to 3 of rows 2 to 3, which clears
  // the two low bits of the last two digits.
  EXPECT_EQ(editor_.GetMatrix(), "FBCC");
  Drag(Button::kRight, 250, 190, 170, 130);
  EXPECT_EQ(editor_.GetMatrix(), "FBFF");
  // Another button changes nothing and still tells the owner.
  Drag(Button::kOther, 0, 0, 300, 200);
  EXPECT_EQ(editor_.GetMatrix(), "FBFF");
  EXPECT_EQ(changes_, 4);
  EXPECT_FALSE(editor_.Dragging());
  EXPECT_GE(view_.presented, 4);
  EXPECT_EQ(view_.lastClient, (TRect{0, 0, 320, 240}));
}

TEST_F(ZoneEditorTest, PressesThatStartNoDrag) {
  editor_.MouseDown(10, 10);
  EXPECT_FALSE(editor_.Dragging()) << "no picture yet";
  editor_.MouseUp(Button::kLeft, 10, 10);
  EXPECT_EQ(changes_, 0);
  GivePicture();
  // The right and bottom edges are exclusive: x = 320 and y = 240 are the first points outside.
  for (const auto& [x, y] : {std::pair{320, 10}, std::pair{10, 240}, std::pair{-1, 10}}) {
    editor_.MouseDown(x, y);
    EXPECT_FALSE(editor_.Dragging()) << x << "," << y;
  }
  editor_.MouseDown(0, 0);
  EXPECT_TRUE(editor_.Dragging()) << "the left and top edges belong to the client area";
  editor_.MouseMove(30, 20);
  EXPECT_EQ(editor_.Band(), (TRect{0, 0, 30, 20}));
  // A drag may leave the client area once started; the band is not clipped to it.
  editor_.MouseMove(-10, 50);
  EXPECT_EQ(editor_.Band(), (TRect{-10, 0, 0, 50})) << "the band is normalised";
}

TEST_F(ZoneEditorTest, ScalesTheBandToThePicture) {
  GivePicture();
  EXPECT_EQ(editor_.ScaleToImage({10, 10, 20, 20}), (TRect{20, 20, 40, 40}));
  // After a resize to the picture's own size the band is taken as it stands.
  editor_.Resize(640, 480);
  EXPECT_EQ(editor_.ScaleToImage({10, 10, 20, 20}), (TRect{10, 10, 20, 20}));
  // With factor 1 the point lies in column 1, row 1; a stale factor of 2 would hit column 2, row 2
  // and give FFDF.
  Drag(Button::kLeft, 170, 130, 170, 130);
  EXPECT_EQ(editor_.GetMatrix(), "FBFF");
}

TEST_F(ZoneEditorTest, MarksAndCrosses) {
  struct Case {
    int style;
    bool diagonal_centre;
    bool outline_edge;
  };
  for (const Case c : {Case{1, true, false}, Case{2, false, true}, Case{3, false, false}}) {
    SCOPED_TRACE(c.style);
    editor_.SetMarkStyle(c.style);
    // A fresh picture wipes the marks left by the previous style.
    GivePicture();
    editor_.MarkCells({{1, 0}, {2, 3}});
    for (const auto& [column, row] : {std::pair{1, 0}, std::pair{2, 3}}) {
      const int x0 = column * 160;
      const int y0 = row * 120;
      EXPECT_EQ(PixelAt(editor_.Bitmap(), x0 + 80, y0 + 60) == kGreen, c.diagonal_centre);
      EXPECT_EQ(PixelAt(editor_.Bitmap(), x0 + 80, y0 + 1) == kGreen, c.outline_edge);
      EXPECT_EQ(PixelAt(editor_.Bitmap(), x0 + 1, y0 + 60) == kGreen, c.outline_edge);
      // At x0 + 40 the diagonals run at y0 + 30 and y0 + 90, well away from y0 + 60.
      EXPECT_EQ(PixelAt(editor_.Bitmap(), x0 + 40, y0 + 60), kGrey) << "away from diagonals and edges";
    }
    EXPECT_EQ(PixelAt(editor_.Bitmap(), 80, 60), kGrey) << "an unlisted cell";
  }
  // Ignored cells get red crosses at the next redraw, watched ones none.
  GivePicture();
  editor_.SetMatrix("7FFF");
  editor_.Redraw();
  EXPECT_EQ(PixelAt(editor_.Bitmap(), 80, 60), kRed);
  EXPECT_EQ(PixelAt(editor_.Bitmap(), 240, 60), kGrey);
}

TEST_F(ZoneEditorTest, RejectedMaskKeepsTheCells) {
  ASSERT_TRUE(editor_.SetMatrix("7FFE"));
  EXPECT_FALSE(editor_.SetMatrix("7FF"));
  EXPECT_FALSE(editor_.SetMatrix("7FFX"));
  EXPECT_EQ(editor_.GetMatrix(), "7FFE");
  // Cells made watched keep their cross until the next picture is copied in.
  GivePicture();
  editor_.Redraw();
  Drag(Button::kRight, 10, 10, 10, 10);
  EXPECT_EQ(editor_.GetMatrix(), "FFFE");
  EXPECT_EQ(PixelAt(editor_.Bitmap(), 80, 60), kRed);
  GivePicture();
  editor_.Redraw();
  EXPECT_EQ(PixelAt(editor_.Bitmap(), 80, 60), kGrey);
}

TEST_F(ZoneEditorTest, CopiesColourAndGreyPictures) {
  // A row of 33 pixels takes 99 bytes, padded to 100, and each pixel holds its own position, so a
  // wrong stride or flipped rows would show.
  WinBitmap colour(nullptr, 33, 21, 24);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 33; ++x) {
      std::uint8_t* p = colour.ScanLine(y) + x * 3;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
    }
  editor_.SetPicture(colour);
  ASSERT_EQ(editor_.Bitmap().Width(), 33);
  ASSERT_EQ(editor_.Bitmap().Height(), 21);
  EXPECT_EQ(PixelAt(editor_.Bitmap(), 32, 0), (Rgb3{7, 0, 32}));
  EXPECT_EQ(PixelAt(editor_.Bitmap(), 5, 20), (Rgb3{7, 20, 5}));

  WinBitmap grey(nullptr, 16, 8, 8);
  grey.Fill(77, 77, 77);
  editor_.SetPicture(grey);
  EXPECT_EQ(editor_.Bitmap().BitsPerPixel(), 24);
  EXPECT_EQ(PixelAt(editor_.Bitmap(), 15, 7), (Rgb3{77, 77, 77}));
}

}  // namespace
}  // namespace kd
