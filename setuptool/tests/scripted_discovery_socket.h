#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "setuptool/discovery_socket.h"

namespace kd {

// A discovery socket that answers each receive call from a script, in virtual time: a call that finds nothing
// moves the clock by its time-out, a datagram by its own delay. Every call and broadcast is logged.
class ScriptedDiscoverySocket : public DiscoverySocket {
 public:
  struct Step {
    enum Kind { kDatagram, kEmpty, kOversize, kError, kNothing } kind = kNothing;
    std::vector<std::uint8_t> bytes;
    IP sender;
    Clock::Ticks delay{0};
  };
  static Step Datagram(std::vector<std::uint8_t> bytes, IP sender, Clock::Ticks delay = Clock::Ticks{0});
  static Step Empty() { return {Step::kEmpty, {}, {}, {}}; }
  static Step Oversize() { return {Step::kOversize, {}, {}, {}}; }
  static Step Error() { return {Step::kError, {}, {}, {}}; }
  static Step Nothing() { return {Step::kNothing, {}, {}, {}}; }

  struct Call {
    int timeout_ms;
    Clock::Ticks at;
  };

  explicit ScriptedDiscoverySocket(SkippingClock& clock) : clock_(clock) {}

  void Broadcast(const std::vector<std::uint8_t>& bytes) override;
  std::size_t Receive(std::vector<std::uint8_t>& bytes, int timeout_ms, IP* sender) override;

  std::deque<Step> script;
  // Consulted when the script is empty; none: nothing arrives.
  std::function<Step()> endless;
  // Called after each broadcast with its 1-based number, to queue what answers it.
  std::function<void(int number)> on_broadcast;
  std::set<int> failing_broadcasts;  // 1-based numbers that throw GIdEBroadcast
  std::vector<Call> receives;
  std::vector<std::vector<std::uint8_t>> broadcasts;
  std::vector<std::size_t> broadcast_receives;  // receive calls made before each broadcast

 private:
  SkippingClock& clock_;
};

}  // namespace kd
