/*
 * Shows camera pictures, live or from the archive, in a window laid out as a template of tiles or
 * as one big camera. RefreshTick drains the shared display queues: each frame first updates its
 * camera's state, then is stored as the latest of its source and painted. States run through
 * chained properties, from the state per source to the state on screen to the title panel.
 * Templates turn the video area into numbered places, and cameras get the tiles of their places.
 * ProcessEvent maps named events to handlers and reports unusable numbers.
 */
#include "client/liveview/g_img_frm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string_view>

#include "adapters/display/gddraw.h"
#include "adapters/paint/gpen.h"
#include "adapters/paint/painter_pen.h"
#include "client/core/archive_services.h"
#include "client/core/camera_caption.h"
#include "client/core/kd_event_queue.h"
#include "client/core/types/numeric_helpers.h"
#include "client/core/window_helpers.h"
#include "client/liveview/g_img_frm_modes.h"
#include "client/liveview/zooms.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "foundation/halve_bitmap.h"
#include "foundation/same_text.h"
#include "localisation/kd_language.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {

// Set by the constructor and cleared by the destructor only if it still points at the form being
// destroyed.
TGImgFrm* GImgFrm = nullptr;

namespace {

// As many as the largest grid template has places, 15 by 15.
constexpr int kTitlePanels = 225;
constexpr ColorRef kGray = Rgb(128, 128, 128);
constexpr ColorRef kBlack = Rgb(0, 0, 0);
constexpr ColorRef kNavy = Rgb(0, 0, 128);
constexpr ColorRef kMaroon = Rgb(128, 0, 0);
constexpr ColorRef kMedGray = Rgb(160, 160, 164);

int Width(const TRect& r) { return r.right - r.left; }
int Height(const TRect& r) { return r.bottom - r.top; }
// Clears the lowest bit, which rounds a positive size down to an even one: 481 becomes 480.
int Even(int x) { return x & ~1; }

TRect Inflate(const TRect& r, int d) { return {r.left - d, r.top - d, r.right + d, r.bottom + d}; }

bool SameRect(const TRect& a, const TRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The live and other-source columns of the status table.
TGImgFrm::VIEW_STATE StateOfStatus(std::int32_t status, bool live) {
  // An unavailable camera or a camera warning means something only for the live source, and an
  // archive being read only for the others; on the wrong side these give kNothing, as an unknown
  // status does.
  switch (status) {
    case kFrameHasPicture:
      return TGImgFrm::kPicture;
    case kFrameCameraNotAvailable:
      return live ? TGImgFrm::kLostConnection : TGImgFrm::kNothing;
    case kFrameCameraWarning:
      return live ? TGImgFrm::kNoMotion : TGImgFrm::kNothing;
    case kFrameNoPicture:
      return TGImgFrm::kArchiveNotFound;
    case kFrameArchiveBeingRead:
      return live ? TGImgFrm::kNothing : TGImgFrm::kArchiveBeingRead;
    case kFrameSingleCapture:
      return live ? TGImgFrm::kWaitingTrigger : TGImgFrm::kNothing;
    default:
      return TGImgFrm::kNothing;
  }
}

// The look of a title panel that stands in for a picture. kNothing and kPicture have no row,
// because UpdateTitlePanel handles both before it searches the table.
struct StateLook {
  TGImgFrm::VIEW_STATE state;
  ColorRef colour;
  const char16_t* text;
};
constexpr StateLook kStateLooks[] = {
    {TGImgFrm::kWaitingVideo, kBlack, u"WAITING FOR VIDEO STREAM"},
    {TGImgFrm::kDisabled, kNavy, u"CAMERA DISABLED"},
    {TGImgFrm::kLostConnection, kMaroon, u"LOST CONNECTION"},
    {TGImgFrm::kNoMotion, kGray, u"NO MOTION DETECTED"},
    {TGImgFrm::kWaitingArchive, kMedGray, u"WAITING FOR ARCHIVE STREAM"},
    {TGImgFrm::kSearchArchive, kMedGray, u"SEARCH FOR ARCHIVE"},
    {TGImgFrm::kArchiveNotFound, kMaroon, u"ARCHIVE NOT FOUND"},
    {TGImgFrm::kArchiveBeingRead, kMedGray, kArchiveBeingRead.data()},
    {TGImgFrm::kWaitingTrigger, kBlack, u"WAITING FOR TRIGGER EVENT"},
};

std::u16string Widen(std::string_view text) { return ToWideChar(text); }

// Appends the date in the locale's short form and the time in its long form; no time at exactly midnight.
void AppendArchiveTime(std::u16string& text, DateTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time.ToWallTime());
  std::tm fields{};
  localtime_r(&seconds, &fields);
  char date[64] = {};
  std::strftime(date, sizeof date, "%x", &fields);
  AppendWideChar(text, date);
  // Rounded to whole milliseconds, since a day fraction held in a double is seldom exact. The
  // double remainder below keeps the time of day at zero or more even for a negative date value:
  // -1 becomes 86399999.
  const std::int64_t ms = static_cast<std::int64_t>(std::llround(time.Value() * DateTime::kMillisecondsPerDay));
  const std::int64_t of_day =
      ((ms % DateTime::kMillisecondsPerDay) + DateTime::kMillisecondsPerDay) % DateTime::kMillisecondsPerDay;
  if (of_day != 0) {
    char clock[64] = {};
    std::strftime(clock, sizeof clock, "%X", &fields);
    text += u' ';
    AppendWideChar(text, clock);
  }
  char milliseconds[8] = {};
  // Appended at midnight too, where it follows the date directly. A time of 12:00:00.250 has
  // 43200250 ms of day and gives .250.
  std::snprintf(milliseconds, sizeof milliseconds, ".%d", static_cast<int>(of_day % 1000));
  AppendWideChar(text, milliseconds);
}

}  // namespace

// The font measures UTF-8, so the text is converted for the measurement only.
int MeasureWideText(const Font& font, const std::u16string& text) { return font.Measure(ToUtf8(text)).width; }

TGImgFrm::TGImgFrm(void*, GDDraw* ddraw, GSysCriticalSection* display_lock, DisplayQueues* display_queues,
                   KDStatistic* statistic, KdLanguage* language, PrintQueue* print_queue, KDSetup* settings, GLog* log,
                   View& view, Peers peers, const Clock& clock)
    : log_(log),
      photoWriter_(log, "TGImgFrm"),
      settings_(settings),
      displayLock_(display_lock),
      displayQueues_(display_queues),
      statistic_(statistic),
      printQueue_(print_queue),
      showRegime_(this, SHOW_REGIME{0}, &TGImgFrm::OnShowRegimeChanged),
      ddraw_(ddraw),
      language_(language),
      template_(this, TEMPLATE_VIDEO_ALL{0}, &TGImgFrm::TemplateChanged),
      fullScreen_(this, false, &TGImgFrm::FullScreenChanged),
      view_(view),
      peers_(peers),
      clock_(clock),
      bandPen_(std::make_unique<PainterPen>(1, Rgb(0x7F, 0x7F, 0x7F), Qt::DotLine)),
      dropTarget_(this, 0, &TGImgFrm::DropTargetChanged),
      // The first press and the first wheel notch are always taken.
      lastDownTick_(clock.TickNow().count() - kDownDebounceMs - 1),
      lastWheelTick_(clock.TickNow().count() - kWheelIntervalMs - 1) {
  panoramic_ = StrToTruncatedInt(settings_->GetCommon(cpSHOW_MODE)) != 0;
  regimeRing_.push_back(kAllCameras);
  regimeRing_.push_back(kOneCamera);
  for (int camera = 1; camera <= settings_->GetCameraCount(); ++camera) {
    // A camera whose caption cannot be read is named by its number, so one bad setting does not
    // keep the form from being built.
    try {
      cameraNames_[camera] = GetCameraCaption(*settings_, camera);
    } catch (const std::exception&) {
      cameraNames_[camera] = Widen(std::to_string(camera));
    }
  }
  settings_->Put("video", "auto_stretch_black_white_0431", "1", false);
  // Set before FormCreate, so the global already points at the form while it builds itself.
  GImgFrm = this;
  FormCreate();
}

TGImgFrm::~TGImgFrm() {
  FormDestroy();
  if (GImgFrm == this) GImgFrm = nullptr;
}

