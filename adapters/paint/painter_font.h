#pragma once

#include <QFont>
#include <string_view>

#include "foundation/gdi_objects.h"

namespace kd {

// A font drawn with QPainter. Needs the QGuiApplication to exist; a family the machine lacks is replaced
// by fontconfig's nearest match. Drawing works on any thread.
class PainterFont : public Font {
 public:
  // weight as the system gives it: 100 (thin) to 900 (black), 0 for normal.
  PainterFont(std::string_view family, int pixel_height, int weight);
  // A font sized as the system sizes a cell: ascent plus descent is `cell_height` pixels and the average
  // character is `average_width` pixels wide (through the font's stretch).
  PainterFont(std::string_view family, int cell_height, int weight, int average_width);

  bool DrawText(const PixelSurface& surface, int x, int y, std::string_view text, ColorRef colour) const override;
  bool DrawText(const PixelSurface& surface, int x, int y, std::u16string_view text, ColorRef colour) const override;
  TextSize Measure(std::string_view text) const override;

  const QFont& Get() const { return font_; }

 private:
  bool Draw(const PixelSurface& surface, int x, int y, const QString& text, ColorRef colour) const;

  QFont font_;
};

}  // namespace kd
