#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/core/admin_check.h"
#include "client/core/frame_queues.h"
#include "client/core/kd_statistic.h"
#include "client/core/types/input_codes.h"
#include "client/core/window_rect.h"
#include "client/liveview/command_panels.h"
#include "client/liveview/peer_roles.h"
#include "foundation/clock.h"
#include "foundation/critical_section.h"
#include "foundation/gdi_objects.h"
#include "foundation/gjoystick.h"
#include "foundation/gproperty.h"
#include "foundation/pool.h"
#include "foundation/rect.h"
#include "foundation/win_bitmap.h"
#include "settings/photo_folder.h"

class QWidget;

namespace kd {

class Event;
class ScreenInfo;
class TFormZoom;
class GDDraw;
class GLog;
class KDSetup;
class KdLanguage;
class PrintQueue;
class SystemRoot;
class TPrinter;

enum SHOW_REGIME : std::uint8_t {};
enum TEMPLATE_VIDEO_ALL : std::uint8_t {};

// The width of the text in the font, UTF-16 measured as UTF-8.
int MeasureWideText(const Font& font, const std::u16string& text);

// The main live-view window without its widgets: every camera's tile in the grid, the frames the decoders
// and the archive playback queue for display, the per-camera view states and the title panels. It reaches
// its controls only through View and the other windows only through Peers. GUI thread only; the display
// queues and their lock are the one thing shared with other threads.
class TGImgFrm {
 public:
  class Zooms;
  class ZoomShowRect;
  struct ZOOM_OBJ;
  struct TPoint {
    int x = 0;
    int y = 0;
    bool operator==(const TPoint&) const = default;
  };

  // 16 bits, one bit a state; compared for equality only.
  enum VIEW_STATE : std::int16_t {
    kNothing = 0,
    kPicture = 1,
    kWaitingVideo = 2,
    kDisabled = 4,
    kLostConnection = 8,
    kNoMotion = 16,
    kWaitingArchive = 32,
    kSearchArchive = 64,
    kArchiveNotFound = 128,
    kArchiveBeingRead = 256,
    kWaitingTrigger = 512,
  };

  struct SignedLess {
    template <class T>
    bool operator()(T a, T b) const {
      return static_cast<std::int16_t>(static_cast<std::make_signed_t<std::underlying_type_t<T>>>(a)) <
             static_cast<std::int16_t>(static_cast<std::make_signed_t<std::underlying_type_t<T>>>(b));
    }
  };
  using SourceProperty = GProperty<TGImgFrm, IMAGE_SOURCE, SignedLess>;
  using StateProperty = GProperty<TGImgFrm, VIEW_STATE, SignedLess>;

  class ImageSource : public SourceProperty {
   public:
    explicit ImageSource(TGImgFrm* owner) : SourceProperty(owner, IMAGE_SOURCE{0}, &TGImgFrm::OnImageSourceChanged) {}
    using SourceProperty::Set;
  };
  class ViewStateInImageSource : public StateProperty {
   public:
    explicit ViewStateInImageSource(TGImgFrm* owner)
        : StateProperty(owner, kNothing, &TGImgFrm::OnViewStateInImageSourceChanged) {}
    using StateProperty::Set;
  };
  class ViewStateOnScreen : public StateProperty {
   public:
    explicit ViewStateOnScreen(TGImgFrm* owner)
        : StateProperty(owner, kNothing, &TGImgFrm::OnViewStateOnScreenChanged) {}
    using StateProperty::Set;
    bool visible = false;  // the camera has a tile in the current regime and template
  };

  // One tile: where it lies, where its picture was last drawn and the size of that picture's source.
  struct DRECT {
    TRect tileRect;
    TRect pictureRect;
    int sourceWidth = 0;
    int sourceHeight = 0;
    std::u16string title;  // formatted for every frame into the same room
  };

  // What a camera's title panel shows. The core keeps one per panel and hands the whole of it to the view.
  // The two "Panoramic Camera" labels over the bands of template 13.
  struct PanoramicLabel {
    std::u16string caption;
    int left = 0;
    int top = 0;
    bool operator==(const PanoramicLabel&) const = default;
  };
  struct PanoramicLabels {
    PanoramicLabel top;
    PanoramicLabel bottom;
    bool visible = false;
  };
  static constexpr int kPanoramicLabelWidth = 698;
  static constexpr int kPanoramicLabelHeight = 95;

  // What the title band shows: the cell of the button sheet (column: the title button under the pointer,
  // row 0 maximised, 1 restored) and the clock text; nothing in full screen.
  struct TitleBand {
    bool visible = false;
    TRect buttonCell;
    std::u16string clock;
  };
  enum CursorShape { kCursorDefault, kCursorSizeNWSE, kCursorSizeNESW };
  // The hit test's answers, numbered as the system's.
  enum HitAnswer {
    kHitClient = 1,
    kHitCaption = 2,
    kHitTopLeft = 13,
    kHitTopRight = 14,
    kHitBottomLeft = 16,
    kHitBottomRight = 17
  };
  struct HitResult {
    HitAnswer answer = kHitClient;
    CursorShape cursor = kCursorDefault;
    int titleButton = 0;  // 1 tray, 2 maximise or restore, 3 close
    bool operator==(const HitResult&) const = default;
  };
  enum class CloseAction { kNone, kHide, kFree };
  // A silver frame line two pixels wide, in the client coordinates of the control it is drawn on.
  struct FrameLine {
    TPoint from;
    TPoint to;
    bool operator==(const FrameLine&) const = default;
  };
  // The lines of the video widget's canvas and of the tool windows 1 to 3.
  struct FrameLines {
    std::vector<FrameLine> window;
    std::array<std::vector<FrameLine>, 3> toolWindows;
  };
  static constexpr ColorRef kFrameLineColour = Rgb(0xC0, 0xC0, 0xC0);
  static constexpr int kFrameLineWidth = 2;

