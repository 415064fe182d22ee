#pragma once

#include <QObject>
#include <QPoint>
#include <array>
#include <functional>
#include <map>

#include "client/liveview/g_img_frm.h"
#include "client/liveview/window/core_access.h"

class QDockWidget;
class QMainWindow;

namespace kd {

// The docks of the main window as the core sees them: the left, bottom and right dock areas with the three
// tool windows, Qt's separators standing for the splitters. Qt asks a separator no question before it
// moves, so the splitters' limits are the tool windows' largest sizes across their docks; the size a
// separator leaves when it is let go is proposed to the core, which hands the limited size back to every
// tool window of that dock. Docking, floating, showing, hiding and resizing a tool window reach the core as
// its dock events; a tool window's close button turns its own visible flag off through `close_tool_window`
// (the window keeps the flags). The window owns the docks.
class ConsoleDocks : public QObject, public TGImgFrm::DockView {
 public:
  ConsoleDocks(QMainWindow& window, const std::array<QDockWidget*, 3>& tool_windows, CoreAccess core,
               std::function<void(int number)> close_tool_window);
  // Stops watching before the window is taken apart.
  void Detach();

  TGImgFrm::DockLayout Docks() override;
  void ResizeToolWindow(int number, int width, int height) override;
  void ApplyDockLimits(const std::map<int, int>& limits) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int Number(QObject* tool_window) const;
  int DockOf(int number) const;
  // The splitter whose separator lies under the point of the window, 0 none.
  int SeparatorAt(QPoint at);
  void LocationChanged(int number);

  QMainWindow& window_;
  std::array<QDockWidget*, 3> tool_windows_;
  CoreAccess core_;
  std::function<void(int number)> close_tool_window_;
  std::array<int, 3> docked_{};  // each tool window's dock as last reported
  std::array<bool, 3> sized_{};  // given its designed size at its first show
  int dragged_ = 0;              // the splitter being dragged
};

}  // namespace kd
