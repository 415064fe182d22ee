#pragma once

// What the live-view tests stand on: settings over a temporary root, a clock the test sets, an input queue
// the test reads, the client core's display queues with their lock, and a view that records what the
// window asks of its controls while drawing onto a real canvas.

#include <QImage>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/paint/image_canvas.h"
#include "adapters/paint/painter_font.h"
#include "client/core/frame_queues.h"
#include "client/core/kd_event_queue.h"
#include "client/core/kd_statistic.h"
#include "client/liveview/g_img_frm.h"
#include "foundation/clock.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd::testing {

// A window's bounds as a test sets and reads them; minimum 640 x 480 as the main window's.
class RecordedGeometry : public ControlGeometry {
 public:
  int Left() const override { return rect.left; }
  int Top() const override { return rect.top; }
  int Width() const override { return rect.width; }
  int Height() const override { return rect.height; }
  int MinWidth() const override { return 640; }
  int MinHeight() const override { return 480; }
  void SetGeometry(int left, int top, int width, int height) override { rect = {left, top, width, height}; }
  WindowRect rect{200, 100, 800, 600};
};

class RecordingView : public TGImgFrm::View {
 public:
  RecordingView(int width, int height) : canvas(width, height), client{0, 0, width, height} {}

  WindowCanvas& Canvas() override { return canvas; }
  ColorRef WindowColour() override { return colour; }
  void FillArea(const TRect& rect, ColorRef fill) override {
    fills.push_back(rect);
    canvas.Fill(rect, fill);
  }
  void Invalidate(const TRect& rect) override {
    outputs.push_back(rect);
    if (on_output) on_output();
  }
  const Font& TitleFont() override { return font; }
  void ApplyTitlePanel(int camera, const TGImgFrm::TitleLook& look) override {
    panels[camera] = look;
    ++panel_calls;
  }
  bool IsWindowVisible() override { return visible; }
  bool IsArchiveWindowVisible() override { return archive_visible; }
  TRect VideoClientRect() override { return client; }
  void HideArchiveWindow() override { archive_visible = false; }
  void StartTimer2() override { timer2 = true; }
  void StopTimer2() override { timer2 = false; }
  bool FocusTakesText() override { return focus_takes_text; }
  void SetWindowVisible(bool value) override { visible = value; }
  void FlashTile(const TRect& rect) override { flashes.push_back(rect); }
  void ApplyPanoramicLabels(const TGImgFrm::PanoramicLabels& labels) override { panoramic = labels; }
  ControlGeometry& WindowGeometry() override { return geometry; }
  void SetWindowCursor(TGImgFrm::CursorShape shape) override { cursor = shape; }
  void PaintTitleBand(const TGImgFrm::TitleBand& band) override {
    title = band;
    ++title_paints;
  }
  void CloseWindow() override { ++close_requests; }
  void RemoveMenuButtons() override { menu_buttons_removed = true; }
  QWidget* DisplayWindow() override { return nullptr; }
  void ShowFullScreenPanel(bool value) override {
    full_screen_panel = value;
    ++full_screen_panel_calls;
  }
  void ApplyCaption(const WinBitmap* picture, int width) override;
  std::optional<TRect> ShownToolWindow(int number) override { return shown_tool_windows[number - 1]; }
  // The canvas lines are drawn as the window draws them; the tool windows' are kept.
  void PaintFrameLines(const TGImgFrm::FrameLines& lines) override;
  int AskExitOrTray() override {
    ++questions;
    return answer;
  }
  void ApplyFullScreen(bool on) override {
    chrome_hidden = on;
    if (on_full_screen) on_full_screen();
  }
  void StartTimer4() override { timer4 = true; }
  void StopTimer4() override { timer4 = false; }
  bool ShowToolbarNearTop(int y) override {
    const bool before = toolbar_visible;
    toolbar_visible = y < toolbar_height;
    return before != toolbar_visible;
  }
  bool ToggleToolWindow(int number) override {
    bool& flag = number == 3 ? archive_visible : tool_windows[number - 1];
    flag = !flag;
    return flag;
  }
  void CheckMenuItem(const std::string& name, bool checked) override { checks[name] = checked; }
  void ShowToolBar4(bool visible) override { toolbar4_visible = visible; }