// The order matters: the template, title panels, zoom windows and camera places have to exist
// before Relayout builds tiles from them, and the camera states come last because setting them
// draws title panels at those tiles.
void TGImgFrm::FormCreate() {
  layoutLog_ = std::filesystem::exists("FullDebug.txt");
  MakeCaption();
  // The template's first value is stored without running its routine.
  const int stored_template = [&] {
    try {
      return StrToTruncatedInt(settings_->GetMenu(mpTEMPLATE_ALL));
    } catch (const std::exception&) {
      return 0;
    }
  }();
  // TemplateChanged would lay out and paint before the panels and zoom windows exist, and would
  // write the value just read back to the settings.
  template_.SetNotify(false);
  // An unreadable setting has become 0, a template without places.
  template_.Set(static_cast<TEMPLATE_VIDEO_ALL>(std::clamp(stored_template, 0, 255)));
  template_.SetNotify(true);
  SetPanoramicLabelsVisible(panoramic_ && stored_template == 13);

  const int cameras = settings_->GetCameraCount();
  // Panels exist for the 225 places of the largest grid, or for each camera if there are more
  // cameras than that.
  for (int n = 1; n <= std::max(kTitlePanels, cameras); ++n) {
    titlePanels_[n].rect = {0, 0, 0, 20};
    view_.ApplyTitlePanel(n, titlePanels_[n]);
  }
  zooms_ = std::make_unique<Zooms>(this, 4, settings_, language_);
  for (int id = 1; id <= zooms_->Count(); ++id) zoomMarks_[id] = std::make_unique<ZoomShowRect>(this);
  zoomSteps_ = std::make_unique<ZOOM_OBJ>();
  try {
    for (int camera = 1; camera <= cameras; ++camera) {
      // One unreadable place discards those already read: the handler below gives each camera the
      // place of its own number and stores it, so that no mixture of old and new numbers puts two
      // cameras in one place.
      cameraPlaces_[camera] = StrToTruncatedInt(settings_->GetCameraProperty(camera, cmVIDEO_ALL_PLACE));
    }
  } catch (const EConvertError&) {
    for (int camera = 1; camera <= cameras; ++camera) {
      cameraPlaces_[camera] = camera;
      settings_->SetCameraProperty(camera, cmVIDEO_ALL_PLACE, std::to_string(camera));
    }
  }
  LoadWindowState();
  LoadPlaceholder();
  Relayout();
  showRegime_.Set(kAllCameras);
  for (int camera = 1; camera <= cameras; ++camera) {
    ImageSource& source = Source(camera);
    // Set silently, since the state set below already reaches the screen. It does so only if the
    // source is live by then: OnViewStateInImageSourceChanged ignores a state of any source but
    // the camera's current one.
    source.SetNotify(false);
    source.Set(kLive);
    source.SetNotify(true);
    // A camera whose setting cannot be read counts as enabled.
    int enabled = 1;
    try {
      enabled = StrToTruncatedInt(settings_->GetCameraProperty(camera, cmENABLED));
    } catch (const std::exception& e) {
      LogOnce(camera, "enabled", e.what());
    }
    State(kLive, camera).Set(enabled != 0 ? kWaitingVideo : kDisabled);
  }
  CreateCommands();
  SetDirectDrawFromSettings();
  AnnounceColours();
  created_ = true;
}

// Hides the panels that are still visible through the view before dropping their records, because
// the view is told about a panel only by ApplyTitlePanel.
void TGImgFrm::FormDestroy() {
  zoomMarks_.clear();
  for (auto& [camera, look] : titlePanels_) {
    if (!look.visible) continue;
    look.visible = false;
    view_.ApplyTitlePanel(camera, look);
  }
  titlePanels_.clear();
  zooms_.reset();
  StoreWindowState();
}

// If the main picture cannot be loaded, the logo is tried for one producer only, compared in
// capitals. Otherwise the placeholder keeps its zero size, at which PaintEmptyPlaces stops.
void TGImgFrm::LoadPlaceholder() {
  const std::filesystem::path folder = std::filesystem::path(settings_->GetAppFolder()) / "images";
  try {
    placeholder_.LoadFromFile(folder / "maincam.bmp");
  } catch (const EWBitmap&) {
    std::string producer = settings_->GetProducer().GetName();
    std::transform(producer.begin(), producer.end(), producer.begin(), [](unsigned char c) { return std::toupper(c); });
    if (producer != "HALVERN") return;
    try {
      placeholder_.LoadFromFile(folder / "logo.bmp");
    } catch (const EWBitmap&) {
      // Empty places stay in the window colour.
    }
  }
}

// --- Lookups ---------------------------------------------------------------------------------------------------

TGImgFrm::ImageSource& TGImgFrm::Source(int camera) { return imageSources_.try_emplace(camera, this).first->second; }

// Creates the entry on first use with this form as its owner. The change routines recognise an
// entry by its address, so entries must stay where they are once created.
TGImgFrm::ViewStateInImageSource& TGImgFrm::State(IMAGE_SOURCE source, int camera) {
  return viewStates_[source].try_emplace(camera, this).first->second;
}

TGImgFrm::ViewStateOnScreen& TGImgFrm::ScreenState(int camera) {
  return screenStates_.try_emplace(camera, this).first->second;
}

// Null for a camera without a panel; unlike Source and State, the const lookups here create
// nothing.
const TGImgFrm::TitleLook* TGImgFrm::Title(int camera) const {
  const auto found = titlePanels_.find(camera);
  return found == titlePanels_.end() ? nullptr : &found->second;
}

std::size_t TGImgFrm::StoredCount(IMAGE_SOURCE source) const {
  const auto found = storedPictures_.find(source);
  return found == storedPictures_.end() ? 0 : found->second.size();
}

const LCommonInfo* TGImgFrm::Stored(IMAGE_SOURCE source, int camera) const {
  const auto found = storedPictures_.find(source);
  if (found == storedPictures_.end()) return nullptr;
  const auto entry = found->second.find(camera);
  return entry == found->second.end() ? nullptr : &entry->second;
}

const LCommonInfo* TGImgFrm::StoredZoom(int id) const {
  const auto found = zoomFrames_.find(id);
  return found == zoomFrames_.end() ? nullptr : &found->second;
}

// Kept for the title of a panoramic tile, where FormatTitleText shows the first value in
// thousandths: 1.5 reads as 1,500 kbps.
void TGImgFrm::SetRates(int camera, float mbits, float fps) { rates_[camera] = {mbits, fps}; }

bool TGImgFrm::ValidCamera(int camera) const { return camera >= 1 && camera <= settings_->GetCameraCount(); }

void TGImgFrm::LogOnce(int camera, const std::string& what, const std::string& text) {
  // emplace reports whether the pair is new, so a failure that returns with each frame is printed
  // once per camera and subject, even if its text differs later.
  if (!logged_.emplace(camera, what).second) return;
  PostPrintMessage("[GImageForm] camera " + std::to_string(camera) + ": " + text);
}

void TGImgFrm::Refuse(const Event& event, const std::string& why) {
  PostPrintMessage("[GImageForm] " + event.GetName() + " refused: " + why);
}

// The event's "cam", checked against the camera count; throws EConvertError or EAAException otherwise.
int TGImgFrm::CameraNumber(const Event& event) {
  // Throws instead of returning a default, so a handler that starts with this call changes nothing
  // for a bad camera; ProcessEvent turns the exception into a printed refusal.
  const int camera = StrToTruncatedInt(event.Get("cam"));
  if (!ValidCamera(camera)) throw EConvertError("camera " + std::to_string(camera) + " out of range");
  return camera;
}

std::string TGImgFrm::CameraProperty(int camera, int property) {
  return settings_->GetCameraProperty(camera, static_cast<CAMERA_PROPERTY>(property));
}

// --- Events ----------------------------------------------------------------------------------------------------

