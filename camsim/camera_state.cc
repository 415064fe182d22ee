/*
 * Keeps one camera's registers, numbered parameters and windows in memory and turns an image
 * request into a scene to render plus its status record. Reads and writes go through the same
 * special cases (page register, shared registers, re-init flag, windows) before they reach the
 * page arrays, so those values have one home. PowerOn must run first, as the constructor sees to:
 * it creates page 3 and the shared registers that later lookups take for granted. PlanImage
 * changes state too: it uses up a trigger, moves on to the next sensor and counts the frame.
 */
#include "camsim/camera_state.h"

#include <algorithm>

namespace kd::camsim {

namespace {

constexpr int kRegisterPage = 3;  // flags, windows, brightness and commands live here

constexpr std::uint8_t kFlagSingle = 14;
constexpr std::uint8_t kFlagFour = 85;
constexpr std::uint8_t kUnlock = 112;
constexpr std::uint8_t kFlashSave = 113;
constexpr std::uint8_t kCommand = 126;
constexpr std::uint8_t kActiveSensors = 208;
constexpr std::uint8_t kFullResolution = 209;
constexpr std::uint8_t kZoomWindows = 210;
// Firmware numbered below this also shows the window's right and bottom edges on page 4.
constexpr std::uint32_t kOldWindowFirmware = 51617;

// Sensors count from 1 and bits from 0: in mask 0x0B sensor 3, which is bit 2, is off.
bool Bit(std::uint16_t mask, int sensor) { return (mask >> (sensor - 1)) & 1; }

}  // namespace

CameraState::CameraState(const CameraConfig& config) : config_(config), model_(ModelOf(config.model_number)) {
  if (config_.mac == camproto::Mac{}) {
    config_.mac = {0x02, 0x51, config_.address[0], config_.address[1], config_.address[2], config_.address[3]};
  }
  PowerOn();
}

// Leaves alone what is not set here: the MAC and address in config_, the counts of resets, flash
// saves, calibrations and frames, and the iris status.
void CameraState::PowerOn() {
  pages_.clear();
  shared_.clear();
  parameters_.clear();
  page_ = 0;
  reinit_ = true;
  unlocked_ = false;
  selected_ = 0;
  single_capture_ = false;
  triggered_ = false;
  mode_byte_ = 0;
  last_sensor_ = 0;
  photo_pending_ = 0;
  window_ = {0, 0, model_.width, model_.height};
  second_window_ = {0, 0, std::min(1280, model_.width), std::min(1024, model_.height)};
  shared_[66] = config_.day_night ? 222 : 0;
  shared_[80] = config_.auto_iris ? 0x02 : 0;
  shared_[98] = config_.model_number;
  shared_[122] = IsFourSensor() ? 860 : config_.model_number;
  shared_[123] = static_cast<std::uint16_t>(config_.firmware);
  shared_[26] = config_.mini ? 0xAAAA : 0;
  auto& page3 = pages_[kRegisterPage];
  page3.fill(0);
  page3[120] = config_.second_version;
  page3[121] = config_.third_version;
  if (IsFourSensor()) {
    for (int s = 1; s <= 4; ++s) page3[131 + s] = 100;
    page3[kActiveSensors] = 0x0F;
    page3[kFullResolution] = 0x0F;
  } else {
    page3[2] = 100;
  }
  pages_[4].fill(0);
  pages_[4][0] = config_.model_number == 450 ? 0x1801 : 0x1001;
}

// These read the same whatever page is selected. RegisterOnPage fetches them with at(), so a
// number added here needs a value in PowerOn too.
bool CameraState::IsShared(std::uint8_t reg) const {
  return reg == 66 || reg == 80 || reg == 98 || reg == 122 || reg == 123 || reg == 26;
}

std::optional<std::uint16_t> CameraState::WindowRegister(int page, std::uint8_t reg) const {
  const Window& w = window_;
  if (IsFourSensor()) {
    if (page != kRegisterPage) return std::nullopt;
    const int sides[4] = {w.x, w.x + w.width, w.y, w.y + w.height};
    // Left, right, top and bottom in pixels; 216 to 219 give the same edges halved, so a right
    // edge of 1600 reads 1600 from 213 and 800 from 217.
    if (reg >= 212 && reg <= 215) return static_cast<std::uint16_t>(sides[reg - 212]);
    if (reg >= 216 && reg <= 219) return static_cast<std::uint16_t>(sides[reg - 216] / 2);
    return std::nullopt;
  }
  if (page == kRegisterPage) {
    const int values[4] = {w.x, w.y, w.width, w.height};
    if (reg >= 70 && reg <= 73) return static_cast<std::uint16_t>(values[reg - 70]);
    if (model_.number == 431 && reg >= 81 && reg <= 84) {
      const Window& s = second_window_;
      const int second[4] = {s.x, s.y, s.width, s.height};
      return static_cast<std::uint16_t>(second[reg - 81]);
    }
  }
  if (page == 4 && config_.firmware < kOldWindowFirmware) {
    if (reg == 4) return static_cast<std::uint16_t>(w.x + w.width + 7);
    if (reg == 3) return static_cast<std::uint16_t>(w.y + w.height + 7);
  }
  return std::nullopt;
}

std::uint16_t CameraState::RegisterOnPage(int page, std::uint8_t reg) const {
  if (reg == camproto::kPageRegister) return static_cast<std::uint16_t>(page_);
  if (IsShared(reg)) return shared_.at(reg);
  if (page == kRegisterPage && reg == (IsFourSensor() ? kFlagFour : kFlagSingle)) return reinit_ ? 1 : 0;
  if (const auto window = WindowRegister(page, reg)) return *window;
  // A page that was never written reads as 0, and reading does not create it.
  const auto found = pages_.find(page);
  return found == pages_.end() ? 0 : found->second[reg];
}

// True when the register belongs to a window and the write is done; false sends the caller on to
// the page array.
bool CameraState::WriteWindowRegister(std::uint8_t reg, std::uint16_t value) {
  Window& w = window_;
  const int v = value;
  if (IsFourSensor()) {
    if (page_ != kRegisterPage || reg < 212 || reg > 219) return false;
    const int pixels = reg >= 216 ? 2 * v : v;
    switch ((reg - 212) % 4) {
      case 0:
        // Moving the left edge keeps the right one: from x 0 and width 1600, a write of 200 gives
        // width 1400 at x 200. The width must be worked out while x still holds its old value.
        w.width += w.x - pixels;
        w.x = pixels;
        break;
      case 1:
        w.width = pixels - w.x;
        break;
      case 2:
        w.height += w.y - pixels;
        w.y = pixels;
        break;
      default:
        w.height = pixels - w.y;
        break;
    }
    ClampWindow(w);
    return true;
  }
  if (page_ == kRegisterPage && reg >= 70 && reg <= 73) {
    int* fields[4] = {&w.x, &w.y, &w.width, &w.height};
    *fields[reg - 70] = v;
    // Each write is clamped by itself, so their order counts: a width is cut to what fits to the
    // right of the current x.
    ClampWindow(w);
    return true;
  }
  if (page_ == kRegisterPage && model_.number == 431 && reg >= 81 && reg <= 84) {
    Window& s = second_window_;
    int* fields[4] = {&s.x, &s.y, &s.width, &s.height};
    *fields[reg - 81] = v;
    return true;
  }
  if (page_ == 4 && config_.firmware < kOldWindowFirmware && (reg == 4 || reg == 3)) {
    if (reg == 4) w.width = v - 7 - w.x;
    if (reg == 3) w.height = v - 7 - w.y;
    ClampWindow(w);
    return true;
  }
  return false;
}

void CameraState::WriteRegister(std::uint8_t reg, std::uint16_t value) {
  // An unlock lasts for the next write only, whatever register that goes to, so it is read here
  // before it is cleared. Firmware below kUnlockFirmware needs none.
  const bool unlocked = unlocked_ || config_.firmware < camproto::kUnlockFirmware;
  unlocked_ = false;
  if (reg == camproto::kPageRegister) {
    page_ = value;
    return;
  }
  if (IsShared(reg)) {
    shared_[reg] = value;
    return;
  }
  if (page_ == kRegisterPage) {
    if (reg == (IsFourSensor() ? kFlagFour : kFlagSingle)) {
      reinit_ = value != 0;
      return;
    }
    if (reg == kUnlock && value == camproto::kCommandUnlockWord) unlocked_ = true;
    if (reg == kCommand && unlocked && (value == 1 || value == 128)) {
      PowerOn();
      ++resets_;
      // Returning here keeps the command from being stored: PowerOn has just selected page 0,
      // where the write would otherwise land.
      return;
    }
    if (reg == kFlashSave && value == 0 && unlocked) ++flash_saves_;
  }
  if (WriteWindowRegister(reg, value)) return;
  auto& page = pages_[page_];
  page[reg] = value;
}

// Position first, since the room left for the size depends on it. On a sensor 1600 wide, x 1598
// becomes 1592 and the width becomes 8.
void CameraState::ClampWindow(Window& w) const {
  w.x = std::clamp(w.x, 0, model_.width - 8);
  w.y = std::clamp(w.y, 0, model_.height - 8);
  w.width = std::clamp(w.width, 8, model_.width - w.x);
  w.height = std::clamp(w.height, 8, model_.height - w.y);
}

void CameraState::SetParameter(int number, std::int32_t value) {
  // Kept as sent, so Parameter returns the raw number even where the window it sets is clamped
  // below.
  parameters_[number] = value;
  int* window_fields[4] = {&window_.x, &window_.y, &window_.width, &window_.height};
  int* second_fields[4] = {&second_window_.x, &second_window_.y, &second_window_.width, &second_window_.height};
  if (number >= 29 && number <= 32) {
    *window_fields[number - 29] = value;
    ClampWindow(window_);
  } else if (number >= 33 && number <= 36) {
    *second_fields[number - 33] = value;
  } else if (number == 57) {
    // One bit for each sensor that owes a photo; a new value replaces the photos still waiting.
    photo_pending_ = value & 0x0F;
  }
}

std::optional<std::int32_t> CameraState::Parameter(int number) const {
  const auto found = parameters_.find(number);
  if (found == parameters_.end()) return std::nullopt;
  return found->second;
}

camproto::InfoRecord CameraState::Info() const {
  return {static_cast<std::uint16_t>(IsFourSensor() ? 860 : config_.model_number), config_.firmware,
          static_cast<std::uint8_t>(config_.mini ? 1 : 0), config_.mac, static_cast<std::uint8_t>(reinit_ ? 1 : 0)};
}

std::vector<int> CameraState::QualitySteps(std::uint32_t firmware) {
  if (firmware < 41229) return {1500, 1250, 1000, 750, 500};
  std::vector<int> steps;
  // Gives 25 values, 125 apart, from 3250 down to 250, with 825 in the place of 875.
  for (int value = 3250; value >= 250; value -= 125) steps.push_back(value == 875 ? 825 : value);
  return steps;
}

// Steps count from 1, and one past the end takes the last value. 3250 gives 95 and 250 gives 20;
// the shorter list runs from 51 (for 1500) down to 26 (for 500).
int CameraState::JpegQuality(std::uint32_t firmware, int step) {
  if (step <= 0) return 75;
  const std::vector<int> steps = QualitySteps(firmware);
  const int value = steps[static_cast<std::size_t>(std::min<int>(step, static_cast<int>(steps.size())) - 1)];
  return 20 + (value - 250) * 75 / 3000;
}

// Pending photos go first, lowest sensor number first; then the active sensors take turns. A photo
// for an inactive sensor stays pending until that sensor is active. With no sensor active, sensor
// 1 stands in.
int CameraState::NextSensor() {
  int active = RegisterOnPage(kRegisterPage, kActiveSensors) & 0x0F;
  if (active == 0) active = 1;
  if (const int photos = photo_pending_ & active; photos != 0) {
    for (int s = 1; s <= 4; ++s) {
      if (Bit(static_cast<std::uint16_t>(photos), s)) {
        photo_pending_ &= ~(1 << (s - 1));
        return last_sensor_ = s;
      }
    }
  }
  for (int i = 1; i <= 4; ++i) {
    // Starts behind the last sensor and wraps: after 4 comes 4 % 4 + 1 = 1. The fourth try is the
    // last sensor itself, so a lone active sensor is used again.
    const int s = (last_sensor_ + i - 1) % 4 + 1;
    if (Bit(static_cast<std::uint16_t>(active), s)) return last_sensor_ = s;
  }
  return last_sensor_ = 1;
}

void CameraState::FillRecordCommon(camproto::StatusRecord& record) const {
  record.fill(0);
  record[camproto::status::kFlags] = reinit_ ? 1 : 0;
  record[camproto::status::kIrisStatus] = iris_status_;
  std::copy(config_.mac.begin(), config_.mac.end(), record.begin() + camproto::status::kMac);
}

std::optional<ImagePlan> CameraState::PlanImage(const camproto::ImageRequest& request, std::int64_t time_ms,
                                                int camera) {
  ImagePlan plan;
  // In this mode a trigger pays for one image, and several triggers before it count as one. A
  // request without a trigger gets an empty plan and counts no frame.
  if (single_capture_) {
    if (!triggered_) {
      plan.empty = true;
      return plan;
    }
    triggered_ = false;
  }
  SceneRequest& scene = plan.scene;
  scene.sensor_width = model_.width;
  scene.sensor_height = model_.height;
  scene.time_ms = time_ms;
  scene.camera = camera;
  scene.frame = ++frames_;
  FillRecordCommon(plan.record);
  const auto& page3 = pages_.at(kRegisterPage);
  Window image = window_;

  if (IsFourSensor()) {
    const int sensor = NextSensor();
    const bool zoom = Bit(page3[kZoomWindows], sensor);
    const bool full = zoom || Bit(page3[kFullResolution], sensor);
    if (zoom) {
      // Registers from 220 on hold the left, right, top and bottom edges, four sensors each:
      // sensor 2 uses 221, 225, 229 and 233. Edges still at 0 are clamped to an 8 by 8 window.
      image = {page3[219 + sensor], page3[227 + sensor], page3[223 + sensor] - page3[219 + sensor],
               page3[231 + sensor] - page3[227 + sensor]};
      ClampWindow(image);
    }
    scene.sensor = sensor;
    scene.half = !full;
    scene.brightness = page3[131 + sensor];
    // Each mode has its own quality step: register 239 for zoom, 237 for full and 238 for half
    // resolution.
    scene.jpeg_quality = JpegQuality(config_.firmware, page3[zoom ? 239 : full ? 237 : 238]);
    plan.record[camproto::status::kSensor] = static_cast<std::uint8_t>(sensor);
    plan.record[camproto::status::kZoomFlag] = zoom ? 1 : 0;
    plan.record[camproto::status::kImageFlags] = full ? 0x04 : 0;
    camproto::PutBigEndian16(plan.record, camproto::status::kOriginXFour, static_cast<std::uint16_t>(image.x));
    camproto::PutBigEndian16(plan.record, camproto::status::kOriginYFour, static_cast<std::uint16_t>(image.y));
  } else {
    // The request's window counts from the corner of the readout window: x0 100 in a window at x
    // 200 starts at 300. An empty or reversed one is ignored, and the whole readout window is
    // sent.
    if (request.window && request.window->x1 > request.window->x0 && request.window->y1 > request.window->y0) {
      const camproto::ImageWindow& w = *request.window;
      image = {window_.x + w.x0, window_.y + w.y0, w.x1 - w.x0, w.y1 - w.y0};
      ClampWindow(image);
    }
    scene.sensor = 1;
    scene.half = request.resolution != camproto::Resolution::kFull;
    scene.brightness = page3[2];
    scene.jpeg_quality = JpegQuality(config_.firmware, request.quality.value_or(0));
    if (model_.number == 431) {
      camproto::PutBigEndian16(plan.record, camproto::status::kOriginX431, static_cast<std::uint16_t>(image.x));
      camproto::PutBigEndian16(plan.record, camproto::status::kOriginY431, static_cast<std::uint16_t>(image.y));
      camproto::PutBigEndian16(plan.record, camproto::status::kWindowBottom431,
                               static_cast<std::uint16_t>(image.y + image.height));
      plan.record[camproto::status::kModeByte431] = mode_byte_;
    }
    const std::uint16_t n = model_.number;
    const bool motion_model = n == 410 || n == 420 || n == 430 || n == 450;
    if ((motion_model || n == 431) && Parameter(45).value_or(0) != 0) {
      const std::size_t offset = model_.number == 431 ? camproto::status::kMotion431 : camproto::status::kMotionSingle;
      // The busy cell moves on once a second and wraps after 64: at 65000 ms it is cell 1.
      const std::size_t moving = static_cast<std::size_t>((time_ms / 1000) % 64);
      for (std::size_t i = 0; i < camproto::status::kMotionSize; ++i) {
        plan.record[offset + i] = i == moving ? 200 : 5;
      }
    }
  }
  scene.x = image.x;
  scene.y = image.y;
  scene.width = image.width;
  scene.height = image.height;
  return plan;
}

}  // namespace kd::camsim
