#pragma once

#include <QMainWindow>
#include <array>
#include <map>
#include <memory>

#include "adapters/display/display_surface.h"
#include "adapters/paint/painter_font.h"
#include "client/core/widgets/client_form.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/window/command_widgets.h"

class QDockWidget;
class QLabel;
class QTimer;

namespace kd {

class ConsoleDocks;
class ConsoleFrame;
class FullScreenPanel;
class TFormExitOrTray;
class ConsoleMenus;
class FrameLinesPainter;
class KeyPreview;
class ZoomWidgets;

// The main live-view window's widgets: the video widget whose canvas the tiles are drawn on, the title
// panels over it, the three tool windows and Timer2. Everything it shows comes from its TGImgFrm, which it
// hands every event and timer; whatever those throw goes to the base form's exception handler.
class GImgFrmWindow : public QMainWindow,
                      public ClientForm,
                      public MainWindowRole,
                      public RefreshTickRole,
                      public CameraNameRole,
                      public TGImgFrm::View,
                      public CommandWidgets {
 public:
  // The core is made at the end, once every control exists.
  GImgFrmWindow(QWidget* owner, const TGImgFrm::Services& services, TGImgFrm::Peers peers = {},
                const Clock& clock = RealClock::Instance());
  ~GImgFrmWindow() override;

  TGImgFrm& Core() { return *core_; }
  bool HasCore() const { return core_ != nullptr; }
  ConsoleFrame& Frame() { return *frame_; }
  // Its close button and "kdm_archive_exit": the tool window's own flag goes off.
  void CloseToolWindow(int number);
  // Sets the tool window's flag and shows it, unless the video fills the screen.
  void ShowToolWindow(int number);
  DisplaySurface& Video();
  QLabel* TitlePanel(int camera) const;
  ZoomWidgets& Zoom() { return *zoom_widgets_; }
  // Keys pressed in a watched window (this one and each zoom window) reach the key handler first.
  void WatchKeys(QWidget* window);

  std::string Name() const override { return "GImgFrm"; }
  QWidget* Widget() override { return this; }
  void ProcessEvent(Event& event) override;
  void Localize() override;

  void DisplayChanged() override;
  void UpdateDockColors() override;
  void KeepZoomWindowsOnTop() override;
  QDockWidget* ToolWindow(int number) override;
  void SetAdminRights(bool on) override;
  void SetArchiveRights(bool on) override;
  QMenu* PopupMenu() override { return Menu1(); }
  // The docks' own context menu: only the tool windows the operator's rights allow.
  QMenu* createPopupMenu() override;
  void RefreshTick() override;
  void SetCameraName(int camera, const std::u16string& name) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class VideoWidget;

 public:
  // TGImgFrm::View
  WindowCanvas& Canvas() override;
  ColorRef WindowColour() override;
  void FillArea(const TRect& rect, ColorRef colour) override;
  void Invalidate(const TRect& rect) override;
  const Font& TitleFont() override { return title_font_; }
  void ApplyTitlePanel(int camera, const TGImgFrm::TitleLook& look) override;
  bool IsWindowVisible() override { return isVisible(); }
  bool IsArchiveWindowVisible() override;
  TRect VideoClientRect() override;
  void HideArchiveWindow() override;
  void StartTimer2() override;
  void StopTimer2() override;
  bool FocusTakesText() override;
  void SetWindowVisible(bool visible) override;
  void FlashTile(const TRect& rect) override;
  void ApplyPanoramicLabels(const TGImgFrm::PanoramicLabels& labels) override;
  ControlGeometry& WindowGeometry() override { return geometry_; }
  void SetWindowCursor(TGImgFrm::CursorShape shape) override;
  void PaintTitleBand(const TGImgFrm::TitleBand& band) override;
  void CloseWindow() override { close(); }
  int AskExitOrTray() override;
  void ApplyFullScreen(bool on) override;
  void StartTimer4() override;
  void StopTimer4() override;
  bool ShowToolbarNearTop(int pointer_screen_y) override;
  void RemoveMenuButtons() override;
  // The tool window's own flag toggles; it shows while full screen is off.
  bool ToggleToolWindow(int number) override;
  void CheckMenuItem(const std::string& name, bool checked) override;
  void ShowToolBar4(bool visible) override;
  ConsoleMenus& Menus() { return *menus_; }
  void ApplyCaption(const WinBitmap* picture, int width) override;
  std::optional<TRect> ShownToolWindow(int number) override;
  void PaintFrameLines(const TGImgFrm::FrameLines& lines) override;
  QLabel* PanoramicLabel(bool top) const { return panoramic_[top ? 0 : 1]; }
  QWidget* DisplayWindow() override { return this; }
  void ShowFullScreenPanel(bool visible) override;
  FullScreenPanel& TntPanel3() { return *tnt_panel3_; }

 private:
  void VideoResized();
  // Nobody logged in while accounts exist: the console stays away and the login comes first.
  static bool MayComeBack();
  // A tool window shows when its own flag is on, the rights allow it and the video does not fill the screen.
  void ApplyToolWindow(std::size_t index);
  void ApplyDocksForFullScreen(bool on);
  // ToolButton1 and ToolButton2 show while the operator has the right to them, out of full screen.
  void ShowToolWindowButtons(bool full_screen);

  std::array<QDockWidget*, 3> tool_windows_{};  // children of this window
  VideoWidget* video_ = nullptr;                // the central widget
  QTimer* timer2_ = nullptr;
  KeyPreview* key_preview_ = nullptr;  // child of this window
  ConsoleFrame* frame_ = nullptr;      // child of this window
  ConsoleDocks* docks_ = nullptr;      // child of this window, made before the core it is the dock view of
  ConsoleMenus* menus_ = nullptr;      // child of this window
  WidgetGeometry geometry_{*this};
  std::array<bool, 3> tool_window_flags_{true, true, false};
  std::array<bool, 3> tool_window_allowed_{true, true, true};  // by the operator's rights
  bool in_tray_ = false;                                       // from "kdm_to_tray" or "kdm_logoff" to "kdm_from_tray"
  bool tool_window_buttons_allowed_ = true;                    // the operator's right to ToolButton1 and ToolButton2
  PainterFont title_font_;
  std::map<int, QLabel*> panels_;       // children of the video widget
  std::array<QLabel*, 2> panoramic_{};  // lbPanoramicTop and lbPanoramicBottom, children of the video widget
  bool archive_shown_ = false;          // the archive tool window's own visible flag, as last reported
  // The global FormExitOrTray while this window lives.
  std::unique_ptr<TFormExitOrTray> exit_or_tray_;
  // Outlives the core, which paints through it.
  std::unique_ptr<FrameLinesPainter> frame_lines_;
  std::unique_ptr<TGImgFrm> core_;
  std::unique_ptr<ZoomWidgets> zoom_widgets_;  // goes before the core it is the view of

  FullScreenPanel* tnt_panel3_ = nullptr;  // TntPanel3, a child of this window
};

}  // namespace kd
