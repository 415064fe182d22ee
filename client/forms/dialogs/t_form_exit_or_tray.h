#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace kd {

class KdLanguage;

// "Close program": asks whether the client hides in the tray, ends, or carries on. Hidden between
// questions. The white question stands on the console's dark grey, across the window, wrapped when a
// translation is long; the window grows to hold it.
class TFormExitOrTray : public QDialog {
 public:
  enum Answer { kHide = 1, kExit = 2, kCancel = 3 };

  // Hidden, no answer yet, nothing translated; `language` is not owned.
  TFormExitOrTray(QWidget* owner, KdLanguage* language);
  ~TFormExitOrTray() override;

  // One modal question: the button's answer, or Cancel when the window is closed without one.
  int Ask();
  // Translates the captions from the English ones remembered per control.
  void Localize();
  // Without administrator rights "Exit" is disabled; "Hide", "Cancel" and the close box still answer.
  void SetExitAllowed(bool allowed);

  QPushButton* Button(Answer answer) const { return buttons_[answer - 1]; }
  QLabel* Question() const { return label_; }

 private:
  void PlaceQuestion();

  KdLanguage* translator_;
  int choice_ = 0;
  QLabel* label_;
  QFrame* panel_;
  QPushButton* buttons_[3];
};

// The program's one question window, made by the main window's creation and gone with it.
extern TFormExitOrTray* FormExitOrTray;

}  // namespace kd