void TGImgFrm::ProcessEvent(Event& event) {
  using Handler = void (TGImgFrm::*)(Event&);
  // A flat table, the loaders' many "kdm_data_activity" first: a name of another length is passed over without
  // reading it, so this costs less than hashing the name.
  static constexpr std::pair<std::string_view, Handler> kHandlers[] = {
      {"kdm_data_activity", &TGImgFrm::OnDataActivity},
      {"kdm_image_geometry", &TGImgFrm::OnImageGeometry},
      {"kdm_camera_property_updated", &TGImgFrm::OnCameraPropertyUpdated},
      {"kdm_docking_object_redraw", &TGImgFrm::OnDockingObjectRedraw},
      {"kdm_camera_warning", &TGImgFrm::OnCameraWarning},
      {"show", &TGImgFrm::OnShowCommand},
      {"kdm_show_mode_updated", &TGImgFrm::OnShowModeUpdated},
      {"kdm_zoom_removed", &TGImgFrm::OnZoomRemoved},
      {"kdm_bad_resolution", &TGImgFrm::OnBadResolution},
      {"kdm_register_answer", &TGImgFrm::OnRegisterAnswer},
      {"kdm_archive_exit", &TGImgFrm::OnArchiveExit},
  };
  const std::string_view name = event.GetName();
  const auto found = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                  [name](const auto& entry) { return SameText(entry.first, name); });
  // Events without a handler are ignored without a message.
  if (found == std::end(kHandlers)) return;
  // Only these two exception types become a refusal; others pass on to the caller.
  try {
    (this->*found->second)(event);
  } catch (const EConvertError& e) {
    Refuse(event, e.what());
  } catch (const EAAException& e) {
    Refuse(event, e.what());
  }
}

void TGImgFrm::OnImageGeometry(Event& event) {
  const int camera = CameraNumber(event);
  // Filled completely before it is stored, so an event with one bad number leaves the camera's
  // former geometry in place.
  TRect rect;
  rect.left = StrToTruncatedInt(event.Get("left"));
  rect.top = StrToTruncatedInt(event.Get("top"));
  rect.right = StrToTruncatedInt(event.Get("right"));
  rect.bottom = StrToTruncatedInt(event.Get("bottom"));
  imageGeometry_[camera] = rect;
}

void TGImgFrm::OnCameraPropertyUpdated(Event& event) {
  const int property = StrToTruncatedInt(event.Get("property"));
  const int camera = CameraNumber(event);
  // A new picture size concerns only the zoom windows here; the tiles take their sizes from the
  // frames themselves.
  if (property == cmIMAGE_WIDTH_SIZE || property == cmIMAGE_HEIGHT_SIZE) {
    FitZoomWindows(camera);
    return;
  }
  if (property != cmENABLED) return;
  std::string value;
  try {
    value = CameraProperty(camera, cmENABLED);
  } catch (const std::exception& e) {
    LogOnce(camera, "enabled", e.what());
    return;
  }
  // Leaving kDisabled is what lets live frames in again, because UpdateViewState refuses them
  // while that state holds.
  State(kLive, camera).Set(StrToTruncatedInt(value) != 0 ? kWaitingVideo : kDisabled);
}

void TGImgFrm::OnDockingObjectRedraw(Event&) {}

void TGImgFrm::OnCameraWarning(Event& event) {
  const int camera = CameraNumber(event);
  const int value = StrToTruncatedInt(event.Get("value"));
  State(kLive, camera).Set(StateOfStatus(value, true));
}

// --- Idle and small window commands -----------------------------------------------------------------------------

void TGImgFrm::FormShow() {
  // Ends the idle state first, which stops the timer that would otherwise clear the stored
  // pictures and the queues of a window now on show.
  SetIdle(false);
  if (firstShow_) {
    firstShow_ = false;
    // Posted as an event, so the complaint is handled after this routine and not in the middle of
    // showing the form.
    if (!CheckResolution()) PostEvent(Event("kdm_bad_resolution", Event::kDefaultPriority));
  }
  FirstShow();
  if (fullScreen_.Get()) view_.ShowFullScreenPanel(true);
}

void TGImgFrm::FormHide() {
  for (int id = 1; id <= zooms_->Count(); ++id) {
    if (zooms_->Form(id)->IsVisible()) zooms_->Form(id)->Hide();
  }
  view_.ShowFullScreenPanel(false);
  SetIdle(true);
  view_.CloseVideoWarning();
}

// Going idle drops the stored pictures at once and starts a timer that clears them a second time
// with the queues, because ShowFrame stores frames even while the window is hidden.
void TGImgFrm::SetIdle(bool idle) {
  idle_ = idle;
  if (idle) {
    storedPictures_[kLive].clear();
    storedPictures_[kArchive].clear();
    view_.StartTimer2();
  } else {
    view_.StopTimer2();
  }
  PostEvent(Event("kdm_idle", "value", idle ? "1" : "0", Event::kDefaultPriority));
}

void TGImgFrm::Timer2Timer() {
  // Stopped first, so it fires once for each change to idle.
  view_.StopTimer2();
  storedPictures_[kArchive].clear();
  storedPictures_[kLive].clear();
  ClearDisplayQueues();
}

void TGImgFrm::SetCameraName(int camera, const std::u16string& name) { cameraNames_[camera] = name; }

void TGImgFrm::RedrawAll() {
  FillArea(view_.VideoClientRect());
  // An empty picture rectangle tells DrawTile that nothing is drawn there yet, so it fills the
  // whole tile before painting the picture.
  for (auto& [camera, tile] : cameraTiles_) tile.pictureRect = TRect{};
  singleTile_.pictureRect = TRect{};
  FormPaint();
}

// --- Layout ----------------------------------------------------------------------------------------------------

void TGImgFrm::Relayout() {
  // The old area is cleared before the new one is computed; afterwards its bounds are lost, and
  // remains outside a smaller area would stay visible.
  FillArea(videoArea_);
  ComputeVideoArea();
  BuildTiles();
  singleTile_.tileRect = videoArea_;
}

void TGImgFrm::ComputeVideoArea() {
  // The docks and bands are outside the video widget already; only the margin is left to take away.
  const TRect client = view_.VideoClientRect();
  // The margin is taken from the sides and the bottom but not from the top: a client area of 800
  // by 600 gives 2, 0, 798, 598. Full screen has none.
  const int m = fullScreen_.Get() ? 0 : 2;
  videoArea_ = {client.left + m, client.top, client.right - m, client.bottom - m};
}

void TGImgFrm::BuildTiles() {
  // Rebuilds both maps from the template: place to cell, then camera to the cell of its place.
  // Template 0 and an empty area leave no places, and so no tiles.
  placeRects_.clear();
  // A window shrunk below its docks has no room for any cell.
  const bool empty = Width(videoArea_) <= 0 || Height(videoArea_) <= 0;
  switch (empty ? 0 : template_.Get()) {
    case 0:
      break;
    case 10:
      Layout2Plus2x4Mini();
      break;
    case 11:
      Layout1Plus5Mini();
      break;
    case 12:
      Layout1Plus12Mini();
      break;
    case 13:
      LayoutPanoramic();
      break;
    case 14:
      Layout2Plus2x4();
      break;
    case 15:
      LayoutQuad();
      break;
    default:
      LayoutGrid();
  }
  // The rounded shares of some templates can reach one pixel past the area; the area holds.
  for (auto& [place, cell] : placeRects_) {
    cell.right = std::min(cell.right, videoArea_.right);
    cell.bottom = std::min(cell.bottom, videoArea_.bottom);
  }
  // Starting from an empty map also forgets the old picture rectangles, so the next frame of each
  // camera fills its tile first. A camera whose place has no cell in this template gets no tile
  // and is not painted there.
  cameraTiles_.clear();
  for (const auto& [camera, place] : cameraPlaces_) {
    const auto cell = placeRects_.find(place);
    if (cell != placeRects_.end()) cameraTiles_[camera].tileRect = cell->second;
  }
  UpdateAllTitlePanels();
}

// Places count from 1 along the rows. In 4 columns and 2 rows over 800 by 600, place 6 is column 1
// of row 1 and gives 200, 300, 400, 600. What the divisions leave over stays free at the right and
// the bottom.
TRect TGImgFrm::GridCell(int k, int cols, int rows, const TRect& r) {
  if (cols <= 0 || rows <= 0) return {};
  const int col = (k - 1) % cols;
  const int row = (k - 1) / cols;
  const int cw = (r.right - r.left) / cols;
  const int ch = (r.bottom - r.top) / rows;
  return {r.left + col * cw, r.top + row * ch, r.left + col * cw + cw, r.top + row * ch + ch};
}

void TGImgFrm::LayoutGrid() {
  // Cells per side for template values 1 to 9; value 7 gives 8 by 8, that is 64 places. A value
  // outside that range leaves the area without places.
  static constexpr int kSides[] = {1, 2, 3, 4, 5, 6, 8, 10, 15};
  const int value = template_.Get();
  if (value < 1 || value > 9) return;
  const int n = kSides[value - 1];
  for (int k = 1; k <= n * n; ++k) placeRects_[k] = GridCell(k, n, n, videoArea_);
}

