#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QEvent;
class QWidget;
class QWindow;

namespace kd {

// Keeps a top-level window that the program has hidden off the screen when another program of the session
// maps it: an X server lets any client map any window, and Qt, which still has the window hidden, neither
// paints it nor takes it down again, so it stays there as a black window. The window system's map reaches Qt
// as an expose of the hidden window; the guard then asks `keep_withdrawn` and, when that says so, withdraws
// the window again at once. Only X needs it: the other window systems show no program's window for another.
// GUI thread only; the guard lives as long as the window (a child of it).
class WithdrawnWindowGuard : public QObject {
 public:
  WithdrawnWindowGuard(QWidget& window, std::function<bool()> keep_withdrawn);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The native window comes and goes with the widget's; the guard follows it.
  void Watch();

  QWidget& window_;
  std::function<bool()> keep_withdrawn_;
  QPointer<QWindow> watched_;
};

}  // namespace kd