  struct TitleLook {
    TRect rect;
    ColorRef colour = Rgb(0, 0, 0);
    std::u16string caption;
    bool centred = false;
    int maxWidth = 0;  // 0: none
    bool lowered = false;
    bool visible = false;
    bool operator==(const TitleLook&) const = default;
  };

  // The operations the window performs on its controls.
  class View : public virtual CommandView {
   public:
    virtual ~View() = default;
    // The video widget's canvas, in its client coordinates.
    virtual WindowCanvas& Canvas() = 0;
    // The window colour, the background the base form gave the window.
    virtual ColorRef WindowColour() = 0;
    // Fills and invalidates exactly that rectangle of the canvas.
    virtual void FillArea(const TRect& rect, ColorRef colour) = 0;
    virtual void Invalidate(const TRect& rect) = 0;
    virtual const Font& TitleFont() = 0;
    virtual void ApplyTitlePanel(int camera, const TitleLook& look) = 0;
    // The window's own visible flag: false while it is hidden, to the tray too.
    virtual bool IsWindowVisible() = 0;
    // The flag of the archive tool window that its commands set, not whether it is on the screen now.
    virtual bool IsArchiveWindowVisible() = 0;
    // The video widget's client rectangle, and whether the window is in full screen.
    virtual TRect VideoClientRect() = 0;
    virtual void HideArchiveWindow() = 0;
    virtual void StartTimer2() = 0;
    virtual void StopTimer2() = 0;
    // Whether the window's focused control takes typed text (an edit or a combo box): Space and the
    // keypad digits then stay with it.
    virtual bool FocusTakesText() = 0;
    // The window's own visible flag, as the show command sets it.
    virtual void SetWindowVisible(bool visible) = 0;
    // Frames the rectangle of the canvas in blue for a moment, over the pictures that keep arriving.
    virtual void FlashTile(const TRect& rect) = 0;
    virtual void ApplyPanoramicLabels(const PanoramicLabels& labels) = 0;
    // The window's bounds on the screen.
    virtual ControlGeometry& WindowGeometry() = 0;
    virtual void SetWindowCursor(CursorShape cursor) = 0;
    virtual void PaintTitleBand(const TitleBand& band) = 0;
    // Closes the window as its close box would: the close question follows.
    virtual void CloseWindow() = 0;
    // The exit-or-tray question: 1 hide, 2 exit, 3 cancel or closed.
    virtual int AskExitOrTray() = 0;
    // Hides (on) or shows the tool bar, title band, edge panels, docks and the tool-window buttons; the
    // archive tool window goes back into its dock when it was docked before.
    virtual void ApplyFullScreen(bool on) = 0;
    virtual void StartTimer4() = 0;
    virtual void StopTimer4() = 0;
    // Shows the tool bar while the pointer's screen row is within its height; true when that changed it.
    virtual bool ShowToolbarNearTop(int pointer_screen_y) = 0;
    // Takes the four menu buttons out of ToolBar3 before the window goes.
    virtual void RemoveMenuButtons() = 0;
    // The window the display output draws on; null when there is none.
    virtual QWidget* DisplayWindow() = 0;
    // TntPanel3, the floating panel whose button leaves full screen.
    virtual void ShowFullScreenPanel(bool visible) = 0;
    // ToolButton1, ToolButton2 and ToolButton14: the tool window's own flag toggles; returns the new flag.
    virtual bool ToggleToolWindow(int number) = 0;
    // The check mark of a menu item, by its component name ("Items1", "Settings3").
    virtual void CheckMenuItem(const std::string& name, bool checked) = 0;
    virtual void ShowToolBar4(bool visible) = 0;
    // The title band's middle piece: the caption picture (null keeps the band's own) and the piece's width.
    virtual void ApplyCaption(const WinBitmap* picture, int width) = 0;
    // A tool window's client rectangle (1, 2 left, 3 bottom) while it is visible; nothing while hidden.
    virtual std::optional<TRect> ShownToolWindow(int number) = 0;
    // The frame lines of the video widget's canvas go into it; each tool window keeps its own for its paint.
    virtual void PaintFrameLines(const FrameLines& lines) = 0;
  };

  // The archive player as the live view calls it.
  class ArchivePlayerRole {
   public:
    virtual ~ArchivePlayerRole() = default;
    virtual void SetFrameTime(int camera, DateTime time) = 0;
    virtual void SetArchiveEnabled(bool enabled) = 0;
    virtual void SelectCamera(int camera) = 0;
  };
  // The docks by the class library's alignment numbers; a tool window without a dock floats.
  enum DockAlign { kNoDock = 0, kDockBottom = 2, kDockLeft = 3, kDockRight = 4 };
  struct ToolWindowPlace {
    int dock = kNoDock;
    int width = 0;
    int height = 0;
    bool shown = false;
    bool operator==(const ToolWindowPlace&) const = default;
  };
  // The docks as the window has laid them out, in its client coordinates: each dock's rectangle (empty on
  // its edge while it shows nothing) and the three tool windows (1 camera tree, 2 settings, 3 archive).
  struct DockLayout {
    int clientWidth = 0;
    int clientHeight = 0;
    int splitterWidth = 3;
    std::map<int, TRect> docks;
    std::array<ToolWindowPlace, 3> toolWindows;
  };
  // A splitter beside its dock: its left (left and right) or top (bottom), its thickness, whether it shows.
  struct SplitterPlace {
    int position = 0;
    int width = 0;
    bool visible = false;
    bool operator==(const SplitterPlace&) const = default;
  };
  // The window's docks and tool windows.
  class DockView {
   public:
    virtual ~DockView() = default;
    virtual DockLayout Docks() = 0;
    // Width and height of a tool window; docked, only its size across the dock counts.
    virtual void ResizeToolWindow(int number, int width, int height) = 0;
    // The largest size across each dock its splitter allows, by alignment.
    virtual void ApplyDockLimits(const std::map<int, int>& limits) = 0;
  };

