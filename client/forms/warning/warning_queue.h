#pragma once

#include <map>
#include <queue>
#include <string>
#include <vector>

#include "client/core/form_processors.h"
#include "foundation/event.h"

namespace kd {

class KdLanguage;

// The warning window without the window: keeps every warning event it receives and shows them one at a
// time, translated, from the first StartShowing on. GUI thread only.
class WarningQueue {
 public:
  // What the logic does to the window's widgets.
  class View {
   public:
    virtual ~View() = default;
    // The caption of TntLabel1; the window becomes visible and comes to the front.
    virtual void ShowText(const std::u16string& text) = 0;
    virtual bool IsVisible() const = 0;
    virtual void SetTitle(const std::u16string& title) = 0;
  };

  // `language` (not owned) may be null: texts are then shown as they come.
  WarningQueue(KdLanguage* language, View& view);
  WarningQueue(const WarningQueue&) = delete;
  WarningQueue& operator=(const WarningQueue&) = delete;

  void ProcessEvent(Event& event);
  // The title "WARNING" in the current language.
  void Localize();
  // The start window hid: from now on warnings are shown; the top one at once, even over one on screen.
  void StartShowing();
  // The operator closes the window: true when it may hide, false when the next warning took its place.
  bool CloseQuery();

  bool Ready() const { return ready_; }
  std::size_t Waiting() const { return warnings_.size(); }

 private:
  using Table = KdEventProcessorForm<WarningQueue>::Table;

  void OnWarning(Event& event);
  void ShowNextIfIdle();
  void ShowNext();
  void ShowWarning(const Event& event);

  static const Table kTable;

  KdLanguage* translator_;
  View& view_;
  KdEventProcessorForm<WarningQueue> processor_;
  std::priority_queue<Event, std::vector<Event>, EventLess> warnings_;
  bool ready_ = false;  // set by the first StartShowing, never cleared
};

}  // namespace kd
