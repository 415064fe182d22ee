#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <array>

#include "client/liveview/g_img_frm.h"
#include "client/liveview/window/core_access.h"

class QAction;
class QImage;
class QLabel;
class QMainWindow;
class QMenu;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;

namespace kd {

// The console's own frame on the frameless main window: the title band (`TitleLabel`, painting the title
// pictures and the button cell), `CoolBar2` with `ToolBar4` (tool buttons and the clock) and the hidden
// `ToolBar3` (its menu buttons: ConsoleMenus), `Timer3` (the clock) and `Timer4` (the tool bar in full
// screen), and the pointer over the window: the corners resize it, the title band moves it, a release
// over a title button clicks it. Where the window system cannot move or resize the window (no window
// manager, the offscreen platform) the window follows the pointer itself until the release. The window owns
// the frame; the frame reaches the window's core through `core`.
class ConsoleFrame : public QObject {
 public:
  ConsoleFrame(QMainWindow& window, CoreAccess core);
  ~ConsoleFrame() override;

  QWidget* TitleLabel() const;
  QWidget* CoolBar2() const { return coolbar_; }
  QToolBar* ToolBar4() const { return toolbar4_; }
  QToolBar* ToolBar3() const { return toolbar3_; }
  QLabel* Clock() const { return clock_; }
  QAction* Command(const char* name) const;

  // The middle piece's picture (null: the band's own) and its width.
  void SetCaption(const QImage& picture, int width);
  void PaintTitleBand(const TGImgFrm::TitleBand& band);
  // The title band and the tool bar go while full screen is on.
  void ApplyFullScreen(bool on);
  void StartTimer4();
  void StopTimer4();
  bool Timer4Active() const;
  bool ShowToolbarNearTop(int pointer_screen_y);
  // The menu buttons go before the window does; the bounds are stored after.
  void RemoveMenuButtons();

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override;

 private:
  void PlaceClock();
  // The tool bar's traffic meters (NetworkPanel), once the window's commands have put them there.
  QWidget* Meters() const;
  class TitleWidget;
  enum class Drag { kNone, kMove, kResize };

  void BuildToolBars();
  bool PointerEvent(QEvent* event, TGImgFrm& core);
  void FollowPointer(QPoint global);

  QMainWindow& window_;
  CoreAccess core_;
  TitleWidget* title_;
  QWidget* coolbar_;
  QToolBar* toolbar4_;
  QToolBar* toolbar3_;
  QLabel* clock_;
  QTimer* timer3_;
  QTimer* timer4_;
  Drag drag_ = Drag::kNone;
  Qt::Edges edges_;
  QPoint dragStart_;
  QRect geometryAtStart_;
  int pressedButton_ = 0;
};

}  // namespace kd
