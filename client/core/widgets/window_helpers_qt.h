#pragma once

#include <QColor>
#include <QRect>
#include <memory>
#include <string_view>

#include "client/core/window_rect.h"
#include "foundation/gdi_objects.h"
#include "foundation/rect.h"

class QComboBox;
class QLabel;
class QString;
class QWidget;

namespace kd {

// How an overlay text is drawn on a picture: its font (not owned) and colour (0x00BBGGRR).
struct TextAttributes {
  const Font* font = nullptr;
  ColorRef colour = 0;
};

// Overlay text attributes that own their font: the face at `height` pixels, normal weight.
class TextAttributesInherit1 : public TextAttributes {
 public:
  TextAttributesInherit1(int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::string_view face);
  TextAttributesInherit1(const TextAttributesInherit1&) = delete;
  TextAttributesInherit1& operator=(const TextAttributesInherit1&) = delete;

 private:
  std::unique_ptr<Font> owned_;
};

// The class library's colour (0x00BBGGRR, red in the low byte; a negative value names a system colour)
// as a QColor and back. System colours map to the application palette's roles.
QColor ColorFromTColor(int color);
int TColorFromColor(const QColor& color);

// A QWidget as WindowRect reads and sets it.
class WidgetGeometry : public ControlGeometry {
 public:
  explicit WidgetGeometry(QWidget& widget) : widget_(widget) {}
  int Left() const override;
  int Top() const override;
  int Width() const override;
  int Height() const override;
  int MinWidth() const override;
  int MinHeight() const override;
  void SetGeometry(int left, int top, int width, int height) override;

 private:
  QWidget& widget_;
};

// A label of the design's name at (left, top) in `parent`, as wide as its text.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top);
// Enables or disables the control; with `recursive` its descendants first.
void EnableControls(QWidget* control, bool enabled, bool recursive);
// Puts a stay-on-top window back on top when the window system lost that.
void KeepStayOnTop(QWidget* form);
// Centres the form's frame on the primary screen (before a show: the windows centred at each show).
void MoveToScreenCentre(QWidget* form);
// Moves the form to (left, top), pulled in so that it ends inside the first screen, shows and raises it.
// The width a combo box needs to show each of its items whole: the widest item's text with the box's frame
// and arrow.
int WidthForItems(const QComboBox& combo);
void ShowFormAt(QWidget* form, int left, int top);
// The form's frame as a rectangle whose right and bottom lie just outside it.
TRect FrameBounds(const QWidget& form);
// Calls the change handler of every slider at or below `control` (the windows refresh their labels so).
void FireTrackBarChanges(QWidget* control);
// Fills the rectangle of the form with its background colour.
void FillFormRect(QWidget* form, const QRect& rect);

}  // namespace kd
