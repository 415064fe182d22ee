// Sensor geometry: the requested image width and height turned into the camera's readout window and the
// window of each regime, the QV0431's second window, and the hardware zoom windows of four-sensor cameras.

#include <algorithm>
#include <string>

#include "adapters/camlib/qv0400f.h"
#include "client/acquisition/qv_loader.h"
#include "client/acquisition/qv_loader_regime.h"
#include "client/core/types/numeric_helpers.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/rect.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

// Turns a requested start and length into the window the camera reads out and the place of the
// regimes' pictures inside it. UpdateSensorGeometry handles one axis per call: it reads the
// present window, fits the request, writes to the camera where needed, and then stores the regime
// windows and origins. The fetch and the zoom windows are computed from these stored values, so
// they must agree with what the camera was told. Four-sensor cameras also get one zoom window per
// sensor, switched by a bit in a shared register.
constexpr int kGeometryPage = 3;

std::string SidesText(const std::array<int, 4>& window) {
  return std::to_string(window[0]) + ", " + std::to_string(window[1]) + ", " + std::to_string(window[2]) + ", " +
         std::to_string(window[3]);
}

// The offset scaled to the second window (x 2/3, rounded half up) and made even.
int ScaledOffset(int offset) {
  // An offset of 100 gives 66.67, rounded to 67 and then made even as 66.
  const int scaled = static_cast<int>(offset * 2.0 / 3.0 + 0.5);
  return scaled - (scaled % 2 != 0 ? 1 : 0);
}

}  // namespace

// The two exceptions for model 5 are checked first: 2040 is 255 * 8 but no multiple of 16 or 32.
int QVLoader::WindowSizeStep(CAMERA_PROPERTY property, int length) const {
  const CAMERA_MODEL model = camera_.model;
  const bool newer = (model == 2 || model == 4 || model == 5) && camera_.version >= 61708;
  if (property == cmIMAGE_WIDTH_SIZE) {
    if (model == 5 && length == 2040) return 8;
    return newer ? 16 : 32;
  }
  if (model == 5 && length == 1536) return 4;
  return newer ? 8 : 16;
}

// The value packs the length in the high 16 bits and the start in the low ones: 1920 at 64 is 1920
// * 65536 + 64. The upper bound of the range is packed the same way, with the largest start in its
// low half.
std::uint32_t QVLoader::FitWindowValue(CAMERA_PROPERTY property, std::uint32_t value) {
  int start = static_cast<int>(value & 0xFFFF);
  int length = static_cast<int>(value >> 16);
  const auto upper = static_cast<std::uint32_t>(Settings()->GetPropertyRange(property, camera_).second);
  const int largest_start = static_cast<int>(upper & 0xFFFF);
  const int limit = static_cast<int>(upper >> 16);
  start = std::min(start, largest_start);
  FitWindowSegment(start, length, WindowSizeStep(property, length), limit);
  if (property == cmIMAGE_HEIGHT_SIZE) {
    // Replaced after the fit, so the result may leave the step: 1080 is no multiple of 16.
    if (length == 1088) length = 1080;
    if (start == 172) start = 160;
  }
  return static_cast<std::uint32_t>(length) * 65536u + static_cast<std::uint32_t>(start);
}

// Sensors 1 to 4 give 1, 2, 4 and 8; others throw before a register is touched.
int QVLoader::SensorBit(int sensor) {
  if (sensor < 1 || sensor > 4) throw Exception("[Loader] number of sensor is bad");
  return 1 << (sensor - 1);
}

void QVLoader::SetImageWidthSize(int value) {
  UpdateSensorGeometry(cmIMAGE_WIDTH_SIZE, value);
  UpdateLowLightAndLighting();
  PulseBrightness();
}

void QVLoader::SetImageHeightSize(int value) { UpdateSensorGeometry(cmIMAGE_HEIGHT_SIZE, value); }

