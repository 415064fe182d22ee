#pragma once

#include <string>

#include "client/core/gui/kd_create_info.h"

namespace kd {

class SystemRoot;

// How the start-up shows its one error record.
class StartNotifier {
 public:
  virtual ~StartNotifier() = default;
  // An expected refusal: a warning that closes itself after 5000 ms.
  virtual void Warning(const std::string& text, const std::string& caption) = 0;
  // Any other failure: an error box that waits for OK.
  virtual void Error(const std::string& text, const std::string& caption) = 0;
};

// The boxes on the desktop; every box's caption and text also go to standard error as one line. On the
// offscreen platform nobody sees a box: a warning is that line alone, and the error box, which nobody could
// answer, closes itself after 5000 ms too.
class BoxNotifier : public StartNotifier {
 public:
  void Warning(const std::string& text, const std::string& caption) override;
  void Error(const std::string& text, const std::string& caption) override;
};

// The client's run from its single-instance lock to the end of its shut-down: the stages CREATE,
// INITIALIZATION and RUN, one error record logged and shown once. Needs the QApplication; returns the
// process exit code: 0 after a run that ended as it should (Exit, a signal), kStartUnconfigured when the
// settings file is missing or refused (found so before the single-instance lock is taken, or by the load),
// kStartFailed when another error record stopped it (a refused second copy too),
// kFatalExitStatus after a fatal error (whether or not the client started itself again) or a fault during the
// end. A shut-down that cannot free what a stuck thread still uses ends the process there with
// kFatalExitStatus.
int StartClient(const SystemRoot& root, StartEnvironment environment, StartNotifier& notifier, int show);

// The show command from KALEIDAN_SHOW ("hide" 0, "minimized" 7, anything else or absent "normal" 1).
int ShowCommandFromEnvironment();

}  // namespace kd