void TGImgFrm::Layout2Plus2x4Mini() {
  const TRect& a = videoArea_;
  const int h = Height(a);
  const TRect upper{a.left, a.top, a.right, a.top + h / 2};
  // Measured up from the bottom, so an odd height leaves its spare row between the halves: 601
  // rows give 300 above, 300 below and one free.
  const TRect lower{a.left, a.bottom - h / 2, a.right, a.bottom};
  for (int k = 1; k <= 2; ++k) placeRects_[k] = GridCell(k, 2, 1, upper);
  // Places 3 to 10 become cells 1 to 8 of the lower grid.
  for (int k = 3; k <= 10; ++k) placeRects_[k] = GridCell(k - 2, 4, 2, lower);
}

void TGImgFrm::Layout1Plus5Mini() {
  const TRect& a = videoArea_;
  const int w = Width(a);
  const int h = Height(a);
  // The large cell takes two thirds each way. With four cells in the right column and three below,
  // the template has eight places, the number IsPlaceShown uses for value 11.
  placeRects_[1] = {a.left, a.top, a.right - w / 3, a.bottom - h / 3};
  const TRect column{a.right - w / 3, a.top, a.right, a.bottom};
  for (int k = 2; k <= 5; ++k) placeRects_[k] = GridCell(k - 1, 1, 4, column);
  const TRect strip{a.left, a.bottom - h / 3, a.right - w / 3, a.bottom};
  for (int k = 6; k <= 8; ++k) placeRects_[k] = GridCell(k - 5, 3, 1, strip);
}

void TGImgFrm::Layout1Plus12Mini() {
  const TRect& a = videoArea_;
  // h is half the width and v half the height here, not a height and a vertical position. The
  // large cell takes the upper left quarter, eight small ones the right half and four the lower
  // left quarter.
  const int h = Width(a) / 2;
  const int v = Height(a) / 2;
  placeRects_[1] = {a.left, a.top, a.left + h, a.top + v};
  const TRect right{a.left + h, a.top, a.left + 2 * h, a.bottom};
  for (int k = 2; k <= 9; ++k) placeRects_[k] = GridCell(k - 1, 2, 4, right);
  const TRect lower{a.left, a.bottom - v, a.left + h, a.bottom};
  for (int k = 10; k <= 13; ++k) placeRects_[k] = GridCell(k - 9, 2, 2, lower);
}

void TGImgFrm::LayoutPanoramic() {
  const TRect& a = videoArea_;
  const int width = Width(a);
  const int height = Height(a);
  const int w = Even(width / 4);
  // Sizes and offsets are rounded down to even numbers. A height of 600 gives rows 200 high
  // starting at 78 and 338, which leaves strips above and below the rows.
  const int rh = Even(static_cast<int>(height * 0.3333333 + 0.5));
  const int t1 = Even(static_cast<int>(height * 0.133));
  const int t2 = Even(static_cast<int>(height * 0.566));
  if (layoutLog_) {
    PostPrintMessage("[GImageForm] Width=" + std::to_string(w) + ", Height=" + std::to_string(rh));
  }
  for (int i = 0; i < 4; ++i) {
    // Place i + 1 is in the upper row and i + 5 directly beneath it, so places 1 to 4 and 5 to 8
    // share their columns.
    placeRects_[i + 1] = {a.left + i * w, a.top + t1, a.left + (i + 1) * w, a.top + t1 + rh};
    placeRects_[i + 5] = {a.left + i * w, a.top + t2, a.left + (i + 1) * w, a.top + t2 + rh};
  }
  PlacePanoramicLabels(t1, t2);
}

void TGImgFrm::Layout2Plus2x4() {
  const TRect& a = videoArea_;
  const int width = Width(a);
  const int height = Height(a);
  // Shares of the area: over 1200 by 600 the two large cells are 400 by 240 with a margin of 100,
  // so they start at 100 and 700, each centred in its half. The small cells are 300 by 180.
  int bw = static_cast<int>(width * 0.3333 + 0.5);
  const int bh0 = static_cast<int>(height * 0.4 + 0.5);
  const int sw = width / 4;
  const int sh0 = static_cast<int>(height * 0.3 + 0.5);
  int mg = static_cast<int>(width * 0.0833 + 0.5);
  // The rows start at the heights before rounding to even, so a large cell of 241 is drawn 240
  // high and leaves one free row above the small cells.
  const int y1 = bh0;
  const int y2 = bh0 + sh0;
  bw = Even(bw);
  const int bh = Even(bh0);
  const int sh = Even(sh0);
  mg = Even(mg);
  if (layoutLog_) {
    char line[160];
    std::snprintf(line, sizeof line, "[GImageForm] (%d,%d,%d,%d), (%d,%d,%d,%d)", a.left, a.top, a.right, a.bottom, mg,
                  0, bw, bh);
    PostPrintMessage(line);
  }
  placeRects_[1] = {a.left + mg, a.top, a.left + mg + bw, a.top + bh};
  placeRects_[2] = {a.left + width / 2 + mg, a.top, a.left + width / 2 + mg + bw, a.top + bh};
  for (int i = 0; i < 4; ++i) {
    placeRects_[i + 3] = {a.left + i * sw, a.top + y1, a.left + (i + 1) * sw, a.top + y1 + sh};
    placeRects_[i + 7] = {a.left + i * sw, a.top + y2, a.left + (i + 1) * sw, a.top + y2 + sh};
  }
}

void TGImgFrm::LayoutQuad() {
  const TRect& a = videoArea_;
  const int width = Width(a);
  const int height = Height(a);
  const float q = 4.0f / 3.0f;
  // An empty area has no ratio; it gets the column branch, whose cells are empty too.
  const float ratio = height != 0 ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
  int cw = 0;
  int ch = 0;
  int x0 = 0;
  int y0 = 0;
  // Four cells of 4 to 3, centred along the axis with room to spare. For 1000 by 600 the ratio
  // 1.67 exceeds 1.33, so cells are 300 high and 400 wide and start 100 pixels in; a narrower area
  // takes its size from the width instead.
  if (ratio > q) {
    ch = height / 2;
    cw = Even(static_cast<int>(ch * q + 0.5f));
    x0 = width / 2 - cw;
  } else {
    cw = width / 2;
    ch = Even(static_cast<int>(cw / q + 0.5f));
    y0 = height / 2 - ch;
  }
  static constexpr int kCol[] = {0, 1, 0, 1};
  static constexpr int kRow[] = {0, 0, 1, 1};
  for (int k = 0; k < 4; ++k) {
    placeRects_[k + 1] = {a.left + x0 + kCol[k] * cw, a.top + y0 + kRow[k] * ch, a.left + x0 + (kCol[k] + 1) * cw,
                          a.top + y0 + (kRow[k] + 1) * ch};
  }
}

void TGImgFrm::FillArea(const TRect& r) {
  if (Width(r) <= 0 || Height(r) <= 0) return;
  view_.FillArea(r, view_.WindowColour());
}

namespace {
// Both edges count as inside, so a point on the border of two adjoining cells belongs to both, and
// the lookups below return the first one they meet.
bool Contains(const TRect& r, int x, int y) { return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom; }
}  // namespace

int TGImgFrm::CameraTileAt(int x, int y) const {
  for (const auto& [camera, tile] : cameraTiles_) {
    if (Contains(tile.tileRect, x, y)) return camera;
  }
  return 0;
}

int TGImgFrm::PlaceAt(int x, int y) const {
  for (const auto& [place, rect] : placeRects_) {
    if (Contains(rect, x, y)) return place;
  }
  return 0;
}

int TGImgFrm::CameraAtPoint(int x, int y) const {
  // With one camera shown there are no tiles to search, so any point belongs to the big camera.
  return showRegime_.Get() == kAllCameras ? CameraTileAt(x, y) : bigCamera_;
}

int TGImgFrm::PlaceAtPoint(int x, int y) const { return showRegime_.Get() == kAllCameras ? PlaceAt(x, y) : bigCamera_; }

TRect TGImgFrm::ScaleRect(const TRect& r, float sx, float sy) {
  // The casts drop the fraction of each edge separately, so a scaled width can differ by a pixel
  // from the width scaled on its own.
  return {static_cast<int>(r.left * sx), static_cast<int>(r.top * sy), static_cast<int>(r.right * sx),
          static_cast<int>(r.bottom * sy)};
}

// --- Refresh tick ----------------------------------------------------------------------------------------------

void TGImgFrm::RefreshTick() {
  // A snapshot in progress owns the frame store; its pictures are drawn at the next tick.
  if (snapshotMarker_ == 0) DrainDisplayQueues();
  CommandsTick();
}

