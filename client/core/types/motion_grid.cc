/*
 * Computes the size of motion zone grids and checks the hexadecimal matrices that describe cells.
 * Both grid functions round up, so a partly filled zone at the edge still counts.
 */
#include "client/core/types/motion_grid.h"

#include <algorithm>
#include <cstdint>

#include "foundation/class_library.h"
#include "foundation/conversions.h"

namespace kd {

namespace {

constexpr int kCellSize = 32;
constexpr int kCameraGridColumns = 50;
constexpr int kCameraGridRows = 37;

// The zone size comes from settings files and remote requests; 0 would divide by zero.
int DivideRoundingUp(int cells, int zone_size) {
  zone_size = std::max(zone_size, 1);
  const int quotient = cells / zone_size;
  // 50 columns in zones of 4 give 12 with 2 left over, so 13.
  return cells % zone_size > 0 ? quotient + 1 : quotient;
}

bool IsMatrixDigit(char c) {
  try {
    HexDigitToInt(c);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

}  // namespace

bool IsValidHexMatrix(int columns, int rows, std::string_view matrix) {
  // Widened before multiplying so that large sides cannot overflow. The division truncates: 50 x
  // 37 cells need 462 digits.
  const std::int64_t length = std::int64_t{columns} * rows / 4;
  if (length < 0 || static_cast<std::uint64_t>(length) != matrix.size()) return false;
  return std::all_of(matrix.begin(), matrix.end(), IsMatrixDigit);
}

IntSize MdZoneGrid(int zone_size) {
  return {DivideRoundingUp(kCameraGridColumns, zone_size), DivideRoundingUp(kCameraGridRows, zone_size)};
}

IntSize MdZoneGridForImage(int width, int height, int zone_size) {
  // A width of 720 has 22 whole cells, which zones of 4 turn into 6 columns.
  return {DivideRoundingUp(width / kCellSize, zone_size), DivideRoundingUp(height / kCellSize, zone_size)};
}

}  // namespace kd
