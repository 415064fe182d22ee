/*
 * Lets a user mark cells of a picture as ignored or watched by dragging over them. SetPicture
 * copies a frame, MarkCells and Redraw draw onto that copy, and the view presents it. A drag runs
 * from MouseDown through MouseMove to MouseUp, which scales the band to picture pixels, changes
 * the grid and then calls the change handler. Drawing alters the copy itself, so marks and crosses
 * stay until the next SetPicture.
 */
#include "client/motion/zone_editor.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace kd {
namespace {

constexpr ColorRef kMarkColour = Rgb(0, 128, 0);
constexpr int kMarkWidth = 4;

}  // namespace

ZoneEditor::ZoneEditor(View& view, int width, int height)
    : view_(view),
      grid_({40, 30}, {640, 480}),
      bitmap_(nullptr, width, height, 24),
      client_{0, 0, width, height},
      mark_pen_(kMarkWidth, kMarkColour) {
  if (bitmap_.Handle() != nullptr) bitmap_.Fill(0, 0, 0);
}

void ZoneEditor::SetPicture(const WinBitmap& picture) {
  bitmap_.SetBitsPerPixel(24);
  bitmap_.SetSize(picture.Width(), picture.Height());
  if (picture.BitsPerPixel() == 24) {
    // The same layout on both sides: a row copy is far cheaper than the general pixel drawing.
    const auto row_bytes = static_cast<std::size_t>(BitmapStride(picture.Width(), 24));
    for (int y = 0; y < picture.Height(); ++y) std::memcpy(bitmap_.ScanLine(y), picture.ScanLine(y), row_bytes);
  } else {
    bitmap_.Draw(picture, 0, 0, 0);
  }
  has_picture_ = true;
}

void ZoneEditor::MarkCells(const std::vector<Ordinate>& cells) {
  for (const Ordinate& cell : cells) DrawMark(cell);
}

void ZoneEditor::DrawMark(const Ordinate& cell) {
  const Ordinate origin = grid_.GetOriginCell();
  // Cells before the origin would land at negative positions and are skipped. With the origin at
  // column 1 and cells 160 wide, column 2 starts at x = 160.
  if (cell.x < origin.x || cell.y < origin.y) return;
  const int x0 = (cell.x - origin.x) * grid_.CellWidth();
  const int y0 = (cell.y - origin.y) * grid_.CellHeight();
  const int x1 = x0 + grid_.CellWidth();
  const int y1 = y0 + grid_.CellHeight();
  bitmap_.SelectPen(mark_pen_.Get());
  if (mark_style_ == 1) {
    bitmap_.Line(x0, y0, x1, y1);
    bitmap_.Line(x1, y0, x0, y1);
  } else if (mark_style_ == 2) {
    bitmap_.DrawRect({x0, y0, x1, y1});
  }
}

void ZoneEditor::Redraw() {
  if (has_picture_) grid_.DrawIgnored(bitmap_);
  view_.Present(bitmap_, client_);
}

bool ZoneEditor::SetMatrix(std::string_view text) {
  const NetMotion::GridSize size = grid_.GetGridSize();
  try {
    // The current size serves as both the text's size and the wanted one, so the grid keeps its
    // shape and a text of another length is rejected.
    grid_.SetMatrix(text, size, size);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void ZoneEditor::UpdateBand() {
  // Sorting the corners lets a drag run in any direction: a press at (0, 0) moved to (-10, 50)
  // gives left -10, top 0, right 0, bottom 50.
  band_ = {std::min(press_.x, current_.x), std::min(press_.y, current_.y), std::max(press_.x, current_.x),
           std::max(press_.y, current_.y)};
}

void ZoneEditor::MouseDown(int x, int y) {
  press_ = {x, y};
  if (!has_picture_) return;
  if (x < client_.left || x >= client_.right || y < client_.top || y >= client_.bottom) return;
  current_ = press_;
  UpdateBand();
  dragging_ = true;
}

void ZoneEditor::MouseMove(int x, int y) {
  if (!dragging_) return;
  current_ = {x, y};
  UpdateBand();
}

void ZoneEditor::MouseUp(Button button, int x, int y) {
  if (!dragging_) return;
  current_ = {x, y};
  UpdateBand();
  dragging_ = false;
  const TRect scaled = ScaleToImage(band_);
  if (button == Button::kLeft) {
    grid_.IgnoreRect(scaled);
  } else if (button == Button::kRight) {
    grid_.WatchRect(scaled);
  }
  // The grid is changed and the drag ended before this call, so the owner can already read the new
  // mask.
  if (handler_) handler_();
  grid_.DrawIgnored(bitmap_);
  Redraw();
}

// Maps client pixels to picture pixels, with a separate factor for each axis: a 640 wide picture
// in a 320 wide client gives 2, so 20 becomes 40. Fractions are cut towards zero.
TRect ZoneEditor::ScaleToImage(const TRect& band) const {
  // A client area of no size scales nothing rather than dividing by zero.
  const float fx =
      client_.Width() > 0 ? static_cast<float>(bitmap_.Width()) / static_cast<float>(client_.Width()) : 0.0F;
  const float fy =
      client_.Height() > 0 ? static_cast<float>(bitmap_.Height()) / static_cast<float>(client_.Height()) : 0.0F;
  return {static_cast<int>(static_cast<float>(band.left) * fx), static_cast<int>(static_cast<float>(band.top) * fy),
          static_cast<int>(static_cast<float>(band.right) * fx),
          static_cast<int>(static_cast<float>(band.bottom) * fy)};
}

}  // namespace kd
