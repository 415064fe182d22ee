#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "camsim/camera_config.h"
#include "camsim/scene_renderer.h"
#include "platform/camproto/camera_protocol.h"

namespace kd::camsim {

struct Window {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Window&, const Window&) = default;
};

// What an image request gives: a picture to render and the status record behind it, or an empty file.
struct ImagePlan {
  bool empty = false;
  SceneRequest scene;
  camproto::StatusRecord record{};
};

// One camera's registers, parameters and modes, and how an image request is answered from them. No I/O and
// no lock: its owner (EmulatedCamera) guards it.
class CameraState {
 public:
  explicit CameraState(const CameraConfig& config);

  // Power-on values: page 0, re-init flag set, windows over the whole sensor, parameters cleared.
  void PowerOn();

  const CameraConfig& Config() const { return config_; }
  // The model's row: sensor count and size.
  const CameraModel& Model() const { return model_; }
  bool IsFourSensor() const { return model_.sensors == 4; }

  int Page() const { return page_; }
  std::uint16_t ReadRegister(std::uint8_t reg) const { return RegisterOnPage(page_, reg); }
  std::uint16_t RegisterOnPage(int page, std::uint8_t reg) const;
  // A register of the current page, with what the write sets off (page select, flag clear, commands, windows).
  void WriteRegister(std::uint8_t reg, std::uint16_t value);
  // "reg_sset" chooses the register that the next "reg_get" reads.
  void SelectRegister(std::uint8_t reg) { selected_ = reg; }
  std::uint8_t SelectedRegister() const { return selected_; }

  void SetParameter(int number, std::int32_t value);
  std::optional<std::int32_t> Parameter(int number) const;

  bool ReinitFlag() const { return reinit_; }
  camproto::InfoRecord Info() const;
  Window ReadoutWindow() const { return window_; }
  Window SecondWindow() const { return second_window_; }
  int FlashSaves() const { return flash_saves_; }
  int Resets() const { return resets_; }

  void SetSingleCapture(bool on) { single_capture_ = on; }
  bool SingleCapture() const { return single_capture_; }
  void TriggerSingleCapture() { triggered_ = true; }
  void CalibrateFlash() { ++calibrations_; }
  std::int32_t CalibrationNumber() const { return 1000 + calibrations_; }

  void ToggleMode() { mode_byte_ ^= 1; }
  void SetMac(const camproto::Mac& mac) { config_.mac = mac; }
  void SetAddress(const camproto::Address& address) { config_.address = address; }
  void SetIrisStatus(std::uint8_t status) { iris_status_ = status; }

  // Nothing for a request this camera cannot answer (a default image of a single-sensor camera is its
  // whole window at half resolution).
  std::optional<ImagePlan> PlanImage(const camproto::ImageRequest& request, std::int64_t time_ms, int camera);

  // The firmware's quality step list, highest first.
  static std::vector<int> QualitySteps(std::uint32_t firmware);
  // Step 0 gives the camera's default; higher list values give higher JPEG qualities.
  static int JpegQuality(std::uint32_t firmware, int step);

 private:
  bool IsShared(std::uint8_t reg) const;
  std::optional<std::uint16_t> WindowRegister(int page, std::uint8_t reg) const;
  bool WriteWindowRegister(std::uint8_t reg, std::uint16_t value);
  void ClampWindow(Window& window) const;
  int NextSensor();
  void FillRecordCommon(camproto::StatusRecord& record) const;

  CameraConfig config_;
  CameraModel model_;
  int page_ = 0;
  std::map<int, std::array<std::uint16_t, 256>> pages_;
  std::map<std::uint8_t, std::uint16_t> shared_;
  std::map<int, std::int32_t> parameters_;
  std::uint8_t selected_ = 0;
  bool reinit_ = true;
  bool unlocked_ = false;
  int flash_saves_ = 0;
  int resets_ = 0;
  Window window_;
  Window second_window_;
  bool single_capture_ = false;
  bool triggered_ = false;
  int calibrations_ = 0;
  std::uint8_t mode_byte_ = 0;
  std::uint8_t iris_status_ = 0;
  int last_sensor_ = 0;
  int photo_pending_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace kd::camsim
