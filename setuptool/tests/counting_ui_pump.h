#pragma once

#include <functional>

#include "setuptool/setup_view.h"

namespace kd {

// Counts the engine's pump points; `on_pump` lets a test act at one.
class CountingUiPump : public UiPump {
 public:
  void Pump() override {
    ++count;
    if (on_pump) on_pump();
  }
  int count = 0;
  std::function<void()> on_pump;
};

}  // namespace kd
