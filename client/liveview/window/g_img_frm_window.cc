/*
 * Turns Qt events into calls on the core and carries out the core's view calls on real widgets.
 * Pointer, key and window events go in through Guarded; the core answers by filling the canvas,
 * placing labels and showing or hiding docks. The constructor makes the core after the widgets it
 * draws on, so several handlers test core_ for null. Whether a tool window shows follows from
 * three things: its own flag, the operator's right and full screen. Code that changes one of them
 * must then apply the result to the dock.
 */
#include "client/liveview/window/g_img_frm_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolBar>
#include <QWindowStateChangeEvent>
#include <algorithm>

#include "adapters/paint/surface_image.h"
#include "adapters/ui/withdrawn_window_guard.h"
#include "client/core/widgets/form_services.h"
#include "client/core/widgets/input_codes_qt.h"
#include "client/forms/dialogs/click_feedback.h"
#include "client/forms/dialogs/t_form_exit_or_tray.h"
#include "client/liveview/window/console_docks.h"
#include "client/liveview/window/console_frame.h"
#include "client/liveview/window/console_menus.h"
#include "client/liveview/window/core_access.h"
#include "client/liveview/window/frame_lines_painter.h"
#include "client/liveview/window/full_screen_panel.h"
#include "client/liveview/window/key_preview.h"
#include "client/liveview/window/zoom_widgets.h"
#include "foundation/event.h"
#include "foundation/fatal_exit.h"

namespace kd {

namespace {

// Red sits in the lowest byte: 0x00FF8040 gives red 0x40 (64), green 0x80 (128) and blue 0xFF
// (255).
QColor FromColorRef(ColorRef colour) { return QColor(colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF); }

// TRect's right and bottom lie one past the last pixel, while a QRect built from two points
// includes both. {10, 20, 110, 70} becomes the corners (10, 20) and (109, 69), which is 100 by 50
// pixels.
QRect ToQRect(const TRect& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

// Idle for 3 s before the pictures are let go.
constexpr int kIdleReleaseMs = 3000;

}  // namespace

class GImgFrmWindow::VideoWidget : public DisplaySurface {
 public:
  // Without tracking, Qt sends moves only while a button is held, and the core would not hear of a
  // pointer that merely passes over.
  explicit VideoWidget(GImgFrmWindow* owner) : DisplaySurface(owner), owner_(owner) { setMouseTracking(true); }

 protected:
  // The title panels over the tiles ignore the pointer, so their events arrive here in this widget's
  // coordinates.
  void mousePressEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    Forward(
        [&](TGImgFrm& core) { core.GestureDown(static_cast<int>(MouseButtonOf(event->button())), at.x(), at.y()); });
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    Forward([&](TGImgFrm& core) { core.GestureMove(at.x(), at.y()); });
  }
  void mouseDoubleClickEvent(QMouseEvent*) override {
    Forward([](TGImgFrm& core) { core.FormDblClick(); });
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    Forward([&](TGImgFrm& core) {
      // Qt keeps sending the pointer to the widget that was pressed, so a release may lie outside
      // it. The gesture is ended in either case, but only a left release inside counts as a click,
      // and it is reported after the gesture.
      core.GestureUp(static_cast<int>(MouseButtonOf(event->button())), at.x(), at.y());
      // A click on the window away from the title buttons.
      if (event->button() == Qt::LeftButton && rect().contains(at)) core.TntFormClick();
    });
  }

  void resizeEvent(QResizeEvent* event) override {
    // The canvas sizes are compared, not the widget's, so a resize that leaves the canvas as large
    // as before causes no redraw.
    const QSize before = Canvas().Image().size();
    DisplaySurface::resizeEvent(event);
    if (Canvas().Image().size() != before) owner_->VideoResized();
  }

 private:
  template <class F>
  void Forward(F call) {
    // Input that comes before the constructor has made the core is dropped.
    if (owner_->core_ != nullptr) Guarded(owner_, [&] { call(*owner_->core_); });
  }

