#pragma once

#include <mutex>
#include <vector>

#include "client/core/screen_info.h"

namespace kd {

// The screens as the Dispatcher's "system" command reports them: a snapshot the GUI thread refreshes
// at the start and on every display change, read on the Dispatcher's thread.
class ScreenSnapshot : public ScreenInfo {
 public:
  // GUI thread.
  void Refresh();

  Size Desktop() const override;
  Size PrimaryScreen() const override;
  std::vector<Size> Monitors() const override;

 private:
  mutable std::mutex mutex_;  // guards the three sizes
  Size desktop_;
  Size primary_;
  std::vector<Size> monitors_;
};

}  // namespace kd
