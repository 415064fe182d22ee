/*
 * Sets up settings, lenses, language and an event queue for tests of the camera settings windows,
 * and turns the posted events into text that is easy to compare. The constructor builds everything
 * from files in a temporary-style root folder, Services lends the objects out, and Store changes a
 * single property. Every reader of events goes through Posted, which empties the queue, so one
 * batch of events can be read only once.
 */
#include "client/forms/camera/tests/camera_setting_rig.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kd::testing {

// The files must be written before the objects that read them are built. Cameras are numbered from
// 1: two of them give cameras=2 with the sections camera1 and camera2.
CameraSettingRig::CameraSettingRig(std::vector<RigCamera> cameras, const std::string& lens_ini) {
  root_.MapDrive('D');
  std::string ini = "[common]\r\ncameras=" + std::to_string(cameras.size()) + "\r\n";
  for (std::size_t i = 1; i <= cameras.size(); ++i) ini += "[camera" + std::to_string(i) + "]\r\ndisk=D\r\n";
  root_.WriteIni(ini);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before LensSetup is given its path.
  if (!lens_ini.empty()) std::ofstream(root_.LensFile(), std::ios::binary) << lens_ini;
  settings_ = root_.Build();
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    settings_->SetCamera(number,
                         KDSetup::Camera(CAMERA_MODEL(cameras[i].model), cameras[i].mini, cameras[i].version, number));
  }
  lenses_ = std::make_unique<LensSetup>(root_.LensFile(), &root_.Log());
  language_ = std::make_unique<KdLanguage>([this] { return root_.Folder(); });
  installed_.emplace(input_);
}

CameraSettingsEditor::Services CameraSettingRig::Services(AdminCheck admin) {
  return {settings_.get(), lenses_.get(), language_.get(), std::move(admin)};
}

void CameraSettingRig::Store(int camera, CAMERA_PROPERTY property, const std::string& value) {
  settings_->Put("camera" + std::to_string(camera), KDSetup::PropertyIniConformity::GetKey(property), value, true);
}

std::vector<Event> CameraSettingRig::Posted() {
  std::vector<Event> events;
  while (input_.Size() > 0) events.push_back(input_.Pop());
  return events;
}

// Also checks that every event other than "print" has priority 5; a mismatch fails the test but
// the text is still added.
std::vector<std::string> CameraSettingRig::PostedTexts() {
  std::vector<std::string> texts;
  for (const Event& event : Posted()) {
    if (event.GetName() == "print") {
      texts.push_back("print " + event.Get("message"));
      continue;
    }
    EXPECT_EQ(event.GetPriority(), 5) << event.GetName();
    texts.push_back(event.GetName() + " " + event.ToString());
  }
  return texts;
}

// Events of other kinds are taken off the queue as well and are lost to later calls.
std::vector<std::string> CameraSettingRig::PrintMessages() {
  std::vector<std::string> texts;
  for (const Event& event : Posted())
    if (event.GetName() == "print") texts.push_back(event.Get("message"));
  return texts;
}

Event CameraSettingRig::MakeEvent(const std::string& name,
                                  std::vector<std::pair<std::string, std::string>> parameters) {
  Event event(name, Event::kDefaultPriority);
  for (auto& [key, value] : parameters) event.Set(key, std::move(value));
  return event;
}

// Reduces the batch to property changes, as camera/property=value, and resets; other events are
// dropped.
std::vector<std::string> Sends(CameraSettingRig& rig) {
  std::vector<std::string> sends;
  for (const Event& event : rig.Posted()) {
    if (event.GetName() == "kdm_set_camera_property") {
      sends.push_back(event.Get("cam") + "/" + event.Get("property") + "=" + event.Get("value"));
    } else if (event.GetName() == "kdm_set_deflt_camera_properties") {
      sends.push_back("reset " + event.Get("cam"));
    }
  }
  return sends;
}

}  // namespace kd::testing
