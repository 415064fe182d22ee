/*
 * Runs the motion settings page behind a View interface: it fills the controls from the settings,
 * turns user actions into posted events and draws incoming frames in the zone editor. Choosing a
 * camera only asks for its sensor size; the answer reaches OnAckSensorProperty, which calls
 * RefreshPage and then asks for the camera's frames. RefreshTick takes frames from a queue under a
 * shared lock. Bar, zone size and mode changes go through PostCameraProperty, which stays silent
 * while the page is hidden or refreshing_ is set, so filling the controls sends nothing back.
 */
#include "client/motion/motion_settings_page.h"

#include <algorithm>
#include <exception>

#include "client/core/camera_caption.h"
#include "client/core/kd_event_queue.h"
#include "client/core/types/motion_grid.h"
#include "client/motion/zone_editor.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

constexpr signed char kPriority = 5;
constexpr int kCameraDetectionGrid = 8;
constexpr ColorRef kDisabledColour = Rgb(255, 0, 0);
constexpr ColorRef kEnabledColour = Rgb(255, 255, 255);

// Clears a flag on every way out of a scope.
class ClearOnExit {
 public:
  // Raises the flag as well, so it has to be a named local that lives for the whole scope; a
  // second one on the same flag would lower it when the inner scope ends.
  explicit ClearOnExit(bool& flag) : flag_(flag) { flag_ = true; }
  ~ClearOnExit() { flag_ = false; }
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;

 private:
  bool& flag_;
};

std::u16string Widen(std::string_view text) { return {text.begin(), text.end()}; }

// The upper 16 bits of a packed size property.
int UpperHalf(const std::string& text) {
  const double value = StrToFloat(text);
  // Written as a negation so that NaN is refused too, and placed before the cast because
  // converting an out-of-range double to an integer is undefined. 104857600 gives 1600, as it is
  // 1600 * 65536.
  if (!(value >= 0 && value < 4294967296.0)) throw EConvertError("'" + text + "' is not a valid integer value");
  return static_cast<int>(static_cast<std::uint32_t>(value) >> 16);
}

}  // namespace

MotionSettingsPage::MotionSettingsPage(View& view, ZoneEditor& editor, const Services& services)
    : view_(view),
      editor_(editor),
      services_(services),
      settings_(*services.settings),
      handlers_{
          {"kdm_ack_sensor_property", &MotionSettingsPage::OnAckSensorProperty},
          {"kdm_set_camera_property", &MotionSettingsPage::OnSetCameraProperty},
          {"kdm_camera_property_updated", &MotionSettingsPage::OnCameraPropertyUpdated},
          {"kdm_camera_detected", &MotionSettingsPage::OnCameraDetected},
      },
      processor_(this, &handlers_) {
  ReadSaveModes();
}

int MotionSettingsPage::CameraInt(int camera, int property) {
  return StrToTruncatedInt(settings_.GetCameraProperty(camera, static_cast<CAMERA_PROPERTY>(property)));
}

void MotionSettingsPage::ReadSaveModes() {
  for (int camera = 1; camera <= settings_.GetCameraCount(); ++camera) {
    // Inside the loop, so one unreadable camera keeps its earlier mode and the rest are still
    // read.
    try {
      save_modes_[camera] = CameraInt(camera, cmSAVE_MODE);
    } catch (const Exception& e) {
      Log("save mode of camera " + std::to_string(camera) + ": " + e.Message());
    }
  }
}

void MotionSettingsPage::Post(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
  Event event(name, kPriority);
  for (auto& [key, value] : parameters) event.Set(key, std::move(value));
  PostEvent(event);
}

void MotionSettingsPage::Log(std::string_view text) {
  if (services_.log != nullptr) services_.log->Write("MotionForm: " + std::string(text));
}

// A camera that is not listed falls back to the first entry, and an empty list to -1. The index is
// set before the rest because GetCamera works out the camera from the view.
void MotionSettingsPage::SetCamera(int camera) {
  int index = -1;
  if (const auto found = listed_.find(camera); found != listed_.end()) {
    index = found->second;
  } else if (!listed_.empty()) {
    index = listed_.begin()->second;
  }
  view_.SetCameraIndex(index);
  if (view_.IsShown()) CameraSelectSelect();
  FitPicturePanel();
}