// Applies the stored sizes again, width first, because the height pass takes left and right from
// sensorRect_, which a width pass that writes brings up to date. A value of 0 changes nothing.
void QVLoader::SetWriteSensorGeometry(int value) {
  if (value == 0) return;
  UpdateSensorGeometry(cmIMAGE_WIDTH_SIZE, IntProperty(CurrentCameraNumber(), cmIMAGE_WIDTH_SIZE));
  UpdateSensorGeometry(cmIMAGE_HEIGHT_SIZE, IntProperty(CurrentCameraNumber(), cmIMAGE_HEIGHT_SIZE));
  UpdateLowLightAndLighting();
  PulseBrightness();
}

// The present window is read before anything is written, since both the decision to write and the
// offset depend on it.
void QVLoader::UpdateSensorGeometry(CAMERA_PROPERTY property, int value) {
  const bool width = property == cmIMAGE_WIDTH_SIZE;
  const auto packed = static_cast<std::uint32_t>(value);
  const int requested_start = static_cast<int>(packed & 0xFFFF);
  const int requested_length = static_cast<int>(packed >> 16);
  const int step = width ? 32 : 8;
  // Sides on this axis: left/right (0, 2) for the width, top/bottom (1, 3) for the height.
  const std::size_t near = width ? 0 : 1;
  const std::size_t far = width ? 2 : 3;

  std::array<int, 4> raw = ReadSensorWindow();
  if (!width) {
    raw[0] = sensorRect_[0];
    // sensorRect_ holds left, top, width and height, so the right side has to be worked out.
    raw[2] = sensorRect_[0] + sensorRect_[2];
  }
  writeSensorGeometry_ = IntProperty(firstCamera_, cmWRITE_SENSOR_GEOMETRY) != 0;
  if (verbose_) {
    Mailbox().Print("raw_sensor_rect: (" + std::to_string(raw[0]) + "," + std::to_string(raw[1]) + "," +
                    std::to_string(raw[2]) + "," + std::to_string(raw[3]) + ")");
    Mailbox().Print("in_cache: (" + std::to_string(sensorRect_[0]) + "," + std::to_string(sensorRect_[2]) + ")");
  }

  int start = requested_start;
  int length = requested_length;
  const int limit =
      static_cast<int>(static_cast<std::uint32_t>(Settings()->GetPropertyRange(property, firstCamera_).second) >> 16);
  FitWindowSegment(start, length, step, limit);
  if (!width && camera_.model != 6 && (length == 1088 || length == 1072)) length = 1080;
  if (verbose_) Mailbox().Print("line_size: (" + std::to_string(requested_length) + "," + std::to_string(length) + ")");

  int from = start;
  int to = start + length;
  if (!IsFourSensor()) {
    // The window must cover the request as well as the fitted segment: if 100 to 1700 is fitted to
    // 96 to 1696, it becomes 96 to 1700.
    from = std::min(requested_start, start);
    to = std::max(requested_start + requested_length, start + length);
  }
  // A window that already covers the segment can stay: with 0 to 1920 in the camera and 64 to 1664
  // wanted, the picture is found by its offset instead.
  const bool write = IsFourSensor() || writeSensorGeometry_ || raw[near] > from || raw[far] < to;

  if (camera_.model == 6) {
    std::array<int, 4> second = raw;
    int a = 0;
    int b = 1280;
    if (!width || length < 1920) {
      // A width of 1600 at 200 gives a = 136 / 1.5, rounded to 91 and cut to 88 as a multiple of
      // 8, and b = 1067, cut to 1056 as a multiple of 32.
      a = static_cast<int>(std::max(start - 64, 0) / 1.5 + 0.5);
      b = static_cast<int>(length / 1.5 + 0.5);
    }
    a -= a % 8;
    const int full = width ? 1280 : 1024;
    // Shortens the segment to end within the full size; the rounding down that follows can't push
    // it out again.
    b -= std::max(a + b - full, 0);
    b -= b % step;
    second[near] = a;
    second[far] = a + b;
    if (write) WriteSecondSensorWindow(property, second);
    lastWindowWidth_ = second[2] - second[0];
    if (verbose_) Mailbox().Print("0431bw_new_sensor_rect: " + SidesText(second));
  }

  std::array<int, 4> window = raw;
  window[near] = from;
  window[far] = to;
  if (write) {
    sensorRect_[near] = window[near];
    sensorRect_[near + 2] = window[far] - window[near];
    WriteSensorWindow(property, window);
    if (verbose_) Mailbox().Print("new_sensor_rect: " + SidesText(window));
  }

  // After a write the picture starts at the window's edge. Otherwise a start of 64 in a window
  // from 32 gives 32, and the result can't be negative, because raw[near] beyond the start would
  // have forced a write.
  const int offset = write ? 0 : start - raw[near];
  for (const int regime : {1, 2}) {
    std::array<int, 4>& entry = sensorWindow_[regime];
    entry[near] = offset;
    entry[far] = offset + length;
  }
  firstOrigin_[near] = offset;
  secondOrigin_[near] = ScaledOffset(offset);

  if (IsFourSensor()) {
    std::array<int, 4> four = ReadFourSensorWindow();
    four[near] = requested_start;
    four[far] = requested_start + requested_length;
    // Zooms on a four-sensor camera count from the requested start, so this replaces the 0 stored
    // above.
    firstOrigin_[near] = requested_start;
    WriteFourSensorWindow(property, four);
  }

  const std::array<int, 4>& full = sensorWindow_[1];
  const std::array<int, 4>& half = sensorWindow_[2];
  const TRect geometry = IntersectRects({full[0], full[1], full[2], full[3]}, {half[0], half[1], half[2], half[3]});
  // An axis whose sides are still equal gives no extent, so no event goes out until both axes are
  // set.
  if (geometry.Width() != 0 && geometry.Height() != 0) PostImageGeometry(geometry);
}

