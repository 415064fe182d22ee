#include "launcher/program_table.h"

#include <algorithm>

namespace kd {

std::string InstanceWindowName() {
  std::string name = "form_";
  for (const char c : kInstanceGuid) {
    if (c != '-') name += c;
  }
  return name;
}

TileGeometry ComputeTileGeometry(int window_width) {
  // 0.6 and 0.2 have no exact binary value; in long double the products fall just below 30 and 10.
  const auto truncated = [](long double value) { return static_cast<int>(value); };
  TileGeometry g{};
  g.width = window_width;
  g.button_width = truncated(static_cast<long double>(window_width) * static_cast<long double>(0.25));
  g.button_height = truncated(static_cast<long double>(TileGeometry::kHeight) * static_cast<long double>(0.6));
  g.button_left = window_width - g.button_width - 8;
  g.button_top = (TileGeometry::kHeight - g.button_height) / 2;
  g.title_height = truncated(static_cast<long double>(TileGeometry::kHeight) * static_cast<long double>(0.2));
  g.description_left = 8;
  // The room left of the button, 8 pixels from either side.
  g.description_width = std::max(0, g.button_left - 2 * g.description_left);
  return g;
}

}  // namespace kd
