/*
 * Shows the keys of watched windows to one handler. The constructor hooks the whole application,
 * Watch collects the windows, and eventFilter runs the handler synchronously before the receiving
 * widget sees the key.
 */
#include "client/liveview/window/key_preview.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>

namespace kd {

KeyPreview::KeyPreview(QObject* owner, Handler handler) : QObject(owner), handler_(std::move(handler)) {
  QCoreApplication::instance()->installEventFilter(this);
}

KeyPreview::~KeyPreview() { QCoreApplication::instance()->removeEventFilter(this); }

void KeyPreview::Watch(QWidget* window) {
  // Destroyed windows leave null QPointers behind; dropping them here keeps the list from growing
  // as windows come and go.
  std::erase_if(windows_, [](const QPointer<QWidget>& w) { return w.isNull(); });
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.emplace_back(window);
}

bool KeyPreview::eventFilter(QObject* receiver, QEvent* event) {
  if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) || !receiver->isWidgetType()) {
    return false;
  }
  auto* widget = static_cast<QWidget*>(receiver);
  // Keys go first to the focus widget, or to the window itself when nothing has the focus.
  QWidget* first = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : widget->window();
  // An ignored key is delivered again to each parent; those deliveries stop here because a parent
  // is not the focus widget.
  if (widget != first) return false;
  QWidget* window = widget->window();
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) return false;
  if (auto* view = qobject_cast<QAbstractItemView*>(widget);
      view != nullptr && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2 &&
      view->editTriggers().testFlag(QAbstractItemView::EditKeyPressed)) {
    return false;
  }
  handler_(window, static_cast<QKeyEvent&>(*event));
  return false;
}

}  // namespace kd
