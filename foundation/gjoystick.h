#pragma once

// Joystick polling: button presses, releases and clicks, and axis moves larger than a per-axis threshold
// (GJoystick); axis positions turned into signed speeds with a dead zone round the centre (GJoyUsage).
// Single-threaded: the owning window constructs, polls and reads it. No locks, no exceptions; a missing
// or unplugged stick only shows as IsPresent() false.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "platform/joystick/joystick_devices.h"

namespace kd {

class GJoystick {
 public:
  enum AXIS : std::uint8_t { X = 1, Y = 2, Z = 4 };  // bit flags; a set of changed axes is their OR

  using AxisCallback = void (*)(void* user_data, std::uint8_t changed_axes);
  using ButtonCallback = void (*)(void* user_data, unsigned button, int state);  // state 0 pressed, 1 released
  using ClickCallback = void (*)(void* user_data, unsigned button);

  // Both run the base Init: the Linux joystick devices, or the given ones.
  GJoystick();
  explicit GJoystick(std::unique_ptr<JoystickDevices> devices);
  virtual ~GJoystick();
  GJoystick(const GJoystick&) = delete;
  GJoystick& operator=(const GJoystick&) = delete;

  // Finds the first usable of the first two devices; waits 25 ms and the device's polling period.
  virtual void Init();
  bool IsPresent() const { return present_; }
  unsigned GetDeviceId() const { return device_id_; }
  // One position read; callbacks for changed buttons and for axes moved by at least their threshold.
  void Poll();

  // Set by the owner before polling.
  void SetThreshold(AXIS axis, unsigned threshold) { thresholds_[axis] = threshold; }
  void SetUserData(void* user_data) { user_data_ = user_data; }
  void SetAxisCallback(AxisCallback callback) { axis_callback_ = callback; }
  void SetButtonCallback(ButtonCallback callback) { button_callback_ = callback; }
  void SetClickCallback(ClickCallback callback) { click_callback_ = callback; }

 protected:
  virtual void OnAxisChange(std::uint8_t changed_axes);

  // A missing axis reads as 0 and is inserted so, so that polls after the first allocate nothing.
  unsigned Threshold(AXIS axis) { return thresholds_[axis]; }
  static std::uint32_t PositionOf(const JoystickPosition& position, AXIS axis);
  std::pair<std::uint32_t, std::uint32_t> RangeOf(AXIS axis) const;
  const JoystickPosition& Current() const { return current_; }
  void CallAxisCallback(std::uint8_t changed_axes) const;

 private:
  std::unique_ptr<JoystickDevices> devices_;
  bool present_ = false;
  unsigned device_id_ = 0;
  std::map<AXIS, unsigned> thresholds_;
  JoystickCaps caps_;
  JoystickPosition last_;
  JoystickPosition current_;
  void* user_data_ = nullptr;
  AxisCallback axis_callback_ = nullptr;
  ButtonCallback button_callback_ = nullptr;
  ClickCallback click_callback_ = nullptr;
};

class GJoyUsage : public GJoystick {
 public:
  // Linear map of a device position onto a speed: speed = slope * position + offset.
  struct Coefficient {
    float slope = 0;
    float offset = 0;
    int centre = 0;  // the device position that means rest
    int middle = 0;  // the speed that means rest
  };
  struct Speeds {
    int x = 0;
    int y = 0;
    int z = 0;
  };

  GJoyUsage() = default;
  explicit GJoyUsage(std::unique_ptr<JoystickDevices> devices) : GJoystick(std::move(devices)) {}

  // The base Init, then SetupAxis for every axis that has a speed range.
  void Init() override;
  void SetupAxis(AXIS axis);
  // Snaps a speed back to rest when the stick has come back into the dead zone by small steps.
  Speeds GetSpeeds();

  // Takes effect at the next Init or SetupAxis.
  void SetSpeedRange(AXIS axis, int min_speed, int max_speed) { speed_ranges_[axis] = {min_speed, max_speed}; }
  Coefficient GetCoefficient(AXIS axis) { return coefficients_[axis]; }

 protected:
  void OnAxisChange(std::uint8_t changed_axes) override;

 private:
  bool InDeadZone(AXIS axis, std::uint32_t position);
  void ComputeSpeed(AXIS axis, std::uint32_t position);
  int& SpeedOf(AXIS axis);

  std::map<AXIS, Coefficient> coefficients_;
  std::map<AXIS, std::pair<int, int>> speed_ranges_;
  int speed_x_ = 0;
  int speed_y_ = 0;
  int speed_z_ = 0;
};

}  // namespace kd
