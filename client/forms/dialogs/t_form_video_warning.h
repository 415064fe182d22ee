#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "foundation/clock.h"

class QLabel;
class QTimer;

namespace kd {

class KdLanguage;

// A one-line notice in large white letters that closes itself after a number of whole seconds. Closing
// only hides it; the next show starts a new period. It holds no loop of its own: shown beside the live view,
// it closes from its own timer. The box grows to its text (wrapping only where the screen is too narrow).
class TFormVideoWarning : public QDialog {
 public:
  static constexpr int kTickMs = 1000;

  TFormVideoWarning(QWidget* owner, KdLanguage* translator, const Clock& clock = RealClock::Instance());
  ~TFormVideoWarning() override;

  // The translation of `text` followed by `suffix`; shown for more than `seconds` whole seconds. The window
  // takes the size the text needs.
  void SetMessage(const std::string& text, std::uint32_t seconds, const std::u16string& suffix = {});
  void Localize();
  // White at creation.
  void SetTextColour(const QColor& colour);
  // The closing rule, run by the timer every second while the window is shown.
  void Timer1Timer();

  QString MessageText() const;
  bool TimerActive() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void FitText();

  KdLanguage* translator_;
  const Clock& clock_;
  QLabel* label_ = nullptr;  // TntLabel1
  QTimer* timer_ = nullptr;  // Timer1
  Clock::Ticks shownAt_{0};
  std::uint32_t displaySeconds_ = 0;
  const std::u16string caption_ = u"WARNING";
};

extern TFormVideoWarning* FormVideoWarning;

}  // namespace kd
