#pragma once

#include <QTimer>
#include <functional>

#include "client/forms/camera/docked_camera_settings_editor.h"
#include "client/forms/t_f_camera_setting.h"

namespace kd {

class SettingsChooser;

// The camera settings editor "Camera Setting" docked in the settings chooser: the standalone window's
// widgets and forwarding, arranged in one narrow column, over DockedCameraSettingsEditor. One group is shown
// at a time, as the chooser's entries ask. Created hidden; the start-up docks it into the chooser. GUI
// thread only.
class TFCameraSetting2 : public TFCameraSetting {
 public:
  // The other windows, each found at every call; nothing happens while one is missing.
  struct Links {
    std::function<SettingsChooser*()> chooser;
    std::function<void()> standaloneRefresh;  // the standalone editor shows the stored free disk space
  };

  TFCameraSetting2(QWidget* owner, const CameraSettingsEditor::Services& services, Links links = {});
  ~TFCameraSetting2() override;

  void Localize() override;
  DockedCameraSettingsEditor& Docked() { return static_cast<DockedCameraSettingsEditor&>(Editor()); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The column is as wide as the chooser, and at least as wide as the shown group's captions need: the
  // chooser's tool window widens with it.
  void FitWidth() override;

 private:
  void ArrangeInOneColumn();
  void Guard(const std::function<void()>& body);

  QTimer message_timer_;
};
extern TFCameraSetting2* FCameraSetting2;

}  // namespace kd