  // The other windows; a null pointer is a window that does not exist.
  struct Peers {
    ArchivePlayerRole* archive = nullptr;
    CameraFormRole* cameraSettings = nullptr;  // TFCameraSetting
    CameraFormRole* iris = nullptr;            // TFormIris
    CameraFormRole* motion = nullptr;          // TMotionForm
    CameraTreeRole* cameraTree = nullptr;
    ToolFormRole* generalSettings = nullptr;  // TFormMiscellaneousSetting
    ToolFormRole* version = nullptr;          // TFormVersion
    ToolFormRole* statistics = nullptr;       // TMForm
    ToolFormRole* messages = nullptr;         // TKDMessage
    // Told the camera under an accepted left press.
    CameraSelectRole* selectSettings = nullptr;   // TFCameraSetting
    CameraSelectRole* selectSettings2 = nullptr;  // TFCameraSetting2
    CameraSelectRole* selectTree = nullptr;       // TFormStructure
    // The View menu's panels.
    PanelFormRole* treeWindow = nullptr;       // TFormStructure
    PanelFormRole* settingsChooser = nullptr;  // TFormSelectSettings
    // The screens, for placing the zoom windows; null: no monitor and no pulling onto the screen.
    const ScreenInfo* screen = nullptr;
    // The window's docks; null: no docks.
    DockView* docks = nullptr;
  };

  // The tile drag's icon and the drop frame over the video widget.
  class DragView {
   public:
    virtual ~DragView() = default;
    virtual void ShowDragIcon(bool visible) = 0;
    virtual void MoveDragIcon(int x, int y) = 0;
    // The frame over the rectangle: the window colour framed by one pixel of the font colour.
    virtual void ShowDropFrame(const TRect& rect, bool visible) = 0;
  };

  struct Services {
    GDDraw* ddraw = nullptr;
    GSysCriticalSection* displayLock = nullptr;
    DisplayQueues* displayQueues = nullptr;
    KDStatistic* statistic = nullptr;
    KdLanguage* language = nullptr;
    PrintQueue* printQueue = nullptr;
    KDSetup* settings = nullptr;
    GLog* log = nullptr;
    const SystemRoot* root = nullptr;
    TPrinter* printer = nullptr;  // what "Printer" sets up; null: no printer
    // The developer's tools need it as well as the developer password; empty: everybody may.
    AdminCheck isAdministrator{};
    // Whether anybody may command the console now; empty: always.
    AccessCheck accessGranted{};
    // Whether the operator may reach the photo folder; empty: everybody may.
    ArchiveCheck archiveRights{};
  };

  TGImgFrm(void* owner, GDDraw* ddraw, GSysCriticalSection* display_lock, DisplayQueues* display_queues,
           KDStatistic* statistic, KdLanguage* language, PrintQueue* print_queue, KDSetup* settings, GLog* log,
           View& view, Peers peers, const Clock& clock);
  ~TGImgFrm();
  TGImgFrm(const TGImgFrm&) = delete;
  TGImgFrm& operator=(const TGImgFrm&) = delete;

  // --- Events -------------------------------------------------------------------------------------------
  void ProcessEvent(Event& event);
  void OnImageGeometry(Event& event);
  void OnCameraPropertyUpdated(Event& event);
  void OnDockingObjectRedraw(Event& event);
  void OnCameraWarning(Event& event);

  // --- Window events --------------------------------------------------------------------------------------
  void FormShow();
  void FormHide();
  void Timer2Timer();
  void SetIdle(bool idle);
  void SetCameraName(int camera, const std::u16string& name);
  // The window colour changed or the canvas was resized: everything is drawn again.
  void RedrawAll();

  // --- Keys (g_img_frm_keys.cc) --------------------------------------------------------------------------------
  // The key handler: it sees every key of the window and its zoom windows before the focused control and
  // never consumes one. Its rows are the cases of its switch.
  void FormKeyDown(void* sender, int& key, ShiftState shift);
  // Any key going up ends the Ctrl state.
  void TntFormKeyUp() { ctrlHeld_ = false; }
  bool CtrlHeld() const { return ctrlHeld_; }
  // A numeric-pad digit: that camera alone, or back to all cameras when it is already alone.
  void SwitchShowByKey(unsigned n);
  // One joystick step: the stick moves the cursor, its third axis zooms. At most one poll every 25 ms.
  void PollJoystick();
  GJoyUsage& Joystick() { return *joystick_; }
  void SetJoystickForTesting(std::unique_ptr<GJoyUsage> joystick) { joystick_ = std::move(joystick); }
  // Replaces the joystick's poll and speeds: nothing means no joystick.
  void SetJoystickSpeedsForTesting(std::function<std::optional<GJoyUsage::Speeds>()> speeds) {
    joystickSpeeds_ = std::move(speeds);
  }
  // The last pointer position over the video widget, (0, 0) until the first event; the commands that act on
  // the camera under the pointer take it from here.
  const TPoint& PointerPosition() const { return currentPos_; }

