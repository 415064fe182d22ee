/*
 * Runs the shared warning scenarios against WarningQueue without a window. The driver is also the
 * queue's view: calls go into the queue, and what it shows comes back into plain fields that the
 * scenarios read.
 */
#include "client/forms/warning/warning_queue.h"

#include <gtest/gtest.h>

#include "client/forms/warning/tests/warning_scenarios.h"

namespace kd {
namespace {

// The logic over a view that only records.
class QueueDriver : public WarningDriver, private WarningQueue::View {
 public:
  // The queue gets this object before the text fields below it are constructed, which works
  // because its constructor only stores the reference.
  explicit QueueDriver(KdLanguage& language) : queue_(&language, *this) {}

  void Deliver(Event event) override { queue_.ProcessEvent(event); }
  void StartShowing() override { queue_.StartShowing(); }
  void Close() override {
    // A refused close means the next warning has already replaced the text, so the window stays
    // visible.
    if (queue_.CloseQuery()) visible_ = false;
  }
  void Localize() override { queue_.Localize(); }
  bool Visible() override { return visible_; }
  std::u16string Text() override { return text_; }
  std::u16string Title() override { return title_; }

 private:
  void ShowText(const std::u16string& text) override {
    text_ = text;
    visible_ = true;
  }
  bool IsVisible() const override { return visible_; }
  void SetTitle(const std::u16string& title) override { title_ = title; }

  WarningQueue queue_;
  bool visible_ = false;
  std::u16string text_;
  std::u16string title_;
};

TEST(WarningQueueTest, Scenarios) {
  for (const WarningScenario& scenario : WarningScenarios()) {
    SCOPED_TRACE(scenario.name);
    WarningRig rig;
    QueueDriver driver(rig.Language());
    scenario.run(driver, rig);
  }
}

}  // namespace
}  // namespace kd
