#pragma once

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QString;
class QWidget;

namespace kd::testing {

// A caption wider than the room its widget gives it.
struct ClippedCaption {
  std::string widget;  // the object name
  std::string text;
  int need = 0;
  int room = 0;
};

// The width a caption needs in the widget's font: its widest line with the accelerator's "&" hidden.
int TextWidth(const QWidget& widget, const QString& text);

// False for labels without a single line to measure: word-wrapped ones, pictures, rich text.
bool Measurable(const QLabel& label);

// How far a widget draws its text in from its aligned side beyond the style's own margins.
using TextShift = std::function<int(const QWidget&)>;

// The captions of the labels, buttons, check and radio boxes and group boxes `window` shows that do not fit
// the room their widgets give them, less what the widgets' parents cut off; widgets `skip` picks are left out.
std::vector<ClippedCaption> ClippedCaptions(QWidget& window, const std::function<bool(const QWidget&)>& skip = {},
                                            const TextShift& shift = {});

// One line per clipped caption: name, text, need > room.
std::string Describe(const std::vector<ClippedCaption>& clipped);

}  // namespace kd::testing
