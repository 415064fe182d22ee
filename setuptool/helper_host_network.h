#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "adapters/net/pinger.h"
#include "platform/fd/unique_fd.h"
#include "platform/process/process_handle.h"
#include "setuptool/host_network.h"
#include "setuptool/nethelper/net_helper_protocol.h"

namespace kd {

// camseeder-net beside the running program's own file: the one program of the suite that may hold network
// rights (`setcap cap_net_admin,cap_net_raw+ep`), so that the set-up tool's window never needs any.
std::filesystem::path NetHelperPath();

// The set-up tool's end of camseeder-net. The helper is started at the first request with a socket pair as
// its standard input and output, and ends when this object closes its end. Every answer has a deadline: a
// helper that cannot be started, ends, garbles an answer or misses a deadline is ended, said once on
// standard error, and not asked again; every later request then gets nothing. One thread at a time.
class NetHelper {
 public:
  // How long an answer may take beyond the request's own wait; the helper's start counts in it.
  static constexpr std::chrono::milliseconds kPatience{5000};

  explicit NetHelper(std::filesystem::path program, std::chrono::milliseconds patience = kPatience);
  ~NetHelper();
  NetHelper(const NetHelper&) = delete;
  NetHelper& operator=(const NetHelper&) = delete;

  // The answer line without its '\n'; nothing when no helper answered within the patience plus `wait`.
  std::optional<std::string> Ask(const nethelper::Request& request,
                                 std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Whether a helper runs now (it may still be started by the next request).
  bool Running() const { return process_.has_value(); }

 private:
  bool Start();
  std::optional<std::string> ReadAnswer(std::chrono::steady_clock::time_point deadline);
  // Ends a running helper for good; `why` goes to standard error unless empty.
  void Stop(const std::string& why);

  const std::filesystem::path program_;
  const std::chrono::milliseconds patience_;
  UniqueFd channel_;
  std::optional<ProcessHandle> process_;
  bool gone_ = false;
};

// The PC's network as SystemHostNetwork lists it, its changes (addresses and neighbour entries) made by
// camseeder-net, which checks each against its own rules; whether changes are possible is the helper's
// CAP_NET_ADMIN. Without a helper this process makes the changes itself, which only root may.
class HelperHostNetwork final : public SystemHostNetwork {
 public:
  explicit HelperHostNetwork(NetHelper& helper) : helper_(helper) {}

  std::optional<std::uint32_t> AddAddress(std::uint32_t adapter, std::uint32_t address, std::uint32_t mask) override;
  bool DeleteAddress(std::uint32_t context) override;
  bool DeleteNeighbour(const NeighbourRow& row) override;
  bool MayChangeNetwork() override;

 private:
  NetHelper& helper_;
};

// One echo request through camseeder-net (its wait cut to the helper's longest); without a helper through
// this process's own echo client.
class HelperPinger final : public Pinger {
 public:
  explicit HelperPinger(NetHelper& helper) : helper_(helper) {}

  bool Ping(const IP& host, std::chrono::milliseconds timeout) override;

 private:
  NetHelper& helper_;
  IcmpPinger own_;
};

}  // namespace kd
