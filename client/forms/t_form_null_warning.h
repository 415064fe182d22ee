#pragma once

#include <QWidget>
#include <memory>

#include "client/core/widgets/client_form.h"
#include "client/forms/warning/warning_queue.h"

class QLabel;

namespace kd {

class KdLanguage;

// The warning window: a thin view over WarningQueue, one line of large white text on dark grey with only
// a close box. Created first of all windows, hidden; shows the queued warnings once the start window has
// hidden. Every Qt entry hands what it throws to the base form's handler. GUI thread only.
class TFormNullWarning : public QWidget, public ClientForm, private WarningQueue::View {
 public:
  // `owner` only says whose window it is (no window has a Qt parent); `language` is not owned.
  TFormNullWarning(QWidget* owner, KdLanguage* language);
  ~TFormNullWarning() override;

  std::string Name() const override { return "FormNullWarning"; }
  QWidget* Widget() override { return this; }
  void ProcessEvent(Event& event) override { queue_->ProcessEvent(event); }
  void Localize() override { queue_->Localize(); }
  // Called by the start window whenever it hides.
  void StartShowing();

  QLabel* TntLabel1() const { return label_; }
  const WarningQueue& Queue() const { return *queue_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // WarningQueue::View
  void ShowText(const std::u16string& text) override;
  bool IsVisible() const override { return isVisible(); }
  void SetTitle(const std::u16string& title) override;

  QLabel* label_;
  std::unique_ptr<WarningQueue> queue_;
};
extern TFormNullWarning* FormNullWarning;

}  // namespace kd