std::int64_t TGImgFrm::AgeMs(const LCommonInfo& frame) const {
  // The distance is absolute, so a frame stamped ahead of the clock also counts as old once it is
  // far enough off. The small addition below keeps 250 ms that come out as 249.9999 from being cut
  // to 249.
  const double days = std::fabs(DateTime::FromWallTime(clock_.WallNow()).Value() - frame.time.Value());
  return static_cast<std::int64_t>(days * static_cast<double>(DateTime::kMillisecondsPerDay) + 1e-3);
}

void TGImgFrm::DrainDisplayQueues() {
  const Clock::Ticks start = clock_.TickNow();
  LCommonInfo work;
  bool shown = false;
  // A pass takes at most one frame from each queue, so one busy queue cannot hold up the rest.
  // Passes repeat while something was shown and the time budget lasts; the budget is checked
  // between passes, not between frames.
  do {
    shown = false;
    for (std::size_t index = 0; index < displayQueues_->size(); ++index) {
      {
        // Held only to inspect and remove the top frame. Painting works on the copy after the lock
        // is released, so whoever fills the queues does not wait for it.
        std::lock_guard<GSysCriticalSection> hold(*displayLock_);
        auto& queue = (*displayQueues_)[index];
        if (queue.empty()) continue;
        work = queue.top();
        // A frame that brings only a status has done its work once the state is updated; it is
        // removed and not painted.
        if ((UpdateViewState(work) & kPicture) == 0) {
          queue.pop();
          continue;
        }
        // A live frame that is not older than kLiveHoldMs stays in its queue for a later pass. It
        // does not count as shown, so queues holding only such frames end the loop.
        if (work.source == kLive && AgeMs(work) <= kLiveHoldMs) continue;
        queue.pop();
      }
      const bool archive_shown = work.source == kArchive && view_.IsArchiveWindowVisible();
      // Archive frames are shown only while the archive window is visible and are discarded
      // otherwise; they skip the check of time order, so playback may run backwards.
      if (!archive_shown) {
        if (work.source != kLive) continue;
        // Zoom parts keep their last time by zoom id and other frames by camera, so neither makes
        // the other look late.
        auto& last = work.regime == IMAGE_REGIME{5} ? lastShownZoom_[work.zoom.id] : lastShownCamera_[work.camera];
        const double later_ms = (last.Value() - work.time.Value()) * static_cast<double>(DateTime::kMillisecondsPerDay);
        // A frame far older than the last shown one means the clock went back: start that key again.
        if (later_ms >= 0 && later_ms <= static_cast<double>(kClockBackMs)) continue;
        last = work.time;
      }
      if (work.source == kArchive && peers_.archive != nullptr) peers_.archive->SetFrameTime(work.camera, work.time);
      const unsigned painted = ShowFrame(work);
      if (statistic_ != nullptr) {
        // Counts the frame with the number of places it was painted in, which is 0 if it was only
        // stored.
        statistic_->Add(STATISTIC{static_cast<std::uint8_t>(work.source == kLive ? 4 : 5)}, work.camera,
                        static_cast<std::int32_t>(painted));
      }
      shown = true;
    }
  } while (shown && (clock_.TickNow() - start).count() <= kPassBudgetMs);
}

void TGImgFrm::ClearDisplayQueues() {
  // The queues are shared, so they are emptied under the same lock that DrainDisplayQueues takes.
  std::lock_guard<GSysCriticalSection> hold(*displayLock_);
  for (auto& queue : *displayQueues_) {
    while (!queue.empty()) queue.pop();
  }
}

TGImgFrm::VIEW_STATE TGImgFrm::UpdateViewState(LCommonInfo& frame) {
  if (frame.source == kLive) {
    ViewStateInImageSource& live = State(kLive, frame.camera);
    // A disabled camera keeps that state whatever its frames report; kNothing makes
    // DrainDisplayQueues remove the frame unpainted.
    if (live.Get() == kDisabled) return kNothing;
    const VIEW_STATE state = StateOfStatus(frame.status, true);
    live.Set(state);
    return state;
  }
  const VIEW_STATE state = StateOfStatus(frame.status, false);
  // Before the state is set: its change chain draws the title panel, which names the drive.
  if (state == kArchiveBeingRead) archiveBeingRead_[frame.camera] = frame.archiveDrive;
  State(frame.source, frame.camera).Set(state);
  return state;
}

unsigned TGImgFrm::ShowFrame(LCommonInfo& frame) {
  // Stored before the checks below, so FormPaint has a recent picture when the window is shown
  // again or the camera changes to this source. Zoom parts are kept apart, or they would replace
  // the camera's whole picture.
  if (frame.regime == IMAGE_REGIME{5} && frame.zoom.id != 0) {
    zoomFrames_[frame.zoom.id] = frame;
  } else {
    storedPictures_[frame.source][frame.camera] = frame;
  }
  // The result counts the windows and tiles painted; 0 here means the frame was stored only.
  if (!view_.IsWindowVisible()) return 0;
  if (Source(frame.camera).Get() != frame.source) return 0;
  if (!ValidCamera(frame.camera)) {
    LogOnce(frame.camera, "range", "frame of a camera beyond the camera count");
    return 0;
  }
  try {
    switch (showRegime_.Get()) {
      case kAllCameras:
        return PaintAllCamerasFrame(frame);
      case kOneCamera:
        return PaintOneCameraFrame(frame);
      default:
        return 0;
    }
  } catch (const EKDSetupException& e) {
    LogOnce(frame.camera, "paint", e.what());
    return 0;
  }
}

// --- Painting ----------------------------------------------------------------------------------------------------

void TGImgFrm::FormPaint() {
  if (BoundsChanged()) return;
  if (showRegime_.Get() == kAllCameras) {
    for (const auto& [camera, source] : imageSources_) {
      const auto frames = storedPictures_.find(source.Get());
      if (frames == storedPictures_.end()) continue;
      const auto stored = frames->second.find(camera);
      if (stored == frames->second.end()) continue;
      if (State(source.Get(), camera).Get() != kPicture || stored->second.bitmap.IsEmpty()) continue;
      // Painting may swap the bitmap for a halved or marked one and change the regime, so it works
      // on a copy of the record and the stored frame stays as it came.
      LCommonInfo copy = stored->second;
      try {
        PaintAllCamerasFrame(copy);
      } catch (const EKDSetupException& e) {
        LogOnce(camera, "paint", e.what());
      }
    }
    // Drawn here and not per frame, because places without a camera have no frame that would bring
    // them back after the area is cleared.
    PaintEmptyPlaces();
  } else if (showRegime_.Get() == kOneCamera) {
    const IMAGE_SOURCE source = Source(bigCamera_).Get();
    const LCommonInfo* stored = Stored(source, bigCamera_);
    if (stored != nullptr && State(source, bigCamera_).Get() == kPicture) {
      LCommonInfo copy = *stored;
      try {
        PaintOneCameraFrame(copy);
      } catch (const EKDSetupException& e) {
        LogOnce(bigCamera_, "paint", e.what());
      }
    }
  }
  PaintTitleBar();
  PaintFrameLines();
}

unsigned TGImgFrm::PaintAllCamerasFrame(LCommonInfo& frame) {
  // A standard camera's zoom part, made at its window's size.
  if (frame.regime == IMAGE_REGIME{5} && frame.IsCoded()) return DrawZoomPart(frame);
  const int place = cameraPlaces_[frame.camera];
  // A camera the map does not know gets place 0 from the lookup and is refused here, as is a place
  // beyond the template's tiles.
  if (place == 0 || place > TileCount()) return 0;
  const int id = frame.zoom.id;
  // Ids beyond the four zoom windows come from elsewhere and have no window here.
  if (id >= 1 && id <= zooms_->Count() && zooms_->Form(id)->IsVisible()) {
    if ((frame.flags & kFrameModeMark) != 0) frame.bitmap = CopyPicture(frame.bitmap);
    return zooms_->Form(id)->DrawWhole(frame.bitmap.GetBitmap()) ? 1 : 0;
  }
  // The zoom windows are fed before the halving below, so they get the picture at its full size.
  const unsigned fed = static_cast<unsigned>(FeedZoomWindows(frame));
  WinBitmap* picture = frame.bitmap.GetBitmap();
  if (frame.model != CAMERA_MODEL{1} && frame.regime == IMAGE_REGIME{1} && frame.source == kLive &&
      frame.bitmap.GetScale() == 1 && picture != nullptr) {
    // A full-size live picture is halved for its tile, say 704 by 576 to 352 by 288. The regime is
    // changed with it, because DrawTile and the motion cells derive their coordinates from the
    // regime.
    KdBitmap half(picture->Width() / 2, picture->Height() / 2, picture->BitsPerPixel());
    half.SetScale(frame.bitmap.GetScale());
    if (half.IsEmpty() || !HalveBitmap(picture, half.GetBitmap())) return 0;
    frame.bitmap = std::move(half);
    frame.regime = IMAGE_REGIME{2};
  }
  // A zoom part is no whole picture and must not go into the camera's tile; only the zoom windows
  // it reached are counted.
  if (frame.regime == IMAGE_REGIME{5}) return fed;
  const auto tile = cameraTiles_.find(frame.camera);
  if (tile == cameraTiles_.end()) return fed;
  return fed + (DrawTile(frame, tile->second) ? 1 : 0);
}

