#pragma once

#include "foundation/clock.h"

namespace kd {

class GLog;
class Setup2;

// Writes the client's settings file soon after the settings change, whoever changed them (a window, or a
// camera loader applying a window's change), so a crash loses nothing that was applied. The first change
// after a quiet spell is written at the next tick; changes that follow within `spacing` (a slider being
// dragged) are written together when it has passed. A file that cannot be written is logged once and tried
// again every `retry` until it is. GUI thread only: the base form's tick runs it.
class SettingsSaver {
 public:
  static constexpr Clock::Ticks kSpacing{250};
  static constexpr Clock::Ticks kRetry{5000};

  // The store, the log (null: none) and the clock are lent and outlive the saver.
  SettingsSaver(Setup2& settings, GLog* log, const Clock& clock, Clock::Ticks spacing = kSpacing,
                Clock::Ticks retry = kRetry);

  void Tick();

 private:
  Setup2& settings_;
  GLog* const log_;
  const Clock& clock_;
  const Clock::Ticks spacing_;
  const Clock::Ticks retry_;
  Clock::Ticks next_{0};  // no save before this tick
  bool failing_ = false;
};

}  // namespace kd