  // --- Frame, title band and full screen (g_img_frm_frame.cc) -------------------------------------------------
  // Where the pointer (screen coordinates) is over the window's screen rectangle; a pure function.
  static HitResult HitTest(int x, int y, const TRect& window);
  // Every pointer move without buttons and every press: the title button, cursor and title repaint.
  HitResult PointerOverWindow(int x, int y);
  void ToolBar4MouseMove();
  // The window's size changed: the tiles are laid out again and the docked windows are told
  // ("kdm_docking_object_redraw"). Nothing before the window is built.
  void TntFormResize();
  // A click on the window or the title band acts on the title button under the pointer.
  void TntFormClick();
  // Every move, resize and paint: keeps the window within the screen's width and follows its bounds. True
  // when it narrowed the window: the resize brings a new paint.
  bool BoundsChanged();
  // The first show covers the screen, once however often the window is shown.
  void FirstShow();
  CloseAction TntFormClose(bool terminating, CloseAction action);
  // A minimise request: the client goes to the tray instead, unless it is there already.
  void MinimiseRequested(bool in_tray);
  void PaintTitleBar();
  void Timer3Timer();
  static std::u16string ClockText(const std::tm& now, KdLanguage* language);
  TRect TitleButtonCell() const;
  static int TitleButtonsLeft(int window_width);
  void ToggleFullScreen();  // ToolButton3Click and FullScreen1Click
  void TntSpeedButton1Click();
  void PointerMovedInFullScreen();
  void Timer4Timer(int pointer_screen_y);
  int TitleButton() const { return titleButton_; }
  bool Maximised() const { return maximised_; }
  const WindowRect& RestoreBounds() const { return restoreBounds_; }
  const WindowRect& SavedWindowRect() const { return savedWindowRect_; }

  // --- Docks, splitters and tool windows (g_img_frm_docks.cc) --------------------------------------------------
  // Where the splitter of the dock stands; pure functions of the layout.
  static SplitterPlace PlaceSplitter(int align, const DockLayout& layout, bool full_screen);
  // The largest size the splitter may give its dock, from the window's client size and the other splitters.
  static int SplitterLimit(int align, int client_width, int client_height,
                           const std::map<int, SplitterPlace>& splitters);
  // A floating tool window's size: the two left ones at most 400 wide, the archive one at most 300 high.
  static std::pair<int, int> FloatingSize(int number, int width, int height);
  // A splitter proposes a size for its dock: accepted below the limit, otherwise the limit is taken. Either
  // is stored for the next move.
  bool SplitterCanResize(int align, int& new_size);
  void SplitterMoved(int align);
  void SetDockedWindowsSize(int align, int size);
  void PlaceDockSplitter(int align);
  // All three, and the docks' limits recomputed: full screen on and off, and every resize of the window.
  void PlaceDockSplitters();
  // A tool window docked or undocked, a dock resized, a tool window's dock changed; nothing until the
  // window is built.
  void DockInsertRemoveBar(int align);
  void DockResize(int align);
  void ToolWindowDockChanged(int number);
  const std::map<int, int>& SplitterSizes() const { return splitterSizes_; }
  const SplitterPlace& Splitter(int align) { return splitters_[align]; }
  bool WindowBuilt() const { return created_; }
  // --- Caption and frame lines (g_img_frm_caption.cc, g_img_frm_frame_lines.cc) ---------------------------------
  // The producer's name, a blank and the translated product name.
  std::u16string TitleText() const;
  // The middle piece is 8 pixels a byte of the title's 8-bit text, and 10 more.
  static int CaptionWidth(const std::string& title) { return 8 * static_cast<int>(title.size()) + 10; }
  void PaintFrameLines();
  // The pixels a line covers: the pen's width to the right of or below it, kept inside a control that size.
  static TRect LineStroke(const FrameLine& line, int width, int height);

  // --- Show modes and templates (g_img_frm_show.cc) -----------------------------------------------------------
  void OnShowCommand(Event& event);
  void OnShowModeUpdated(Event& event);
  // Bit 0 this window, bit 1 the statistics window, bit 2 the message window.
  void SetWindowsVisible(std::uint8_t mask);
  void ToggleShowRegime();
  void LeaveSingleView();
  void FormDblClick();
  // Templates 1 to 9 leave the single view first; 10 to 15 keep the one camera shown.
  void ToolButton4Click();
  void ToolButton5Click();
  void ToolButton6Click();
  void ToolButton7Click();
  void ToolButton9Click();
  void N5x51Click();
  void N6x61Click();
  void N8x81Click();
  void N10x101Click();
  void N15x151Click();
  void ToolButton11Click();
  void ToolButton12Click();
  void ToolButton10Click();
  void ToolButton18Click();
  void ToolButton19Click();
  void ToolButton20Click();
  const PanoramicLabels& PanoramicLabelsShown() const { return panoramicLabels_; }

  // --- Display output (g_img_frm_display.cc) ------------------------------------------------------------------
  // Off releases the DirectDraw output; on (re)creates it at the configured size unless it has that size
  // already or there is no monitor. Its own failure is only logged; a malformed size setting is thrown.
  void SetDirectDraw(bool on);

  // --- Layout ---------------------------------------------------------------------------------------------
  void Relayout();
  // Lays out again and sets the display output up anew for the new display mode.
  void DisplayChanged();
  void ComputeVideoArea();
  void BuildTiles();
  static TRect GridCell(int k, int cols, int rows, const TRect& r);
  void LayoutGrid();
  void Layout2Plus2x4Mini();
  void Layout1Plus5Mini();
  void Layout1Plus12Mini();
  void LayoutPanoramic();
  void Layout2Plus2x4();
  void LayoutQuad();
  void FillArea(const TRect& r);
  int CameraTileAt(int x, int y) const;
  int PlaceAt(int x, int y) const;
  int CameraAtPoint(int x, int y) const;
  int PlaceAtPoint(int x, int y) const;
  static TRect ScaleRect(const TRect& r, float sx, float sy);

  // --- Refresh and store ------------------------------------------------------------------------------------
  void RefreshTick();
  void DrainDisplayQueues();
  void ClearDisplayQueues();
  VIEW_STATE UpdateViewState(LCommonInfo& frame);
  unsigned ShowFrame(LCommonInfo& frame);

  // --- Painting -------------------------------------------------------------------------------------------
  void FormPaint();
  unsigned PaintAllCamerasFrame(LCommonInfo& frame);
  unsigned PaintOneCameraFrame(LCommonInfo& frame);
  bool DrawTile(LCommonInfo& frame, DRECT& tile);
  void DrawCameraMotionCells(LCommonInfo& frame);
  void UpdateTitlePanel(const LCommonInfo& frame, const std::u16string& text, const TRect& d);
  bool OutputPicture(const WinBitmap* picture, const TRect& d, const TRect& s, int mode);
  std::u16string TitleText(const LCommonInfo& frame, const TRect& s) const;
  void FormatTitleText(const LCommonInfo& frame, const TRect& s, std::u16string& text) const;
  void PaintEmptyPlaces();