unsigned TGImgFrm::PaintOneCameraFrame(LCommonInfo& frame) {
  if (frame.regime == IMAGE_REGIME{5} && frame.IsCoded()) return DrawZoomPart(frame);
  if (frame.regime == IMAGE_REGIME{5} && frame.camera != bigCamera_) return PaintAllCamerasFrame(frame);
  // Alone, a live camera is drawn only from frames of regimes 0 and 1, while an archive frame is
  // accepted in any regime.
  if (frame.regime != IMAGE_REGIME{0} && frame.regime != IMAGE_REGIME{1} && frame.source != kArchive) return 0;
  if (frame.camera != bigCamera_ || frame.bitmap.IsEmpty()) return 0;
  const unsigned fed = static_cast<unsigned>(FeedZoomWindowsOneCamera(frame));
  return fed + (DrawTile(frame, singleTile_) ? 1 : 0);
}

// Works out the part of the picture to show and its place in the tile, draws the overlays into the
// picture, then outputs it and updates the title. The tile remembers the result, so the next frame
// can tell whether the picture has moved.
bool TGImgFrm::DrawTile(LCommonInfo& frame, DRECT& tile) {
  WinBitmap* picture = frame.bitmap.GetBitmap();
  if (picture == nullptr) return false;
  const LCommonInfo* stored = Stored(frame.source, frame.camera);
  // The same bitmap as in the store means that anything drawn into it would appear in the stored
  // picture as well.
  const bool shares_store = stored != nullptr && stored->bitmap.GetBitmap() == picture;
  bool copied = false;

  std::string model_text;
  try {
    model_text = CameraProperty(frame.camera, cmMODEL);
  } catch (const EKDSetupException& e) {
    LogOnce(frame.camera, "model", e.what());
  }
  panoramicTile_ = panoramic_ && !model_text.empty() &&
                   IsModelGroup10To12(CAMERA_MODEL{static_cast<std::uint8_t>(StrToIntDef(model_text, 0))});

  // A picture decoded smaller than its decoding rules asked is sized, placed and named as theirs would be.
  const int reduction = std::max(1, frame.bitmap.GetReduction());
  // Nominal size: a picture of 320 by 240 with a reduction of 2 is treated as 640 by 480.
  int width = picture->Width() * reduction;
  int height = picture->Height() * reduction;
  const bool coded = CodedNominalSize(frame, width, height);
  TRect s{0, 0, width, height};
  if (showRegime_.Get() == kAllCameras && frame.regime == IMAGE_REGIME{2} && frame.source == kLive &&
      (frame.flags & kFrameModeMark) == 0) {
    const auto geometry = imageGeometry_.find(frame.camera);
    if (geometry != imageGeometry_.end()) {
      // Geometry counts full-size pixels and a regime 2 picture half-size ones. The frame is
      // doubled to test whether it contains the geometry, and the geometry is then halved: edges
      // 100 and 500 in a frame starting at 0 become 50 and 250. Geometry that reaches outside the
      // frame is ignored and the whole picture is shown.
      const TRect f{frame.left, frame.top, frame.left + 2 * width, frame.top + 2 * height};
      const TRect& g = geometry->second;
      if (RectContains(f, g)) {
        s = {static_cast<int>((g.left - frame.left) * 0.5 + 0.5), static_cast<int>((g.top - frame.top) * 0.5 + 0.5),
             static_cast<int>((g.right - frame.left) * 0.5 + 0.5),
             static_cast<int>((g.bottom - frame.top) * 0.5 + 0.5)};
      }
    }
  }
  FormatTitleText(frame, s, tile.title);

  // l is the size the picture is laid out at and s the part it is read from; they differ only for
  // frames with the mode mark.
  TRect l = s;
  if ((frame.flags & kFrameModeMark) != 0) {
    l = {static_cast<int>(s.left * scaledFrameFactor_ + 0.5), static_cast<int>(s.top * scaledFrameFactor_ + 0.5),
         static_cast<int>(s.right * scaledFrameFactor_ + 0.5), static_cast<int>(s.bottom * scaledFrameFactor_ + 0.5)};
  }
  const TRect& t = tile.tileRect;
  // The tile must hold the picture both ways for PlaceRect; 704 by 288 in a tile of 640 by 480 is
  // too wide and goes to FitRect.
  const TRect d = Width(t) >= Width(l) && Height(t) >= Height(l) ? PlaceRect(0, l, t) : FitRect(0, l, t);
  const TRect whole = s;
  // The area of the picture's own pixels.
  if (picture->Width() != width || picture->Height() != height) {
    // Converts nominal coordinates to those of the actual pixels: x 400 of a nominal 640 is 200 in
    // a picture 320 wide. The product is taken in 64 bits before the division.
    const auto across = [&](int x) {
      return static_cast<int>(static_cast<std::int64_t>(x) * picture->Width() / width);
    };
    const auto down = [&](int y) {
      return static_cast<int>(static_cast<std::int64_t>(y) * picture->Height() / height);
    };
    s = {across(s.left), down(s.top), across(s.right), down(s.bottom)};
  }
  // The background is refilled only when the picture moves or changes size, as a picture at the
  // same place covers the old one. The union with the old rectangle removes remains outside the
  // tile.
  if (!SameRect(d, tile.pictureRect)) {
    FillArea(Width(tile.pictureRect) == 0 || Height(tile.pictureRect) == 0 ? t : UnionRects(t, tile.pictureRect));
  }

  // The overlays go into a copy whenever the picture is shared with others who must not see them.
  const auto copy_for_drawing = [&] {
    // Several overlays may ask for the copy; only the first request makes it, or a later one would
    // copy the picture again for nothing.
    if (copied) return;
    const bool must_copy = (shares_store && ((frame.flags & kFrameForRecording) != 0 || frame.zoom.id != 0 ||
                                             (bandCamera_ != 0 && frame.camera == bandCamera_))) ||
                           (frame.flags & kFrameModeMark) != 0;
    if (!must_copy) return;
    frame.bitmap = CopyPicture(frame.bitmap);
    picture = frame.bitmap.GetBitmap();
    copied = true;
  };
  if (bandCamera_ != 0 && frame.camera == bandCamera_ && lastMouseEvent_ != 3) copy_for_drawing();
  // The band, zoom markers and motion cells are drawn into the picture itself, so they have to
  // precede OutputPicture and are scaled along with it.
  DrawBand(frame, Width(s), Height(s), d);
  DrawZoomMarkers(frame, s, d);
  bool show_motion = false;
  try {
    show_motion = StrToIntDef(settings_->GetMenu(mpSHOW_MOTION), 0) != 0;
  } catch (const std::exception&) {
    show_motion = false;
  }
  // Only a reference to the lambda goes into the std::function: small enough to be kept without allocating.
  if (show_motion) DrawMotionCellsInto(frame, [&copy_for_drawing] { copy_for_drawing(); });
  // An overlay may have replaced the bitmap by a copy, so the pointer is read again before the
  // output.
  picture = frame.bitmap.GetBitmap();
  // Overlays drawn into the picture keep their looks only at the rules' size; the camera's own motion
  // cells are drawn only for a camera with a motion device.
  if (showRegime_.Get() == kAllCameras && frame.source == kLive && frame.regime != IMAGE_REGIME{5}) {
    const bool cells = show_motion && !frame.stream.IsEmpty() && !frame.IsCoded() &&
                       StrToIntDef(CameraProperty(frame.camera, cmMD_DEVICE), 0) != 0;
    const bool plain = !cells && !panoramicTile_ && (frame.flags & kFrameModeMark) == 0 &&
                       frame.camera != bandCamera_ && SameRect(whole, TRect{0, 0, width, height});
    // A reduction of 1 is reported whenever an overlay or a cut needs the full picture; otherwise
    // it follows from the picture's nominal size and the size shown.
    TellTileReduction(frame.camera, plain ? TileReduction(whole, d) : 1);
  }
  // A standard camera alone: its picture made at the size shown, where nothing is drawn into it.
  if (coded && showRegime_.Get() == kOneCamera && frame.camera == bigCamera_) {
    const bool plain = !panoramicTile_ && (frame.flags & kFrameModeMark) == 0 && frame.camera != bandCamera_ &&
                       SameRect(whole, TRect{0, 0, width, height});
    const bool smaller = Width(d) < width || Height(d) < height;
    if (plain && smaller) {
      // Each side is capped at the nominal size: a picture of 640 by 480 shown at 400 by 600 asks
      // for 400 by 480.
      TellViewSize(frame.camera, std::min(Width(d), width), std::min(Height(d), height));
    } else {
      TellViewSize(frame.camera, 0, 0);
    }
  }

  const bool drawn = OutputPicture(picture, d, s, kStretchHalftone);
  // A failed output leaves the old title, but the rectangle below is remembered in either case, so
  // the next frame does not fill the background again.
  if (drawn) UpdateTitlePanel(frame, tile.title, d);
  tile.pictureRect = d;
  tile.sourceWidth = Width(s);
  tile.sourceHeight = Height(s);
  return drawn;
}

