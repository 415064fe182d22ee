/*
 * Finds texts in a window that a person could not read, for poor contrast or for want of room.
 * UnreadableTexts takes each widget's texts, places and palette colours from TextAreasOf and
 * compares them with the pixels of a picture; CutTexts measures texts against the space their
 * widgets leave. ExpectReadableOnScreen joins both with ClippedCaptions: it grabs a shown window,
 * keeps the picture and reports the findings as test failures. Places start in widget coordinates
 * and are mapped to the window before a pixel is read.
 */
#include "adapters/ui/tests/readable_texts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "adapters/ui/readable_colour.h"
#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/clipped_captions.h"

namespace kd::testing {
namespace {

// On the screen, thin strokes of small anti-aliased glyphs never reach their full colour; the pixels must show
// at least this contrast, which catches a text not drawn in the colours its widget is given.
constexpr double kShownContrast = 3.0;
// Rows of a long list beyond these are not looked at.
constexpr int kRowsLooked = 64;

// One text a widget draws. The rectangle may reach beyond the part that shows; UnreadableTexts
// clips it.
struct TextArea {
  QString text;
  QRect rect;    // in the widget's coordinates (an item view's: its viewport's)
  QColor ink;    // the colour the widget is given to draw the text in
  QColor paper;  // the colour it is given behind the text
};

// Takes out each "&" that no other "&" follows, leaving the text as drawn: "&File" becomes "File",
// and "A&&B" becomes "A&B" because only the second one goes.
QString Plain(const QString& text) {
  QString plain = text;
  plain.remove(QRegularExpression("&(?!&)"));
  return plain;
}

// Narrows the room to where the style places the text, so that the pixels looked at later are
// mostly the text and its close surroundings. The accelerator's mark is removed first, as it would
// widen the result.
QRect AlignedText(const QWidget& widget, const QRect& room, Qt::Alignment alignment, const QString& text) {
  return widget.style()->itemTextRect(widget.fontMetrics(), room, static_cast<int>(alignment), widget.isEnabled(),
                                      Plain(text));
}

// What is painted behind a widget that fills no background of its own: its nearest ancestor's colour.
QColor BackgroundOf(const QWidget& widget) {
  // The climb ends at a window at the latest, and a widget without a parent is one, so the pointer
  // does not become null.
  const QWidget* filled = &widget;
  while (!filled->autoFillBackground() && !filled->isWindow()) filled = filled->parentWidget();
  return filled->palette().color(QPalette::Window);
}

// Carries the text and the icon because the style works out a button's inner rectangles from them.
// TextAreasOf and CutTexts both use it.
QStyleOptionButton ButtonOption(const QAbstractButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  option.text = button.text();
  option.icon = button.icon();
  option.iconSize = button.iconSize();
  return option;
}

// The texts `widget` draws, where and in which colours.
std::vector<TextArea> TextAreasOf(const QWidget& widget) {
  // The first type that matches decides, and a widget of any other type gives no areas. Blank
  // texts may be added; the caller drops them.
  std::vector<TextArea> areas;
  const QStyle& style = *widget.style();
  const QPalette& palette = widget.palette();
  const QColor window_text = palette.color(QPalette::WindowText);
  const QColor behind = BackgroundOf(widget);
  const QColor button_text = palette.color(QPalette::ButtonText);
  const QColor button = palette.color(QPalette::Button);
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    if (!label->pixmap().isNull() || label->text().trimmed().isEmpty()) return areas;
    const int margin = std::max(label->margin(), 0);
    const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    // A label can be set to draw in another palette role, so its role is asked for instead of
    // taking WindowText.
    const QColor ink = palette.color(label->foregroundRole());
    // Wrapped or rich text has no single line to place, so the label's whole room stands for it.
    if (label->wordWrap() || Qt::mightBeRichText(label->text())) {
      areas.push_back({label->text(), room, ink, behind});
    } else {
      areas.push_back({label->text(), AlignedText(widget, room, label->alignment(), label->text()), ink, behind});
    }
  } else if (const auto* check = qobject_cast<const QCheckBox*>(&widget)) {
    const QStyleOptionButton option = ButtonOption(*check);
    // The contents rectangle lies beside the indicator, which keeps the tick and its frame out of
    // the pixels that are judged.
    const QRect room = style.subElementRect(QStyle::SE_CheckBoxContents, &option, &widget);
    areas.push_back({check->text(), AlignedText(widget, room, Qt::AlignLeft | Qt::AlignVCenter, check->text()),
                     window_text, behind});
  } else if (const auto* radio = qobject_cast<const QRadioButton*>(&widget)) {
    const QStyleOptionButton option = ButtonOption(*radio);
    const QRect room = style.subElementRect(QStyle::SE_RadioButtonContents, &option, &widget);
    areas.push_back({radio->text(), AlignedText(widget, room, Qt::AlignLeft | Qt::AlignVCenter, radio->text()),
                     window_text, behind});
  } else if (const auto* push = qobject_cast<const QPushButton*>(&widget)) {
    // An icon's colours would mix with the text's, so such a button gives no area.
    if (!push->icon().isNull()) return areas;
    const QStyleOptionButton option = ButtonOption(*push);
    const QRect room = style.subElementRect(QStyle::SE_PushButtonContents, &option, &widget);
    // A flat button paints no face at rest, so its text stands on whatever lies behind it.
    areas.push_back({push->text(), AlignedText(widget, room, Qt::AlignCenter, push->text()), button_text,
                     push->isFlat() ? behind : button});
  } else if (const auto* tool = qobject_cast<const QToolButton*>(&widget)) {
    if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull()) return areas;
    // A raised-on-hover button shows what it stands on until the pointer comes.
    areas.push_back({tool->text(), AlignedText(widget, tool->contentsRect(), Qt::AlignCenter, tool->text()),
                     button_text, tool->autoRaise() ? behind : button});
  } else if (const auto* group = qobject_cast<const QGroupBox*>(&widget)) {
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.textAlignment = group->alignment();
    // The style places the title only for the parts named here, and a check box in front of the
    // title moves it along.
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    if (group->isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
    // The title is judged against the parent's background, not the group box's own; a group box
    // without a parent falls back to its own.
    areas.push_back({group->title(),
                     style.subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &widget), window_text,
                     group->parentWidget() != nullptr ? BackgroundOf(*group->parentWidget()) : behind});
  } else if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
    if (combo->isEditable()) return areas;  // its edit box is measured as one
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.currentText = combo->currentText();
    const QRect field = style.subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &widget);
    // One pixel is left free on each side, the same two that CutTexts takes from the field's
    // width.
    areas.push_back(
        {combo->currentText(),
         AlignedText(widget, field.adjusted(1, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter, combo->currentText()),
         button_text, button});
  } else if (const auto* edit = qobject_cast<const QLineEdit*>(&widget)) {
    const QMargins margins = edit->textMargins();
    const QRect room = edit->contentsRect().adjusted(2 + margins.left(), 1 + margins.top(), -2 - margins.right(),
                                                     -1 - margins.bottom());
    // The displayed text is what is painted: in a password field that is the mask characters, not
    // the value.
    areas.push_back({edit->displayText(), AlignedText(widget, room, edit->alignment(), edit->displayText()),
                     palette.color(QPalette::Text), palette.color(QPalette::Base)});
  } else if (const auto* view = qobject_cast<const QAbstractItemView*>(&widget)) {
    // An item view paints on its viewport, and visualRect answers in the viewport's coordinates,
    // so the visible part is taken from there too.
    const QRect shown = view->viewport()->rect();
    const auto item = [&](const QModelIndex& index) {
      // A row the view shows only in part may show none of its text.
      const QRect whole = view->visualRect(index);
      if (whole.top() < shown.top() || whole.bottom() > shown.bottom()) return;
      const QRect rect = whole.intersected(shown);
      if (rect.isEmpty()) return;
      // Selection wins over an item's own colours: a selected item is judged in the highlight
      // pair, and the colours its model gives count only while it is not selected.
      const bool selected = view->selectionModel() != nullptr && view->selectionModel()->isSelected(index);
      QColor ink = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
      QColor paper = palette.color(selected ? QPalette::Highlight : QPalette::Base);
      if (const QVariant own = index.data(Qt::ForegroundRole); !selected && own.canConvert<QBrush>()) {
        ink = own.value<QBrush>().color();
      }
      if (const QVariant own = index.data(Qt::BackgroundRole); !selected && own.canConvert<QBrush>()) {
        paper = own.value<QBrush>().color();
      }
      areas.push_back({index.data(Qt::DisplayRole).toString(), rect, ink, paper});
    };
    const QAbstractItemModel* model = view->model();
    // Counts rows over all levels together, not for each parent; the columns of a row do not
    // count.
    int looked = 0;
    // Parents still to visit are kept on a stack, so a tree needs no recursion. All rows of one
    // parent are looked at before any of their children. Rows under a closed branch have an empty
    // rectangle, so `item` drops them, yet they count towards the limit.
    std::vector<QModelIndex> parents{QModelIndex()};
    while (!parents.empty() && looked < kRowsLooked) {
      const QModelIndex parent = parents.back();
      parents.pop_back();
      for (int row = 0; row < model->rowCount(parent) && looked < kRowsLooked; ++row, ++looked) {
        for (int column = 0; column < model->columnCount(parent); ++column) item(model->index(row, column, parent));
        if (model->hasChildren(model->index(row, 0, parent))) parents.push_back(model->index(row, 0, parent));
      }
    }
  }
  return areas;
}

