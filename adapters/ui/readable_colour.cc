#include "adapters/ui/readable_colour.h"

#include <QApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <unordered_set>

namespace kd {
namespace {

// A text role and the role of the background it is drawn on.
struct RolePair {
  QPalette::ColorRole text;
  QPalette::ColorRole background;
  const char* chosen;  // the property holding the colour ApplyTextColour gave a control for this role
};
constexpr RolePair kPairs[] = {{QPalette::WindowText, QPalette::Window, "kdChosenWindowText"},
                               {QPalette::Text, QPalette::Base, "kdChosenText"},
                               {QPalette::ButtonText, QPalette::Button, "kdChosenButtonText"}};

// Text is given a colour with a margin above the minimum: the thin strokes of anti-aliased glyphs never reach
// their full colour, and a colour just at the minimum shows below it.
constexpr double kChosenContrast = kReadableContrast + 0.5;
constexpr int kMixSteps = 20;
// How far the style's shading of a button's or combo box's face goes, in QColor::lighter and darker's percent.
constexpr int kButtonShadeLighter = 130;
constexpr int kButtonShadeDarker = 110;

double Luminance(const QColor& colour) {
  const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

QColor Mix(const QColor& from, const QColor& to, double share) {
  const auto channel = [share](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * share)); };
  return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

// The least contrast `text` has to any of `backgrounds`.
double LeastContrast(std::initializer_list<QColor> backgrounds, const QColor& text) {
  double least = Contrast(text, *backgrounds.begin());
  for (const QColor& background : backgrounds) least = std::min(least, Contrast(text, background));
  return least;
}

// ReadableOn for text drawn on any of several backgrounds, the first being the main one.
QColor ReadableOnAll(std::initializer_list<QColor> backgrounds, const QColor& wanted) {
  if (LeastContrast(backgrounds, wanted) >= kChosenContrast) return wanted;
  const QColor& main = *backgrounds.begin();
  const QColor extreme = Contrast(Qt::white, main) >= Contrast(Qt::black, main) ? QColor(Qt::white) : QColor(Qt::black);
  for (int step = 1; step < kMixSteps; ++step) {
    const QColor mixed = Mix(wanted, extreme, static_cast<double>(step) / kMixSteps);
    if (LeastContrast(backgrounds, mixed) >= kChosenContrast) return mixed;
  }
  return extreme;
}

// What a widget that fills no background of its own stands on: its nearest filled ancestor's colour.
QColor PaintedWindow(const QWidget& widget) {
  const QWidget* filled = &widget;
  while (!filled->autoFillBackground() && !filled->isWindow()) filled = filled->parentWidget();
  return filled->palette().color(QPalette::Window);
}

// What a role's text is drawn on (`palette` is the one `widget` is about to get): captions on what the widget
// stands on; buttons and combo boxes shade their colour lighter and darker.
QColor ReadableText(const QWidget& widget, const QPalette& palette, const RolePair& pair, const QColor& wanted) {
  if (pair.background == QPalette::Window) {
    const QColor window =
        widget.autoFillBackground() || widget.isWindow() ? palette.color(QPalette::Window) : PaintedWindow(widget);
    return ReadableOn(window, wanted);
  }
  const QColor background = palette.color(pair.background);
  if (pair.background != QPalette::Button) return ReadableOn(background, wanted);
  return ReadableOnAll({background, background.lighter(kButtonShadeLighter), background.darker(kButtonShadeDarker)},
                       wanted);
}

void SetTextRole(QPalette& palette, QPalette::ColorRole role, const QColor& colour) {
  // Disabled text keeps the style's greyed look.
  palette.setColor(QPalette::Active, role, colour);
  palette.setColor(QPalette::Inactive, role, colour);
}

}  // namespace

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& background, const QColor& wanted) { return ReadableOnAll({background}, wanted); }

void MakeSelectionReadable() {
  QPalette palette = QApplication::palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    const QColor text = palette.color(group, QPalette::HighlightedText);
    const QColor highlight = palette.color(group, QPalette::Highlight);
    if (Contrast(text, highlight) >= kChosenContrast) continue;
    const QColor away = Luminance(text) > Luminance(highlight) ? QColor(Qt::black) : QColor(Qt::white);
    QColor behind = away;
    for (int step = 1; step < kMixSteps; ++step) {
      const QColor mixed = Mix(highlight, away, static_cast<double>(step) / kMixSteps);
      if (Contrast(text, mixed) >= kChosenContrast) {
        behind = mixed;
        break;
      }
    }
    palette.setColor(group, QPalette::Highlight, behind);
  }
  QApplication::setPalette(palette);
}

void ApplyTextColour(QWidget& window, const QColor& wanted) {
  QPalette palette = window.palette();
  for (const RolePair& pair : kPairs) SetTextRole(palette, pair.text, ReadableText(window, palette, pair, wanted));
  window.setPalette(palette);
  // Per role, the widgets whose text follows the window's colour rather than a design colour of a container.
  std::unordered_set<const QWidget*> following[std::size(kPairs)];
  for (auto& set : following) set.insert(&window);
  // Parents come before their children here, so each control compares with a parent already settled.
  for (QWidget* control : window.findChildren<QWidget*>()) {
    if (control->isWindow()) continue;
    const QWidget* parent = control->parentWidget();
    QPalette own = control->palette();
    bool changed = false;
    for (std::size_t i = 0; i < std::size(kPairs); ++i) {
      const RolePair& pair = kPairs[i];
      const QColor current = own.color(QPalette::Active, pair.text);
      const QVariant chosen = control->property(pair.chosen);
      const QColor inherited = parent->palette().color(QPalette::Active, pair.text);
      // A colour of the control's own code stays; one it takes from its parent, or one given here before,
      // follows the parent's, made readable on the control's own background.
      const bool takes_parents = chosen.isValid() ? chosen.value<QColor>() == current : current == inherited;
      if (!takes_parents) {
        control->setProperty(pair.chosen, QVariant());
        continue;
      }
      const bool follows_window = following[i].contains(parent);
      if (follows_window) following[i].insert(control);
      const QColor readable = ReadableText(*control, own, pair, follows_window ? wanted : inherited);
      if (readable == current && (chosen.isValid() || readable == inherited)) continue;
      SetTextRole(own, pair.text, readable);
      control->setProperty(pair.chosen, readable);
      changed = true;
    }
    if (changed) control->setPalette(own);
  }
}

}  // namespace kd
