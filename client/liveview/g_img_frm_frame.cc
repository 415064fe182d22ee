// The borderless window's frame: hit test, title band, title buttons, close question, tray and full screen.

#include <ctime>

#include "client/core/kd_event_queue.h"
#include "client/core/screen_info.h"
#include "client/core/window_helpers.h"
#include "client/liveview/g_img_frm.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "foundation/fatal_exit.h"
#include "localisation/kd_language.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

constexpr int kCornerDepth = 10;
constexpr int kBandTop = 6;
constexpr int kBandBottom = 34;
constexpr int kButtonCellWidth = 73;
constexpr int kButtonCellHeight = 25;
constexpr int kButtonsFromRight = 100;
constexpr const char* kComponent = "GImgFrm";

void PostToTray() { PostEvent(Event("kdm_to_tray", Event::kDefaultPriority)); }

}  // namespace

// The corners are tested first, so they win over the title band they overlap. In a window from 0
// to 1000, the band's x from 900 to 923 is button 1, 924 to 947 button 2 and 948 to 972 button 3;
// the rest of the band answers as caption. Buttons answer as client area, so the caption answer
// does not cover them.
TGImgFrm::HitResult TGImgFrm::HitTest(int x, int y, const TRect& window) {
  const int l = window.left;
  const int t = window.top;
  const int r = window.right;
  const int b = window.bottom;
  if (y > b - kCornerDepth && x > r - kCornerDepth) return {kHitBottomRight, kCursorSizeNWSE, 0};
  if (y < t + kCornerDepth && x < l + kCornerDepth) return {kHitTopLeft, kCursorSizeNWSE, 0};
  if (y > b - kCornerDepth && x < l + kCornerDepth) return {kHitBottomLeft, kCursorSizeNESW, 0};
  if (y < t + kCornerDepth && x > r - kCornerDepth) return {kHitTopRight, kCursorSizeNESW, 0};
  if (y < t + kBandTop || y >= t + kBandBottom) return {kHitClient, kCursorDefault, 0};
  if (x < r - 100 || x >= r - 27) return {kHitCaption, kCursorDefault, 0};
  if (x < r - 76) return {kHitClient, kCursorDefault, 1};
  if (x < r - 52) return {kHitClient, kCursorDefault, 2};
  return {kHitClient, kCursorDefault, 3};
}

// Remembers the button under the pointer, which TntFormClick and TitleButtonCell read later, so
// this has to run before a click can mean anything.
TGImgFrm::HitResult TGImgFrm::PointerOverWindow(int x, int y) {
  const TRect window = WindowBounds();
  const HitResult hit = HitTest(x, y, window);
  titleButton_ = hit.titleButton;
  view_.SetWindowCursor(hit.cursor);
  // Takes every answer from kHitTopLeft upward as a corner; the caption and client codes must stay
  // below it.
  if (hit.answer >= kHitTopLeft) {
    cornerHit_ = true;
  } else if (y < window.top + kBandBottom) {
    // Marks the band as possibly showing a highlighted button, so that the first move below it
    // repaints once and later moves there paint nothing.
    titleClean_ = false;
    PaintTitleBar();
  } else if (cornerHit_ || !titleClean_) {
    PaintTitleBar();
    titleClean_ = true;
    cornerHit_ = false;
  }
  return hit;
}

// The pointer has left the title buttons for the tool bar, so the remembered button is dropped and
// the band drawn without it.
void TGImgFrm::ToolBar4MouseMove() {
  titleButton_ = 0;
  PaintTitleBar();
}

void TGImgFrm::TntFormResize() {
  if (!created_) return;
  Relayout();
  PostEvent(Event("kdm_docking_object_redraw", Event::kDefaultPriority));
}

TRect TGImgFrm::WindowBounds() {
  const ControlGeometry& g = view_.WindowGeometry();
  return {g.Left(), g.Top(), g.Left() + g.Width(), g.Top() + g.Height()};
}

// With no screen object the result is a default ScreenSize; callers test the width, or the monitor
// count, before using it.
TGImgFrm::ScreenSize TGImgFrm::PrimarySize() const {
  if (peers_.screen == nullptr) return {};
  const ScreenInfo::Size size = peers_.screen->PrimaryScreen();
  return {size.width, size.height, static_cast<int>(peers_.screen->Monitors().size())};
}

