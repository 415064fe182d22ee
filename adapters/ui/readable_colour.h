#pragma once

#include <QColor>

class QWidget;

namespace kd {

// Text needs at least this contrast to its background to be read (the web's accessibility guidelines' 4.5 to 1
// for ordinary text).
inline constexpr double kReadableContrast = 4.5;

// The contrast of two colours as those guidelines measure it: 1 (none) to 21 (black and white).
double Contrast(const QColor& a, const QColor& b);

// The colour to write text meant to be `wanted` in on `background`: `wanted` itself where it reads with a
// margin (a contrast of 5), else `wanted` mixed towards white (on a dark background) or black (on a light
// one) just as far as that takes, so that a chosen hue stays recognisable.
QColor ReadableOn(const QColor& background, const QColor& wanted);

// Gives `window` the text colour `wanted` wherever it reads: the window's own text roles are chosen against
// its own backgrounds, and every control inside that has a background of its own and takes the window's text
// colour gets one chosen against its background. A control that chose its own text colour keeps it.
void ApplyTextColour(QWidget& window, const QColor& wanted);

// Makes the application's selections read: the highlight behind selected rows darkened (under light text) or
// lightened (under dark text), keeping its hue, until the highlighted text reads on it.
void MakeSelectionReadable();

}  // namespace kd
