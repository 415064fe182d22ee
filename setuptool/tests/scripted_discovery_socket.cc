/*
 * Plays the network's side of a discovery search from queued steps, without real waiting.
 * Broadcast logs the request and lets the test queue replies; each Receive then uses up one step
 * and ends in a datagram or an exception.
 */
#include "setuptool/tests/scripted_discovery_socket.h"

#include <cerrno>

#include "adapters/net/gid_exception.h"

namespace kd {

ScriptedDiscoverySocket::Step ScriptedDiscoverySocket::Datagram(std::vector<std::uint8_t> bytes, IP sender,
                                                                Clock::Ticks delay) {
  return {Step::kDatagram, std::move(bytes), sender, delay};
}

void ScriptedDiscoverySocket::Broadcast(const std::vector<std::uint8_t>& bytes) {
  broadcasts.push_back(bytes);
  // Also the index in `receives` of the first read after this broadcast.
  broadcast_receives.push_back(receives.size());
  const int number = static_cast<int>(broadcasts.size());
  // A failing broadcast is already logged and numbered, but on_broadcast does not run for it.
  if (failing_broadcasts.contains(number)) throw GIdEBroadcast(ENETUNREACH);
  if (on_broadcast) on_broadcast(number);
}

std::size_t ScriptedDiscoverySocket::Receive(std::vector<std::uint8_t>& bytes, int timeout_ms, IP* sender) {
  receives.push_back({timeout_ms, clock_.TickNow()});
  Step step;
  if (!script.empty()) {
    step = std::move(script.front());
    script.pop_front();
  } else if (endless) {
    step = endless();
  }
  switch (step.kind) {
    case Step::kDatagram:
      clock_.Skip(step.delay);
      // On entry the vector's size is the room offered; line by line below it shrinks to the
      // datagram's length.
      if (step.bytes.size() > bytes.size()) throw GIdException("ReceiveBuffer failed!", EMSGSIZE);
      bytes = step.bytes;
      if (sender != nullptr) *sender = step.sender;
      return bytes.size();
    case Step::kEmpty:
      throw GIdEClosedGracefully(0);
    case Step::kOversize:
      throw GIdException("ReceiveBuffer failed!", EMSGSIZE);
    case Step::kError:
      throw GIdException("socket error", ECONNREFUSED);
    case Step::kNothing:
      break;
  }
  // Only kNothing gets here: a time-out of 50 moves the clock 50 ticks.
  clock_.Skip(Clock::Ticks{timeout_ms});
  throw GIdETimeout();
}

}  // namespace kd
