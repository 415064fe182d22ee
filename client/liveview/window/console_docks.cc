/*
 * Connects the three tool windows of the main window with the core's idea of docks and splitters.
 * Signals and an event filter tell the core when a tool window moves, appears, hides or changes
 * size, and when a separator has been dragged. In the other direction the core reads the layout
 * through Docks and sets sizes through ResizeToolWindow and ApplyDockLimits. Tool windows are
 * numbered from 1, so the arrays are indexed by number - 1, and 0 stands for no tool window or no
 * separator.
 */
#include "client/liveview/window/console_docks.h"

#include <QDockWidget>
#include <QEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QStyle>
#include <algorithm>
#include <utility>

#include "client/core/widgets/form_services.h"

namespace kd {

namespace {

// As designed: the left dock 221 wide, the bottom one 160 high; the camera tree at most 170 high inside.
constexpr int kDesignedSize[] = {221, 221, 160};
constexpr int kTreeMaxClientHeight = 170;

// Right and bottom lie just outside the rectangle, one more than QRect's own right() and bottom().
TRect FromQRect(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

// Any other area, the top one included, counts as not docked.
int AlignOf(Qt::DockWidgetArea area) {
  switch (area) {
    case Qt::LeftDockWidgetArea:
      return TGImgFrm::kDockLeft;
    case Qt::RightDockWidgetArea:
      return TGImgFrm::kDockRight;
    case Qt::BottomDockWidgetArea:
      return TGImgFrm::kDockBottom;
    default:
      return TGImgFrm::kNoDock;
  }
}

// A rectangle without width and height counts as nothing yet. Otherwise joining an empty one at
// 0,0 with a dock from 500 to 700 would stretch the result back to 0.
TRect Unite(const TRect& a, const TRect& b) {
  if (a.Width() <= 0 && a.Height() <= 0) return b;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

}  // namespace

// The main window becomes the QObject parent and so deletes this object.
ConsoleDocks::ConsoleDocks(QMainWindow& window, const std::array<QDockWidget*, 3>& tool_windows, CoreAccess core,
                           std::function<void(int number)> close_tool_window)
    : QObject(&window),
      window_(window),
      tool_windows_(tool_windows),
      core_(std::move(core)),
      close_tool_window_(std::move(close_tool_window)) {
  for (int number = 1; number <= 3; ++number) {
    QDockWidget* tool = tool_windows_[number - 1];
    // The camera tree and the settings dock left or right, the archive player at the bottom.
    tool->setAllowedAreas(number < 3 ? (Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea) : Qt::BottomDockWidgetArea);
    // Remembered so that the first LocationChanged knows which dock the window has left.
    docked_[number - 1] = DockOf(number);
    connect(tool, &QDockWidget::topLevelChanged, this, [this, number](bool) { LocationChanged(number); });
    connect(tool, &QDockWidget::dockLocationChanged, this,
            [this, number](Qt::DockWidgetArea) { LocationChanged(number); });
    tool->installEventFilter(this);
  }
  window_.installEventFilter(this);
}

// Undoes the constructor's connections and filters; afterwards no signal or event of these windows
// leads to the core through this object.
void ConsoleDocks::Detach() {
  for (QDockWidget* tool : tool_windows_) {
    tool->removeEventFilter(this);
    disconnect(tool, nullptr, this, nullptr);
  }
  window_.removeEventFilter(this);
}

int ConsoleDocks::Number(QObject* tool_window) const {
  const auto found = std::find(tool_windows_.begin(), tool_windows_.end(), tool_window);
  return found == tool_windows_.end() ? 0 : static_cast<int>(found - tool_windows_.begin()) + 1;
}

// Floating is tested first, so a floating window counts as undocked whatever area the main window
// still keeps for it.
int ConsoleDocks::DockOf(int number) const {
  QDockWidget* tool = tool_windows_[number - 1];
  return tool->isFloating() ? TGImgFrm::kNoDock : AlignOf(window_.dockWidgetArea(tool));
}

TGImgFrm::DockLayout ConsoleDocks::Docks() {
  TGImgFrm::DockLayout layout;
  layout.clientWidth = window_.width();
  layout.clientHeight = window_.height();
  layout.splitterWidth = window_.style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, &window_);
  // A dock that shows nothing is an empty rectangle on the tile area's edge.
  const TRect central = FromQRect(window_.centralWidget()->geometry());
  layout.docks = {{TGImgFrm::kDockLeft, {central.left, central.top, central.left, central.bottom}},
                  {TGImgFrm::kDockRight, {central.right, central.top, central.right, central.bottom}},
                  {TGImgFrm::kDockBottom, {0, central.bottom, layout.clientWidth, central.bottom}}};
  std::map<int, TRect> shown;
  for (int number = 1; number <= 3; ++number) {
    QDockWidget* tool = tool_windows_[number - 1];
    TGImgFrm::ToolWindowPlace& place = layout.toolWindows[number - 1];
    place = {DockOf(number), tool->width(), tool->height(), !tool->isHidden()};
    // Floating windows are left out, as their geometry is in screen coordinates while that of
    // docked ones is in the main window's.
    if (place.dock != TGImgFrm::kNoDock && place.shown) {
      // Tool windows that share a dock are joined into one rectangle around them all.
      shown[place.dock] = Unite(shown[place.dock], FromQRect(tool->geometry()));
    }
  }
  // Only docks that show something replace their empty edge rectangle from above.
  for (const auto& [align, rect] : shown) layout.docks[align] = rect;
  return layout;
}

// In a dock only the size across it can be set: the height at the bottom, the width at the sides.
// The other value is ignored.
void ConsoleDocks::ResizeToolWindow(int number, int width, int height) {
  QDockWidget* tool = tool_windows_[number - 1];
  switch (DockOf(number)) {
    case TGImgFrm::kNoDock:
      tool->resize(width, height);
      break;
    case TGImgFrm::kDockBottom:
      window_.resizeDocks({tool}, {height}, Qt::Vertical);
      break;
    default:
      window_.resizeDocks({tool}, {width}, Qt::Horizontal);
      break;
  }
}

void ConsoleDocks::ApplyDockLimits(const std::map<int, int>& limits) {
  for (int number = 1; number <= 3; ++number) {
    QDockWidget* tool = tool_windows_[number - 1];
    const auto found = limits.find(DockOf(number));
    // QWIDGETSIZE_MAX is Qt's value for no limit, used for a dock that the map does not name. A
    // negative limit becomes 0.
    const int limit = found != limits.end() ? std::max(found->second, 0) : QWIDGETSIZE_MAX;
    if (DockOf(number) == TGImgFrm::kDockBottom) {
      tool->setMaximumSize(QWIDGETSIZE_MAX, limit);
    } else if (DockOf(number) == TGImgFrm::kNoDock) {
      tool->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
      tool->setMaximumSize(limit, QWIDGETSIZE_MAX);
    }
  }
}

void ConsoleDocks::LocationChanged(int number) {
  // Both docks changed what they hold: the one left and the one joined.
  const int before = docked_[number - 1];
  const int now = DockOf(number);
  // Stored before the core runs, so a change of place that the core itself causes is compared with
  // the new dock. One move can raise both signals; the second then finds before and now equal and
  // reports no dock change.
  docked_[number - 1] = now;
  core_.Run([&](TGImgFrm& core) {
    if (before != now) {
      core.DockInsertRemoveBar(before);
      core.DockInsertRemoveBar(now);
    }
    core.ToolWindowDockChanged(number);
  });
}

// A separator is the gap between a dock and the central widget. With the left dock ending at 221
// and the central widget starting at 225, x from 221 to 224 hits it. An empty dock lies on the
// central edge and leaves no gap to hit.
int ConsoleDocks::SeparatorAt(QPoint at) {
  TGImgFrm::DockLayout layout = Docks();
  const QRect central = window_.centralWidget()->geometry();
  const bool beside = at.y() >= central.top() && at.y() <= central.bottom();
  if (beside && at.x() >= layout.docks[TGImgFrm::kDockLeft].right && at.x() < central.left()) {
    return TGImgFrm::kDockLeft;
  }
  if (beside && at.x() > central.right() && at.x() < layout.docks[TGImgFrm::kDockRight].left) {
    return TGImgFrm::kDockRight;
  }
  if (at.y() > central.bottom() && at.y() < layout.docks[TGImgFrm::kDockBottom].top) return TGImgFrm::kDockBottom;
  return 0;
}

bool ConsoleDocks::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == &window_) {
    if (type == QEvent::Resize) {
      core_.Run([](TGImgFrm& core) { core.PlaceDockSplitters(); });
    } else if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // The main window draws the separators itself, so a press on one arrives here. The dock is
      // noted until the button is released.
      dragged_ = SeparatorAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    } else if (type == QEvent::MouseButtonRelease && dragged_ != 0) {
      // Qt has moved the separator; the size it left is proposed as the splitter would.
      const int align = dragged_;
      // Cleared before the core is called, so one drag is reported once.
      dragged_ = 0;
      TGImgFrm::DockLayout layout = Docks();
      const TRect& dock = layout.docks[align];
      int size = align == TGImgFrm::kDockBottom ? dock.Height() : dock.Width();
      core_.Run([&](TGImgFrm& core) {
        core.SplitterCanResize(align, size);
        core.SplitterMoved(align);
      });
    }
    // The filter only observes: false lets Qt handle the event as usual.
    return false;
  }
  const int number = Number(watched);
  if (number == 0) return false;
  if (type == QEvent::Resize && !tool_windows_[number - 1]->isFloating()) {
    core_.Run([&](TGImgFrm& core) { core.DockResize(DockOf(number)); });
  } else if (type == QEvent::Show || type == QEvent::Hide) {
    QDockWidget* tool = tool_windows_[number - 1];
    // sized_ makes this happen once, so later openings keep the size the operator chose. A window
    // first shown floating gets its designed size when it is first shown docked.
    if (type == QEvent::Show && !sized_[number - 1] && !tool->isFloating()) {
      // Each tool window starts at its designed size across the dock when it is first shown.
      sized_[number - 1] = true;
      window_.resizeDocks({tool}, {kDesignedSize[number - 1]}, number == 3 ? Qt::Vertical : Qt::Horizontal);
    }
    // Hiding is reported as well as showing, since both change what the dock holds.
    core_.Run([&](TGImgFrm& core) { core.DockInsertRemoveBar(DockOf(number)); });
  } else if (type == QEvent::ChildPolished && number == 1 && tool_windows_[0]->widget() != nullptr) {
    tool_windows_[0]->widget()->setMaximumHeight(kTreeMaxClientHeight);
  } else if (type == QEvent::Close) {
    // The close button: the tool window stays closed through full screen until its command shows it.
    Guarded(&window_, [&] { close_tool_window_(number); });
  }
  return false;
}

}  // namespace kd
