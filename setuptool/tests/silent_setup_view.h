#pragma once

// A set-up view that shows nothing and answers every question with "no": for the benchmarks and fuzz
// targets that run the engine without a window. Header only, so they need no test library.

#include "setuptool/setup_view.h"

namespace kd {

class SilentSetupView final : public SetupView {
 public:
  void ShowStatus(const std::u16string&) override {}
  void Beep() override {}
  void ShowConflictWarning(std::optional<std::u16string>) override {}
  void SetBusyCursor(bool) override {}
  void ShowButtons(const ButtonChanges&) override {}
  void BringToFront() override {}
  void ShowCameraList(const std::vector<CameraLine>&) override {}
  void ClearCameraList() override {}
  void AddListLine(const std::u16string&) override {}
  void ShowAdapters(const std::vector<Network::Addr>&, const std::string&) override {}
  void ShowUnlockButton(std::optional<std::u16string>) override {}
  void ShowWarning(const std::u16string&, const std::u16string&) override {}
  bool AskYesNo(const std::u16string&, const std::u16string&) override { return false; }
  SaveAnswer AskYesNoCancel(const std::u16string&, const std::u16string&) override { return SaveAnswer::kCancel; }
  void ShowInformation(const std::u16string&, const std::u16string&) override {}
  bool OpenUrl(const std::string&) override { return true; }
  void ShowAddCamDialog(bool, const std::optional<DialogValues>&) override {}
  void ShowSortState(bool, bool, const std::u16string&) override {}
};

}  // namespace kd
