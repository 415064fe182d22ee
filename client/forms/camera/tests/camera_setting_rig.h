#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/core/kd_event_queue.h"
#include "client/forms/camera/camera_settings_editor.h"
#include "localisation/kd_language.h"
#include "settings/kd_setup.h"
#include "settings/lens_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd::testing {

// A camera as the rig makes it: its model and firmware.
struct RigCamera {
  int model = 7;
  std::uint32_t version = 61708;
  bool mini = false;
};

// The editor's surroundings: settings over a temporary root with the given cameras (numbers from 1), the
// lens catalogue over its lens.ini (written first when `lens_ini` is given), an English translation service,
// and an input queue whose posts the test reads.
class CameraSettingRig {
 public:
  explicit CameraSettingRig(std::vector<RigCamera> cameras = {{7, 61708}, {7, 61708}, {7, 61708}},
                            const std::string& lens_ini = {});

  KDSetup& Settings() { return *settings_; }
  LensSetup& Lenses() { return *lenses_; }
  CameraSettingsEditor::Services Services(AdminCheck admin = {});
  std::string LogText() { return root_.LogText(); }
  std::filesystem::path LensFile() const { return root_.LensFile(); }

  // Writes a camera value past the settings' checks, as a hand-edited file would hold it.
  void Store(int camera, CAMERA_PROPERTY property, const std::string& value);
  std::string Stored(int camera, CAMERA_PROPERTY property) { return settings_->GetCameraProperty(camera, property); }

  std::vector<Event> Posted();
  // "name k=v&k=v" of each posted event, oldest first.
  std::vector<std::string> PostedTexts();
  // The texts of the print messages posted since the last call; other posts are dropped.
  std::vector<std::string> PrintMessages();

  static Event MakeEvent(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters);

 private:
  SettingsTestRoot root_;
  std::unique_ptr<LensSetup> lenses_;
  std::unique_ptr<KDSetup> settings_;
  std::unique_ptr<KdLanguage> language_;
  KdEventQueue input_;
  std::optional<ScopedInputQueue> installed_;
};

// Keeps the last record of every control and counts the other calls.
class RecordingEditorView : public CameraSettingsEditor::View {
 public:
  void ApplyControl(std::string_view control, const ControlState& state) override {
    controls[std::string(control)] = state;
    ++applied;
  }
  void SetVisible(bool visible) override { this->visible = visible; }
  void SetTitle(const std::u16string& text) override { title = text; }
  void FlashPanel(std::string_view panel) override { flashed.emplace_back(panel); }
  void ScheduleShowing() override { ++scheduled; }
  void StartMessageTimer(std::string_view label) override { timed.emplace_back(label); }

  const ControlState& operator[](const std::string& control) const { return controls.at(control); }

  std::map<std::string, ControlState> controls;
  int applied = 0;
  bool visible = false;
  std::u16string title;
  std::vector<std::string> flashed;
  int scheduled = 0;
  std::vector<std::string> timed;  // the labels of each StartMessageTimer
};

// The editor over a rig; every post of its construction already read.
struct Harness {
  explicit Harness(std::vector<RigCamera> cameras = {{7, 61708}, {7, 61708}, {7, 61708}},
                   const std::string& lens_ini = {}, AdminCheck admin = {})
      : rig(std::move(cameras), lens_ini), editor(view, rig.Services(std::move(admin))) {
    rig.Posted();
  }

  void Send(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
    Event event = CameraSettingRig::MakeEvent(name, std::move(parameters));
    editor.ProcessEvent(event);
  }
  void Accessible(int camera) { Send("kdm_camera_accessible", {{"cam", std::to_string(camera)}}); }
  // Every camera reported in, the window shown on `camera`; the posts so far read.
  void Show(int camera) {
    for (int c = 1; c <= rig.Settings().GetCameraCount(); ++c) Accessible(c);
    editor.FormShow();
    editor.SelectCameraEntry(camera);
    rig.Posted();
  }
  // A fresh showing of the current camera after a stored value changed.
  void Reshow(int camera, CAMERA_PROPERTY property, const std::string& value) {
    rig.Store(camera, property, value);
    editor.ShowCamera();
  }
  const ControlState& operator[](const std::string& control) const { return view[control]; }

  CameraSettingRig rig;
  RecordingEditorView view;
  CameraSettingsEditor editor;
};

// "cam/property=value" of each kdm_set_camera_property and "reset cam" of each default request.
std::vector<std::string> Sends(CameraSettingRig& rig);

}  // namespace kd::testing
