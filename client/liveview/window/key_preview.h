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
// its parents; the handler sees it once, at its first receiver.
class KeyPreview : public QObject {
 public:
  using Handler = std::function<void(QWidget* window, QKeyEvent& event)>;

  KeyPreview(QObject* owner, Handler handler);
  ~KeyPreview() override;

  void Watch(QWidget* window);
  // Keys for the part's widgets are not shown: a window docked into a watched one keeps its own keys.
  void Ignore(QWidget* part);

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override;

 private:
  Handler handler_;
  std::vector<QPointer<QWidget>> windows_;
  std::vector<QPointer<QWidget>> ignored_;
};

}  // namespace kd
