#include "client/server/held_connections.h"

namespace kd {

void HeldConnections::Hold(UniqueFd socket, Time until) {
  if (capacity_ == 0) return;
  if (held_.size() >= capacity_) held_.pop_front();
  held_.emplace_back(until, std::move(socket));
}

void HeldConnections::CloseDue(Time now) {
  while (!held_.empty() && held_.front().first <= now) held_.pop_front();
}

std::optional<HeldConnections::Time> HeldConnections::NextDeadline() const {
  if (held_.empty()) return std::nullopt;
  return held_.front().first;
}

}  // namespace kd
