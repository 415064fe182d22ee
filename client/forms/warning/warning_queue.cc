#include "client/forms/warning/warning_queue.h"

#include "client/core/kd_event_queue.h"
#include "client/core/window_helpers.h"
#include "foundation/kdexception.h"
#include "localisation/kd_language.h"

namespace kd {

const WarningQueue::Table WarningQueue::kTable = {
    {"kdm_user_warning", &WarningQueue::OnWarning},
    {"kdm_arch_disk_low", &WarningQueue::OnWarning},
};

WarningQueue::WarningQueue(KdLanguage* language, View& view)
    : translator_(language), view_(view), processor_(this, &kTable) {}

void WarningQueue::ProcessEvent(Event& event) { processor_.Process(event); }

void WarningQueue::Localize() {
  // Keyed by the window, so a repeated translation starts again from the English title.
  const std::u16string title = u"WARNING";
  view_.SetTitle(translator_ != nullptr ? translator_->Translate(KdLanguage::KeyOf(this), title) : title);
}

void WarningQueue::StartShowing() {
  ready_ = true;
  ShowNext();
}

bool WarningQueue::CloseQuery() {
  if (warnings_.empty()) return true;
  ShowNext();
  return false;
}

void WarningQueue::OnWarning(Event& event) {
  // Read at arrival: a warning without its text is refused here, never later out of a close.
  try {
    event.Get("msg");
  } catch (const EAAException&) {
    PostPrintMessage("[FormNullWarning] " + event.GetName() + ": no \"msg\"");
    return;
  }
  warnings_.push(event);
  ShowNextIfIdle();
}

void WarningQueue::ShowNextIfIdle() {
  if (ready_ && !view_.IsVisible() && !warnings_.empty()) ShowNext();
}

void WarningQueue::ShowNext() {
  if (warnings_.empty()) return;
  const Event top = warnings_.top();
  warnings_.pop();
  ShowWarning(top);
}

void WarningQueue::ShowWarning(const Event& event) {
  // The whole text is one key of the language file; a text with a variable part stays English.
  const std::u16string text = ToWideChar(event.Get("msg"));
  view_.ShowText(translator_ != nullptr ? translator_->Translate(text) : text);
}

}  // namespace kd