int MotionSettingsPage::GetCamera() {
  const int index = view_.CameraIndex();
  if (index < 0) return 0;
  // The view's index is the only record of the selection, so it is looked up backwards; 0 stands
  // for no camera.
  for (const auto& [camera, item] : listed_)
    if (item == index) return camera;
  return 0;
}

void MotionSettingsPage::FormCreate() {
  for (Bar bar : {Bar::kSensitivity, Bar::kDetail, Bar::kLimit}) BarChange(bar);
}

void MotionSettingsPage::FormHide() { Post("kdm_show_motion", {{"cam", "0"}}); }

void MotionSettingsPage::CameraSelectSelect() {
  FitPicturePanel();
  Post("kdm_request_sensor_size", {{"cam", std::to_string(GetCamera())}});
}

void MotionSettingsPage::FitPicturePanel() {
  const int camera = GetCamera();
  if (camera == 0) return;
  const int width = UpperHalf(settings_.GetCameraProperty(camera, cmIMAGE_WIDTH_SIZE));
  const int height = UpperHalf(settings_.GetCameraProperty(camera, cmIMAGE_HEIGHT_SIZE));
  view_.SetPicturePanel(FitRect(0, {0, 0, width, height}, view_.PictureArea()));
}

void MotionSettingsPage::RefreshPage() {
  // Held for the whole rebuild, early returns included, because setting a control can call back
  // into the change handlers.
  ClearOnExit refreshing(refreshing_);
  const int camera = GetCamera();
  bool by_camera = false;
  // Read ahead of any change to the controls, so a camera without a readable device setting leaves
  // the page as it was.
  try {
    by_camera = CameraInt(camera, cmMD_DEVICE) != 0;
  } catch (const std::exception& e) {
    Log("the page of camera " + std::to_string(camera) + " cannot be built: " + e.what());
    return;
  }

  int zone = 0;
  IntSize grid{0, 0};
  try {
    view_.SetDevice(CameraInt(camera, cmMD_DEVICE));
    // An upper limit of 0 means the device setting cannot be turned on; zone and grid then keep
    // their zeros.
    const bool enabled = settings_.GetPropertyRange(cmMD_DEVICE, camera).second != 0;
    view_.EnableDevice(enabled);
    if (enabled) {
      zone = CameraInt(camera, cmMD_ZONE_SIZE);
      grid = MdZoneGridForImage(sensor_width_, sensor_height_, zone);
    }
  } catch (const EKDSetupException&) {
  }

  try {
    // The smallest zone size that keeps the camera's grid within 8 columns.
    const int min_zone = (sensor_width_ / 32 + 7) / 8;
    // A sensor 1600 wide gives (50 + 7) / 8 = 7: zones of 7 * 32 = 224 pixels make 7.1 columns,
    // while size 6 would make 8.3. A smaller stored size is raised in the settings directly,
    // without an event.
    if (CameraInt(camera, cmMD_ZONE_SIZE) < min_zone) {
      settings_.SetCameraProperty(camera, cmMD_ZONE_SIZE, std::to_string(min_zone));
    }
    const auto [low, high] = settings_.GetPropertyRange(cmMD_ZONE_SIZE, camera);
    std::vector<std::string> items;
    for (int size = std::max(low, min_zone); size <= high; ++size) items.push_back(std::to_string(size));
    view_.SetZoneItems(items);
    view_.SetZoneText(settings_.GetCameraProperty(camera, cmMD_ZONE_SIZE));
  } catch (const EKDSetupException&) {
  }

  try {
    view_.SetCellsForDetection(StrToTruncatedInt(settings_.Get("motion", "param1")));
  } catch (const ESETException&) {
  }

  const auto sensitivity = [&](CAMERA_PROPERTY property) {
    try {
      const auto [low, high] = settings_.GetPropertyRange(property, camera);
      // The range goes first so that the position is set against the new camera's limits.
      view_.SetBarRange(Bar::kSensitivity, low, high);
      view_.SetBarPosition(Bar::kSensitivity, CameraInt(camera, property));
    } catch (const EKDSetupException&) {
    }
    BarChange(Bar::kSensitivity);
  };
  const std::u16string grid_word = services_.language != nullptr ? services_.language->Translate(u"Grid") : u"Grid";
  if (CameraInt(camera, cmMD_DEVICE) != 0) {
    sensitivity(cmMD_LEVEL_THRESH);
    editor_.SetGridSize(kCameraDetectionGrid, kCameraDetectionGrid);
    // Eight cells of zone * 32 pixels each, the side of the whole grid at full size: zone 8 gives
    // 2048. DrawFrame scales it down for each frame.
    camera_grid_area_ = zone * 256;
    editor_.SetArea(camera_grid_area_, camera_grid_area_);
    view_.SetGridLabel(grid_word + u": " + Widen(std::to_string(grid.width)) + u"x" +
                       Widen(std::to_string(grid.height)));
  } else {
    sensitivity(cmMOTION_TRIGGER);
    const int rows = StrToTruncatedInt(settings_.Get("motion", "row"));
    const int columns = StrToTruncatedInt(settings_.Get("motion", "column"));
    editor_.SetGridSize(rows, columns);
    view_.SetGridLabel(grid_word + u": " + Widen(std::to_string(columns)) + u"x" + Widen(std::to_string(rows)));
  }

  // Without camera-side detection there is no zone and no camera grid: both bars keep the range 1..1.
  const auto bar = [&](Bar which, int maximum, CAMERA_PROPERTY property) {
    try {
      view_.SetBarRange(which, 1, std::max(1, maximum));
      view_.SetBarPosition(which, CameraInt(camera, property));
    } catch (const EKDSetupException&) {
    }
    // A range that moved the position shows in the label as well.
    BarChange(which);
  };
  bar(Bar::kDetail, zone * zone, cmMD_COUNT_SENSITIVITY);
  bar(Bar::kLimit, grid.width * grid.height, cmMD_TOP_SENSITIVITY);

  // Comes after SetGridSize, since the mask text describes the cells of that grid.
  try {
    // A text the grid rejects leaves the grid as it is.
    editor_.SetMatrix(settings_.GetCameraProperty(camera, by_camera ? cmMD_MATRIX : cmMATRIX));
  } catch (const EKDSetupException&) {
  }

  view_.SetCameraDetection(by_camera);
  // The menu counts styles from 1 and the radio group from 0; a text that is no number counts as
  // style 1. The click handler below adds the 1 again and sets the editor's style.
  const int mark = StrToIntDef(settings_.GetMenu(mpTYPE_OF_MOTION_FIGURE), 1) - 1;
  view_.SetMarkIndex(mark);
  TntRadioGroup1Click(mark);
  ShowSaveMode(camera);
}

