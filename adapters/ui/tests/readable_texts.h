#pragma once

#include <functional>
#include <string>
#include <vector>

#include "localisation/language.h"

class QImage;
class QWidget;

namespace kd::testing {

// The languages the window tests look at: English, and three of longer words and other scripts.
struct LookedAtLanguage {
  Language::LANG language;
  const char* name;  // in the pictures' names
};
inline constexpr LookedAtLanguage kLookedAtLanguages[] = {{Language::lgENGLISH, "english"},
                                                          {Language::lgGERMAN, "german"},
                                                          {Language::lgRUSSIAN, "russian"},
                                                          {Language::lgCHINESE_SIMPLIFIED, "chinese"}};

// A text whose glyphs stand out too little from what is painted behind them.
struct UnreadableText {
  std::string widget;  // the object name
  std::string text;
  double contrast = 0;  // of the colours the widget is given
  std::string colours;  // those colours and the ones its pixels show
};

// The texts of the labels, buttons, check and radio boxes, group box titles, combo and edit boxes, tool buttons
// and the rows of the item views that `window` shows enabled, whose colours do not read. A text reads when the
// colours its widget is given to draw it in and behind it have a contrast of at least 4.5 and its area in
// `picture` (a grab of the window, its top left at the window's) shows at least 3 (thin anti-aliased strokes
// never reach their full colour on the screen), or when the pixels alone show 4.5 (a style that paints its own
// background). Widgets `skip` picks are left out.
std::vector<UnreadableText> UnreadableTexts(QWidget& window, const QImage& picture,
                                            const std::function<bool(const QWidget&)>& skip = {});

// One line per unreadable text: name, text, contrast, colours.
std::string Describe(const std::vector<UnreadableText>& unreadable);

// A text that does not fit the room its widget gives it, beyond what ClippedCaptions measures.
struct CutText {
  std::string widget;
  std::string text;
  std::string what;  // "width" or "height", with need and room
};

// What ClippedCaptions leaves out: each item of a combo box against its text field, a push button's caption
// against its contents (inside a style sheet's padding), the lines of a word-wrapped label, of a note without a
// scroll bar or of a caption with line breaks against the height, and each row of a list against its view's
// width. Widgets `skip` picks are left out.
std::vector<CutText> CutTexts(QWidget& window, const std::function<bool(const QWidget&)>& skip = {});

std::string Describe(const std::vector<CutText>& cut);

// The shown window as the screen has it, kept as `picture` in test-artefacts/, and measured: it lies inside the
// screen's area for windows, and none of its texts fails UnreadableTexts, ClippedCaptions or CutTexts (widgets
// `skip` picks are left out of CutTexts). For a window on a display without a window manager, whose frame is its
// geometry.
void ExpectReadableOnScreen(QWidget& window, const std::string& picture,
                            const std::function<bool(const QWidget&)>& skip = {});

}  // namespace kd::testing