// Acts on the button stored by the last pointer move, not on the click's own position. A click
// with no button under the pointer goes to the tile hint.
void TGImgFrm::TntFormClick() {
  switch (titleButton_) {
    case 1:
      PostToTray();
      break;
    case 2: {
      ControlGeometry& g = view_.WindowGeometry();
      const ScreenSize screen = PrimarySize();
      if (screen.width <= 0) break;  // no screen to fill
      // While this is set, BoundsChanged leaves restoreBounds_ alone, so the steps of maximising
      // or restoring are not taken for a place the operator chose.
      placing_ = true;
      if (maximised_) {
        maximised_ = false;
        // Nothing remembered yet: on a 1920x1080 screen the window goes to 100, 50 with a size of
        // 1720x980.
        if (restoreBounds_.width == 0 || restoreBounds_.height == 0) {
          restoreBounds_ = {100, 50, screen.width - 200, screen.height - 100};
        }
        g.SetGeometry(restoreBounds_.left, restoreBounds_.top, restoreBounds_.width, restoreBounds_.height);
      } else {
        // Exactly the screen: a frameless window has no border to push off it.
        g.SetGeometry(0, 0, screen.width, screen.height);
        maximised_ = true;
      }
      Relayout();
      placing_ = false;
      PaintTitleBar();
      break;
    }
    case 3:
      view_.CloseWindow();
      break;
    default:
      ShowTileStatisticsHint();
      break;
  }
}

// Returns true when it had to narrow the window to the screen's width. In that case maximised_ and
// restoreBounds_ are not updated by this call.
bool TGImgFrm::BoundsChanged() {
  // Bounds the window had before it was ever shown are no place the operator chose.
  if (!firstShown_) return false;
  ControlGeometry& g = view_.WindowGeometry();
  const ScreenSize screen = PrimarySize();
  if (screen.width <= 0) return false;
  if (screen.width < g.Width()) {
    g.SetGeometry(g.Left(), g.Top(), screen.width, g.Height());
    return true;
  }
  // The state is derived from the geometry, so a window brought to cover the screen by other means
  // also counts as maximised and its bounds are not kept for restoring.
  maximised_ = g.Left() == 0 && g.Top() == 0 && g.Width() >= screen.width && g.Height() >= screen.height;
  if (!maximised_ && !placing_) restoreBounds_.ReadFrom(g);
  return false;
}

// Maximises by playing a click on button 2, then puts the real button back. The click toggles,
// hence the guard: a second run would restore the window instead. firstShown_ is set beforehand
// because BoundsChanged ignores everything until then.
void TGImgFrm::FirstShow() {
  if (firstShown_) return;
  firstShown_ = true;
  const int before = titleButton_;
  titleButton_ = 2;
  TntFormClick();
  titleButton_ = before;
}

// A terminating program is not asked. Choosing the tray or answer 3 cancels the close, and an
// unknown answer leaves the proposed action as it is.
TGImgFrm::CloseAction TGImgFrm::TntFormClose(bool terminating, CloseAction action) {
  if (terminating) return action;
  switch (view_.AskExitOrTray()) {
    case 1:
      PostToTray();
      return CloseAction::kNone;
    case 2:
      FatalExit(0);
      return CloseAction::kHide;
    case 3:
      return CloseAction::kNone;
    default:
      return action;
  }
}

void TGImgFrm::MinimiseRequested(bool in_tray) {
  if (!in_tray) PostToTray();
}

// --- Creation and teardown ---------------------------------------------------------------------------------------

void TGImgFrm::LoadWindowState() {
  const std::string stored = settings_->Put("menu", std::string(kComponent) + "_full_screen", "0", false);
  // Notification is off while the stored value goes in, because the geometry is not loaded yet;
  // FullScreenChanged is called by hand at the end instead.
  fullScreen_.SetNotify(false);
  fullScreen_.Set(StrToTruncatedInt(stored) != 0);
  fullScreen_.SetNotify(true);
  if (!fullScreen_.Get()) {
    ControlGeometry& g = view_.WindowGeometry();
    try {
      LoadWindowRect(*settings_, kComponent).ApplyTo(g);
    } catch (const ESETException&) {
      // Without a readable stored rectangle the window covers the primary screen.
      const ScreenSize screen = PrimarySize();
      if (screen.width > 0) g.SetGeometry(0, 0, screen.width, screen.height);
    }
  }
  FullScreenChanged(fullScreen_);
}

