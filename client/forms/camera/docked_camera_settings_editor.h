#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/forms/camera/camera_settings_editor.h"

namespace kd {

class SettingsChooser;

// The camera settings editor as it lives inside the settings chooser: the same controls and handlers, one
// group shown at a time below the camera row, a row of its own for the minimum free disk space, and the
// chooser told when it shows or hides and which of "Auto Iris" and "Day / Night" apply to the selected
// camera. GUI thread only.
class DockedCameraSettingsEditor : public CameraSettingsEditor {
 public:
  // The editor's groups; also the argument by which the chooser's entries are enabled.
  enum MG : std::uint8_t {
    kNoGroup = 0,
    kQuality = 2,
    kExposure = 3,
    kArchive = 4,
    kMisc = 5,
    kIris = 7,
    kDayNight = 8,
    kNetwork = 10,
  };

  // The controls the docked window has beyond the editor's, parents first.
  static std::vector<std::pair<std::string, ControlState>> DockedControls();

  DockedCameraSettingsEditor(View& view, const Services& services);

  // Shows an input error of the free-space row for a second: 1000 ms, then ClearFreeDiskMessage; a new
  // message restarts the period.
  void SetMessageTimer(std::function<void()> start) { start_message_timer_ = std::move(start); }
  // The chooser, found at each call; null while there is none.
  void SetChooser(std::function<SettingsChooser*()> chooser) { chooser_ = std::move(chooser); }
  // Shows the stored minimum free disk space in the standalone editor (its Button2Click without a sender).
  void SetStandaloneRefresh(std::function<void()> refresh) { standalone_refresh_ = std::move(refresh); }

  void Localize();
  void ShowGroup(MG group);
  void SelectCameraEntry(int camera) override;
  void FormShow() override;
  void FormHide() override;
  // OK of the minimum free disk space; `by_button` false when the standalone editor calls it.
  void ButtonOKClick(bool by_button);
  void ClearFreeDiskMessage();
  void ResetGroup();
  void ResetPanelClick();
  void ResetAllPanelClick();
  // Sets the shift of every shift label inside the control; empty: the whole window.
  void SetLabelShift(std::string_view control, int shift);
  // The chooser opens and closes the window through these.
  void Show() { view_.SetVisible(true); }
  void Hide() { view_.SetVisible(false); }

  MG CurrentGroup = kNoGroup;
  // The panels of each group; the image group is the editor's four groups of quality, adjustment, size and rate.
  const std::map<MG, std::vector<std::string>> GroupPanels;

 private:
  void TellChooser(const std::function<void(SettingsChooser&)>& tell);
  bool Readable(int camera, CAMERA_PROPERTY property);

  View& view_;
  AdminCheck admin_;
  std::function<SettingsChooser*()> chooser_;
  std::function<void()> standalone_refresh_;
  std::function<void()> start_message_timer_;
  bool message_shown_ = false;  // lbMinFreeDisk shows an input error
};

}  // namespace kd
