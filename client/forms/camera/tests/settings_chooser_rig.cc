#include "client/forms/camera/tests/settings_chooser_rig.h"

namespace kd::testing {

SettingsChooserRig::SettingsChooserRig(std::vector<RigCamera> cameras, AdminCheck admin)
    : rig(std::move(cameras)),
      editor(editorView, rig.Services(admin)),
      chooser(chooserView, SettingsChooser::Services{&rig.Settings(), rig.Services().language, admin}) {
  editorView.onVisible = [this](bool visible) {
    if (visible) {
      editor.FormShow();
    } else {
      editor.FormHide();
    }
  };
  editor.SetChooser([this] { return &chooser; });
  page.onHide = [this] { chooser.Unselect(); };
  motion.onHide = [this] { chooser.Unselect(); };
  chooser.SetLinks({[this] { return &editor; },
                    [this]() -> SettingsChooser::GeneralPage* { return pageExists ? &page : nullptr; },
                    [this]() -> SettingsChooser::MotionWindow* { return motionExists ? &motion : nullptr; }, &screen});
  rig.Posted();
}

void SettingsChooserRig::Send(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
  Event event = CameraSettingRig::MakeEvent(name, std::move(parameters));
  editor.ProcessEvent(event);
}

void SettingsChooserRig::ReportIn() {
  for (int camera = 1; camera <= rig.Settings().GetCameraCount(); ++camera)
    Send("kdm_camera_accessible", {{"cam", std::to_string(camera)}});
  editor.SelectCameraEntry(1);
  rig.Posted();
}

std::vector<std::string> SettingsChooserRig::Sends() {
  std::vector<std::string> sends;
  for (const Event& event : rig.Posted()) {
    // The read above takes posts of every name, so the others are dropped here and can't be
    // checked afterwards.
    if (event.GetName() == "kdm_set_camera_property")
      sends.push_back(event.Get("cam") + "/" + event.Get("property") + "=" + event.Get("value"));
  }
  return sends;
}

}  // namespace kd::testing
