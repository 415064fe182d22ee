#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "foundation/clock.h"
#include "foundation/net_addresses.h"
#include "setuptool/discovery_socket.h"
#include "setuptool/gui/main_form.h"

namespace kd::testing {

// The set-up window's engine on this process's loopback, as the window tests run it: discovery to
// 127.0.0.1, cameras at loopback addresses, no temporary addresses, the pauses
// shortened so that each status text still stays long enough (`status_pause`) for the window to show it.
// `prepare` runs after those settings.
inline TForm1::EngineSetup LoopbackEngineSetup(HostNetwork& network, Pinger& pinger,
                                               std::chrono::milliseconds status_pause,
                                               std::function<void(SetupEngine&)> prepare = {}) {
  using namespace std::chrono_literals;
  SetupTiming timing;
  timing.quietTime = 300ms;
  timing.quietStep = 50ms;
  timing.statusPause = status_pause;
  timing.shortStatusPause = 5ms;
  return {.network = network,
          .pinger = pinger,
          .socket = [] { return std::make_unique<UdpDiscoverySocket>(IP("127.0.0.1")); },
          .clock = RealClock::Instance(),
          .loopbackCameras = true,
          .timing = timing,
          .prepare =
              [prepare = std::move(prepare)](SetupEngine& engine) {
                engine.useTemporaryAddresses = false;
                if (prepare) prepare(engine);
              }};
}

}  // namespace kd::testing
