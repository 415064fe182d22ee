#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

class QKeyEvent;
class QWidget;

namespace kd {

// The main window's key preview: an event filter over the whole application that shows every key pressed and released
// in one of the watched windows (the main window and its zoom windows) to the handler before the focused
// control gets it, and always passes the key on. A key that the focused control ignores travels up to
// its parents; the handler sees it once, at its first receiver. F2 for a list or tree whose items F2 edits
// (the docked camera tree) is that control's own and is not shown.
class KeyPreview : public QObject {
 public:
  using Handler = std::function<void(QWidget* window, QKeyEvent& event)>;

  KeyPreview(QObject* owner, Handler handler);
  ~KeyPreview() override;

  void Watch(QWidget* window);

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override;

 private:
  Handler handler_;
  std::vector<QPointer<QWidget>> windows_;
};

}  // namespace kd
