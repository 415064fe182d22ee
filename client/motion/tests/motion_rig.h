#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/core/frame_queues.h"
#include "client/core/kd_event_queue.h"
#include "client/motion/motion_settings_page.h"
#include "client/motion/zone_editor.h"
#include "localisation/kd_language.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd::testing {

// The motion windows' surroundings: settings over a temporary root with three cameras (1 without
// camera-side detection, 2 and 3 with it), section "motion" with `motion` as its lines, a loaded German
// language file, the motion picture queue and its lock, and an input queue whose posts the test reads.
class MotionRig {
 public:
  explicit MotionRig(const std::string& motion = "row=40\r\ncolumn=30\r\nparam1=3\r\n");

  KDSetup& Settings() { return *settings_; }
  KdLanguage& Language() { return *language_; }
  MotionSettingsPage::Services Services();
  std::string LogText() { return root_.LogText(); }

  // Writes a camera value past the settings' checks, as a hand-edited file would hold it.
  void Store(int camera, CAMERA_PROPERTY property, const std::string& value);

  // The events posted since the last call, oldest first.
  std::vector<Event> Posted();
  // "name k=v&k=v" of each posted event.
  std::vector<std::string> PostedTexts();

  static Event MakeEvent(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters);
  // A 24-bit picture of the given size filled with one grey level.
  static LVideoMotionInfo Picture(int camera, int width, int height, std::uint8_t level,
                                  std::vector<Ordinate> points = {}, int scale = 1, int regime = 1);
  void Queue(const LVideoMotionInfo& frame);

  MotionQueues motion{1};
  GSysCriticalSection motionLock;

 private:
  SettingsTestRoot root_;
  std::unique_ptr<KDSetup> settings_;
  std::unique_ptr<KdLanguage> language_;
  KdEventQueue input_;
  std::optional<ScopedInputQueue> installed_;
};

// Records what the page shows.
class RecordingPageView : public MotionSettingsPage::View {
 public:
  using Bar = MotionSettingsPage::Bar;
  struct BarState {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
    std::string label;
  };

  bool IsShown() override { return shown; }
  void SetCameraItems(const std::vector<std::u16string>& captions) override {
    cameras = captions;
    cameraIndex = -1;
  }
  void SetCameraText(int index, const std::u16string& caption) override { cameras.at(index) = caption; }
  int CameraIndex() override { return cameraIndex; }
  void SetCameraIndex(int index) override { cameraIndex = index; }
  void SetDevice(int index) override { device = index; }
  void EnableDevice(bool enabled) override { deviceEnabled = enabled; }
  void SetBarRange(Bar bar, int minimum, int maximum) override;
  void SetBarPosition(Bar bar, int position) override;
  // Runs whenever the page sets a track bar, as a control that reports every change would.
  std::function<void(Bar)> onSetPosition;
  int BarPosition(Bar bar) override { return bars[bar].position; }
  void SetBarLabel(Bar bar, const std::string& text) override { bars[bar].label = text; }
  void SetZoneItems(const std::vector<std::string>& items) override { zoneItems = items; }
  void SetZoneText(const std::string& text) override { zoneText = text; }
  void SetCellsForDetection(int cells) override { cellsForDetection = cells; }
  void SetMarkIndex(int index) override { markIndex = index; }
  void SetCameraDetection(bool by_camera) override { byCamera = by_camera; }
  void SetGridLabel(const std::u16string& text) override { gridLabel = text; }
  void SetSaveModeButton(const std::u16string& caption, ColorRef colour) override {
    saveCaption = caption;
    saveColour = colour;
  }
  TRect PictureArea() override { return {0, 0, 570, 473}; }
  void SetPicturePanel(const TRect& bounds) override { picturePanel = bounds; }
  void StartSaveModeTimer() override { ++timersStarted; }
  void SetFontFamily(const std::string& family) override { font = family; }
  std::vector<MotionSettingsPage::Caption> Captions() override { return captions; }
  void SetCaption(std::size_t index, const std::u16string& text) override { captions.at(index).text = text; }

  bool shown = true;
  std::vector<std::u16string> cameras;
  int cameraIndex = -1;
  int device = -1;
  bool deviceEnabled = false;
  std::map<Bar, BarState> bars;
  std::vector<std::string> zoneItems;
  std::string zoneText;
  int cellsForDetection = 0;
  int markIndex = -1;
  std::optional<bool> byCamera;
  std::u16string gridLabel;
  std::u16string saveCaption;
  ColorRef saveColour = 0;
  TRect picturePanel;
  int timersStarted = 0;
  std::string font;
  std::vector<MotionSettingsPage::Caption> captions;
};

// Counts what the editor presents.
class CountingEditorView : public ZoneEditor::View {
 public:
  void Present(WinBitmap&, const TRect& client) override {
    ++presented;
    lastClient = client;
  }
  int presented = 0;
  TRect lastClient;
};

}  // namespace kd::testing
