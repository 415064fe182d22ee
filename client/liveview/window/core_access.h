#pragma once

#include <functional>

class QObject;

namespace kd {

class TGImgFrm;

// How the console window's helpers (its frame, docks and menus) reach the core the window makes last,
// without knowing the window: a call before the core exists does nothing, and what a call throws goes to
// the base form's handler with the window as its sender.
class CoreAccess {
 public:
  CoreAccess(QObject& window, std::function<TGImgFrm*()> core);

  void Run(const std::function<void(TGImgFrm&)>& call) const;

 private:
  QObject& window_;
  std::function<TGImgFrm*()> core_;
};

}  // namespace kd
