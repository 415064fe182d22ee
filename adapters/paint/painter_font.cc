/*
 * Draws and measures text with one QFont. The constructors settle size, weight and stretch; after
 * that the font is only read. Both DrawText overloads convert their text to a QString and meet in
 * Draw.
 */
#include "adapters/paint/painter_font.h"

#include <QFontMetrics>
#include <QPainter>
#include <QString>
#include <algorithm>

#include "adapters/paint/surface_image.h"

namespace kd {

namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

PainterFont::PainterFont(std::string_view family, int pixel_height, int weight) {
  font_.setFamily(FromUtf8(family));
  // Qt does not accept a pixel size below 1.
  font_.setPixelSize(std::max(pixel_height, 1));
  font_.setWeight(static_cast<QFont::Weight>(weight == 0 ? QFont::Normal : std::clamp(weight, 100, 900)));
}

PainterFont::PainterFont(std::string_view family, int cell_height, int weight, int average_width)
    : PainterFont(family, cell_height, weight) {
  // Pixel size counts the em square; a few rounds of proportion bring ascent plus descent to the cell.
  for (int round = 0; round < 4; ++round) {
    const int height = QFontMetrics(font_).height();
    if (height <= 0 || height == cell_height) break;
    // With a cell of 16 and a measured height of 20, size 16 becomes 16 * 16 / 20 = 12. The
    // division rounds down and real heights move in steps, so the result is measured again, and
    // after four rounds it may still miss the cell slightly.
    font_.setPixelSize(std::max(1, font_.pixelSize() * cell_height / height));
  }
  // Measured only now, because the width depends on the final size. Stretch is a percentage: an
  // average of 8 with 6 wanted gives 75. An average_width of 0 leaves the natural width.
  const int average = QFontMetrics(font_).averageCharWidth();
  if (average > 0 && average_width > 0) font_.setStretch(std::clamp(100 * average_width / average, 1, 4000));
}

bool PainterFont::DrawText(const PixelSurface& surface, int x, int y, std::string_view text, ColorRef colour) const {
  return Draw(surface, x, y, FromUtf8(text), colour);
}

bool PainterFont::DrawText(const PixelSurface& surface, int x, int y, std::u16string_view text, ColorRef colour) const {
  return Draw(surface, x, y, QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), colour);
}

bool PainterFont::Draw(const PixelSurface& surface, int x, int y, const QString& text, ColorRef colour) const {
  QImage image = WrapForDrawing(surface);
  if (image.isNull()) return false;
  QPainter painter(&image);
  if (!painter.isActive()) return false;
  FlipToPicture(painter, surface.height);
  painter.setFont(font_);
  painter.setPen(ToQColor(colour));
  // The text's top left lands at x, y: the baseline lies one ascent below.
  painter.drawText(QPointF(x, y + QFontMetricsF(font_).ascent()), text);
  return true;
}

// The width is the advance, not the inked extent, and the height is the font's own, the same for
// every text.
TextSize PainterFont::Measure(std::string_view text) const {
  const QFontMetrics metrics(font_);
  return TextSize{metrics.horizontalAdvance(FromUtf8(text)), metrics.height()};
}

}  // namespace kd