  GImgFrmWindow* owner_;
};

GImgFrmWindow::GImgFrmWindow(QWidget* owner, const TGImgFrm::Services& services, TGImgFrm::Peers peers,
                             const Clock& clock)
    : QMainWindow(nullptr), CommandWidgets(this, services.language, clock), title_font_("Arial", 13, 0) {
  setObjectName("GImgFrm");
  SetPrinter(services.printer);
  setAutoFillBackground(true);
  const char* names[] = {"TBToolWindow1", "TBToolWindow2", "TBToolWindow3"};
  for (std::size_t i = 0; i < tool_windows_.size(); ++i) {
    tool_windows_[i] = new QDockWidget(this);
    tool_windows_[i]->setObjectName(names[i]);
    addDockWidget(i < 2 ? Qt::LeftDockWidgetArea : Qt::BottomDockWidgetArea, tool_windows_[i]);
  }
  // Starts hidden to agree with its flag, which is off. The filter goes on afterwards, so this
  // first hide is not looked at.
  tool_windows_[2]->hide();
  tool_windows_[2]->installEventFilter(this);
  // The helpers reach the core, made last, through the window; until then their calls do nothing.
  const CoreAccess core_access(*this, [this] { return core_.get(); });
  docks_ = new ConsoleDocks(*this, tool_windows_, core_access, [this](int number) { CloseToolWindow(number); });
  // Replaces whatever dock view the caller passed: the core has to work with the docks made here.
  peers.docks = docks_;
  video_ = new VideoWidget(this);
  video_->setObjectName("VideoArea");
  setCentralWidget(video_);
  frame_ = new ConsoleFrame(*this, core_access);
  exit_or_tray_ = std::make_unique<TFormExitOrTray>(nullptr, services.language);
  FormExitOrTray = exit_or_tray_.get();
  tnt_panel3_ = new FullScreenPanel(this, [this] { Guarded(this, [this] { core_->TntSpeedButton1Click(); }); });
  menus_ =
      new ConsoleMenus(*this, core_access, *frame_->ToolBar3(), *frame_->ToolBar4(), *Encoding1(), services.language);
  // The tool windows can change before the core exists, hence the test in the callback.
  frame_lines_ = std::make_unique<FrameLinesPainter>(*video_, tool_windows_, [this] {
    if (core_ != nullptr) Guarded(this, [this] { core_->PaintFrameLines(); });
  });
  for (QLabel*& label : panoramic_) {
    label = new QLabel(video_);
    label->setFont(QFont("Arial Black", 28));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("color: silver; background: transparent");
    // Clicks on a label go through to the video widget, so the core gets them like clicks on the
    // bare picture.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->resize(TGImgFrm::kPanoramicLabelWidth, TGImgFrm::kPanoramicLabelHeight);
    label->hide();
  }
  timer2_ = new QTimer(this);
  timer2_->setSingleShot(true);
  timer2_->setInterval(kIdleReleaseMs);
  connect(timer2_, &QTimer::timeout, this, [this] { Guarded(this, [this] { core_->Timer2Timer(); }); });
  // The canvas starts black; the window colour goes under everything first.
  video_->Canvas().Fill(TRect{0, 0, video_->width(), video_->height()}, WindowColour());
  // The core gets this window as its view and may call it from now on, so whatever the view
  // methods touch must be made above this line.
  core_ = std::make_unique<TGImgFrm>(owner, services.ddraw, services.displayLock, services.displayQueues,
                                     services.statistic, services.language, services.printQueue, services.settings,
                                     services.log, *this, peers, clock);
  core_->SetSystemRoot(services.root);
  core_->SetAdminCheck(services.isAdministrator);
  core_->SetAccessCheck(services.accessGranted);
  core_->SetArchiveCheck(services.archiveRights);
  // Mapped by another program while nobody is logged in: it would show a black console whose commands refuse.
  new WithdrawnWindowGuard(*this, [granted = services.accessGranted] { return granted && !granted(); });
  core_->SetColourAsker([this] { return menus_->AskColour(); });
  BindCommands(core_.get(), video_);
  key_preview_ = new KeyPreview(this, [this](QWidget* sender, QKeyEvent& event) {
    Guarded(this, [&] {
      // For a release the core learns just that a key went up, not which one; the key code is
      // worked out for presses alone.
      if (event.type() == QEvent::KeyRelease) {
        core_->TntFormKeyUp();
        return;
      }
      int key = VirtualKeyOf(event);
      core_->FormKeyDown(sender, key, ShiftStateOf(event.modifiers(), QApplication::mouseButtons()));
    });
  });
  WatchKeys(this);
  zoom_widgets_ = std::make_unique<ZoomWidgets>(*core_, video_);
  // Zoom ids start at 1, so the loop includes Count() itself.
  for (int id = 1; id <= core_->GetZooms().Count(); ++id) WatchKeys(&zoom_widgets_->Window(id));
}

GImgFrmWindow::~GImgFrmWindow() {
  // The frame's pointer filter must stop while this object is whole; the core's teardown still uses it.
  QCoreApplication::instance()->removeEventFilter(frame_);
  // The docks are a child widget, deleted by the base class after the members, the core among
  // them, are gone. Detach therefore has to run here, while the core still exists.
  docks_->Detach();
}

void GImgFrmWindow::KeepZoomWindowsOnTop() { core_->KeepZoomWindowsOnTop(); }

DisplaySurface& GImgFrmWindow::Video() { return *video_; }

void GImgFrmWindow::WatchKeys(QWidget* window) { key_preview_->Watch(window); }

QLabel* GImgFrmWindow::TitlePanel(int camera) const {
  // Looked up with find, so asking about a camera adds no entry. The result is null until that
  // camera's panel has been shown once.
  const auto found = panels_.find(camera);
  return found == panels_.end() ? nullptr : found->second;
}

void GImgFrmWindow::ProcessEvent(Event& event) {
  // The base form's own handlers run after this broadcast, so its minimise to the taskbar finds the flag set.
  if (event.GetName() == "kdm_to_tray" || event.GetName() == "kdm_logoff") in_tray_ = true;
  if (event.GetName() == "kdm_from_tray") in_tray_ = false;
  // The flag is changed before the core gets the event, so a change of window state that its
  // handling brings about meets the new value in changeEvent.
  core_->ProcessEvent(event);
}

void GImgFrmWindow::Localize() {
  Guarded(this, [this] { core_->Localize(); });
}

void GImgFrmWindow::DisplayChanged() { core_->DisplayChanged(); }

void GImgFrmWindow::UpdateDockColors() {
  for (QDockWidget* dock : tool_windows_) {
    dock->setAutoFillBackground(true);
    dock->setPalette(palette());
  }
}

QDockWidget* GImgFrmWindow::ToolWindow(int number) {
  // Numbers run from 1 to 3 and indexes from 0 to 2: number 3 is the archive window at index 2,
  // while 0 or 4 gives null.
  return number >= 1 && number <= 3 ? tool_windows_[number - 1] : nullptr;
}

void GImgFrmWindow::RefreshTick() { core_->RefreshTick(); }

void GImgFrmWindow::SetCameraName(int camera, const std::u16string& name) { core_->SetCameraName(camera, name); }

void GImgFrmWindow::closeEvent(QCloseEvent* event) {
  // The client ends through its one exit path; the shut-down destroys this window.
  event->ignore();
  Guarded(this, [this] {
    // An exit code of zero or more means that the client is already ending, and the core is told
    // so.
    const bool terminating = FatalExitCode() >= 0;
    // The window hides only when the core answers kHide; with another answer it stays as it is,
    // since the event was ignored above.
    if (core_->TntFormClose(terminating, TGImgFrm::CloseAction::kHide) == TGImgFrm::CloseAction::kHide) hide();
  });
}

void GImgFrmWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (core_ != nullptr) Guarded(this, [this] { core_->BoundsChanged(); });
}

void GImgFrmWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (core_ != nullptr) Guarded(this, [this] { core_->BoundsChanged(); });
}

void GImgFrmWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous events come from the window system, for instance when the window is minimised or
  // restored. The core hears just of shows that the program itself asked for; hideEvent draws the
  // same line.
  if (!event->spontaneous()) Guarded(this, [this] { core_->FormShow(); });
}

void GImgFrmWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  if (!event->spontaneous()) Guarded(this, [this] { core_->FormHide(); });
}

void GImgFrmWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (core_ == nullptr) return;
  // The background is drawn into the canvas in the palette's colour, so a new palette needs a full
  // redraw.
  if (event->type() == QEvent::PaletteChange) Guarded(this, [this] { core_->RedrawAll(); });
  const bool minimised = windowState() & Qt::WindowMinimized;
  // Taking the minimised bit away leaves the other bits, such as maximised, as they were. That
  // call can bring a further state change, which no longer finds the window minimised and so does
  // not ask the core twice. While in_tray_ is set the minimise is left to stand.
  if (event->type() == QEvent::WindowStateChange && minimised && !in_tray_) {
    // The console goes to the tray instead of the task bar.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    Guarded(this, [this] { core_->MinimiseRequested(in_tray_); });
  } else if (event->type() == QEvent::WindowStateChange && !minimised &&
             (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) && !MayComeBack()) {
    // Restored from the task list or activated after a log-off: withdrawn until somebody logs in, whose login
    // MayComeBack has offered.
    QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
  }
}

