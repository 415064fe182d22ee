#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/kd_event_queue.h"
#include "foundation/event.h"
#include "localisation/kd_language.h"
#include "testing/temp_folder.h"

namespace kd {

// The warning window as a scenario sees it: the logic with a recording view, or the Qt window.
class WarningDriver {
 public:
  virtual ~WarningDriver() = default;
  virtual void Deliver(Event event) = 0;  // as the base form's broadcast hands it over
  virtual void StartShowing() = 0;
  virtual void Close() = 0;  // the operator's close box
  virtual void Localize() = 0;
  virtual bool Visible() = 0;
  virtual std::u16string Text() = 0;  // what TntLabel1 shows
  virtual std::u16string Title() = 0;
};

// A language file with a few warnings translated into German, and the input queue that takes the print
// messages.
class WarningRig {
 public:
  WarningRig();
  KdLanguage& Language() { return language_; }
  // The print messages posted since the last look.
  std::vector<std::string> PrintMessages();

 private:
  TempFolder folder_;
  KdLanguage language_;
  KdEventQueue queue_;
  ScopedInputQueue installed_{queue_};
};

struct WarningScenario {
  const char* name;
  std::function<void(WarningDriver&, WarningRig&)> run;
};

// Every row runs on a fresh driver over a fresh rig.
std::vector<WarningScenario> WarningScenarios();

Event Warning(const std::string& text, signed char priority = Event::kDefaultPriority,
              const char* name = "kdm_user_warning");

}  // namespace kd
