#pragma once

// Motion in a grid of cells: each frame's cell brightness is compared with the camera's previous frame; a
// frame where most of the picture changed at once is a global change (light), not motion; motion is a
// group of touching changed cells inside the camera's watched zones of at least the object size.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/frame_records.h"
#include "foundation/clock.h"

namespace kd {

class MotionDetect {
 public:
  static constexpr int kMinColumns = 4;
  static constexpr int kMaxColumns = 80;
  static constexpr int kMinRows = 3;
  static constexpr int kMaxRows = 60;
  static constexpr int kSamples = 16;  // per cell along each axis

  // The clock gives the global-change times; it must outlive the detector.
  explicit MotionDetect(int cameras, const Clock& clock = RealClock::Instance());
  virtual ~MotionDetect() = default;
  MotionDetect(const MotionDetect&) = delete;
  MotionDetect& operator=(const MotionDetect&) = delete;

  // Both raise Exception("column bad size" / "row bad size") outside 4..80 / 3..60; a change resets every
  // camera's brightness history and mask (all watched).
  void SetColumns(int columns);
  void SetRows(int rows);
  int GetColumns() const { return columns_; }
  int GetRows() const { return rows_; }

  void SetBrightTrigger(int value) { bright_trigger_ = value; }
  void SetLowBright(int value) { low_bright_ = value; }
  void SetNormalBright(int value) { normal_bright_ = value; }
  void SetHighBright(int value) { high_bright_ = value; }
  void SetObjectSize(unsigned value) { object_size_ = value; }
  unsigned GetObjectSize() const { return object_size_; }
  void SetGlobalShare(float value) { global_share_ = value; }
  void SetTimeout(unsigned milliseconds) { timeout_ = milliseconds; }
  // Kept only when 1..10.
  void SetNoiseCoef(int value);
  int GetNoiseCoef() const { return noise_coef_; }
  void SetContrast(int value) { contrast_ = value; }
  void SetBeep(bool value) { beep_ = value; }

  void SetTrigger(int camera, int value);
  int GetTrigger(int camera) const { return cameras_.at(Index(camera)).trigger; }
  // The mask text: BinaryToHex of the cells in row-major order, 1 watched; a short group of 1 to 3 cells
  // is the first digit. SetMatrix also takes a shorter text (zeros in front). Errors leave the mask.
  void SetMatrix(int camera, std::string_view text);
  std::string GetMatrix(int camera) const;
  // Exactly the text GetMatrix could give for this grid: ceil(cells / 4) upper-case digits, unused bits 0.
  static bool IsMaskText(int columns, int rows, std::string_view text);

  // True for motion. Pictures other than 8 or 24 bits are refused (false) with no state change.
  bool Process(const LCommonInfo& frame);
  void GetTriggeredCells(std::vector<Ordinate>& cells) const;
  void GetLargestObject(std::vector<Ordinate>& cells) const;

 protected:
  virtual void OnStart() {}
  virtual void OnRow() {}
  virtual void OnPass() {}
  virtual void OnDifference() {}
  virtual void OnThreshold() {}
  virtual void OnCount() {}
  virtual void OnObjectStep() {}

 private:
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min() / 2;

  struct Camera {
    int trigger = 0;
    std::int64_t last_global_change = kNever;  // clock ticks, ms
    std::vector<std::uint8_t> mask;
    std::vector<int> current;
    std::vector<int> previous;
    std::vector<int> difference;
    std::vector<int> threshold;
  };

  std::size_t Index(int camera) const;
  void Reallocate(int columns, int rows);
  void CalculateRowBrigth(Camera& camera, int row, const class WinBitmap& picture, int bytes_per_pixel);
  bool Trigger(Camera& camera);
  bool CheckObjectSize();
  unsigned AddToObject(int cell);
  // Weights of 1024 (0.114, 0.587, 0.299); they are non-negative, so the division is a shift. Inline: it
  // runs for each of a frame's 256 samples per cell.
  static int Luminance(const std::uint8_t* pixel) {
    return static_cast<int>((117U * pixel[0] + 601U * pixel[1] + 306U * pixel[2]) >> 10);
  }

  const Clock& clock_;
  std::vector<Camera> cameras_;
  int columns_ = 0;
  int rows_ = 0;
  int bright_trigger_ = 15;
  int low_bright_ = 50000;
  int normal_bright_ = 110000;
  int high_bright_ = 200000;
  unsigned object_size_ = 0;
  float global_share_ = 0.9F;
  unsigned timeout_ = 0;
  int noise_coef_ = 5;
  int contrast_ = 0;
  bool beep_ = false;

  std::vector<int> accumulators_;
  std::vector<std::uint8_t> active_;
  std::vector<int> inner_sums_;  // a row of cells: per sample line and column, the samples after the first
  std::vector<int> candidates_;
  std::vector<std::vector<int>> objects_;
};

// A detector whose hooks call member functions of an owner; unbound hooks do nothing.
template <typename T>
class MotionDetectUse : public MotionDetect {
 public:
  using Hook = void (T::*)();

  MotionDetectUse(T* owner, int cameras, const Clock& clock = RealClock::Instance())
      : MotionDetect(cameras, clock), owner_(owner) {}

  Hook on_start = nullptr;
  Hook on_row = nullptr;
  Hook on_pass = nullptr;
  Hook on_difference = nullptr;
  Hook on_threshold = nullptr;
  Hook on_count = nullptr;
  Hook on_object_step = nullptr;

 protected:
  void OnStart() override { Call(on_start); }
  void OnRow() override { Call(on_row); }
  void OnPass() override { Call(on_pass); }
  void OnDifference() override { Call(on_difference); }
  void OnThreshold() override { Call(on_threshold); }
  void OnCount() override { Call(on_count); }
  void OnObjectStep() override { Call(on_object_step); }

 private:
  void Call(Hook hook) {
    if (hook != nullptr) (owner_->*hook)();
  }

  T* owner_;
};

}  // namespace kd
