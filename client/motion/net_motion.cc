/*
 * Keeps the watched and ignored cells of a picture and converts between pixels, cells and
 * hexadecimal mask text. Area and grid size together give a whole-pixel cell size that hit
 * testing, carry-over and drawing share, so changing either one recomputes it. On a change of
 * size, the ignored cells of the last non-empty grid are projected by position onto the new one.
 * Hit testing, rectangle filling and drawing all overwrite the same selected cell.
 */
#include "client/motion/net_motion.h"

#include <optional>

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

constexpr ColorRef kCrossColour = Rgb(255, 0, 0);
constexpr int kCrossWidth = 4;

// The first index i below `count` with i * size <= v <= (i + 1) * size: a point on the line between two
// cells belongs to the lower one.
std::optional<int> FirstCellAt(unsigned v, int size, int count) {
  if (count <= 0) return std::nullopt;
  const auto value = static_cast<std::uint64_t>(v);
  const auto step = static_cast<std::uint64_t>(size);
  // More cells than pixels give a size of 0; then only point 0 hits, and the division below is
  // never reached.
  if (step == 0) return value == 0 ? std::optional<int>(0) : std::nullopt;
  std::uint64_t index = value / step;
  // With size 10, v = 20 divides evenly and steps back from 2 to 1, while v = 0 stays at 0.
  if (value % step == 0 && index > 0) --index;
  if (index >= static_cast<std::uint64_t>(count)) return std::nullopt;
  return static_cast<int>(index);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw EConvertError("'0x" + std::string(1, c) + "' is not a valid integer value");
}

std::size_t DigitsFor(std::size_t cells) { return (cells + 3) / 4; }

}  // namespace

NetMotion::NetMotion(GridSize grid, AreaSize area) : pen_(kCrossWidth, kCrossColour) {
  SetGridSize(grid);
  SetArea(area);
}

void NetMotion::SetGridSize(GridSize size) {
  // An empty grid never replaces previous_, so the next size after an empty one still inherits the
  // last real cells.
  if (!cells_.empty()) previous_ = cells_;
  Resize(size);
  if (!previous_.empty()) CarryOver();
}

NetMotion::GridSize NetMotion::GetGridSize() const {
  if (cells_.empty()) return {};
  return {static_cast<int>(cells_.size()), static_cast<int>(cells_.front().size())};
}

void NetMotion::SetArea(AreaSize area) {
  area_ = area;
  ComputeCellSize();
}

void NetMotion::Resize(GridSize size) {
  cells_.clear();
  // Rows are never stored without columns; CarryOver relies on this when it divides by the old
  // column count.
  if (size.rows > 0 && size.columns > 0) {
    cells_.assign(static_cast<std::size_t>(size.rows),
                  std::vector<unsigned>(static_cast<std::size_t>(size.columns), 1));
  }
  ComputeCellSize();
}

void NetMotion::ComputeCellSize() {
  const GridSize size = GetGridSize();
  // The remainder is dropped: 100 pixels over 8 columns give 12, and the last 4 pixels belong to
  // no cell.
  cell_width_ = size.columns > 0 ? area_.width / size.columns : 0;
  cell_height_ = size.rows > 0 ? area_.height / size.rows : 0;
}

void NetMotion::CarryOver() {
  const GridSize size = GetGridSize();
  if (size.rows == 0) return;
  const auto old_rows = static_cast<int>(previous_.size());
  const auto old_columns = static_cast<int>(previous_.front().size());
  // The old cell size is worked out from the present area. In a width of 100, 4 old columns are 25
  // wide; of 8 new ones 12 wide, those starting at 0, 12 and 24 take old column 0.
  const int old_width = area_.width / old_columns;
  const int old_height = area_.height / old_rows;
  std::vector<TRect> ignored;
  for (int i = 0; i < old_rows; ++i)
    for (int j = 0; j < old_columns; ++j)
      if (previous_[i][j] == 0)
        ignored.push_back({j * old_width, i * old_height, (j + 1) * old_width, (i + 1) * old_height});
  if (ignored.empty()) return;
  for (int r = 0; r < size.rows; ++r) {
    for (int c = 0; c < size.columns; ++c) {
      const int x = c * cell_width_;
      const int y = r * cell_height_;
      for (const TRect& rect : ignored) {
        if (rect.left <= x && x < rect.right && rect.top <= y && y < rect.bottom) {
          cells_[r][c] = 0;
          break;
        }
      }
    }
  }
}