std::u16string TGImgFrm::TitleText(const LCommonInfo& frame, const TRect& s) const {
  std::u16string text;
  FormatTitleText(frame, s, text);
  return text;
}

// Writes into the caller's string, which DrawTile keeps in the tile, so the room it has grown to
// can be used again for the next frame. Ordinary titles end in the size of the shown part; live
// panoramic ones end in the data and frame rates.
void TGImgFrm::FormatTitleText(const LCommonInfo& frame, const TRect& s, std::u16string& text) const {
  const auto name = cameraNames_.find(frame.camera);
  text.clear();
  if (name != cameraNames_.end()) text += name->second;
  text += panoramicTile_ ? u")" : u". ";
  if (!panoramicTile_) text += u" ";
  if (frame.source == kArchive) AppendArchiveTime(text, frame.time);
  if (panoramicTile_) {
    if (frame.source == kLive) {
      const auto rate = rates_.find(frame.camera);
      const float r = rate != rates_.end() ? rate->second.first : 0.0f;
      const float f = rate != rates_.end() ? rate->second.second : 0.0f;
      // Splits the rate into whole and thousandth parts: 1.5 at 25 frames gives 1,500 kbps/25.0
      // fps, and 0.5 gives 500 kbps without the leading zero.
      const int w = static_cast<int>(r);
      const int k = static_cast<int>((r - static_cast<float>(w)) * 1000.0f);
      char line[64];
      if (w != 0) {
        std::snprintf(line, sizeof line, "%d,%03d kbps/%4.1f fps", w, k, static_cast<double>(f));
      } else {
        std::snprintf(line, sizeof line, "%d kbps/%4.1f fps", k, static_cast<double>(f));
      }
      AppendWideChar(text, line);
    }
  } else {
    char size[32];
    std::snprintf(size, sizeof size, " (%dx%d)", Width(s), Height(s));
    AppendWideChar(text, size);
  }
}

void TGImgFrm::DrawCameraMotionCells(LCommonInfo& frame) {
  DrawMotionCellsInto(frame, [] {});
}

// Calls before_drawing ahead of each cell it draws, so the callback must bear repeated calls. A
// frame with no cell at the threshold never calls it, and so costs no copy.
void TGImgFrm::DrawMotionCellsInto(LCommonInfo& frame, const std::function<void()>& before_drawing) {
  if (frame.source != kLive || frame.bitmap.IsEmpty() || frame.stream.IsEmpty()) return;
  // A standard camera has no motion device, and its frame's bytes are an access unit with no levels after it.
  if (frame.IsCoded()) return;
  if (StrToTruncatedInt(CameraProperty(frame.camera, cmMD_DEVICE)) == 0) return;
  GHSTMemoryStream* stream = frame.stream.GetStream();
  const int shift = settings_->GetMdDataShift(frame.camera);
  // The levels lie behind the stream's counted bytes, moved on by the camera's shift, and are
  // therefore checked against the capacity and not the size.
  const std::int64_t offset = static_cast<std::int64_t>(stream->GetSize()) + shift;
  // Models without motion bytes have no shift; the 64 levels must lie wholly within the buffer.
  if (shift < 0 || offset == 0 || offset + 64 > static_cast<std::int64_t>(stream->GetCapacity())) return;
  const auto* levels = reinterpret_cast<const std::int8_t*>(stream->GetBuffer() + offset);
  // A half-size picture has cells half as large. A zone size of 2 in regime 2 at scale 1 gives 2 *
  // 32 / 2, a cell side of 32 pixels.
  const int m = frame.regime == IMAGE_REGIME{2} ? 2 : 1;
  const unsigned divisor = static_cast<unsigned>(m * std::max(1, frame.bitmap.GetScale()));
  const int c = static_cast<int>(
      static_cast<unsigned>(StrToTruncatedInt(CameraProperty(frame.camera, cmMD_ZONE_SIZE))) * 32u / divisor);
  const int threshold = StrToTruncatedInt(CameraProperty(frame.camera, cmMD_COUNT_SENSITIVITY));
  const bool diagonals = StrToIntDef(settings_->GetMenu(mpTYPE_OF_MOTION_FIGURE), 0) == 1;
  static const GPen kMotionPen(2, Rgb(0, 192, 0));
  for (int i = 0; i < 64; ++i) {
    // Levels run row by row in an 8 by 8 grid: index 10 is column 2 of row 1.
    const int column = i % 8;
    const int row = i / 8;
    const int x0 = column * c;
    const int y0 = row * c;
    const int x1 = x0 + c;
    const int y1 = y0 + c;
    if (levels[i] < threshold) continue;
    WinBitmap* picture = frame.bitmap.GetBitmap();
    // A cell that reaches past the picture is left out whole and not clipped.
    if (x0 < 0 || y0 < 0 || x1 > picture->Width() || y1 > picture->Height()) continue;
    before_drawing();
    // The picture may have been replaced by its copy.
    picture = frame.bitmap.GetBitmap();
    picture->SelectPen(kMotionPen.Get());
    if (diagonals) {
      picture->Line(x0, y0, x1, y1);
      picture->Line(x1, y0, x0, y1);
    } else {
      picture->DrawRect({x0, y0, x1, y1});
    }
  }
}

void TGImgFrm::UpdateTitlePanel(const LCommonInfo& frame, const std::u16string& text, const TRect& d) {
  // The state goes first: when it changes, its chain runs the other UpdateTitlePanel, which sets
  // maxWidth for the measurement below. It also leaves the panel 17 high, so the comparison with
  // 20 or 40 fails and the panel gets its proper rectangle.
  State(frame.source, frame.camera).Set(kPicture);
  const auto found = titlePanels_.find(frame.camera);
  if (found == titlePanels_.end()) return;
  TitleLook& look = found->second;
  const int height = panoramicTile_ ? 40 : 20;
  // The same title at the same place: nothing to measure or move, the panel already shows it.
  if (look.caption == text && look.rect.left == d.left && look.rect.top == d.top &&
      look.rect.bottom - look.rect.top == height) {
    return;
  }
  const int measured = MeasureWideText(view_.TitleFont(), text) + 2;
  // A maximum of 0 means no limit. A tile 200 wide allows 192, because the state routine takes 4
  // pixels off each side.
  const int width = look.maxWidth > 0 ? std::min(measured, look.maxWidth) : measured;
  look.rect = {d.left, d.top, d.left + width, d.top + height};
  look.caption = text;
  view_.ApplyTitlePanel(frame.camera, look);
}

bool TGImgFrm::OutputPicture(const WinBitmap* picture, const TRect& d, const TRect& s, int mode) {
  if (picture == nullptr) return false;
  // No DirectDraw here: the wrapper never initialises, so every picture goes through the canvas.
  const bool drawn = const_cast<WinBitmap*>(picture)->StretchDraw(view_.Canvas(), d, s, mode);
  // The canvas is not the screen, so the area drawn has to be marked for repainting.
  view_.Invalidate(d);
  return drawn;
}

