#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/core/admin_check.h"
#include "client/core/screen_info.h"
#include "client/forms/camera/control_states.h"
#include "client/forms/camera/docked_camera_settings_editor.h"

namespace kd {

class KDSetup;
class KdLanguage;

// The settings chooser "Settings" without its widgets: a list of entries that open one group of the docked
// camera settings editor, one page of the docked general settings page or the motion settings window, and
// "Reset All", which asks every camera settings editor for every camera's defaults. The entry of the page
// open last is highlighted (lowered bevels, bold caption). The entries' states live in ControlStates under
// the window's names. GUI thread only; it receives no events.
class SettingsChooser {
 public:
  // The docked general settings page.
  class GeneralPage {
   public:
    virtual ~GeneralPage() = default;
    virtual void ShowPage(int page) = 0;
    virtual bool IsVisible() = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
  };

  // The motion settings window.
  class MotionWindow {
   public:
    virtual ~MotionWindow() = default;
    virtual bool IsVisible() = 0;
    virtual void Hide() = 0;
    virtual int GetCameraCount() = 0;
    virtual int GetCamera() = 0;
    virtual void SetCamera(int camera) = 0;
    virtual ScreenInfo::Size Size() = 0;
    // Moved there, pulled back onto the first monitor, shown and brought to the front.
    virtual void ShowAt(int left, int top) = 0;
  };

  class View {
   public:
    virtual ~View() = default;
    virtual void ApplyControl(std::string_view control, const ControlState& state) = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual void FlashPanel(std::string_view panel) = 0;  // click feedback, 200 ms, never blocking
  };

  struct Services {
    KDSetup* settings = nullptr;
    KdLanguage* language = nullptr;
    AdminCheck admin;  // guards "Reset All"; empty: everybody may
  };

  // The windows the entries open, each found at every call; a null answer is a window that does not exist.
  struct Links {
    std::function<DockedCameraSettingsEditor*()> cameraEditor;
    std::function<GeneralPage*()> generalPage;
    std::function<MotionWindow*()> motionWindow;
    const ScreenInfo* screen = nullptr;  // null: a screen of no size
  };

  // The entries, top to bottom, inside TntPanel1.
  static std::vector<std::pair<std::string, ControlState>> DesignControls();

  SettingsChooser(View& view, const Services& services);
  SettingsChooser(const SettingsChooser&) = delete;
  SettingsChooser& operator=(const SettingsChooser&) = delete;

  void SetLinks(Links links) { links_ = std::move(links); }

  void Localize();
  // Every entry takes TntPanel1's font colour, whatever its state.
  void ApplyFontColor(int color);
  void Unselect() { Select({}); }
  void SetGroupEnabled(DockedCameraSettingsEditor::MG group, bool enabled);
  void SetResetAllEnabled(bool enabled);

  // The entries' handlers.
  void EntryClick(std::string_view entry);
  void OnMouseEnter(std::string_view entry);
  void OnMouseLeave(std::string_view entry);

  void Select(const std::string& entry);
  bool IsSelected(std::string_view entry) const { return Selected == entry; }
  void SetEntryEnabled(std::string_view entry, bool enabled);
  void ShowCameraPage(const std::string& entry);
  void ShowGeneralPage(const std::string& entry);

  const ControlStates& Controls() const { return controls_; }

  KDSetup* const Setup;
  KdLanguage* const Translator;
  std::string Selected;  // the highlighted entry; empty when none

 private:
  void MotionClick();
  void ResetAllClick();
  void HideCameraEditor();
  void HideGeneralPage();
  DockedCameraSettingsEditor* CameraEditor() const;
  GeneralPage* Page() const;
  MotionWindow* Motion() const;

  View& view_;
  AdminCheck admin_;
  Links links_;
  ControlStates controls_;
};

}  // namespace kd
