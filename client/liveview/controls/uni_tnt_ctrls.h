#pragma once

#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <string>
#include <string_view>

class QAction;

namespace kd {

// A tool button with a wide caption and hint that can stand for an action. WholeDropDown true makes the
// whole face open the button's menu; false keeps the menu on the arrow part.
class TATntToolButton : public QToolButton {
 public:
  explicit TATntToolButton(QWidget* owner);

  std::u16string Caption() const;
  void SetCaption(std::u16string_view caption);
  std::u16string Hint() const;
  void SetHint(std::u16string_view hint);

  bool WholeDropDown() const { return wholeDropDown_; }
  void SetWholeDropDown(bool whole);

  // Links the button to `action` (or unlinks it with null): the button takes the action's state now and on
  // every change of the action, and a click triggers the action.
  void SetAction(QAction* action);
  QAction* Action() const { return action_; }
  // Takes the action's state. With `check_defaults` the button keeps what it set itself: a caption that is
  // neither empty nor its own name, a hint that is not empty, a disabled, hidden, checked or pictured state.
  void ActionChange(const QAction& sender, bool check_defaults);

 private:
  bool wholeDropDown_ = false;
  QPointer<QAction> action_;
  QMetaObject::Connection actionChanged_;
  QMetaObject::Connection actionClicked_;
};

// The matching tool bar, with a wide caption and hint.
class TATntToolBar : public QToolBar {
 public:
  explicit TATntToolBar(QWidget* owner);

  std::u16string Caption() const;
  void SetCaption(std::u16string_view caption);
  std::u16string Hint() const;
  void SetHint(std::u16string_view hint);
};

}  // namespace kd