bool IsItemView(const QWidget& widget) { return qobject_cast<const QAbstractItemView*>(&widget) != nullptr; }

// The contrast the pixels of `area` show: the colour that stands out most from the commonest one; nothing when
// the area holds no pixel.
std::optional<double> ShownContrast(const QImage& picture, const QRect& area, QColor& text, QColor& background) {
  // Clipping to the picture keeps every pixel read within its bounds. An area wholly outside
  // leaves the counts empty.
  const QRect inside = area.intersected(picture.rect());
  std::unordered_map<QRgb, int> counts;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    // The mask drops the alpha byte, so that one colour is not counted as several.
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[picture.pixel(x, y) & 0xFFFFFF];
  }
  if (counts.empty()) return std::nullopt;
  // The background is taken to be the commonest colour, since glyphs cover less of their rectangle
  // than the paper does. With 900 white pixels, 60 black and 40 grey, white is the background and
  // black, at 21, the text.
  const auto commonest =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  background = QColor(commonest->first);
  // 1 is the lowest contrast there is. An area of a single colour therefore returns 1, with the
  // text colour equal to the background.
  double most = 1;
  text = background;
  for (const auto& [rgb, count] : counts) {
    const double contrast = Contrast(QColor(rgb), background);
    if (contrast > most) {
      most = contrast;
      text = QColor(rgb);
    }
  }
  return most;
}

}  // namespace