void MotionSettingsPage::RefreshTick() {
  // A tick let in during RefreshPage would draw with grid and area half changed; the frames wait
  // in the queue for a later tick.
  if (refreshing_) return;
  for (;;) {
    {
      // The lock covers only copying and removing one frame, so whoever fills the queue does not
      // wait for drawing; the break releases it too. Frames are taken out even when the page is
      // hidden, so they do not pile up.
      std::lock_guard hold(*services_.motionLock);
      auto& queue = services_.motionQueues->front();
      if (queue.empty()) break;
      current_ = queue.top();
      queue.pop();
    }
    if (!current_.bitmap.IsEmpty() && view_.IsShown()) DrawFrame(current_);
  }
}

void MotionSettingsPage::DrawFrame(const LVideoMotionInfo& frame) {
  const std::vector<Ordinate> cells = frame.points;
  const WinBitmap& picture = *frame.bitmap.GetBitmap();
  if (CameraInt(frame.camera, cmMD_DEVICE) != 0) {
    // A picture without a decode scale, or a frame without a regime, counts as full size.
    const int scale = std::max(1, frame.bitmap.GetScale());
    const int regime = std::max(1, static_cast<int>(frame.regime));
    // Both divisors are at least 1. Zone 8 with scale 2 and regime 2 gives 2048 / 4 = 512.
    const int side = camera_grid_area_ / (scale * regime);
    editor_.SetArea(side, side);
  } else {
    editor_.SetArea(picture.Width(), picture.Height());
  }
  editor_.SetPicture(picture);
  editor_.MarkCells(cells);
  editor_.Redraw();
}