void QVLoader::ForgetRegisters(int page, std::initializer_list<std::uint8_t> registers) {
  auto& cached = registers_[static_cast<std::uint8_t>(page)];
  for (const std::uint8_t reg : registers) cached.erase(reg);
}

// The parameters take a start and a length, while the window holds sides.
void QVLoader::WriteSensorWindow(CAMERA_PROPERTY property, const std::array<int, 4>& window) {
  if (property == cmIMAGE_WIDTH_SIZE) {
    SetParameter(29, window[0]);
    SetParameter(31, window[2] - window[0]);
  } else {
    SetParameter(30, window[1]);
    SetParameter(32, window[3] - window[1]);
  }
  // The camera moved its window registers; the next read must ask it.
  ForgetRegisters(kGeometryPage, {70, 71, 72, 73, 212, 213, 214, 215, 216, 217, 218, 219});
  ForgetRegisters(4, {3, 4});
}

void QVLoader::WriteSecondSensorWindow(CAMERA_PROPERTY property, const std::array<int, 4>& window) {
  if (property == cmIMAGE_WIDTH_SIZE) {
    SetParameter(33, window[0]);
    SetParameter(35, window[2] - window[0]);
  } else {
    SetParameter(34, window[1]);
    SetParameter(36, window[3] - window[1]);
  }
  ForgetRegisters(kGeometryPage, {81, 82, 83, 84});
}

// The registers hold half of each side and run left, right, top, bottom, unlike the result. The
// page must be set before they are read.
std::array<int, 4> QVLoader::ReadFourSensorWindow() {
  SetRegisterPage(kGeometryPage, false);
  const int left = 2 * static_cast<int>(GetRegister(216, false));
  const int top = 2 * static_cast<int>(GetRegister(218, false));
  const int right = 2 * static_cast<int>(GetRegister(217, false));
  return {left, top, right, 2 * static_cast<int>(GetRegister(219, false))};
}

