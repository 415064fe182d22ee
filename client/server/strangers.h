#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "client/users/source_key.h"

namespace kd {

// The connections of a server that have not logged in, and which of them is closed when a newcomer needs room.
// Strangers are judged by what the networks they come from hold together, not by their age: an IPv6 /48, then its
// /56, then its /64; IPv4 by its /24 once strangers come from more than `kFewAddresses` of it (an office behind a
// few addresses stays apart), then by address; this PC's loopback addresses as one network, then by /24 and address.
// Within the network that holds most, the stranger idle longest goes. One whose login request has come whole is
// never chosen. Not thread-safe: the server's lock guards it.
class Strangers {
 public:
  using Id = const void*;
  using Time = std::chrono::steady_clock::time_point;
  static constexpr int kFewAddresses = 4;

  // What a stranger is doing now, which changes while it is a member: whether its login request came whole and
  // is being answered, and when its peer last sent a byte (its accept, before any).
  struct Facts {
    bool pinned = false;
    Time heard{};
  };
  using Look = std::function<Facts(Id)>;

  // The stranger to close for a newcomer, and whether the newcomer may have its place: only when, in the narrowest
  // network the two do not share, the newcomer's side holds at least two fewer strangers than the victim's, so a
  // place taken never makes the newcomer's side hold more than the side it took it from. A network never closes
  // its own strangers for its newcomers, and two parties never take the same places back and forth.
  struct Choice {
    Id victim = nullptr;  // null: every stranger is pinned (or none is)
    bool take = false;
  };

  void Add(Id id, std::string_view address);
  void Remove(Id id);
  bool Contains(Id id) const { return members_.contains(id); }
  std::size_t Size() const { return members_.size(); }
  Choice ForNewcomer(std::string_view address, const Look& look) const;
  // Of the peers `waiting` (held connections, longest held first), the one a place that frees goes to: the one
  // whose networks hold fewest strangers, widest network first; among equals the longest held. So a party that
  // holds places never keeps one that frees from a network that holds none. Its index; `waiting` is not empty.
  std::size_t ForPlace(const std::vector<std::string>& waiting) const;

 private:
  struct Member {
    SourceNetworks networks;
    std::uint64_t order = 0;  // arrival, the last tie-breaker
  };
  std::map<Id, Member> members_;
  std::uint64_t next_ = 0;
};

}  // namespace kd