void MotionSettingsPage::PostCameraProperty(int property, const std::string& value) {
  if (!view_.IsShown() || refreshing_) return;
  Post("kdm_set_camera_property",
       {{"cam", std::to_string(GetCamera())}, {"property", std::to_string(property)}, {"value", value}});
}

void MotionSettingsPage::ShowSaveMode(int camera) {
  // Reads the stored modes again, so the button follows the settings and not the last click.
  ReadSaveModes();
  const int mode = save_modes_[camera];
  const auto translate = [&](const char16_t* text) {
    return services_.language != nullptr ? services_.language->Translate(text) : std::u16string(text);
  };
  switch (mode) {
    case 0:
      view_.SetSaveModeButton(translate(u"Disabled"), kDisabledColour);
      break;
    case 1:
      view_.SetSaveModeButton(translate(u"Enabled"), kEnabledColour);
      break;
    case 2:
      view_.SetSaveModeButton(translate(u"Motion only"), kEnabledColour);
      break;
    default:
      break;
  }
}

void MotionSettingsPage::RenameCamera(int camera) {
  const auto found = listed_.find(camera);
  if (found == listed_.end()) return;
  const int selected = view_.CameraIndex();
  view_.SetCameraText(found->second, GetCameraCaption(settings_, camera));
  // Puts the selection back in case changing the item's text moved it, as GetCamera depends on it.
  view_.SetCameraIndex(selected);
}

void MotionSettingsPage::OnMotionZonesChanged() {
  const std::string text = editor_.GetMatrix();
  const int camera = GetCamera();
  // With camera-side detection the mask is stored here and the event names only the camera.
  // Otherwise the text travels in the event, which PostCameraProperty holds back while the page is
  // hidden or being filled.
  if (CameraInt(camera, cmMD_DEVICE) != 0) {
    settings_.SetCameraProperty(camera, cmMD_MATRIX, text);
    Post("kdm_change_md_matrix", {{"cam", std::to_string(camera)}});
  } else {
    PostCameraProperty(cmMATRIX, text);
  }
}

void MotionSettingsPage::BoxDetectDeviceClick(int index) {
  const int camera = GetCamera();
  if (index != CameraInt(camera, cmMD_DEVICE)) PostCameraProperty(cmMD_DEVICE, std::to_string(index));
}

void MotionSettingsPage::BarChange(Bar bar) { view_.SetBarLabel(bar, std::to_string(view_.BarPosition(bar))); }

void MotionSettingsPage::BarRelease(Bar bar) {
  const std::string position = std::to_string(view_.BarPosition(bar));
  switch (bar) {
    case Bar::kSensitivity:
      // One bar serves two properties, chosen by the same test with which RefreshPage picks its
      // range.
      PostCameraProperty(CameraInt(GetCamera(), cmMD_DEVICE) != 0 ? cmMD_LEVEL_THRESH : cmMOTION_TRIGGER, position);
      break;
    case Bar::kDetail:
      PostCameraProperty(cmMD_COUNT_SENSITIVITY, position);
      break;
    case Bar::kLimit:
      PostCameraProperty(cmMD_TOP_SENSITIVITY, position);
      break;
  }
}

void MotionSettingsPage::ComboBox1Select(const std::string& text) {
  int size = 0;
  try {
    size = StrToTruncatedInt(text);
  } catch (const EConvertError& e) {
    Log("zone size refused: " + e.Message());
    return;
  }
  PostCameraProperty(cmMD_ZONE_SIZE, std::to_string(size));
}

// Goes straight to Post, so neither a hidden page nor a refresh holds it back.
void MotionSettingsPage::UpDown1Click(int position) { Post("motion_set", {{"clmt", std::to_string(position)}}); }

void MotionSettingsPage::TntRadioGroup1Click(int index) {
  const int style = index + 1;
  settings_.PutMenu(mpTYPE_OF_MOTION_FIGURE, std::to_string(style), true);
  editor_.SetMarkStyle(style);
}