  // CommandView: records what the commands ask.
  struct Warning {
    std::string text;
    std::u16string suffix;
    int seconds = 0;
  };
  void OpenLocalFile(const std::string& path) override { opened.push_back(path); }
  void OpenUrl(const std::string& url) override { opened.push_back(url); }
  void ShowVideoWarning(const std::string& text, const std::u16string& suffix, int seconds) override {
    warnings.push_back({text, suffix, seconds});
    if (on_warning) on_warning();
  }
  void CloseVideoWarning() override { ++warning_closes; }
  void RegisterPanelChanged() override { ++register_changes; }
  void DeveloperPanelChanged() override { ++developer_changes; }
  void TrafficPanelChanged() override { ++traffic_changes; }
  void LanguageItemsChanged() override { ++language_item_changes; }
  void SetWindowHint(const std::u16string& text) override { hint = text; }
  void SetPhotoItemsEnabled(bool enabled) override { photo_items_enabled = enabled; }
  void ShowPrinterSetup() override { ++printer_setups; }
  TRect FirstMonitor() override { return monitor; }
  TRect WindowBounds() override { return bounds; }
  bool CursorPos(int& x, int& y) override {
    x = cursor_x;
    y = cursor_y;
    return cursor_readable;
  }
  void SetCursorPos(int x, int y) override {
    cursor_x = x;
    cursor_y = y;
    ++cursor_moves;
  }
  void PopupLangMenu(int x, int y) override { lang_menu_at.emplace_back(x, y); }
  void ApplyTexts(const MainWindowTexts& applied) override { texts = applied; }

  // The canvas pixel as red, green, blue.
  ColorRef Pixel(int x, int y) const;
  // The shown caption's pixel, upright.
  ColorRef CaptionPixel(int x, int y) const;

  ImageCanvas canvas;
  PainterFont font{"DejaVu Sans", 13, 0};
  ColorRef colour = Rgb(81, 81, 81);
  TRect client;
  bool visible = true;
  bool archive_visible = false;
  bool timer2 = false;
  bool focus_takes_text = false;
  std::vector<TRect> flashes;
  RecordedGeometry geometry;
  TGImgFrm::CursorShape cursor = TGImgFrm::kCursorDefault;
  TGImgFrm::TitleBand title;
  int title_paints = 0;
  int close_requests = 0;
  bool menu_buttons_removed = false;
  bool full_screen_panel = false;
  int full_screen_panel_calls = 0;
  int questions = 0;
  int answer = 3;
  bool chrome_hidden = false;
  std::function<void()> on_full_screen;  // after each ApplyFullScreen, the creation's too
  bool timer4 = false;
  bool toolbar_visible = true;
  int toolbar_height = 39;
  TGImgFrm::PanoramicLabels panoramic;
  bool tool_windows[2] = {true, true};  // TBToolWindow1 and 2; the archive window's flag is archive_visible
  std::map<std::string, bool> checks;   // menu item -> check mark
  bool toolbar4_visible = true;
  std::vector<TRect> fills;
  std::vector<TRect> outputs;  // every picture put on the canvas
  std::function<void()> on_output;
  std::map<int, TGImgFrm::TitleLook> panels;
  int panel_calls = 0;

  std::vector<std::string> opened;
  std::vector<Warning> warnings;
  std::function<void()> on_warning;
  int warning_closes = 0;
  int register_changes = 0;
  int developer_changes = 0;
  int traffic_changes = 0;
  int language_item_changes = 0;
  std::u16string hint = u"unset";
  bool photo_items_enabled = false;
  int printer_setups = 0;
  TRect monitor{0, 0, 1600, 1200};
  TRect bounds{0, 0, 1024, 768};
  int cursor_x = 0;
  int cursor_y = 0;
  bool cursor_readable = true;
  int cursor_moves = 0;
  std::vector<std::pair<int, int>> lang_menu_at;
  MainWindowTexts texts;
  QImage caption;  // upright; null while the band keeps its own picture
  int caption_width = 0;
  int caption_calls = 0;
  std::array<std::optional<TRect>, 3> shown_tool_windows{};  // their client rectangles
  TGImgFrm::FrameLines frame_lines;
  int frame_line_paints = 0;
};

