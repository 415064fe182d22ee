#pragma once

#include <QColor>
#include <QObject>
#include <cstdint>
#include <optional>

#include "client/liveview/window/core_access.h"

class QColorDialog;
class QMenu;
class QToolBar;
class QWidget;

namespace kd {

class KdLanguage;

// The hidden text menu bar ToolBar3: its four menu buttons (Help, Tools, View, File, each caption translated
// once) with their drop-down menus FileMenu, ViewMenu (holding the "Language" sub-menu), ToolsMenu and
// HelpMenu, whose items run the core's commands; the hidden Panel1 at ToolBar4's right end; and the colour
// dialog ColorDialog1 of the colour commands, which keeps the colour it held last. The window owns the menus,
// which are its children.
class ConsoleMenus : public QObject {
 public:
  ConsoleMenus(QWidget& window, CoreAccess core, QToolBar& toolbar3, QToolBar& toolbar4, QMenu& language_menu,
               KdLanguage* language);

  QMenu* Menu(const char* name) const;
  QWidget* Panel1() const { return panel1_; }
  // The chosen colour as the class library's value; nothing when the dialog was cancelled.
  std::optional<std::int32_t> AskColour();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus(QMenu& language_menu);
  void BuildButtons(QToolBar& toolbar3, KdLanguage* language);
  // ToolBar4Resize: Panel1 fills the bar from 6 pixels before the snapshot button's right edge to its end.
  void PlacePanel1();

  QWidget& window_;
  CoreAccess core_;
  QToolBar& toolbar4_;
  QWidget* panel1_;
  QColorDialog* colourDialog_ = nullptr;  // made on first use, child of the window
  QColor lastColour_{Qt::black};          // the colour the dialog held last
};

}  // namespace kd