// With no base form there is nobody to ask, and the window may show.
bool GImgFrmWindow::MayComeBack() { return FormBase == nullptr || FormBase->MayShowConsole(); }

void GImgFrmWindow::SetWindowVisible(bool visible) {
  // The check applies only to going from hidden to shown. Hiding passes, and so does a call on a
  // window that is visible already.
  if (visible && !isVisible() && !MayComeBack()) return;
  setVisible(visible);
}

void GImgFrmWindow::VideoResized() {
  if (core_ == nullptr) return;
  Guarded(this, [this] {
    // The window colour has to go in before the core lays out and paints; filled in later it would
    // cover the tiles.
    video_->Canvas().Fill(TRect{0, 0, video_->width(), video_->height()}, WindowColour());
    video_->Present(video_->rect());
    core_->TntFormResize();
    core_->FormPaint();
  });
}

WindowCanvas& GImgFrmWindow::Canvas() { return video_->Canvas(); }

// Read from the palette at each call, so a repaint after a palette change picks up the new colour.
ColorRef GImgFrmWindow::WindowColour() {
  const QColor colour = palette().color(QPalette::Window);
  return Rgb(static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
             static_cast<std::uint8_t>(colour.blue()));
}

void GImgFrmWindow::FillArea(const TRect& rect, ColorRef colour) {
  video_->Canvas().Fill(rect, colour);
  Invalidate(rect);
}

void GImgFrmWindow::Invalidate(const TRect& rect) { video_->Present(ToQRect(rect)); }