// Records the archive player's calls.
class RecordingArchive : public TGImgFrm::ArchivePlayerRole {
 public:
  void SetFrameTime(int camera, DateTime time) override { times.emplace_back(camera, time); }
  void SetArchiveEnabled(bool enabled) override { enables.push_back(enabled); }
  void SelectCamera(int) override {}
  std::vector<std::pair<int, DateTime>> times;
  std::vector<bool> enables;
};

// A window the live view shows and hides (the statistics and message windows).
class RecordingForm : public ToolFormRole {
 public:
  void ShowFormAt(int left, int top) override {
    bounds = {left, top, left + bounds.Width(), top + bounds.Height()};
    visible = true;
  }
  void ShowForm() override { visible = true; }
  void HideForm() override { visible = false; }
  TRect FormBounds() override { return bounds; }
  bool visible = false;
  TRect bounds{0, 0, 300, 200};
};

// The camera tree or the settings chooser: its show and hide call `on_change`, as their own would call the
// live view's check-mark sync.
class RecordingPanel : public PanelFormRole {
 public:
  bool IsFormVisible() override { return visible; }
  void ShowForm() override { Set(true); }
  void CloseForm() override { Set(false); }
  bool visible = false;
  std::function<void()> on_change;

 private:
  void Set(bool value) {
    visible = value;
    if (on_change) on_change();
  }
};

struct FrameSpec {
  int camera = 1;
  int width = 800;
  int height = 600;
  ColorRef colour = Rgb(200, 30, 40);
  std::int64_t age_ms = 500;  // how long before the clock's now it was taken
  IMAGE_REGIME regime{2};
  IMAGE_SOURCE source{1};
  std::uint16_t flags = 0;
  CAMERA_MODEL model{3};
  std::int32_t status = kFrameHasPicture;
  std::int32_t zoom_id = 0;
  int scale = 2;
};

class LiveviewRig {
 public:
  // "[common]" "cameras" is written, then `extra_ini`; the window is made by Make.
  explicit LiveviewRig(int cameras, const std::string& extra_ini = "", int width = 800, int height = 600);
  ~LiveviewRig();

  TGImgFrm& Make();
  // What a window over this rig's queues, lock, settings and log is made with.
  TGImgFrm::Services Services() {
    return {nullptr, &lock, &display, &statistic, language, print_queue, settings.get(), &root.Log()};
  }
  // Destroys the window (its teardown runs) while the rig's view and settings stay.
  void Close() { window_.reset(); }
  TGImgFrm& Window() { return *window_; }

  LCommonInfo Frame(const FrameSpec& spec) const;
  void Push(const LCommonInfo& frame);
  std::size_t Queued(int camera);
  // The events posted since the last call, with that name.
  std::vector<Event> Take(const std::string& name);
  // The log lines posted since the last call.
  std::vector<std::string> Prints();

  SettingsTestRoot root;
  std::unique_ptr<KDSetup> settings;
  SettableClock clock;
  KdEventQueue events;
  DisplayQueues display;
  GSysCriticalSection lock;
  KDStatistic statistic;
  RecordingView view;
  RecordingArchive archive;
  TGImgFrm::Peers peers{.archive = &archive};
  GDDraw* ddraw = nullptr;  // the display output the window is made with
  KdLanguage* language = nullptr;
  PrintQueue* print_queue = nullptr;

 private:
  std::vector<Event> taken_;
  ScopedInputQueue input_{events, clock};
  std::unique_ptr<TGImgFrm> window_;
};

}  // namespace kd::testing
