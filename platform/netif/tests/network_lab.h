#pragma once

// A small network of namespaces for tests that need more than one host: each namespace lives on a runner
// thread of its own (made the way RunInNewNetworkNamespace makes one) for the lab's whole life, and runs
// what it is given inside that namespace. Threads a runner starts inherit its namespace. The lab ends
// every runner at destruction, which removes the namespaces and their links.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kd::testing {

class NetworkLab {
 public:
  NetworkLab();
  ~NetworkLab();
  NetworkLab(const NetworkLab&) = delete;
  NetworkLab& operator=(const NetworkLab&) = delete;

  // A new namespace with its loopback link up. The empty text when made, otherwise why the kernel refused
  // it (the caller skips its test with that text).
  std::string AddNamespace(const std::string& name);
  // Runs `function` inside the namespace and waits for it; an exception from it passes to the caller.
  void RunIn(const std::string& name, const std::function<void()>& function);

  // Each answers whether the kernel did it.
  bool AddBridge(const std::string& name, const std::string& bridge);
  // A veth pair: `link` in `name`, up, with the addresses `cidrs` ("10.79.0.1/24"), and its other end, up,
  // enslaved to `bridge` in `bridge_namespace`.
  bool Connect(const std::string& name, const std::string& link, const std::string& bridge_namespace,
               const std::string& bridge, const std::vector<std::string>& cidrs);
  bool SetDefaultRoute(const std::string& name, const std::string& gateway);
  // `sysctl` as "net.ipv4.ping_group_range"; written from the runner, so it lands in that namespace.
  bool SetSysctl(const std::string& name, const std::string& sysctl, const std::string& value);

 private:
  class Runner;

  Runner& Find(const std::string& name);

  std::map<std::string, std::unique_ptr<Runner>> runners_;
  int links_ = 0;  // numbers the bridge-side ends of the veth pairs
};

}  // namespace kd::testing
