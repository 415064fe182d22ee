#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "client/core/widgets/client_form.h"
#include "client/forms/camera/camera_settings_editor.h"
#include "client/liveview/peer_roles.h"

class QButtonGroup;
namespace kd {
class StandardCameraBox;
}
class QGridLayout;

namespace kd {

// The camera settings editor "Camera Settings": a thin view over CameraSettingsEditor. It builds one widget
// per control record of the editor, in the window's group order, mirrors each record the editor hands over
// (under a signal blocker, so nothing comes back) and forwards the operator's input to the editor's
// handlers. Created hidden with the other windows; the live view's Settings > Camera and a press on a
// camera's picture reach it through their relays. Every slot hands what it throws to the base form's
// handler. GUI thread only.
class TFCameraSetting : public QWidget,
                        public ClientForm,
                        public CameraNameRole,
                        public CameraFormRole,
                        public CameraSelectRole,
                        private CameraSettingsEditor::View {
 public:
  // `owner` only says whose window it is: the start-up owns every window.
  TFCameraSetting(QWidget* owner, const CameraSettingsEditor::Services& services);
  ~TFCameraSetting() override;

  // ClientForm
  std::string Name() const override { return name_; }
  QWidget* Widget() override { return this; }
  void ProcessEvent(Event& event) override;
  void Localize() override;
  // CameraNameRole
  void SetCameraName(int camera, const std::u16string& name) override;
  // CameraFormRole
  int GetCameraCount() override { return editor_->GetCameraCount(); }
  void SetCamera(int camera) override;
  void ShowFormAt(int left, int top) override;
  void ShowForm() override;
  void HideForm() override { hide(); }
  TRect FormBounds() override;
  // CameraSelectRole
  void SelectCamera(int camera) override { SetCamera(camera); }

  CameraSettingsEditor& Editor() { return *editor_; }
  // The standard camera's fields.
  StandardCameraBox* StandardBox() const { return standard_; }
  // The widget of a control record; null for a name the editor does not have.
  QWidget* Control(std::string_view name) const;

 protected:
  using EditorMaker = std::function<std::unique_ptr<CameraSettingsEditor>(CameraSettingsEditor::View&,
                                                                          const CameraSettingsEditor::Services&)>;
  // For a window derived from this one under another component name with an editor derived from this one's,
  // whose widgets are built from `controls` (the editor's design and the derived window's own).
  TFCameraSetting(
      QWidget* owner, const CameraSettingsEditor::Services& services, std::string name, const EditorMaker& make_editor,
      const std::vector<std::pair<std::string, ControlState>>& controls = CameraSettingsEditor::DesignControls());

  // The "Standard camera (RTSP)" box below the groups, showing the editor's camera; once, from a constructor.
  void AddStandardBox(const CameraSettingsEditor::Services& services);
  // The box's captions in the editor's language.
  void LocalizeStandardBox();

  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Captions change with the language and the camera: the window widens to keep them whole. The
  // standalone window's width is the design's or what the captions need, whichever is more.
  virtual void FitWidth();

 private:
  void Build(const std::vector<std::pair<std::string, ControlState>>& controls);
  QWidget* MakeControl(const std::string& name, const ControlState& state, QWidget* parent);
  void Slot(const std::function<void()>& body);
  // The forwarding of the iris, renaming and archive controls: buttons and panels, Return in the frequency
  // box, the focus leaving the archive group, and no key release of the gain and the day/night sliders.
  void ForwardIrisAndArchive();
  QMetaObject::Connection focus_watch_;  // the application's focus changes; cut before the widgets go

  // CameraSettingsEditor::View
  void ApplyControl(std::string_view control, const ControlState& state) override;
  void SetVisible(bool visible) override { setVisible(visible); }
  void SetTitle(const std::u16string& title) override;
  void FlashPanel(std::string_view panel) override;
  void ScheduleShowing() override { showing_timer_.start(); }
  void CameraShown(int camera) override;

  // The image window, single capture and free disk space controls' forwarding, and the message lines.
  void StartMessageTimer(std::string_view label) override;
  void ConnectImageControls();
  std::map<std::string, std::unique_ptr<QTimer>, std::less<>> message_timers_;

  const std::string name_;
  QWidget* content_ = nullptr;
  std::map<std::string, QWidget*, std::less<>> widgets_;
  std::map<std::string, QButtonGroup*, std::less<>> radio_groups_;
  std::map<QWidget*, QGridLayout*> layouts_;
  QTimer showing_timer_;
  bool announced_ = false;  // "1" posted and no "0" since
  std::unique_ptr<CameraSettingsEditor> editor_;
  StandardCameraBox* standard_ = nullptr;
};
extern TFCameraSetting* FCameraSetting;

}  // namespace kd
