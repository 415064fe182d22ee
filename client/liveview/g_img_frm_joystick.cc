// The joystick step: the stick moves the mouse cursor, its third axis works the wheel.

#include <algorithm>

#include "client/liveview/g_img_frm.h"

namespace kd {

namespace {

constexpr std::int64_t kPollIntervalMs = 24;  // polls at most every 25 ms
// The first step of an axis, and its first after a rest, measures no further back than this.
constexpr std::int64_t kFirstStepMs = 100;

}  // namespace

void TGImgFrm::PollJoystick() {
  const std::int64_t now = NowMs();
  if (lastJoystickPoll_ && now - *lastJoystickPoll_ <= kPollIntervalMs) return;
  std::optional<GJoyUsage::Speeds> speeds;
  if (joystickSpeeds_) {
    speeds = joystickSpeeds_();
  } else if (joystick_->IsPresent()) {
    joystick_->Poll();
    if (joystick_->IsPresent()) speeds = joystick_->GetSpeeds();
  }
  lastJoystickPoll_ = now;
  if (!speeds) return;

  const auto step_of = [&](GJoystick::AXIS axis, int speed) {
    if (speed == 0) {
      joystickMoving_.erase(axis);
      return 0;
    }
    const bool resting = joystickMoving_.insert(axis).second;
    auto [time, fresh] = joystickAxisTimes_.try_emplace(axis, now);
    std::int64_t elapsed = now - time->second;
    if (fresh || resting) elapsed = std::min(fresh ? kFirstStepMs : elapsed, kFirstStepMs);
    const auto product = static_cast<std::int32_t>(elapsed * speed);
    const int step = static_cast<int>(product * 0.001 + 0.5);
    if (step != 0) time->second = now;
    return step;
  };
  const int dx = step_of(GJoystick::X, speeds->x);
  const int dy = step_of(GJoystick::Y, speeds->y);
  int x = 0;
  int y = 0;
  if ((dx != 0 || dy != 0) && view_.CursorPos(x, y)) view_.SetCursorPos(x + dx, y + dy);
  if (speeds->z != 0 && view_.CursorPos(x, y)) MouseWheel(speeds->z < 0, x, y);
}

}  // namespace kd
