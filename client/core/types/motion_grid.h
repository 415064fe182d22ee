#pragma once

#include <string_view>

#include "client/core/types/numeric_helpers.h"

namespace kd {

// True when the matrix has exactly (columns x rows) / 4 characters, each '0'-'9' or 'A'-'F' (one digit
// per four cells). Lower-case digits make it invalid.
bool IsValidHexMatrix(int columns, int rows, std::string_view matrix);

// The zone grid over the camera's own 50 x 37 detection cells: each side divided by the zone size,
// rounded up. A zone size below 1 counts as 1. Width is the columns, height the rows.
IntSize MdZoneGrid(int zone_size);

// The zone grid of an image of 32 x 32 cells: (side / 32, rounded down) / zone size, rounded up.
IntSize MdZoneGridForImage(int width, int height, int zone_size);

}  // namespace kd