// `picture` must have the window's top left corner at its first pixel, with one pixel for each
// unit of the window's coordinates, because the areas are looked up there without any further
// offset or scale.
std::vector<UnreadableText> UnreadableTexts(QWidget& window, const QImage& picture,
                                            const std::function<bool(const QWidget&)>& skip) {
  std::vector<UnreadableText> unreadable;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    // Disabled widgets are left out here, while CutTexts still measures them.
    if (!widget->isVisibleTo(&window) || !widget->isEnabled() || (skip && skip(*widget))) continue;
    // The areas of an item view are relative to its viewport, so everything mapped below has to
    // start from that widget.
    const QWidget& drawn = IsItemView(*widget) ? *static_cast<QAbstractScrollArea*>(widget)->viewport() : *widget;
    // Leaves out what the parents clip. The bounding rectangle can still take in spots another
    // widget covers, hence the look at the top widget further down.
    const QRect shown = drawn.visibleRegion().boundingRect();
    for (const TextArea& area : TextAreasOf(*widget)) {
      if (area.text.trimmed().isEmpty()) continue;
      const QRect rect = area.rect.intersected(shown);
      if (rect.isEmpty()) continue;
      // A text another widget lies over is not shown.
      const QWidget* on_top = window.childAt(drawn.mapTo(&window, rect.center()));
      // Only the centre of the text is asked about. Null means no child lies there, and a child of
      // the drawing widget counts as part of it.
      if (on_top != nullptr && on_top != &drawn && !drawn.isAncestorOf(on_top)) continue;
      const double given = Contrast(area.ink, area.paper);
      QColor text;
      QColor background;
      const std::optional<double> seen =
          ShownContrast(picture, QRect(drawn.mapTo(&window, rect.topLeft()), rect.size()), text, background);
      // Glyphs without a stroke of some length (":", "...") show no full colour anywhere: their pixels say little.
      const bool strokes =
          std::any_of(area.text.begin(), area.text.end(), [](QChar c) { return c.isLetterOrNumber(); });
      // The pixels can speak against a text only if there are any and the text has a letter or a
      // digit; otherwise the palette's colours decide alone.
      const bool shown_reads = !seen || !strokes || *seen >= kShownContrast;
      // Where the widget's colours are not what it paints (a style's own background), the pixels decide.
      if ((given >= kReadableContrast && shown_reads) || (seen && *seen >= kReadableContrast)) continue;
      std::ostringstream colours;
      // A shown contrast of 0 marks an area without pixels, as a measured one is at least 1.
      colours << std::fixed << std::setprecision(2) << "given " << area.ink.name().toStdString() << " on "
              << area.paper.name().toStdString() << ", shown " << text.name().toStdString() << " on "
              << background.name().toStdString() << " " << seen.value_or(0);
      unreadable.push_back({widget->objectName().toStdString(), area.text.toStdString(), given, colours.str()});
    }
  }
  return unreadable;
}

