#pragma once

#include <string>
#include <vector>

namespace kd {

// What the Dispatcher's "system" command reports of the screens; the start-up implements it over the GUI.
class ScreenInfo {
 public:
  struct Size {
    int width = 0;
    int height = 0;
  };

  virtual ~ScreenInfo() = default;
  virtual Size Desktop() const = 0;
  virtual Size PrimaryScreen() const = 0;
  virtual std::vector<Size> Monitors() const = 0;
};

// The watchdog's view of the GUI thread: the hidden base form's tick counter and its component name.
class GuiLiveness {
 public:
  virtual ~GuiLiveness() = default;
  // True when the tick counter did not move since the previous call.
  virtual bool IsHung() = 0;
  virtual std::string ComponentName() const = 0;
};

}  // namespace kd
