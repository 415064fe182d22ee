#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/frame_queues.h"
#include "client/core/widgets/client_form.h"
#include "client/liveview/controls/gt_track_bar.h"
#include "client/liveview/peer_roles.h"
#include "client/motion/motion_settings_page.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace kd {

class GLog;
class KDSetup;
class KdLanguage;
class TMDForm;

// The motion settings window "Motion Settings": a thin view over MotionSettingsPage with the zone
// editor TMDForm in its picture panel. Created hidden with the other windows; the live view and the
// settings chooser open it. Every slot hands what it throws to the base form's handler. GUI thread only.
class TMotionForm : public QWidget,
                    public ClientForm,
                    public RefreshTickRole,
                    public CameraFormRole,
                    private MotionSettingsPage::View {
 public:
  struct Services {
    MotionQueues* motionQueues = nullptr;
    GSysCriticalSection* motionLock = nullptr;
    KdLanguage* language = nullptr;
    KDSetup* settings = nullptr;
    GLog* log = nullptr;
    const FormSet* forms = nullptr;  // for the settings chooser; may be null
  };

  TMotionForm(QWidget* owner, const Services& services);
  ~TMotionForm() override;

  // ClientForm
  std::string Name() const override { return "MotionForm"; }
  QWidget* Widget() override { return this; }
  void ProcessEvent(Event& event) override;
  void Localize() override;
  // RefreshTickRole
  void RefreshTick() override;
  // CameraFormRole
  int GetCameraCount() override { return page_->GetCameraCount(); }
  void SetCamera(int camera) override;
  int GetCamera() { return page_->GetCamera(); }
  void ShowFormAt(int left, int top) override;
  void ShowForm() override;
  void HideForm() override { hide(); }
  TRect FormBounds() override;

  MotionSettingsPage& Page() { return *page_; }
  TMDForm& ZoneEditorForm() { return *md_form_; }
  QPushButton& SaveModeButton() { return *save_mode_; }
  QComboBox& CameraBox() { return *camera_select_; }
  GTTrackBar& TrackBar(MotionSettingsPage::Bar bar) { return *bars_[static_cast<std::size_t>(bar)]; }
  QLabel& GridLabel() { return *grid_label_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct CaptionSlot {
    QObject* object;
    int item;
    std::function<QString()> get;
    std::function<void(const QString&)> set;
  };

  void FormCreate();
  void Slot(const std::function<void()>& body);
  GTTrackBar* MakeTrackBar(QWidget* parent, MotionSettingsPage::Bar bar);

  // MotionSettingsPage::View
  bool IsShown() override { return isVisible(); }
  void SetCameraItems(const std::vector<std::u16string>& captions) override;
  void SetCameraText(int index, const std::u16string& caption) override;
  int CameraIndex() override;
  void SetCameraIndex(int index) override;
  void SetDevice(int index) override;
  void EnableDevice(bool enabled) override;
  void SetBarRange(MotionSettingsPage::Bar bar, int minimum, int maximum) override;
  void SetBarPosition(MotionSettingsPage::Bar bar, int position) override;
  int BarPosition(MotionSettingsPage::Bar bar) override;
  void SetBarLabel(MotionSettingsPage::Bar bar, const std::string& text) override;
  void SetZoneItems(const std::vector<std::string>& items) override;
  void SetZoneText(const std::string& text) override;
  void SetCellsForDetection(int cells) override;
  void SetMarkIndex(int index) override;
  void SetCameraDetection(bool by_camera) override;
  void SetGridLabel(const std::u16string& text) override;
  void SetSaveModeButton(const std::u16string& caption, ColorRef colour) override;
  TRect PictureArea() override;
  void SetPicturePanel(const TRect& bounds) override;
  void StartSaveModeTimer() override { save_mode_timer_.start(); }
  void SetFontFamily(const std::string& family) override;
  std::vector<MotionSettingsPage::Caption> Captions() override;
  void SetCaption(std::size_t index, const std::u16string& text) override;

  const Services services_;
  QWidget* panel_set_ = nullptr;  // PanelSet, the settings along the bottom
  QWidget* panel1_ = nullptr;     // Panel1, the picture panel
  TMDForm* md_form_ = nullptr;
  QComboBox* camera_select_ = nullptr;
  QGroupBox* box_detect_device_ = nullptr;
  QButtonGroup* device_group_ = nullptr;
  std::array<GTTrackBar*, 3> bars_{};
  std::array<QLabel*, 3> bar_labels_{};
  QWidget* panel4_ = nullptr;       // TntPanel4, detail
  QWidget* panel2_ = nullptr;       // Panel2, limit
  QWidget* cells_panel_ = nullptr;  // TntPanel2, cells for detection
  QWidget* zone_panel_ = nullptr;   // TntPanel5, zone size
  QComboBox* zone_box_ = nullptr;
  QSpinBox* up_down_ = nullptr;
  QGroupBox* mark_box_ = nullptr;
  QButtonGroup* mark_group_ = nullptr;
  QPushButton* save_mode_ = nullptr;
  QLabel* grid_label_ = nullptr;
  std::vector<CaptionSlot> captions_;
  QTimer save_mode_timer_;
  std::unique_ptr<MotionSettingsPage> page_;
};
extern TMotionForm* MotionForm;

// The zone editor's handler: hands the edited mask to the one motion settings window.
void OnMotionZonesChanged();

}  // namespace kd
