#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/forms/camera/docked_camera_settings_editor.h"
#include "client/forms/camera/settings_chooser.h"
#include "client/forms/camera/tests/camera_setting_rig.h"

namespace kd::testing {

// The editor's recording view whose showing and hiding run the editor's FormShow and FormHide, as the
// window's show and hide events do.
class DockedEditorView : public RecordingEditorView {
 public:
  void SetVisible(bool visible) override {
    const bool changed = visible != this->visible;
    RecordingEditorView::SetVisible(visible);
    if (changed && onVisible) onVisible(visible);
  }
  std::function<void(bool)> onVisible;
};

class RecordingChooserView : public SettingsChooser::View {
 public:
  void ApplyControl(std::string_view control, const ControlState& state) override {
    controls[std::string(control)] = state;
  }
  void SetVisible(bool visible) override { this->visible = visible; }
  void FlashPanel(std::string_view panel) override { flashed.emplace_back(panel); }
  const ControlState& operator[](const std::string& control) const { return controls.at(control); }

  std::map<std::string, ControlState> controls;
  bool visible = false;
  std::vector<std::string> flashed;
};

// The docked general page as the chooser sees it: hiding it removes the chooser's highlight, as the real
// page's hide does.
class StandInGeneralPage : public SettingsChooser::GeneralPage {
 public:
  void ShowPage(int shown) override { page = shown; }
  bool IsVisible() override { return visible; }
  void Show() override { visible = true; }
  void Hide() override {
    visible = false;
    if (onHide) onHide();
  }
  int page = -1;
  bool visible = false;
  std::function<void()> onHide;
};

// The motion settings window: its hide removes the chooser's highlight, as TMotionForm's does.
class StandInMotionWindow : public SettingsChooser::MotionWindow {
 public:
  bool IsVisible() override { return visible; }
  void Hide() override {
    visible = false;
    if (onHide) onHide();
  }
  int GetCameraCount() override { return cameras; }
  int GetCamera() override { return camera; }
  void SetCamera(int selected) override { camera = selected; }
  ScreenInfo::Size Size() override { return size; }
  void ShowAt(int left, int top) override {
    shownAt = {left, top};
    visible = true;
  }
  bool visible = false;
  int cameras = 2;
  int camera = 0;
  ScreenInfo::Size size{640, 480};
  std::optional<std::pair<int, int>> shownAt;
  std::function<void()> onHide;
};

class FixedScreen : public ScreenInfo {
 public:
  FixedScreen(int width, int height) : size_{width, height} {}
  Size Desktop() const override { return size_; }
  Size PrimaryScreen() const override { return size_; }
  std::vector<Size> Monitors() const override { return {size_}; }

 private:
  Size size_;
};

// The chooser with the docked editor over a rig, a stand-in general page and motion window on a 1920 x 1080
// screen, linked as the factory links them; every post of the construction already read.
class SettingsChooserRig {
 public:
  explicit SettingsChooserRig(std::vector<RigCamera> cameras = {{7, 61708}, {6, 61708}, {2, 40000}},
                              AdminCheck admin = {});

  // Every camera reported in, camera 1 selected; the posts so far read.
  void ReportIn();
  void Send(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters);
  // "cam/property=value" of each kdm_set_camera_property posted since the last read.
  std::vector<std::string> Sends();

  CameraSettingRig rig;
  DockedEditorView editorView;
  DockedCameraSettingsEditor editor;
  RecordingChooserView chooserView;
  SettingsChooser chooser;
  StandInGeneralPage page;
  StandInMotionWindow motion;
  FixedScreen screen{1920, 1080};
  bool pageExists = true;
  bool motionExists = true;
};

}  // namespace kd::testing
