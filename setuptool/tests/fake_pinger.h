#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "adapters/net/pinger.h"

namespace kd {

// Answers for the addresses in `answering`, logs every ping and, with `unavailable` set, throws
// PingUnavailable with that errno as a process without an ICMP socket would.
class FakePinger : public Pinger {
 public:
  bool Ping(const IP& host, std::chrono::milliseconds timeout) override {
    log.emplace_back(host, timeout);
    if (unavailable) throw PingUnavailable(*unavailable);
    return answering.contains(host);
  }

  std::set<IP> answering;
  std::optional<int> unavailable;
  std::vector<std::pair<IP, std::chrono::milliseconds>> log;
};

}  // namespace kd