void GImgFrmWindow::ApplyTitlePanel(int camera, const TGImgFrm::TitleLook& look) {
  // A reference into the map, so the label made below is stored by the assignment. An early return
  // leaves a null entry, which TitlePanel reports as no panel.
  QLabel*& panel = panels_[camera];
  if (panel == nullptr) {
    if (!look.visible) return;  // made on first show
    panel = new QLabel(video_);
    panel->setAutoFillBackground(true);
    panel->setFont(title_font_.Get());
    panel->setObjectName(QString("TitlePanel%1").arg(camera));
  }
  QPalette colours = panel->palette();
  colours.setColor(QPalette::Window, FromColorRef(look.colour));
  colours.setColor(QPalette::WindowText, Qt::white);
  panel->setPalette(colours);
  panel->setText(QString::fromStdU16String(look.caption));
  panel->setAlignment(look.centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
  panel->setFrameStyle(look.lowered ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
  panel->setGeometry(ToQRect(look.rect));
  panel->setVisible(look.visible);
}

// This is the flag, not what is on the screen: it stays on while full screen or a hidden main
// window keeps the dock out of sight.
bool GImgFrmWindow::IsArchiveWindowVisible() { return tool_window_flags_[2]; }

bool GImgFrmWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only the archive tool window's own flag counts: hiding the main window leaves playback on.
  if (watched == tool_windows_[2] && (event->type() == QEvent::Show || event->type() == QEvent::Hide) &&
      core_ != nullptr && archive_shown_ != IsArchiveWindowVisible()) {
    // Recorded before the core is told, so a further show or hide event during that call finds
    // nothing new to report.
    archive_shown_ = IsArchiveWindowVisible();
    Guarded(this, [&] { core_->ArchiveWindowVisibleChanged(archive_shown_); });
  }
  return QMainWindow::eventFilter(watched, event);
}

TRect GImgFrmWindow::VideoClientRect() { return TRect{0, 0, video_->width(), video_->height()}; }

void GImgFrmWindow::HideArchiveWindow() { CloseToolWindow(3); }

void GImgFrmWindow::CloseToolWindow(int number) {
  // The flag must go off before the hide. For the archive window hide() sends the event that
  // eventFilter looks at: with the flag already off it differs from archive_shown_ and the core is
  // told. In the other order both would still be true and the change would go unreported.
  tool_window_flags_[number - 1] = false;
  tool_windows_[number - 1]->hide();
}

void GImgFrmWindow::ShowToolWindow(int number) {
  // The flag is set even if the rights or full screen keep the window hidden for now; it then
  // appears when they next allow it.
  tool_window_flags_[number - 1] = true;
  ApplyToolWindow(number - 1);
}

// Takes an index from 0, unlike the methods that take a window number from 1. Before the core
// exists, full screen counts as off.
void GImgFrmWindow::ApplyToolWindow(std::size_t index) {
  const bool full_screen = core_ != nullptr && core_->FullScreen().Get();
  tool_windows_[index]->setVisible(tool_window_flags_[index] && tool_window_allowed_[index] && !full_screen);
}

QMenu* GImgFrmWindow::createPopupMenu() {
  // Qt's own menu would show any dock, those the rights forbid too.
  static constexpr void (TGImgFrm::*kToggles[])() = {&TGImgFrm::ToolButton1Click, &TGImgFrm::ToolButton2Click,
                                                     &TGImgFrm::ToolButton14Click};
  auto* menu = new QMenu(this);
  for (std::size_t i = 0; i < tool_windows_.size(); ++i) {
    if (!tool_window_allowed_[i]) continue;
    QAction* item = menu->addAction(tool_windows_[i]->windowTitle());
    item->setCheckable(true);
    // The tick shows whether the dock is really visible, which can differ from its flag.
    item->setChecked(tool_windows_[i]->isVisible());
    // Goes through the core's command instead of showing the dock directly, which would leave
    // tool_window_flags_ out of step.
    connect(item, &QAction::triggered, this,
            [this, toggle = kToggles[i]] { Guarded(this, [this, toggle] { (core_.get()->*toggle)(); }); });
  }
  // Qt opens no context menu when it gets null, so an operator without a right to any tool window
  // sees no empty box.
  if (menu->isEmpty()) {
    delete menu;
    return nullptr;
  }
  return menu;
}

// Starting a running timer begins its interval again, so repeated calls put the release off.
void GImgFrmWindow::StartTimer2() { timer2_->start(); }

void GImgFrmWindow::StopTimer2() { timer2_->stop(); }

// The frames lie over the tile, so pictures drawn meanwhile stay and come out when they go.
void GImgFrmWindow::FlashTile(const TRect& rect) { FlashCanvasRect(*video_, ToQRect(rect), Qt::blue); }

void GImgFrmWindow::ApplyPanoramicLabels(const TGImgFrm::PanoramicLabels& labels) {
  // Same order as panoramic_: top at 0, bottom at 1.
  const TGImgFrm::PanoramicLabel* looks[] = {&labels.top, &labels.bottom};
  for (std::size_t i = 0; i < panoramic_.size(); ++i) {
    panoramic_[i]->setText(QString::fromStdU16String(looks[i]->caption));
    panoramic_[i]->move(looks[i]->left, looks[i]->top);
    panoramic_[i]->setVisible(labels.visible);
  }
}

void GImgFrmWindow::SetWindowCursor(TGImgFrm::CursorShape shape) {
  // Indexed by CursorShape, so the order must follow that enum: value 1 gives the diagonal from
  // top left to bottom right, value 2 the other one.
  static constexpr Qt::CursorShape kShapes[] = {Qt::ArrowCursor, Qt::SizeFDiagCursor, Qt::SizeBDiagCursor};
  if (cursor().shape() != kShapes[shape]) setCursor(kShapes[shape]);
}

void GImgFrmWindow::PaintTitleBand(const TGImgFrm::TitleBand& band) { frame_->PaintTitleBand(band); }

void GImgFrmWindow::SetAdminRights(bool on) {
  // The camera tree and the settings chooser are settings windows.
  for (std::size_t index : {0u, 1u}) {
    // The window's own flag is left alone, so a window that was open before the right was lost
    // comes back when the right does.
    tool_window_allowed_[index] = on;
    ApplyToolWindow(index);
  }
  if (!on) Guarded(this, [this] { core_->LogOffDeveloper(); });
  for (const char* name : {"Settings1", "Exit1", "Motion"}) {
    // Names without an action are passed over.
    if (QAction* item = Item(name)) item->setEnabled(on);
  }
  // "File > Exit" and the close question's "Exit" end the client as "Exit1" does.
  if (auto* close = findChild<QAction*>("Close1")) close->setEnabled(on);
  if (exit_or_tray_ != nullptr) exit_or_tray_->SetExitAllowed(on);
  // Kept because ApplyFullScreen later updates the buttons knowing just the full-screen state.
  // Without it, leaving full screen would bring back buttons the operator has no right to.
  tool_window_buttons_allowed_ = on;
  ShowToolWindowButtons(core_ != nullptr && core_->FullScreen().Get());
}

void GImgFrmWindow::ShowToolWindowButtons(bool full_screen) {
  for (const char* name : {"ToolButton1", "ToolButton2"}) {
    if (QAction* button = frame_->Command(name)) {
      // The right alone decides whether a button is enabled; to be visible it also needs full
      // screen to be off.
      button->setEnabled(tool_window_buttons_allowed_);
      button->setVisible(tool_window_buttons_allowed_ && !full_screen);
    }
  }
}

void GImgFrmWindow::SetArchiveRights(bool on) {
  // Hiding the archive tool window stops its playback.
  tool_window_allowed_[2] = on;
  // As with the other tool windows, the right changes but the flag does not.
  ApplyToolWindow(2);
  if (QAction* item = Item("Archive2")) item->setEnabled(on);
  // The photo folder opens in the desktop's file opener, which reaches the archive and the account's files.
  for (const char* name : {"PhotoBrowse", "Photos1"}) {
    if (QAction* item = Item(name)) {
      item->setEnabled(on);
      item->setVisible(on);
    }
  }
  if (QAction* button = frame_->Command("ToolButton14")) {
    button->setEnabled(on);
    button->setVisible(on);
  }
}

int GImgFrmWindow::AskExitOrTray() { return FormExitOrTray != nullptr ? FormExitOrTray->Ask() : 3; }

void GImgFrmWindow::ApplyFullScreen(bool on) {
  // Entering full screen does not show the corner panel; that is left to ShowFullScreenPanel.
  frame_->ApplyFullScreen(on);
  ApplyDocksForFullScreen(on);
  ShowToolWindowButtons(on);
  // Its button only leaves full screen: out of it the panel has nothing to do.
  if (!on) tnt_panel3_->Place(false);
}

void GImgFrmWindow::StartTimer4() { frame_->StartTimer4(); }

void GImgFrmWindow::StopTimer4() { frame_->StopTimer4(); }

bool GImgFrmWindow::ShowToolbarNearTop(int pointer_screen_y) { return frame_->ShowToolbarNearTop(pointer_screen_y); }

void GImgFrmWindow::RemoveMenuButtons() { frame_->RemoveMenuButtons(); }

void GImgFrmWindow::ShowFullScreenPanel(bool visible) { tnt_panel3_->Place(visible); }
void GImgFrmWindow::ApplyCaption(const WinBitmap* picture, int width) {
  // The picture's rows are turned top to bottom for Qt. Without a picture the frame gets a null
  // image along with the width.
  frame_->SetCaption(picture != nullptr ? WrapAsSource(picture->MemoryDc().Surface()).mirrored() : QImage(), width);
}

std::optional<TRect> GImgFrmWindow::ShownToolWindow(int number) {
  const QDockWidget* tool_window = ToolWindow(number);
  // isVisibleTo leaves the main window's own state out of it: a dock that would show with the
  // window counts as shown even while the window is hidden. The rectangle starts at 0, 0 because
  // it is in the tool window's own coordinates.
  if (tool_window == nullptr || !tool_window->isVisibleTo(this)) return std::nullopt;
  return TRect{0, 0, tool_window->width(), tool_window->height()};
}

void GImgFrmWindow::PaintFrameLines(const TGImgFrm::FrameLines& lines) { frame_lines_->Paint(lines, WindowColour()); }

bool GImgFrmWindow::ToggleToolWindow(int number) {
  bool& flag = tool_window_flags_[number - 1];
  // Without the right nothing toggles, and the caller gets the flag as it stands.
  if (!tool_window_allowed_[number - 1]) return flag;
  flag = !flag;
  // The archive window's show and hide switch playback (eventFilter).
  ApplyToolWindow(number - 1);
  // The caller gets the flag, not the visibility: in full screen it can be true while the dock
  // stays hidden until full screen ends.
  return flag;
}

void GImgFrmWindow::CheckMenuItem(const std::string& name, bool checked) {
  // A name that matches no action is ignored.
  if (auto* item = findChild<QAction*>(QString::fromStdString(name))) item->setChecked(checked);
}

void GImgFrmWindow::ShowToolBar4(bool visible) { frame_->ToolBar4()->setVisible(visible); }

void GImgFrmWindow::ApplyDocksForFullScreen(bool on) {
  for (std::size_t i = 0; i < tool_windows_.size(); ++i) {
    // Follows the state passed in instead of asking the core, as ApplyToolWindow does, so it does
    // not matter whether the core's own value has changed yet.
    tool_windows_[i]->setVisible(tool_window_flags_[i] && tool_window_allowed_[i] && !on);
  }
  // On leaving full screen an archive window that is switched on goes back to the bottom, even if
  // it had been docked at another side.
  if (!on && tool_window_flags_[2] && dockWidgetArea(tool_windows_[2]) != Qt::BottomDockWidgetArea) {
    addDockWidget(Qt::BottomDockWidgetArea, tool_windows_[2]);
  }
}

bool GImgFrmWindow::FocusTakesText() {
  QWidget* focused = focusWidget();
  // With no focused widget both casts give null and the answer is false. A combo box counts
  // whether or not it can be edited.
  return qobject_cast<QLineEdit*>(focused) != nullptr || qobject_cast<QComboBox*>(focused) != nullptr;
}

}  // namespace kd
