#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/admin_check.h"
#include "client/core/form_processors.h"
#include "client/core/types/image_regime.h"
#include "foundation/clock.h"
#include "foundation/event.h"

namespace kd {

class Current;

// The developer statistics and test window's logic without its widgets: the statistics refresh on the
// base form's tick, the test switches and the seven events it subscribes to. It reaches its controls only
// through View. GUI thread only.
class DeveloperPage {
 public:
  // The controls the page writes or reads by name.
  enum class Control {
    kEdit23,  // decompress
    kEdit2,   // analyzer
    kEdit1,   // video
    kEdit13,  // save
    kEdit4,   // alarms
    kEdit5,   // messages
    kEdit27,  // the event queue
    kEdit28,  // the GUI event queue
    kEdit19,  // pools
    kEdit20,  // memory
    kEdit3,
    kEdit15,  // server connections
    kEdit6,   // lost packets
    kEdit32,  // quantization
    kLabel21,
    kLabel28,    // camera 1's command result
    kButton4,    // "Clear memory"
    kButton8,    // "Factory Defaults"
    kButton14,   // "Save To Flash"
    kGroupBox6,  // "Camera1 (50412)"
    kCheckBox1,  // "Video Accept"
    kCheckBox2,  // "Test Decompress"
    kCheckBox3,  // "Use intel ipp"
    kCheckBox5,
    kCheckBox6,
    kCheckBox7,  // "Archive Priority"
    kBlackWhiteBox,
    kBlackWhiteStretchBox,
    kPhotoAsHalfBox,
    kVBlankBox,
  };

  struct Column {
    std::string caption;
    int width = -1;  // -1: the list's default
    friend bool operator==(const Column&, const Column&) = default;
  };

  // Setters never run a control's handler.
  class View {
   public:
    virtual ~View() = default;
    virtual bool IsShown() = 0;
    virtual void MoveTo(int left, int top) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetText(Control control, const std::string& text) = 0;
    virtual std::string Text(Control control) = 0;
    virtual void SetChecked(Control control, bool checked) = 0;
    virtual bool IsChecked(Control control) = 0;
    virtual void SetEnabled(Control control, bool enabled) = 0;
    virtual void SetReadLineItems(const std::vector<std::string>& items) = 0;
    // The statistics list's columns and one row a caption, every cell empty.
    virtual void SetTable(const std::vector<Column>& columns, const std::vector<std::string>& rows) = 0;
    // The eight figure cells of a row.
    virtual void SetRowCells(int row, const std::vector<std::string>& cells) = 0;
  };

  struct Services {
    Current* current = nullptr;
    const Clock* clock = &RealClock::Instance();
    // The live view's stored pictures of an image source; empty or 0 while there is no live view.
    std::function<std::size_t(IMAGE_SOURCE)> storedPictures;
    std::filesystem::path statusFile = "/proc/self/status";
    // Every command of the window needs it; empty: everybody may.
    AdminCheck admin{};
  };

  static constexpr int kFigureColumns = 8;

  // Reads [test] direct_write_page and [test] no_init_camera into CheckBox5 and CheckBox6.
  DeveloperPage(View& view, Services services);
  DeveloperPage(const DeveloperPage&) = delete;
  DeveloperPage& operator=(const DeveloperPage&) = delete;

  void FormCreate();
  void ProcessEvent(Event& event);
  void RefreshTick();
  void RefreshStatistics();
  void ShowQueueSizes();
  void ShowPoolsAndMemory();
  void FillStatisticsTable();
  void ShowServerConnections();

  // The control handlers.
  void Button2Click();  // "Terminate"
  void Button3Click();  // "Restart"
  void Button4Click();  // "Clear memory"
  void Button7Click();  // "Stop system shutdown"
  void Button1Click();  // "Error test"
  void Button6Click();  // "Clear statistic"
  void ComboBox3Select(int index);
  void CheckBox1Click();
  void CheckBox2Click();
  void ComboBox1Select(int index);
  void Button9Click();
  void UpDown1Click(bool up);
  void BlackWhiteBoxClick();
  void PhotoAsHalfBoxClick();
  void VBlankBoxClick();
  void Button5Click();
  void Button15Click();
  void CheckBox3Click();
  void ComboBox2Select(const std::string& text);
  void Button16Click();
  void CheckBox7Click();
  void Button8Click();
  void Button14Click();

  std::int64_t RefreshInterval() const { return refreshInterval_; }

 private:
  using Handlers = KdEventProcessorForm<DeveloperPage>::Table;

  void OnCameraAccessible(Event& event);
  void OnRequestToCamera(Event& event);
  void OnSizeImgCam(Event& event);
  void OnFactoryDefaultsAnswer(Event& event);
  void OnSaveToFlashAnswer(Event& event);
  void OnLostPacketsUpdated(Event& event);
  void OnTestInfo(Event& event);
  void ShowAnswer(const Event& event, Control button);
  // Refused with one print message while the operator has no administrator rights.
  bool MayAct(std::string_view command);
  std::string Box(Control control) { return view_.IsChecked(control) ? "1" : "0"; }

  View& view_;
  const Services services_;
  Current& current_;
  Handlers handlers_;
  KdEventProcessorForm<DeveloperPage> processor_;
  const int cameras_;
  std::optional<Clock::Ticks> lastRefreshTime_;  // monotonic, so a wall-clock change forces nothing
  Clock::Ticks lastRefreshTick_{0};              // counts from the machine's start, as the tick count did
  // Readings of the previous refresh by figure column and camera, at full width.
  std::array<std::map<int, std::int64_t>, kFigureColumns> previousReadings_;
  std::int64_t refreshInterval_ = 1000;
  std::uint64_t previousPeakWorkingSet_ = 0;
  std::uint64_t previousPagefileUsage_ = 0;
  bool showRequestOn_ = false;
  std::int32_t userWarningCount_ = 0;
};

}  // namespace kd