std::string Describe(const std::vector<UnreadableText>& unreadable) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(2);
  for (const UnreadableText& u : unreadable)
    out << "  " << u.widget << " \"" << u.text << "\" " << u.contrast << " (" << u.colours << ")\n";
  return out.str();
}

// Covers what ClippedCaptions does not measure, such as heights, the entries of lists and closed
// combo boxes, and a button's inner width. The first matching branch decides, so a push button
// with an icon and a line break in its text falls through to the height check for buttons.
std::vector<CutText> CutTexts(QWidget& window, const std::function<bool(const QWidget&)>& skip) {
  std::vector<CutText> cut;
  // Notes one finding, with the measure in words: "width 120 > 96".
  const auto report = [&](const QWidget& widget, const QString& text, const char* what, int need, int room) {
    cut.push_back({widget.objectName().toStdString(), text.toStdString(),
                   std::string(what) + " " + std::to_string(need) + " > " + std::to_string(room)});
  };
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&window) || (skip && skip(*widget))) continue;
    const QFontMetrics metrics = widget->fontMetrics();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget); combo != nullptr && !combo->isEditable()) {
      QStyleOptionComboBox option;
      option.initFrom(combo);
      const int room =
          combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width() - 2;
      // Every entry is measured, not just the current one, since any of them can be chosen and
      // must then fit the field.
      for (int i = 0; i < combo->count(); ++i) {
        const int need = metrics.horizontalAdvance(combo->itemText(i));
        if (need > room) report(*combo, combo->itemText(i), "width", need, room);
      }
    } else if (const auto* label = qobject_cast<const QLabel*>(widget); label != nullptr && label->wordWrap()) {
      // Its last line is what a short label loses.
      const int margin = std::max(label->margin(), 0);
      const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
      // The text is wrapped at the label's width under a height no label reaches, which gives the
      // height it would like. Three lines of 15 in a room of 30 are reported as "height 45 > 30".
      const int need = metrics
                           .boundingRect(QRect(0, 0, room.width(), 100000),
                                         Qt::TextWordWrap | static_cast<int>(label->alignment()), label->text())
                           .height();
      if (need > room.height()) report(*label, label->text(), "height", need, room.height());
    } else if (const auto* note = qobject_cast<const QTextEdit*>(widget);
               note != nullptr && note->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
      // The document's height can be a fraction and is rounded up, so that a part of a pixel too
      // many still counts. A note whose scroll bar may appear is not looked at, as its text can be
      // scrolled to.
      const int need = static_cast<int>(std::ceil(note->document()->size().height()));
      if (need > note->viewport()->height()) {
        report(*note, note->toPlainText(), "height", need, note->viewport()->height());
      }
    } else if (const auto* push = qobject_cast<const QPushButton*>(widget); push != nullptr && push->icon().isNull()) {
      // Within its contents, that is inside a style sheet's padding.
      const QStyleOptionButton option = ButtonOption(*push);
      const int room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
      const int need = metrics.boundingRect(QRect(), Qt::TextShowMnemonic, push->text()).width();
      if (need > room) report(*push, push->text(), "width", need, room);
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
               button != nullptr && button->text().contains('\n')) {
      // Only the height is checked in this branch; the widths of check and radio boxes are left to
      // ClippedCaptions.
      const int need = metrics.boundingRect(QRect(), Qt::TextShowMnemonic, button->text()).height();
      if (need > button->height()) report(*button, button->text(), "height", need, button->height());
    } else if (const auto* list = qobject_cast<const QListWidget*>(widget)) {
      // The viewport's width already leaves out the frame and a visible scroll bar. With a focus
      // margin of 2, a text of 80 needs 80 + 2 * (2 + 1) = 86.
      const int room = list->viewport()->width();
      for (int row = 0; row < list->count() && row < kRowsLooked; ++row) {
        const QString text = list->item(row)->text();
        // The view draws an item's text that far in from each side.
        const int need = list->fontMetrics().horizontalAdvance(text) +
                         2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
        if (need > room) report(*list, text, "width", need, room);
      }
    }
  }
  return cut;
}

