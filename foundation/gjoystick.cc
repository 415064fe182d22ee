/*
 * Finds a joystick, polls it and reports button and axis changes through callbacks; GJoyUsage also
 * turns axis positions into speeds. Init picks a device and takes a first reading, and Poll
 * compares each new reading with the last one reported. A read that fails in Poll clears present_,
 * and polling then does nothing until an Init succeeds. GJoyUsage derives its line coefficients
 * from the device's ranges, so its Init recomputes them after the base has read the capabilities.
 */
#include "foundation/gjoystick.h"

#include <chrono>
#include <thread>

namespace kd {
namespace {

// The device needs a moment after it was found before its capabilities and position are good.
constexpr std::chrono::milliseconds kSettleTime{25};
constexpr GJoystick::AXIS kAxes[] = {GJoystick::X, GJoystick::Y, GJoystick::Z};

std::uint32_t Distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

GJoystick::GJoystick() : GJoystick(std::make_unique<LinuxJoysticks>()) {}

// No derived member exists yet while the base is being built, so only the base's own set-up can
// run here.
GJoystick::GJoystick(std::unique_ptr<JoystickDevices> devices) : devices_(std::move(devices)) { GJoystick::Init(); }

GJoystick::~GJoystick() = default;

void GJoystick::Init() {
  present_ = false;
  const unsigned count = devices_->DeviceCount();
  if (count == 0) return;
  JoystickPosition probe;
  // Any answer but kUnplugged will do at this stage; the reading at the end of Init must be kOk.
  // Device 0 is preferred when both are usable.
  const bool first_usable = devices_->ReadPosition(0, probe) != JoystickRead::kUnplugged;
  const bool second_usable = count == 2 && devices_->ReadPosition(1, probe) != JoystickRead::kUnplugged;
  if (!first_usable && !second_usable) return;
  device_id_ = first_usable ? 0 : 1;

  std::this_thread::sleep_for(kSettleTime);
  const std::optional<JoystickCaps> caps = devices_->Caps(device_id_);
  if (!caps) return;
  caps_ = *caps;
  std::this_thread::sleep_for(std::chrono::milliseconds(caps_.min_period_ms));
  // This reading is the baseline for the first Poll, so the resting position is not reported as a
  // change.
  present_ = devices_->ReadPosition(device_id_, last_) == JoystickRead::kOk;
}

void GJoystick::Poll() {
  if (!present_) return;
  present_ = devices_->ReadPosition(device_id_, current_) == JoystickRead::kOk;
  if (!present_) return;

  if (button_callback_ != nullptr) {
    // The limit of 32 keeps the shift within the mask. If buttons go from binary 101 to 110,
    // button 0 is reported as released (1), button 1 as pressed (0), and button 2 not at all.
    for (unsigned i = 0; i < caps_.button_count && i < 32; ++i) {
      const std::uint32_t bit = std::uint32_t{1} << i;
      if ((current_.buttons & bit) == (last_.buttons & bit)) continue;
      if ((current_.buttons & bit) != 0) {
        button_callback_(user_data_, i, 0);
      } else {
        button_callback_(user_data_, i, 1);
        if (click_callback_ != nullptr) click_callback_(user_data_, i);
      }
    }
    last_.buttons = current_.buttons;
  }

  if (axis_callback_ == nullptr) return;
  std::uint8_t changed = 0;
  for (AXIS axis : kAxes) {
    if (axis == Z && !caps_.has_z) continue;
    // With a threshold of 100 and a last position of 1000, 1060 is not flagged but 1110 is.
    if (Distance(PositionOf(current_, axis), PositionOf(last_, axis)) >= Threshold(axis)) changed |= axis;
  }
  if (changed == 0) return;
  OnAxisChange(changed);
  // Only flagged axes move on, so that slow drift adds up until it reaches the threshold.
  if (changed & X) last_.x = current_.x;
  if (changed & Y) last_.y = current_.y;
  if (changed & Z) last_.z = current_.z;
}

void GJoystick::OnAxisChange(std::uint8_t changed_axes) { CallAxisCallback(changed_axes); }

void GJoystick::CallAxisCallback(std::uint8_t changed_axes) const {
  if (axis_callback_ != nullptr) axis_callback_(user_data_, changed_axes);
}

std::uint32_t GJoystick::PositionOf(const JoystickPosition& position, AXIS axis) {
  return axis == X ? position.x : axis == Y ? position.y : position.z;
}

std::pair<std::uint32_t, std::uint32_t> GJoystick::RangeOf(AXIS axis) const {
  if (axis == X) return {caps_.xmin, caps_.xmax};
  if (axis == Y) return {caps_.ymin, caps_.ymax};
  return {caps_.zmin, caps_.zmax};
}

void GJoyUsage::Init() {
  GJoystick::Init();
  for (const auto& [axis, range] : speed_ranges_) SetupAxis(axis);
}

void GJoyUsage::SetupAxis(AXIS axis) {
  const auto [min, max] = RangeOf(axis);
  // An axis with an empty range would divide by zero below, so it keeps the coefficients it had.
  if (!IsPresent() || min == max) return;
  const auto [min_speed, max_speed] = speed_ranges_[axis];
  Coefficient c;
  // Positions 0 to 1000 with speeds -10 to 10 give slope 0.02, offset -10, centre 500 and middle
  // 0; position 750 then yields speed 5.
  c.slope = static_cast<float>(static_cast<double>(max_speed - min_speed) / (static_cast<double>(max) - min));
  c.offset = static_cast<float>(min_speed - static_cast<long double>(min) * c.slope);
  c.centre = static_cast<int>((static_cast<double>(min) + max) * 0.5 + 0.5);
  // Truncated towards zero: a sum of -5 gives -2, -4 gives -1.
  c.middle = static_cast<int>((min_speed + max_speed) * 0.5 + 0.5);
  coefficients_[axis] = c;
}

bool GJoyUsage::InDeadZone(AXIS axis, std::uint32_t position) {
  // Strictly within the threshold of the centre, in unsigned arithmetic; never for a threshold of 0.
  const std::uint32_t threshold = Threshold(axis);
  const auto centre = static_cast<std::uint32_t>(coefficients_[axis].centre);
  // Adding the threshold on both sides avoids a subtraction that could wrap below zero. With
  // centre 500 and threshold 50, positions 451 to 549 are inside.
  return centre < position + threshold && position < centre + threshold;
}

void GJoyUsage::ComputeSpeed(AXIS axis, std::uint32_t position) {
  const Coefficient& c = coefficients_[axis];
  if (InDeadZone(axis, position)) position = static_cast<std::uint32_t>(c.centre);
  const auto value = static_cast<float>(static_cast<long double>(c.slope) * position + c.offset);
  // The cast truncates, so the half added away from zero rounds to nearest: 2.5 gives 3 and -2.5
  // gives -3.
  SpeedOf(axis) = value >= 0 ? static_cast<int>(value + 0.5) : static_cast<int>(value - 0.5);
}

void GJoyUsage::OnAxisChange(std::uint8_t changed_axes) {
  for (AXIS axis : {X, Y, Z}) {
    if (changed_axes & axis) ComputeSpeed(axis, PositionOf(Current(), axis));
  }
  // The speeds are computed first, so that the callback can already read the new ones.
  if (changed_axes != 0) CallAxisCallback(changed_axes);
}

GJoyUsage::Speeds GJoyUsage::GetSpeeds() {
  for (AXIS axis : {X, Y, Z}) {
    const int middle = coefficients_[axis].middle;
    // A stick may return to the dead zone by a step too small for Poll to flag. With centre 500
    // and threshold 50, going from a reported 555 to 520 is only 35, so the old speed would stay
    // without this correction.
    if (middle != SpeedOf(axis) && InDeadZone(axis, PositionOf(Current(), axis))) SpeedOf(axis) = middle;
  }
  return {speed_x_, speed_y_, speed_z_};
}

int& GJoyUsage::SpeedOf(AXIS axis) { return axis == X ? speed_x_ : axis == Y ? speed_y_ : speed_z_; }

}  // namespace kd