void MotionSettingsPage::BtnMotionOnOffClick() {
  const int mode = save_modes_[GetCamera()];
  // Steps through 0, 1, 2 and back to the start: from 2, 3 % 3 = 0.
  PostCameraProperty(cmSAVE_MODE, std::to_string((mode + 1) % 3));
  // The button shows the mode the camera took once the change had time to arrive; the window never waits.
  view_.StartSaveModeTimer();
}

void MotionSettingsPage::OnAckSensorProperty(Event& event) {
  int width = 0;
  int height = 0;
  try {
    width = StrToTruncatedInt(event.Get("width"));
    height = StrToTruncatedInt(event.Get("height"));
  } catch (const EConvertError& e) {
    Log("kdm_ack_sensor_property refused: " + e.Message());
    return;
  }
  // Taken over only after both numbers could be read, so a bad height cannot leave a mixed size.
  sensor_width_ = width;
  sensor_height_ = height;
  RefreshPage();
  Post("kdm_show_motion", {{"cam", std::to_string(GetCamera())}});
}

void MotionSettingsPage::OnSetCameraProperty(Event& event) {
  int property = 0;
  int camera = 0;
  int value = 0;
  try {
    property = StrToTruncatedInt(event.Get("property"));
    camera = StrToTruncatedInt(event.Get("cam"));
    // Only the low byte is compared, so with a save mode of 11 both 11 and 11 + 256 = 267 match.
    // The value is read after this, so events for other properties need not carry a number there.
    if ((property & 0xFF) != cmSAVE_MODE) return;
    value = StrToTruncatedInt(event.Get("value"));
  } catch (const EAAException&) {
    return;
  } catch (const EConvertError& e) {
    Log("kdm_set_camera_property refused: " + e.Message());
    return;
  }
  save_modes_[camera] = value;
  if (camera == GetCamera()) ShowSaveMode(camera);
}

void MotionSettingsPage::OnCameraPropertyUpdated(Event& event) {
  int property = 0;
  int camera = 0;
  try {
    property = StrToTruncatedInt(event.Get("property"));
    camera = StrToTruncatedInt(event.Get("cam"));
  } catch (const EConvertError& e) {
    Log("kdm_camera_property_updated refused: " + e.Message());
    return;
  }
  // Depends on the enum order: a property from cmMD_DEVICE to cmMD_MATRIX rebuilds the page, and
  // only for the selected camera. A new name below is taken over for any listed camera.
  if (property >= cmMD_DEVICE && property <= cmMD_MATRIX && camera == GetCamera()) RefreshPage();
  if (property == cmNAME) RenameCamera(camera);
}

void MotionSettingsPage::OnCameraDetected(Event& event) {
  int camera = 0;
  try {
    camera = StrToTruncatedInt(event.Get("cam"));
  } catch (const EConvertError& e) {
    Log("kdm_camera_detected refused: " + e.Message());
    return;
  }
  if (listed_.contains(camera)) return;
  // Taken before the list changes: a new entry can shift the positions, and the old index would
  // then name another camera. The 0 stored below is a placeholder that the loop replaces.
  const int remembered = GetCamera();
  listed_[camera] = 0;
  std::vector<std::u16string> captions;
  for (auto& [number, index] : listed_) {
    index = static_cast<int>(captions.size());
    captions.push_back(GetCameraCaption(settings_, number));
  }
  view_.SetCameraItems(captions);
  if (remembered > 0) SetCamera(remembered);
}

void MotionSettingsPage::Localize() {
  const bool russian = services_.language != nullptr && services_.language->GetLang() == Language::lgRUSSIAN;
  view_.SetFontFamily(russian ? "MS Serif" : "MS Sans Serif");
  if (services_.language == nullptr) return;
  const std::vector<Caption> captions = view_.Captions();
  for (std::size_t i = 0; i < captions.size(); ++i) {
    const Caption& caption = captions[i];
    // The position i ties a caption to its control, so SetCaption must count as Captions does. A
    // negative item selects the lookup without an item number.
    view_.SetCaption(i, caption.item < 0 ? services_.language->Translate(caption.key, caption.text)
                                         : services_.language->Translate(caption.key, caption.item, caption.text));
  }
}

}  // namespace kd
