/*
 * A tick that finds unsaved changes past the deadline saves them and moves the deadline on, by the
 * spacing after a success or the retry after a settings file error.
 */
#include "client/core/settings_saver.h"

#include <string>

#include "foundation/class_library.h"
#include "foundation/glog.h"
#include "settings/setup2.h"

namespace kd {

SettingsSaver::SettingsSaver(Setup2& settings, GLog* log, const Clock& clock, Clock::Ticks spacing, Clock::Ticks retry)
    : settings_(settings), log_(log), clock_(clock), spacing_(spacing), retry_(retry) {}

void SettingsSaver::Tick() {
  const Clock::Ticks now = clock_.TickNow();
  if (now < next_ || !settings_.HasUnsavedChanges()) return;
  try {
    settings_.Save();
    failing_ = false;
    next_ = now + spacing_;
  } catch (const EIniFileRefused&) {
    // The store wrote the refusal once; it is tried again as any failed save is.
    failing_ = true;
    next_ = now + retry_;
  } catch (const EIniFileException& e) {
    // Tested before it is set, so a run of failures logs no more than its first; a refusal begins
    // a run too.
    if (!failing_ && log_ != nullptr) log_->Write(std::string("[Settings] could not save: ") + e.what());
    failing_ = true;
    next_ = now + retry_;
  }
}

}  // namespace kd
