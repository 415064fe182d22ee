#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "setuptool/setup_view.h"

namespace kd {

// Keeps every view call in order, with the clock's pauses between them as "pause <ms>" lines, so tests
// assert the sequence a user sees. Questions are answered from `answers` (yes when it runs out).
class RecordingSetupView : public SetupView {
 public:
  explicit RecordingSetupView(SkippingClock& clock) : clock_(clock) {}

  void ShowStatus(const std::u16string& text) override;
  void Beep() override;
  void ShowConflictWarning(std::optional<std::u16string> caption) override;
  void SetBusyCursor(bool busy) override;
  void ShowButtons(const ButtonChanges& changes) override;
  void BringToFront() override;
  void ShowCameraList(const std::vector<CameraLine>& lines) override;
  void ClearCameraList() override;
  void AddListLine(const std::u16string& text) override;
  void ShowAdapters(const std::vector<Network::Addr>& addrs, const std::string& host_summary) override;
  void ShowUnlockButton(std::optional<std::u16string> caption) override;
  void ShowWarning(const std::u16string& text, const std::u16string& caption) override;
  bool AskYesNo(const std::u16string& text, const std::u16string& caption) override;
  SaveAnswer AskYesNoCancel(const std::u16string& text, const std::u16string& caption) override;
  void ShowInformation(const std::u16string& text, const std::u16string& caption) override;
  bool OpenUrl(const std::string& url) override;
  void ShowAddCamDialog(bool remoteMode, const std::optional<DialogValues>& values) override;
  void ShowSortState(bool byIp, bool ascending, const std::u16string& panel3) override;

  // Every call so far, with the pauses since the last one.
  const std::vector<std::string>& Log();
  // The "status ..." lines alone, without the prefix.
  std::vector<std::string> Statuses();
  // Log lines that start with the prefix.
  std::vector<std::string> Matching(const std::string& prefix);

  std::vector<CameraLine> list;          // as last shown
  std::vector<std::string> extra_lines;  // AddListLine since the last list
  std::optional<std::string> conflict_caption;
  ButtonChanges buttons;  // the latest value of each
  bool busy_cursor = false;
  std::deque<bool> answers;
  std::deque<SaveAnswer> save_answers;        // kNo when it runs out
  std::optional<DialogValues> dialog_values;  // as the dialog was last loaded
  bool browser = true;                        // OpenUrl starts a web browser
  // Runs at each call after it was logged (a test's way to act from inside a command).
  std::function<void(const std::string& entry)> on_call;

 private:
  void Record(std::string entry);
  void FlushPauses();

  SkippingClock& clock_;
  std::size_t sleeps_seen_ = 0;
  std::vector<std::string> log_;
};

std::string Narrow(const std::u16string& text);

}  // namespace kd