void QVLoader::WriteFourSensorWindow(CAMERA_PROPERTY property, const std::array<int, 4>& window) {
  SetRegisterPage(kGeometryPage, false);
  if (property == cmIMAGE_WIDTH_SIZE) {
    // Halving drops an odd unit: 101 is stored as 50 and read back as 100.
    SetRegister(216, static_cast<std::uint32_t>(window[0] / 2), false);
    SetRegister(217, static_cast<std::uint32_t>(window[2] / 2), false);
  } else {
    SetRegister(218, static_cast<std::uint32_t>(window[1] / 2), false);
    SetRegister(219, static_cast<std::uint32_t>(window[3] / 2), false);
  }
  ForgetRegisters(kGeometryPage, {212, 213, 214, 215});
}

void QVLoader::PostImageGeometry(const TRect& rect) {
  Event geometry("kdm_image_geometry", 5);
  geometry.Set("cam", std::to_string(CurrentCameraNumber()));
  geometry.Set("left", std::to_string(rect.left));
  geometry.Set("top", std::to_string(rect.top));
  geometry.Set("right", std::to_string(rect.right));
  geometry.Set("bottom", std::to_string(rect.bottom));
  SendEvent(geometry);
}

// --- Hardware zoom windows of four-sensor cameras ------------------------------------------------------------

void QVLoader::SetSensorZoomWindow(int sensor, const LZoomInfo& zoom) {
  const int bit = SensorBit(sensor);
  sensorZoom_[sensor] = zoom;
  const std::array<int, 4> rect = ZoomWindow(zoom, sensorWindow_[1], firstOrigin_[0], firstOrigin_[1]);
  SetRegisterPage(kGeometryPage, false);
  // The sensor's bit is off while its four sides change and goes back on last, so a half-written
  // window isn't in use.
  SetRegister(210, GetRegister(210, false) & ~static_cast<std::uint32_t>(bit), false);
  // Each side has a block of four registers: sensor 1 uses 220, 228, 224 and 232 for left, top,
  // right and bottom, sensor 4 uses 223, 231, 227 and 235.
  SetRegister(static_cast<std::uint8_t>(219 + sensor), static_cast<std::uint32_t>(rect[0]), false);
  SetRegister(static_cast<std::uint8_t>(227 + sensor), static_cast<std::uint32_t>(rect[1]), false);
  SetRegister(static_cast<std::uint8_t>(223 + sensor), static_cast<std::uint32_t>(rect[2]), false);
  SetRegister(static_cast<std::uint8_t>(231 + sensor), static_cast<std::uint32_t>(rect[3]), false);
  SetRegister(210, GetRegister(210, false) | static_cast<std::uint32_t>(bit), false);
}

// Sensor 0 clears all four. The bit is cleared even if no zoom is held here.
void QVLoader::ClearSensorZoomWindows(int sensor) {
  const int first = sensor == 0 ? 1 : sensor;
  const int last = sensor == 0 ? 4 : sensor;
  for (int s = first; s <= last; ++s) {
    const auto held = sensorZoom_.find(s);
    if (held != sensorZoom_.end()) {
      // Copied first, because the erase invalidates held.
      const int id = held->second.id;
      sensorZoom_.erase(held);
      regime_->Remove(id);
    }
    SetRegisterPage(kGeometryPage, false);
    SetRegister(210, GetRegister(210, false) & ~static_cast<std::uint32_t>(SensorBit(s)), false);
  }
}

void QVLoader::ClearOtherSensorZoomWindows() {
  for (int i = 1; i <= 4; ++i) {
    // Sensors beyond the camera's count get camera 0. If bigCamera_ is 0 too, they are passed over
    // and the sensors that exist are cleared.
    const int camera = i > sensorCount_ ? 0 : firstCamera_ - 1 + (camera_.model == 9 ? PositionOfSensor(i, roll_) : i);
    if (camera != bigCamera_) ClearSensorZoomWindows(i);
  }
}

}  // namespace kd