  // --- States and panels -------------------------------------------------------------------------------------
  void OnImageSourceChanged(SourceProperty& p);
  void OnViewStateInImageSourceChanged(StateProperty& p);
  void OnViewStateOnScreenChanged(StateProperty& p);
  void OnShowRegimeChanged(GProperty<TGImgFrm, SHOW_REGIME, SignedLess>& p);
  void TemplateChanged(GProperty<TGImgFrm, TEMPLATE_VIDEO_ALL, SignedLess>& p);
  void FullScreenChanged(GProperty<TGImgFrm, bool>& p);
  void UpdateTitlePanel(int camera, VIEW_STATE state, bool visible);
  void UpdateAllTitlePanels();
  void UpdateCameraVisibility();
  bool IsPlaceShown(int camera);
  void SwitchImageSource(int camera, bool archive);
  // The archive tool window was shown (a single camera shown alone is chosen first) or hidden.
  void ArchiveWindowVisibleChanged(bool visible);
  void OnArchiveExit(Event& event);

  // --- Zoom windows, zoom band and tile drag ---------------------------------------------------------------
  // Left is button 0. Positions are the video widget's client coordinates.
  void GestureDown(int button, int x, int y);
  void GestureMove(int x, int y);
  void GestureUp(int button, int x, int y);
  // The pointer left the window during a gesture: the band is given up, a drag loses icon and frame.
  void GestureLeave();
  void MouseWheel(bool up, int x, int y);
  void StartBand();
  void CancelBand();
  void FinishBand();
  void RepaintBandTile();
  bool HitZoomMarker();
  void PanZoom();
  void ShowZoomWindow(int camera);
  void FitZoomWindows(int camera);
  void ZoomWindowClosed(TFormZoom* form);
  void OnZoomRemoved(Event& event);
  void KeepZoomWindowsOnTop();
  void UpdateZoomMarks();
  TRect ZoomRegion(int id, const LCommonInfo& picture);
  // The part of a width x height picture a zoom window's view shows.
  static TRect ZoomRegionOf(const KDZoomInfo& view, int width, int height);
  TRect ZoomFrameRegion(int id, const LCommonInfo& picture);
  void ClampZoom();
  TRect BandRectInPicture(const TRect& destination, int w, int h);
  bool ZoomFromBand();
  void ApplyZoom();
  void ZoomStep(int flags);
  void ZoomShift(int flags);
  void ZoomSetOffsets(int flags, int dx, int dy);
  void PostZoom(int id);
  void PostCurrentZoom();
  void DrawBand(LCommonInfo& picture, int w, int h, const TRect& destination);
  void DrawZoomMarkers(LCommonInfo& picture, const TRect& source, const TRect& destination);
  int FeedZoomWindows(LCommonInfo& frame);
  int FeedZoomWindowsOneCamera(LCommonInfo& frame);
  static KdBitmap CopyPictureRegion(const KdBitmap& source, const TRect& r);
  static KdBitmap CopyPicture(const KdBitmap& source);
  void DropTile();
  void EndTileDrag();
  void DropTargetChanged(GProperty<TGImgFrm, int>& p);
  // A camera dragged from the camera tree: whether it may land at the point, and the landing.
  bool CameraDragOver(int camera, int x, int y);
  void CameraDragDrop(int camera, int x, int y);

  Zooms& GetZooms() { return *zooms_; }
  // The display output given at construction; the zoom windows draw through it.
  GDDraw* GetDDraw() const { return ddraw_; }
  ZoomShowRect& ZoomMark(int id) { return *zoomMarks_.at(id); }
  ZOOM_OBJ& ZoomSteps() { return *zoomSteps_; }
  GProperty<TGImgFrm, int>& DropTarget() { return dropTarget_; }
  void SetDragView(DragView* view) { dragView_ = view; }
  // The screens the zoom windows are placed on.
  void SetScreen(const ScreenInfo* screen) { peers_.screen = screen; }
  const ScreenInfo* Screen() const { return peers_.screen; }
  // Stores a camera's place; the settings' own write unless a test stands in for it.
  using PlaceWriter = std::function<void(int camera, int place)>;
  void SetPlaceWriter(PlaceWriter writer) { placeWriter_ = std::move(writer); }
  View& WindowView() { return view_; }
  int MouseMode() const { return mouseMode_; }
  int SelectedCamera() const { return selectedCamera_; }
  int BandCamera() const { return bandCamera_; }
  const TRect& BandRect() const { return bandRect_; }
  bool ZoomOpened() const { return zoomOpened_; }

  static constexpr std::int64_t kDownDebounceMs = 300;
  static constexpr std::int64_t kWheelIntervalMs = 128;

