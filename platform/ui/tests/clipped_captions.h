#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace kd::testing {

// A caption wider than the room its widget gives it.
struct ClippedCaption {
  std::string widget;  // the object name
  std::string text;
  int need = 0;
  int room = 0;
};

// The captions of the labels, buttons, check and radio boxes and group boxes `window` shows that do not fit
// their widgets in the widgets' own fonts; widgets `skip` picks are left out.
std::vector<ClippedCaption> ClippedCaptions(QWidget& window, const std::function<bool(const QWidget&)>& skip = {});

// One line per clipped caption: name, text, need > room.
std::string Describe(const std::vector<ClippedCaption>& clipped);

}  // namespace kd::testing
