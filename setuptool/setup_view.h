#pragma once

#include <optional>
#include <string>
#include <vector>

#include "localisation/kd_language.h"
#include "setuptool/adapter_addresses.h"
#include "setuptool/camera_info.h"

namespace kd {

// The engine's pump points; the window makes each a check for its stop request.
class UiPump {
 public:
  virtual ~UiPump() = default;
  virtual void Pump() = 0;
};

// The translation the engine's texts go through: a KdLanguage's, behind the window's lock.
class TextTranslator {
 public:
  virtual ~TextTranslator() = default;
  virtual std::u16string Translate(const std::u16string& text) = 0;
  virtual Language::LANG GetLang() const = 0;
};

// A KdLanguage used from one thread only.
class KdLanguageTranslator final : public TextTranslator {
 public:
  explicit KdLanguageTranslator(KdLanguage& language) : language_(language) {}
  std::u16string Translate(const std::u16string& text) override { return language_.Translate(text); }
  Language::LANG GetLang() const override { return language_.GetLang(); }

 private:
  KdLanguage& language_;
};

// One line of the camera list.
struct CameraLine {
  CameraInfo camera;
  int line_number;  // 1-based
  bool full;        // the model column is shown
  bool selected;
};

struct ButtonChanges {  // nullopt: unchanged
  std::optional<bool> find{}, install{}, unselect_all{}, save_exit{}, view{}, edit{};
};

// What the add-camera dialog hands over on OK, in its fields' order.
struct DialogValues {
  std::string newIp{};
  bool rememberAndIncrement = false;
  bool assignToAll = false;
  bool advancedOptions = false;
  std::string description{};
  std::string remoteMac{};
  std::string remoteIp{};
};

// The answer to "Save Results ?".
enum class SaveAnswer { kYes, kNo, kCancel };

// What the engine shows and asks; the window implements it with widgets.
class SetupView {
 public:
  virtual ~SetupView() = default;
  virtual void ShowStatus(const std::u16string& text) = 0;  // status panel 1, painted at once
  virtual void Beep() = 0;
  virtual void ShowConflictWarning(std::optional<std::u16string> caption) = 0;  // nothing: hidden
  virtual void SetBusyCursor(bool busy) = 0;
  virtual void ShowButtons(const ButtonChanges& changes) = 0;
  virtual void BringToFront() = 0;
  virtual void ShowCameraList(const std::vector<CameraLine>& lines) = 0;  // replaces the whole list
  virtual void ClearCameraList() = 0;
  virtual void AddListLine(const std::u16string& text) = 0;
  virtual void ShowAdapters(const std::vector<Network::Addr>& addrs, const std::string& host_summary) = 0;
  virtual void ShowUnlockButton(std::optional<std::u16string> caption) = 0;                 // nothing: hidden
  virtual void ShowWarning(const std::u16string& text, const std::u16string& caption) = 0;  // returns when closed
  virtual bool AskYesNo(const std::u16string& text, const std::u16string& caption) = 0;
  // The main window's own commands.
  virtual SaveAnswer AskYesNoCancel(const std::u16string& text, const std::u16string& caption) = 0;
  virtual void ShowInformation(const std::u16string& text, const std::u16string& caption) = 0;
  virtual bool OpenUrl(const std::string& url) = 0;  // false: no browser could be started
  // The add-camera dialog, not modal: add mode (`remoteMode`) shows what its edits held last; edit mode loads
  // `values` first.
  virtual void ShowAddCamDialog(bool remoteMode, const std::optional<DialogValues>& values) = 0;
  // The sort arrow beside the MAC or IP title and status panel 3.
  virtual void ShowSortState(bool byIp, bool ascending, const std::u16string& panel3) = 0;
};

}  // namespace kd