  // --- Read access for the window and tests ---------------------------------------------------------------
  using ShowRegimeProperty = GProperty<TGImgFrm, SHOW_REGIME, SignedLess>;
  using TemplateProperty = GProperty<TGImgFrm, TEMPLATE_VIDEO_ALL, SignedLess>;
  ShowRegimeProperty& ShowRegime() { return showRegime_; }
  TemplateProperty& Template() { return template_; }
  GProperty<TGImgFrm, bool>& FullScreen() { return fullScreen_; }
  const TRect& VideoArea() const { return videoArea_; }
  const DRECT& SingleTile() const { return singleTile_; }
  const std::map<int, TRect>& PlaceRects() const { return placeRects_; }
  const std::map<int, DRECT, std::less<int>, gallocator<std::pair<const int, DRECT>>>& CameraTiles() const {
    return cameraTiles_;
  }
  std::map<int, int>& CameraPlaces() { return cameraPlaces_; }
  ImageSource& Source(int camera);
  ViewStateInImageSource& State(IMAGE_SOURCE source, int camera);
  ViewStateOnScreen& ScreenState(int camera);
  const TitleLook* Title(int camera) const;
  // Frames kept for repainting: the latest per source and camera.
  std::size_t StoredCount(IMAGE_SOURCE source) const;
  const LCommonInfo* Stored(IMAGE_SOURCE source, int camera) const;
  const LCommonInfo* StoredZoom(int id) const;
  const std::map<int, TRect>& ImageGeometry() const { return imageGeometry_; }
  bool Panoramic() const { return panoramic_; }
  int BigCamera() const { return bigCamera_; }
  void SetBigCamera(int camera) { bigCamera_ = camera; }
  bool Created() const { return created_; }
  bool Idle() const { return idle_; }
  void SetRates(int camera, float mbits, float fps);

  // --- Operator commands (g_img_frm_commands.cc, g_img_frm_photos.cc, g_img_frm_panels.cc,
  // g_img_frm_statistics.cc) ----------------------------------------------------------------------------------
  // The machine's places, for the data folder's logs and the registry store; null: those commands do nothing.
  void SetSystemRoot(const SystemRoot* root) { root_ = root; }
  // Whether the operator has administrator rights, which every developer command needs; empty: everybody.
  void SetAdminCheck(AdminCheck check) { isAdministrator_ = std::move(check); }
  // Whether somebody is logged in, which every operator command needs; empty: always.
  void SetAccessCheck(AccessCheck check) { accessGranted_ = std::move(check); }
  // Whether the operator has archive rights, which opening the photo folder needs; empty: everybody.
  void SetArchiveCheck(ArchiveCheck check) { hasArchiveRights_ = std::move(check); }
  // The camera under the last pointer position.
  int CameraUnderPointer() const { return CameraAtPoint(currentPos_.x, currentPos_.y); }
  void SetPointerForTesting(int x, int y) { currentPos_ = {x, y}; }

  void TakePhoto(PHOTO_MODE mode, int camera);
  void SaveArchivePhoto(int camera, PHOTO_MODE mode);
  // A standard camera's archive frame, which the player delivers decoded: its picture as JPEG.
  void SaveArchivePicturePhoto(int camera, PHOTO_MODE mode);
  void PhotoSaveClick();
  void PhotoSavePrintClick();
  void Photos1Click();
  void PhotoBrowseClick() { Photos1Click(); }
  void Printer1Click();
  void Menu1Popup();
  void ToolButton13Click();
  int SnapshotMarker() const { return snapshotMarker_; }

  void OnDataActivity(Event& event);
  void RefreshStatistics();
  void ShowTileStatisticsHint();
  int GetProcessorLoad();
  // The stat file the processor load is read from (procfs's by default).
  static void SetProcessorStatFileForTesting(const std::filesystem::path& file);
  const TrafficPanelModel& TrafficPanel() const { return traffic_; }
  std::int64_t NetworkScale() const { return totalScale_; }
  std::pair<float, float> SlotRates(int slot) const;  // frames per second, megabits per second

  void Button1Click();  // register "Set"
  void Button3Click();  // register "Get"
  void Button2Click();  // register "Exit"
  void Button6Click();  // register "Reset"
  void Register1Click();
  void OnRegisterAnswer(Event& event);
  void OnBadResolution(Event& event);
  bool CheckResolution();
  RegisterPanelModel& RegisterPanel() { return registerPanel_; }

  void Button5Click();  // developer "Log in" / "Log out"
  void Button7Click();  // developer "Exit"
  void Button8Click();  // developer "Change pwd"
  void DeveloperLogOutClick() { LogOffDeveloper(); }
  void LogOffDeveloper();
  void Iris1Click();
  void statistic1Click();
  void messages1Click();
  bool DeveloperLoggedIn() const { return developerLoggedIn_; }
  static unsigned DeveloperFailures();
  static void ResetDeveloperFailuresForTesting();
  DeveloperPanelModel& DeveloperPanel() { return developerPanel_; }

  void ShowVideoWarning(const std::string& text, int seconds, const std::u16string& suffix = {});
  void Exit1Click();
  void Restart1Click();
  void About1Click();
  void Camera1Click();
  void Common1Click();
  void MotionClick();
  void MotionDetectionClick() { MotionClick(); }
  void HideClick();
  void LogOff1Click();
  void Dump1Click();
  void Viewlog1Click();
  void ViewMotionLog1Click();
  void Run1Click();
  void Remove1Click();
  void Removeandrun1Click();
  void Zoom1Click() {
    if (DeveloperAllowed("Zoom")) zoomChecked_ = !zoomChecked_;
  }
  bool ZoomChecked() const { return zoomChecked_; }

  // --- Menu and tool-bar commands (g_img_frm_menus.cc) ------------------------------------------------------
  // The colour dialog: the chosen colour as the class library's value, nothing when it was cancelled.
  using ColourAsker = std::function<std::optional<std::int32_t>()>;
  void SetColourAsker(ColourAsker asker) { colourAsker_ = std::move(asker); }
  void Background1Click();
  void Font1Click();
  void Reset1Click();
  void Items1Click();
  void Settings3Click();
  // The camera tree's and the settings chooser's show and hide call these.
  void SyncItemsMenuCheck();
  void SyncSettingsMenuCheck();
  void ToolButton1Click();
  void ToolButton2Click();
  void ToolButton14Click();
  // "Setbar" checks itself on click; the tool bar follows its check mark.
  void Setbar1Click(bool checked);
  void About2Click() { About1Click(); }
  void Close1Click();

  // Stores the language number and announces it; every language item of both menus runs it.
  void LanguageItemClick(int language);
  void LocalizeLanguageItems();
  void Localize();
  // The captions of the language items, by language number.
  const std::map<int, LanguageItemPair>& LanguageItems() const { return languageItems_; }