std::string Describe(const std::vector<CutText>& cut) {
  std::ostringstream out;
  for (const CutText& c : cut) out << "  " << c.widget << " \"" << c.text << "\" " << c.what << "\n";
  return out.str();
}

// `skip` is passed to CutTexts only: a widget it picks is still checked for contrast and for
// clipped captions.
void ExpectReadableOnScreen(QWidget& window, const std::string& picture,
                            const std::function<bool(const QWidget&)>& skip) {
  SCOPED_TRACE(picture);
  // A failed ASSERT leaves the function at once, as a hidden window has nothing on the screen to
  // grab.
  ASSERT_TRUE(window.isVisible());
  const QRect frame = window.frameGeometry();
  QScreen& screen = *QGuiApplication::primaryScreen();
  const QRect area = screen.availableGeometry();
  // Being off the screen does not stop the later checks. The copy below fills the part beyond the
  // screen with zero pixels, and texts there are judged on those.
  EXPECT_TRUE(area.contains(frame)) << "the window at " << frame.x() << "," << frame.y() << ", " << frame.width()
                                    << " x " << frame.height() << ", lies outside the screen";
  // Live pictures move a camera's title as they come, and the X server shows a widget's paint a moment after
  // it: a grab may show the screen one paint behind the widgets. A text that does not read in three grabs
  // a moment apart does not read.
  QImage shown;
  std::vector<UnreadableText> unreadable;
  for (int grab = 0; grab < 3; ++grab) {
    if (grab > 0) {
      // An event loop of its own passes the time, so paints and timers go on; a plain sleep would
      // hold back the very repaint that is waited for.
      QEventLoop later;
      QTimer::singleShot(200, &later, &QEventLoop::quit);
      later.exec();
    }
    // Window 0 stands for the whole screen, from which the window's frame is cut. This way the
    // grab shows what the screen shows, including anything lying over the window.
    shown = screen.grabWindow(0).toImage().copy(frame);
    // Each grab replaces the list, so the findings reported are those of the last one. A window
    // that reads at once costs one grab, one that does not waits twice, about 400 ms in all.
    unreadable = UnreadableTexts(window, shown);
    if (unreadable.empty()) break;
  }
  // The picture kept is the one the verdict rests on, and it is saved when everything reads too.
  EXPECT_TRUE(KeepArtefact(shown, picture));
  EXPECT_TRUE(unreadable.empty()) << "texts that do not read:\n" << Describe(unreadable);
  const std::vector<ClippedCaption> clipped = ClippedCaptions(window);
  EXPECT_TRUE(clipped.empty()) << "captions wider than their widgets:\n" << Describe(clipped);
  const std::vector<CutText> cut = CutTexts(window, skip);
  EXPECT_TRUE(cut.empty()) << "texts their widgets cut:\n" << Describe(cut);
}

}  // namespace kd::testing
