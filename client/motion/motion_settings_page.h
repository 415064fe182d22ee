#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/form_processors.h"
#include "client/core/frame_queues.h"
#include "client/core/frame_records.h"
#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/gdi_objects.h"
#include "foundation/rect.h"
#include "localisation/kd_language.h"

namespace kd {

class GLog;
class KDSetup;
class ZoneEditor;

// The motion settings window's logic without its widgets: the camera list, the page of controls rebuilt
// for the selected camera, the events it posts and handles, and the drain of the motion picture queue into
// the zone editor. It reaches its controls only through View. GUI thread only.
class MotionSettingsPage {
 public:
  enum class Bar { kSensitivity, kDetail, kLimit };

  // A caption or list item that Localize translates; item -1 is the control's own caption.
  struct Caption {
    KdLanguage::ComponentKey key = 0;
    int item = -1;
    std::u16string text;
  };

  // The window's controls. Setters never call back into the page; the page runs the handlers that its own
  // changes would fire.
  class View {
   public:
    virtual ~View() = default;
    virtual bool IsShown() = 0;
    // Replaces every item; none is selected afterwards.
    virtual void SetCameraItems(const std::vector<std::u16string>& captions) = 0;
    virtual void SetCameraText(int index, const std::u16string& caption) = 0;
    // -1 when none is selected.
    virtual int CameraIndex() = 0;
    virtual void SetCameraIndex(int index) = 0;
    virtual void SetDevice(int index) = 0;
    virtual void EnableDevice(bool enabled) = 0;
    virtual void SetBarRange(Bar bar, int minimum, int maximum) = 0;
    virtual void SetBarPosition(Bar bar, int position) = 0;
    virtual int BarPosition(Bar bar) = 0;
    virtual void SetBarLabel(Bar bar, const std::string& text) = 0;
    virtual void SetZoneItems(const std::vector<std::string>& items) = 0;
    virtual void SetZoneText(const std::string& text) = 0;
    virtual void SetCellsForDetection(int cells) = 0;
    virtual void SetMarkIndex(int index) = 0;
    // Camera-side detection enables the detail and limit panels and shows the zone size in place of the
    // cells for detection.
    virtual void SetCameraDetection(bool by_camera) = 0;
    virtual void SetGridLabel(const std::u16string& text) = 0;
    virtual void SetSaveModeButton(const std::u16string& caption, ColorRef colour) = 0;
    // (0, 0, client width, top of the settings panel).
    virtual TRect PictureArea() = 0;
    virtual void SetPicturePanel(const TRect& bounds) = 0;
    // Calls SaveModeTimer in 500 ms without blocking.
    virtual void StartSaveModeTimer() = 0;
    virtual void SetFontFamily(const std::string& family) = 0;
    virtual std::vector<Caption> Captions() = 0;
    virtual void SetCaption(std::size_t index, const std::u16string& text) = 0;
  };

  struct Services {
    KDSetup* settings = nullptr;
    KdLanguage* language = nullptr;
    MotionQueues* motionQueues = nullptr;  // exactly one queue
    GSysCriticalSection* motionLock = nullptr;
    GLog* log = nullptr;
  };

  // Reads the save mode of every camera; the camera list starts empty.
  MotionSettingsPage(View& view, ZoneEditor& editor, const Services& services);
  MotionSettingsPage(const MotionSettingsPage&) = delete;
  MotionSettingsPage& operator=(const MotionSettingsPage&) = delete;

  // Entry points of the other windows.
  void SetCamera(int camera);
  int GetCamera();
  int GetCameraCount() const { return static_cast<int>(listed_.size()); }
  void ProcessEvent(Event& event) { processor_.Process(event); }
  void RefreshTick();
  void Localize();

  void RefreshPage();
  void DrawFrame(const LVideoMotionInfo& frame);
  void FitPicturePanel();
  void PostCameraProperty(int property, const std::string& value);
  void ShowSaveMode(int camera);
  void RenameCamera(int camera);
  void OnMotionZonesChanged();

  // The window's and its controls' handlers.
  void FormCreate();
  void FormShow() { CameraSelectSelect(); }
  void FormHide();
  void CameraSelectSelect();
  void BoxDetectDeviceClick(int index);
  void BarChange(Bar bar);
  // Mouse-up and key-up of a track bar.
  void BarRelease(Bar bar);
  void ComboBox1Select(const std::string& text);
  void UpDown1Click(int position);
  void TntRadioGroup1Click(int index);
  void BtnMotionOnOffClick();
  void SaveModeTimer() { ShowSaveMode(GetCamera()); }

  bool Refreshing() const { return refreshing_; }
  int CameraGridAreaSize() const { return camera_grid_area_; }
  const LVideoMotionInfo& CurrentFrame() const { return current_; }

 private:
  using Handlers = KdEventProcessorForm<MotionSettingsPage>::Table;

  void OnAckSensorProperty(Event& event);
  void OnSetCameraProperty(Event& event);
  void OnCameraPropertyUpdated(Event& event);
  void OnCameraDetected(Event& event);

  int CameraInt(int camera, int property);
  void ReadSaveModes();
  void Post(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters);
  void Log(std::string_view text);

  View& view_;
  ZoneEditor& editor_;
  const Services services_;
  KDSetup& settings_;
  Handlers handlers_;
  KdEventProcessorForm<MotionSettingsPage> processor_;
  LVideoMotionInfo current_;
  bool refreshing_ = false;
  int camera_grid_area_ = 0;
  int sensor_width_ = 0;
  int sensor_height_ = 0;
  std::map<int, int> save_modes_;
  std::map<int, int> listed_;  // camera -> item index
};

}  // namespace kd