std::string NetMotion::GetMatrix() const {
  if (cells_.empty()) return {};
  std::string binary;
  for (const auto& row : cells_)
    for (unsigned value : row) binary.push_back(value != 0 ? '1' : '0');
  return BinaryToHex(binary);
}

void NetMotion::SetMatrix(std::string_view text, GridSize size, GridSize wanted) {
  const std::size_t cells = size.rows > 0 && size.columns > 0
                                ? static_cast<std::size_t>(size.rows) * static_cast<std::size_t>(size.columns)
                                : 0;
  if (text.size() != DigitsFor(cells)) throw Exception("Bad length of matrix or bad sizes of net");
  std::vector<unsigned> bits;
  bits.reserve(text.size() * 4);
  for (char c : text) {
    const int digit = HexValue(c);
    for (int bit = 3; bit >= 0; --bit) bits.push_back(static_cast<unsigned>(digit >> bit) & 1U);
  }
  // The short group leads the text; its unused high bits come first.
  const std::size_t skip = bits.size() - cells;
  // Clearing first keeps SetGridSize from saving the outgoing cells; what it carries over from
  // previous_ is overwritten by the bits below.
  cells_.clear();
  SetGridSize(size);
  // Ten cells take 3 digits, or 12 bits, so reading starts at bit 2.
  std::size_t next = skip;
  for (auto& row : cells_)
    for (unsigned& value : row) value = bits[next++];
  if (!(wanted == size)) SetGridSize(wanted);
}

NetMotion::Cell NetMotion::Find(unsigned x, unsigned y) const {
  const GridSize size = GetGridSize();
  const auto row = FirstCellAt(y, cell_height_, size.rows);
  const auto column = FirstCellAt(x, cell_width_, size.columns);
  if (!row || !column) return {};
  return {*row, *column};
}

void NetMotion::HitTest(unsigned x, unsigned y) { selected_ = Find(x, y); }

void NetMotion::SetOrigin(int x, int y) {
  origin_x_ = x;
  origin_y_ = y;
  // A negative coordinate becomes a huge unsigned value that lies past the grid, which makes the
  // origin cell (0, 0).
  const Cell cell = Find(static_cast<unsigned>(x), static_cast<unsigned>(y));
  origin_cell_ = {cell.column, cell.row};
}

void NetMotion::SetRect(const TRect& rect, unsigned value) {
  // A corner on a line belongs to the lower cell: with cells 10 wide and origin 0, a rectangle
  // from 10 to 20 covers columns 0 and 1.
  HitTest(static_cast<unsigned>(origin_x_ + rect.left), static_cast<unsigned>(origin_y_ + rect.top));
  const Cell first = selected_;
  HitTest(static_cast<unsigned>(origin_x_ + rect.right), static_cast<unsigned>(origin_y_ + rect.bottom));
  const Cell last = selected_;
  // Find also answers (0, 0) for an empty grid, where the loop would index a missing row.
  if (cells_.empty()) return;
  for (int r = first.row; r <= last.row; ++r)
    for (int c = first.column; c <= last.column; ++c) cells_[r][c] = value;
}

void NetMotion::DrawIgnored(WinBitmap& target) {
  target.SelectPen(pen_.Get());
  for (std::size_t r = 0; r < cells_.size(); ++r) {
    for (std::size_t c = 0; c < cells_[r].size(); ++c) {
      if (cells_[r][c] != 0) continue;
      selected_ = {static_cast<int>(r), static_cast<int>(c)};
      CrossCell(target);
    }
  }
}

void NetMotion::CrossCell(WinBitmap& target) {
  // Cells starting before the origin are skipped: with origin 15 and width 10, column 1 is left
  // out and column 2 is drawn at x = 10.
  if (selected_.column * cell_width_ < origin_x_ || selected_.row * cell_height_ < origin_y_) return;
  const int x0 = (selected_.column - origin_cell_.x) * cell_width_;
  const int y0 = (selected_.row - origin_cell_.y) * cell_height_;
  const int x1 = x0 + cell_width_;
  const int y1 = y0 + cell_height_;
  target.Line(x0, y0, x1, y1);
  target.Line(x1, y0, x0, y1);
}

}  // namespace kd
