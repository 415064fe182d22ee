#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/paint/gpen.h"
#include "client/core/frame_records.h"
#include "foundation/rect.h"

namespace kd {

class WinBitmap;

// The editable grid of motion zones over a drawing area: one value per cell, 1 watched, 0 ignored, rows
// from the top of the picture. Reads and writes the detector's mask text, carries ignored cells over to a
// new size by position, finds the cell under a point and draws ignored cells as red crosses. A size with 0
// rows or 0 columns is an empty grid with cell size 0. GUI thread only.
class NetMotion {
 public:
  struct GridSize {
    int rows = 0;
    int columns = 0;
    bool operator==(const GridSize&) const = default;
  };
  struct AreaSize {
    int width = 0;
    int height = 0;
  };
  struct Cell {
    int row = 0;
    int column = 0;
    bool operator==(const Cell&) const = default;
  };

  NetMotion(GridSize grid, AreaSize area);
  NetMotion(const NetMotion&) = delete;
  NetMotion& operator=(const NetMotion&) = delete;

  // Every cell watched but those whose top-left pixel lay in an ignored cell of the grid before.
  void SetGridSize(GridSize size);
  // Columns are 0 when there are no rows.
  GridSize GetGridSize() const;
  // Cells keep their values; only the geometry changes.
  void SetArea(AreaSize area);

  // The mask text: cells in row-major order, ceil(cells / 4) upper-case digits, a short group of 1 to 3
  // cells as the first digit; empty for an empty grid.
  std::string GetMatrix() const;
  // Reads the text at `size`, then converts to `wanted` by position. A text of other than
  // ceil(cells / 4) digits raises Exception "Bad length of matrix or bad sizes of net", a character that is
  // no hex digit (either case) EConvertError; the grid is unchanged on both.
  void SetMatrix(std::string_view text, GridSize size, GridSize wanted);

  // Selects the cell containing the point (bounds inclusive, the lower index wins), else cell (0, 0).
  void HitTest(unsigned x, unsigned y);
  Cell Selected() const { return selected_; }
  void SetOrigin(int x, int y);
  // (column, row).
  Ordinate GetOriginCell() const { return origin_cell_; }

  // The rectangle is in area pixels relative to the origin point; every cell from the one under its
  // top-left corner to the one under its bottom-right corner takes the value.
  void WatchRect(const TRect& rect) { SetRect(rect, 1); }
  void IgnoreRect(const TRect& rect) { SetRect(rect, 0); }

  // A cross over every ignored cell, shifted so that the origin cell lands at (0, 0).
  void DrawIgnored(WinBitmap& target);
  void Clear() { cells_.clear(); }

  int CellWidth() const { return cell_width_; }
  int CellHeight() const { return cell_height_; }
  unsigned Value(int row, int column) const { return cells_.at(row).at(column); }

 private:
  using Cells = std::vector<std::vector<unsigned>>;

  void Resize(GridSize size);
  void ComputeCellSize();
  void CarryOver();
  // The cell containing the point, or (0, 0).
  Cell Find(unsigned x, unsigned y) const;
  void SetRect(const TRect& rect, unsigned value);
  void CrossCell(WinBitmap& target);

  Cells cells_;
  Cells previous_;
  AreaSize area_;
  int cell_width_ = 0;
  int cell_height_ = 0;
  int origin_x_ = 0;
  int origin_y_ = 0;
  Ordinate origin_cell_;
  Cell selected_;
  GPen pen_;
};

}  // namespace kd