  static constexpr std::int64_t kLiveHoldMs = 150;
  static constexpr std::int64_t kPassBudgetMs = 512;
  // A live frame this much older than its key's last shown one means the clock went back.
  static constexpr std::int64_t kClockBackMs = 2000;

 private:
  template <class K, class V>
  using PoolMap = std::map<K, V, std::less<K>, gallocator_static<std::pair<const K, V>>>;
  using FrameMap = PoolMap<int, LCommonInfo>;

  void FormCreate();
  void FormDestroy();
  bool ValidCamera(int camera) const;
  // Logs a refused event once: one line through the print queue.
  void Refuse(const Event& event, const std::string& why);
  enum class LabelRule { kKeep, kHide, kPanoramic };
  void TemplateCommand(int value, bool leave_single_view, LabelRule labels);
  void SetPanoramicLabelsVisible(bool visible);
  // Places the labels over the two bands' tops and gives them their texts.
  void PlacePanoramicLabels(int top1, int top2);
  void RefuseShow(Event& event, const std::string& why);
  // The full-screen flag and the bounds from the settings; the stored colours announced; the bounds
  // stored, last, at teardown.
  void LoadWindowState();
  // SetDirectDraw as the "ddraw" setting asks; a malformed setting is logged and leaves the output off.
  void SetDirectDrawFromSettings();
  void AnnounceColours();
  void StoreWindowState();
  void LogOnce(int camera, const std::string& what, const std::string& text);
  int CameraNumber(const Event& event);
  std::string CameraProperty(int camera, int property);
  int TileCount() const { return static_cast<int>(placeRects_.size()); }
  std::int64_t AgeMs(const LCommonInfo& frame) const;
  void LoadPlaceholder();
  // The title drawn onto the caption picture once and kept as saved.bmp; the band shows it.
  void MakeCaption();
  // Zoom helpers.
  unsigned RepaintStored(int camera);
  bool CurrentZoomVisible() const;
  DRECT& PictureTile(int camera);
  // Moves the camera to the place, the target camera there to the camera's old place; both stored. A
  // refused write leaves both where they were, in memory and in the settings.
  bool PlaceCamera(int camera, int place, int target);
  void WritePlace(int camera, int place);
  // Draws the camera's own motion cells; `before_drawing` runs before anything is drawn into the picture.
  void DrawMotionCellsInto(LCommonInfo& frame, const std::function<void()>& before_drawing);

  GLog* log_;
  PhotoWriter photoWriter_;  // the archive's photos, which the window writes itself
  KDSetup* settings_;
  float scaledFrameFactor_ = 1.5f;
  int bigCamera_ = 0;
  GSysCriticalSection* displayLock_;
  DisplayQueues* displayQueues_;
  bool created_ = false;
  KDStatistic* statistic_;
  PrintQueue* printQueue_;
  TRect videoArea_;
  DRECT singleTile_;
  std::map<int, DRECT, std::less<int>, gallocator<std::pair<const int, DRECT>>> cameraTiles_;
  PoolMap<int, ImageSource> imageSources_;
  PoolMap<IMAGE_SOURCE, FrameMap> storedPictures_;
  ShowRegimeProperty showRegime_;
  std::deque<SHOW_REGIME> regimeRing_;
  GDDraw* ddraw_;
  std::map<int, std::map<IMAGE_SOURCE, DateTime>> frameTimes_;
  KdLanguage* language_;
  std::map<int, std::u16string> cameraNames_;
  FrameMap zoomFrames_;
  std::map<int, TRect> imageGeometry_;
  TemplateProperty template_;
  GProperty<TGImgFrm, bool> fullScreen_;
  std::map<int, int> cameraPlaces_;
  std::map<int, TRect> placeRects_;
  WinBitmap placeholder_;
  std::map<int, TitleLook> titlePanels_;
  // Per camera, the drive whose archive its last archive frame said is still being read.
  std::map<int, char> archiveBeingRead_;
  PoolMap<IMAGE_SOURCE, PoolMap<int, ViewStateInImageSource>> viewStates_;
  PoolMap<int, ViewStateOnScreen> screenStates_;
  bool layoutLog_ = false;
  bool panoramic_ = false;
  bool panoramicTile_ = false;
  PanoramicLabels panoramicLabels_;
  struct ScreenSize {
    int width = 0;
    int height = 0;
    int monitors = 0;
  };
  ScreenSize PrimarySize() const;
  TRect WindowBounds();
  int titleButton_ = 0;
  bool cornerHit_ = false;
  bool titleClean_ = false;
  bool maximised_ = false;
  bool placing_ = false;  // the title buttons move the window: its bounds are not the restore bounds
  bool firstShown_ = false;
  WindowRect restoreBounds_;
  WindowRect savedWindowRect_;
  std::map<int, std::pair<float, float>> rates_;  // camera -> megabits per second, frames per second
  // Docks: the size each splitter last proposed and where each stands, by alignment.
  std::map<int, int> splitterSizes_;
  std::map<int, SplitterPlace> splitters_;
  std::map<int, int> DockLimits(const DockLayout& layout) const;

  // Not in the window's table: the tick's last-shown times, per camera and per zoom id.
  std::map<int, DateTime> lastShownCamera_;
  std::map<int, DateTime> lastShownZoom_;
  bool idle_ = false;
  std::set<std::pair<int, std::string>> logged_;