void TGImgFrm::PaintEmptyPlaces() {
  if (showRegime_.Get() != kAllCameras) return;
  std::set<int> taken;
  // A place that has a camera is left alone even without a picture, as its title panel shows the
  // camera's state there.
  for (const auto& [camera, place] : cameraPlaces_) taken.insert(place);
  if (placeholder_.Width() <= 0 || placeholder_.Height() <= 0) return;
  const TRect source{0, 0, placeholder_.Width(), placeholder_.Height()};
  for (const auto& [place, rect] : placeRects_) {
    if (taken.count(place) != 0) continue;
    // Fitted to the cell and then drawn in by 2 pixels on each side, which keeps neighbouring
    // placeholders apart.
    OutputPicture(&placeholder_, Inflate(FitRect(0, source, rect), -2), source, kStretchHalftone);
  }
}

// --- States and title panels --------------------------------------------------------------------------------------

void TGImgFrm::OnImageSourceChanged(SourceProperty& p) {
  for (auto& [camera, source] : imageSources_) {
    if (&source != &p) continue;
    ScreenState(camera).Set(State(source.Get(), camera).Get());
    return;
  }
}

void TGImgFrm::OnViewStateInImageSourceChanged(StateProperty& p) {
  for (auto& [source, states] : viewStates_) {
    for (auto& [camera, state] : states) {
      if (&state != &p) continue;
      // The state of a source not on screen is only recorded; it shows once the camera changes to
      // that source.
      if (Source(camera).Get() != source) return;
      ScreenState(camera).Set(state);
      return;
    }
  }
}

// Last link of the chain: finds the camera by the address of its property and restyles its title
// panel.
void TGImgFrm::OnViewStateOnScreenChanged(StateProperty& p) {
  for (auto& [camera, state] : screenStates_) {
    if (&state != &p) continue;
    UpdateTitlePanel(camera, state.Get(), state.visible);
    return;
  }
}

void TGImgFrm::OnShowRegimeChanged(ShowRegimeProperty&) {
  Event change("show_change", Event::kDefaultPriority);
  if (showRegime_.Get() == kAllCameras) {
    change.Set("regime", "all");
  } else {
    change.Set("regime", "single");
    change.Set("big_cam", std::to_string(bigCamera_));
  }
  // Visibility comes before the titles, because UpdateAllTitlePanels reads the visible flag that
  // it sets. The area is cleared before FormPaint, since the two regimes cover different parts of
  // it.
  UpdateCameraVisibility();
  UpdateAllTitlePanels();
  UpdateZoomMarks();
  PostEvent(change);
  FillArea(videoArea_);
  FormPaint();
}

void TGImgFrm::TemplateChanged(TemplateProperty&) {
  // Has to precede Relayout, which ends by restyling the title panels with the visible flags set
  // here.
  UpdateCameraVisibility();
  Relayout();
  FormPaint();
  settings_->PutMenu(mpTEMPLATE_ALL, std::to_string(static_cast<int>(template_.Get())), true);
}

// Gives the panel one of three looks: hidden for kNothing, a narrow caption on the picture for
// kPicture, and a coloured panel with the state's text over the tile for the rest. With one camera
// shown the whole video area takes the part of the tile.
void TGImgFrm::UpdateTitlePanel(int camera, VIEW_STATE state, bool visible) {
  const auto found = titlePanels_.find(camera);
  if (found == titlePanels_.end()) return;
  TitleLook& look = found->second;
  TRect area = videoArea_;
  if (showRegime_.Get() == kAllCameras) {
    const auto tile = cameraTiles_.find(camera);
    area = tile != cameraTiles_.end() ? tile->second.tileRect : TRect{};
  }
  area = Inflate(area, -4);
  const auto name = cameraNames_.find(camera);
  // An unknown or empty name is replaced by the camera's number, so a panel always says whose it
  // is.
  const std::u16string label =
      (name != cameraNames_.end() && !name->second.empty() ? name->second : Widen(std::to_string(camera))) + u". ";
  if (state == kNothing) {
    look.visible = false;
    look.colour = kGray;
  } else if (state == kPicture) {
    // The caption itself is left alone here; the overload for frames writes it together with the
    // position when the picture is drawn.
    look.maxWidth = Width(area);
    look.centred = false;
    look.rect.bottom = look.rect.top + 17;
    look.colour = kBlack;
    look.lowered = false;
    look.visible = visible;
  } else {
    const auto row = std::find_if(std::begin(kStateLooks), std::end(kStateLooks),
                                  [state](const StateLook& l) { return l.state == state; });
    if (row == std::end(kStateLooks)) return;
    look.maxWidth = 0;
    look.centred = true;
    look.rect = area;
    look.colour = row->colour;
    std::u16string text = language_ != nullptr ? language_->Translate(row->text) : std::u16string(row->text);
    // Adds the drive, which UpdateViewState stores before it sets this state.
    if (state == kArchiveBeingRead) text = ArchiveBeingReadText(std::move(text), archiveBeingRead_[camera]);
    look.caption = label + text;
    look.lowered = true;
    look.visible = visible;
  }
  view_.ApplyTitlePanel(camera, look);
}

void TGImgFrm::UpdateAllTitlePanels() {
  for (auto& [camera, state] : screenStates_) UpdateTitlePanel(camera, state.Get(), state.visible);
}

bool TGImgFrm::IsPlaceShown(int camera) {
  // Places per template value, in step with the layout methods: value 2 is a 2 by 2 grid with 4
  // places, so a camera at place 5 is not shown.
  static constexpr int kPlaces[] = {0, 1, 4, 9, 16, 25, 36, 64, 100, 225, 10, 8, 13, 8, 10, 4};
  // A template of no known number (one from an edited setting) counts as four places.
  constexpr int kOtherTemplatePlaces = 4;
  const int value = template_.Get();
  const int count = value < static_cast<int>(std::size(kPlaces)) ? kPlaces[value] : kOtherTemplatePlaces;
  return count >= cameraPlaces_[camera];
}

// Brings the visible flags up to date and gathers the changes into one event, with an entry such
// as cam3 set to 1 only for cameras whose flag changed. Without a change nothing is posted.
void TGImgFrm::UpdateCameraVisibility() {
  Event change("kdm_camera_change_visible", Event::kDefaultPriority);
  bool any = false;
  for (int camera = 1; camera <= settings_->GetCameraCount(); ++camera) {
    ViewStateOnScreen& state = ScreenState(camera);
    const bool before = state.visible;
    bool now = false;
    if (showRegime_.Get() == kAllCameras) now = IsPlaceShown(camera);
    if (showRegime_.Get() == kOneCamera) now = camera == bigCamera_;
    state.visible = now;
    if (now == before) continue;
    change.Set("cam" + std::to_string(camera), now ? "1" : "0");
    any = true;
  }
  if (any) PostEvent(change);
}

void TGImgFrm::ArchiveWindowVisibleChanged(bool visible) {
  if (peers_.archive == nullptr) return;
  // The camera is selected before the archive is enabled, so it starts with the one on show.
  if (visible && showRegime_.Get() == kOneCamera) peers_.archive->SelectCamera(bigCamera_);
  peers_.archive->SetArchiveEnabled(visible);
}

void TGImgFrm::OnArchiveExit(Event&) { view_.HideArchiveWindow(); }

// Camera 0 stands for all cameras. Choosing the archive for one camera returns the others to live,
// so at most one is singled out; choosing live for one camera leaves the others as they are.
void TGImgFrm::SwitchImageSource(int camera, bool archive) {
  const auto set_archive_state = [&](int c, bool waiting) {
    ViewStateInImageSource& a = State(kArchive, c);
    if (!waiting) {
      a.Set(kNothing);
    } else if (a.Get() == kNothing) {
      // Waiting is set only over kNothing, so a search or a picture already present in the archive
      // state is not hidden again.
      a.Set(kWaitingArchive);
    }
  };
  if (camera != 0 && archive) {
    for (int c = 1; c <= settings_->GetCameraCount(); ++c) {
      Source(c).Set(c == camera ? kArchive : kLive);
      set_archive_state(c, c == camera);
    }
  } else if (camera != 0) {
    Source(camera).Set(kLive);
    set_archive_state(camera, false);
  } else {
    if (!archive && settings_->GetCameraCount() > 0) view_.HideArchiveWindow();
    for (int c = 1; c <= settings_->GetCameraCount(); ++c) {
      Source(c).Set(archive ? kArchive : kLive);
      set_archive_state(c, archive);
    }
  }
}

}  // namespace kd