void TGImgFrm::AnnounceColours() {
  // The operator's colours stay; only a missing key gets the default.
  const std::string colour = settings_->PutMenu(mpCOLOR, "5329233", false);
  PostEvent(Event("kdm_color_updated", "color", colour, Event::kDefaultPriority));
  const std::string font = settings_->PutMenu(mpFONT_COLOR, "16777215", false);
  PostEvent(Event("kdm_color_font_updated", "color", font, Event::kDefaultPriority));
}

void TGImgFrm::StoreWindowState() {
  WindowRect bounds;
  bounds.ReadFrom(view_.WindowGeometry());
  view_.RemoveMenuButtons();
  SaveWindowRect(*settings_, kComponent, bounds);
}

// --- Title band -------------------------------------------------------------------------------------------------

std::u16string TGImgFrm::ClockText(const std::tm& now, KdLanguage* language) {
  // tm_wday counts from Sunday as 0, so the order is fixed. The English names are also the keys
  // handed to Translate.
  static constexpr const char16_t* kDays[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                              u"Thursday", u"Friday", u"Saturday"};
  const char16_t* day = kDays[now.tm_wday % 7];
  std::u16string text = language != nullptr ? language->Translate(day) : std::u16string(day);
  char date[64] = {};
  // %x gives the date in the form of the current C locale; the time's format brings its own two
  // leading blanks.
  std::strftime(date, sizeof date, "%x", &now);
  char time[32] = {};
  std::strftime(time, sizeof time, "  %H:%M:%S", &now);
  return text + u"  " + ToWideChar(date) + ToWideChar(time);
}

void TGImgFrm::PaintTitleBar() {
  TitleBand band;
  band.visible = !fullScreen_.Get();
  if (band.visible) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock_.WallNow());
    std::tm fields{};
    localtime_r(&seconds, &fields);
    band.clock = ClockText(fields, language_);
    band.buttonCell = TitleButtonCell();
  }
  view_.PaintTitleBand(band);
}

// Picks the picture for the band from a sheet of 73x25 cells: the column is the button under the
// pointer, 0 for none, and the row tells maximised from normal. Button 2 of a normal window gives
// 146, 25, 219, 50.
TRect TGImgFrm::TitleButtonCell() const {
  const int column = titleButton_;
  const int row = maximised_ ? 0 : 1;
  return {kButtonCellWidth * column, kButtonCellHeight * row, kButtonCellWidth * column + kButtonCellWidth,
          kButtonCellHeight * row + kButtonCellHeight};
}

// The same 100 as in HitTest; if one changes, the drawn buttons and the places that react drift
// apart.
int TGImgFrm::TitleButtonsLeft(int window_width) { return window_width - kButtonsFromRight; }

void TGImgFrm::Timer3Timer() { PaintTitleBar(); }

// --- Full screen ------------------------------------------------------------------------------------------------

void TGImgFrm::FullScreenChanged(GProperty<TGImgFrm, bool>&) {
  const bool on = fullScreen_.Get();
  view_.CheckMenuItem("FullScreen1", on);
  ControlGeometry& g = view_.WindowGeometry();
  if (on) {
    // Must be read before the window is spread over the screen, since leaving full screen restores
    // from it.
    savedWindowRect_.ReadFrom(g);
    const ScreenSize screen = PrimarySize();
    if (screen.width > 0) g.SetGeometry(0, 0, screen.width, screen.height);
  } else {
    // A zero size means no full screen was entered yet, as at start, and the geometry just loaded
    // stays.
    if (savedWindowRect_.width != 0 && savedWindowRect_.height != 0) savedWindowRect_.ApplyTo(g);
    view_.StopTimer4();
  }
  view_.ApplyFullScreen(on);
  PlaceDockSplitters();
  if (!on) PaintTitleBar();
  Relayout();
  FormPaint();
}

void TGImgFrm::ToggleFullScreen() { fullScreen_.Set(!fullScreen_.Get()); }

void TGImgFrm::TntSpeedButton1Click() { fullScreen_.Set(false); }

void TGImgFrm::PointerMovedInFullScreen() {
  if (fullScreen_.Get() && mouseMode_ == 0) view_.StartTimer4();
}

void TGImgFrm::Timer4Timer(int pointer_screen_y) {
  // The timer fires once per start; the next pointer move in full screen starts it again.
  view_.StopTimer4();
  if (!view_.IsWindowVisible()) return;
  if (view_.ShowToolbarNearTop(pointer_screen_y)) {
    TntFormResize();
    FormPaint();
  }
}

}  // namespace kd