  // Operator commands.
  std::int64_t NowMs() const { return clock_.TickNow().count(); }
  void CreateCommands();
  void CommandsTick();
  // Refused with one print message while nobody is logged in.
  bool CommandAllowed(std::string_view command);
  // Refused with one print message while the operator has no administrator rights.
  bool DeveloperAllowed(std::string_view command);
  // Refused with one print message while the operator has no archive rights.
  bool ArchiveAllowed(std::string_view command);
  void StartRegisterRequest(bool set);
  // `typed`: the developer typed it; the creation's attempt with the empty box is not counted as a failure.
  void StartDeveloperLogIn(bool typed);
  void TryDeveloperPassword();
  void ApplyDeveloperState();
  void AfterDeveloperWait();
  void ShowToolForm(ToolFormRole* form);
  void ShowCameraForm(CameraFormRole* form, int camera);
  std::u16string Tr(std::u16string_view text);

  const SystemRoot* root_ = nullptr;
  AdminCheck isAdministrator_;
  AccessCheck accessGranted_;
  ArchiveCheck hasArchiveRights_;
  bool ctrlHeld_ = false;
  std::unique_ptr<GJoyUsage> joystick_;
  std::function<std::optional<GJoyUsage::Speeds>()> joystickSpeeds_;
  std::optional<std::int64_t> lastJoystickPoll_;
  std::map<GJoystick::AXIS, std::int64_t> joystickAxisTimes_;  // the tick of each axis' last cursor step
  std::set<GJoystick::AXIS> joystickMoving_;                   // axes whose last poll had a speed
  int snapshotMarker_ = 0;
  bool firstShow_ = true;
  bool zoomChecked_ = false;
  RegisterPanelModel registerPanel_;
  std::int64_t registerDeadline_ = 0;  // tick of the register answer's time-out; 0 none
  DeveloperPanelModel developerPanel_;
  bool developerLoggedIn_ = false;
  enum class DeveloperStep { kNone, kCheck, kAccepted, kRejected, kChanged };
  DeveloperStep developerStep_ = DeveloperStep::kNone;
  bool developerTyped_ = false;  // the password being checked was typed
  std::int64_t developerDeadline_ = 0;
  std::map<int, LanguageItemPair> languageItems_;
  // Traffic statistics, indexed by slot and grown to the highest slot seen: every event counts in one.
  struct SlotCounters {
    float fps = 0;
    float mbps = 0;
    std::uint64_t pictures = 0;
    std::uint64_t bytes = 0;
    bool hasBar = false;  // traffic_ has the slot's bar
  };
  TrafficPanelModel traffic_;
  std::vector<SlotCounters> slots_;
  void AddTrafficBar(int slot);
  std::uint64_t totalBytes_ = 0;
  std::int64_t totalScale_ = 100000000;
  std::int64_t periodEnd_ = 0;
  int highestSlot_ = 0;
  int statisticsCountdown_ = 32;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> lastProcessorSample_;  // idle, total
  int lastProcessorLoad_ = 0;

  View& view_;
  Peers peers_;
  const Clock& clock_;

  // Zoom windows, marks and the gesture state.
  std::unique_ptr<Zooms> zooms_;
  std::map<int, std::unique_ptr<ZoomShowRect>> zoomMarks_;
  std::unique_ptr<ZOOM_OBJ> zoomSteps_;
  std::unique_ptr<Pen> bandPen_;
  GProperty<TGImgFrm, int> dropTarget_;
  DragView* dragView_ = nullptr;
  PlaceWriter placeWriter_;
  int mouseMode_ = 0;  // 0 none, 1 zoom band, 2 pan, 3 tile drag
  int lastButton_ = 0;
  int lastMouseEvent_ = 0;  // 1 down, 2 move, 3 up
  TPoint downPos_;
  TPoint previousPos_;
  TPoint currentPos_;
  std::int64_t lastDownTick_;
  int selectedCamera_ = 0;
  int bandCamera_ = 0;
  TPoint bandStart_;
  TRect bandRect_;
  int bandPictureWidth_ = 0;
  int bandPictureHeight_ = 0;
  bool zoomOpened_ = false;
  std::optional<TPoint> panAnchor_;
  std::int64_t lastWheelTick_;
  bool trackLeave_ = false;

  // Menu and tool-bar commands.
  ColourAsker colourAsker_;

  // Smaller decoding for tiles that show less than the picture (g_img_frm_tile_reduction.cc): the reduction
  // each camera's tile takes, as last told to the decoders ("kdm_tile_reduction"); a camera not in it, 1.
  static int TileReduction(const TRect& nominal, const TRect& destination);
  void TellTileReduction(int camera, int reduction);
  std::map<int, int> tileReductions_;
  // A standard camera's single view tells the decoders the size it shows the picture at ("kdm_view_size";
  // 0 x 0: its own size), so that they make it at that size; only a change is told. The size a live
  // standard camera's picture stands for is its stream's (at the rules' scale), whatever it was made at.
  void TellViewSize(int camera, int width, int height);
  static bool CodedNominalSize(const LCommonInfo& frame, int& width, int& height);
  std::map<int, std::pair<int, int>> viewSizes_;
  // A standard camera's zoom window tells the decoders the part of the live picture it shows and the size it
  // shows it at ("kdm_view_size" with "zoom"; 0 x 0: none), so that only that part is converted, at that
  // size; only a change is told. The part comes as a record of its own (regime 5), drawn whole.
  struct ZoomPartTold {
    int camera = 0;
    int pictureWidth = 0;  // the picture the part is of: the camera's stream
    int pictureHeight = 0;
    TRect region;
    int width = 0;
    int height = 0;
    bool operator==(const ZoomPartTold&) const = default;
  };
  // Every visible zoom window on the camera, from the size of its picture last seen.
  void TellZoomParts(int camera);
  void TellZoomPart(int id, const ZoomPartTold& part);
  unsigned DrawZoomPart(LCommonInfo& frame);
  std::map<int, ZoomPartTold> zoomPartsTold_;             // zoom id -> the part last told
  std::map<int, std::pair<int, int>> codedPictureSizes_;  // camera -> its live stream's picture size last seen
};

// The program-wide pointer to the main window; set by its constructor, cleared by its destructor.
extern TGImgFrm* GImgFrm;

}  // namespace kd
