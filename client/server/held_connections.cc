/*
 * Keeps sockets in a deque in the order they were held and closes one by dropping its entry;
 * expiry and the next deadline look at the front alone, which holds as long as deadlines are added
 * in rising order.
 */
#include "client/server/held_connections.h"

#include <stdexcept>
#include <utility>

namespace kd {

void HeldConnections::Hold(UniqueFd socket, Time until, std::string address) {
  if (capacity_ == 0) return;
  if (held_.size() >= capacity_) held_.pop_front();
  held_.push_back(Entry{until, std::move(socket), std::move(address)});
}

void HeldConnections::CloseDue(Time now) {
  while (!held_.empty() && held_.front().until <= now) held_.pop_front();
}

std::optional<HeldConnections::Time> HeldConnections::NextDeadline() const {
  if (held_.empty()) return std::nullopt;
  return held_.front().until;
}

std::vector<std::string> HeldConnections::Addresses() const {
  std::vector<std::string> addresses;
  addresses.reserve(held_.size());
  for (const Entry& entry : held_) addresses.push_back(entry.address);
  return addresses;
}

HeldConnections::Entry HeldConnections::Take(std::size_t index) {
  if (index >= held_.size()) throw std::out_of_range("no held connection " + std::to_string(index));
  // Moved out before the erase, which then destroys an emptied entry and leaves the socket open
  // for the caller.
  Entry entry = std::move(held_[index]);
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
  return entry;
}

}  // namespace kd
