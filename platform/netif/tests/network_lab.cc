/*
 * Builds a network of several hosts out of kernel namespaces, each kept by one Runner thread. A
 * call looks the namespace up by name, hands its runner a closure and blocks until that closure
 * has run, so results come back through captured locals. One mutex and one condition variable per
 * runner carry the start, the queue, each completion and the stop. A namespace has to be added
 * before anything that names it, and a bridge before the links that join it.
 */
#include "platform/netif/tests/network_lab.h"

#include <netlink/route/link/bridge.h>
#include <netlink/route/link/veth.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <stdexcept>

#include "platform/netif/tests/netlink_objects.h"
#include "platform/netif/tests/network_namespace.h"

namespace kd::testing {

// One namespace: a thread that moved into it and runs the lab's tasks there, one at a time.
class NetworkLab::Runner {
 public:
  // Waits until the thread is in its namespace or was refused one.
  Runner() : thread_([this] { Loop(); }) {
    std::unique_lock lock(mutex_);
    // Without this wait the caller could read refusal_ and task_ before Loop has set them. Nothing
    // writes them afterwards, so the accessors take no lock.
    changed_.wait(lock, [&] { return started_; });
  }
  ~Runner() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  const std::string& Refusal() const { return refusal_; }
  pid_t Task() const { return task_; }

  // Must not be called from this runner's own thread: it would wait for a task that only that
  // thread can take, and never return.
  void Run(const std::function<void()>& function) {
    std::exception_ptr failure;
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back([&] {
        try {
          function();
        } catch (...) {
          failure = std::current_exception();
        }
        // Setting the flag under the mutex keeps the wake-up from falling between the waiter's
        // check and its sleep, and makes `failure` visible to the waiter.
        std::lock_guard inner(mutex_);
        done = true;
      });
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done; });
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  void Loop() {
    {
      std::lock_guard lock(mutex_);
      refusal_ = UnshareNetworkNamespace();
      task_ = gettid();
      started_ = true;
    }
    changed_.notify_all();
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        // Stopping alone does not end the loop: tasks still queued run first, and the thread
        // leaves once the queue is empty.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the mutex released, because the queued closure takes it itself to report that it
      // is done.
      task();
      changed_.notify_all();
    }
  }

  std::mutex mutex_;  // guards every field below but the thread
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::string refusal_;
  pid_t task_ = 0;
  bool started_ = false;
  bool stopping_ = false;
  // Declared last so that the members Loop uses exist before the thread starts.
  std::thread thread_;
};

NetworkLab::NetworkLab() = default;
NetworkLab::~NetworkLab() = default;

std::string NetworkLab::AddNamespace(const std::string& name) {
  auto runner = std::make_unique<Runner>();
  if (!runner->Refusal().empty()) return runner->Refusal();
  bool up = false;
  runner->Run([&] { up = SetLinkUp("lo"); });
  if (!up) return "the loopback link of namespace " + name + " does not come up";
  // A name used again replaces the earlier runner, whose destructor joins its thread.
  runners_[name] = std::move(runner);
  return {};
}

NetworkLab::Runner& NetworkLab::Find(const std::string& name) {
  const auto it = runners_.find(name);
  // An unknown name throws, even out of the functions that otherwise answer false.
  if (it == runners_.end()) throw std::invalid_argument("no namespace " + name + " in the lab");
  return *it->second;
}

void NetworkLab::RunIn(const std::string& name, const std::function<void()>& function) { Find(name).Run(function); }

bool NetworkLab::AddBridge(const std::string& name, const std::string& bridge) {
  bool made = false;
  RunIn(name, [&] {
    Owned<nl_sock> socket = ConnectRoute();
    made = socket && rtnl_link_bridge_add(socket.get(), bridge.c_str()) == 0 && SetLinkUp(bridge);
  });
  return made;
}

bool NetworkLab::Connect(const std::string& name, const std::string& link, const std::string& bridge_namespace,
                         const std::string& bridge, const std::vector<std::string>& cidrs) {
  // Peers of several links can meet in one bridge namespace, so the counter keeps their names
  // apart: lab1, lab2 and so on. A failed attempt uses up its number too.
  const std::string peer = "lab" + std::to_string(++links_);
  const pid_t bridge_task = Find(bridge_namespace).Task();
  bool made = false;
  RunIn(name, [&] {
    Owned<nl_sock> socket = ConnectRoute();
    // The chain stops at the first step that fails. An empty `cidrs` passes all_of, so the link
    // still comes up.
    made =
        socket && rtnl_link_veth_add(socket.get(), link.c_str(), peer.c_str(), bridge_task) == 0 &&
        std::all_of(cidrs.begin(), cidrs.end(), [&](const std::string& cidr) { return AddAddress(link, cidr, ""); }) &&
        SetLinkUp(link);
  });
  if (!made) return false;
  // The peer was created inside the bridge's namespace, so both indexes have to be looked up from
  // there.
  RunIn(bridge_namespace, [&] {
    Owned<nl_sock> socket = ConnectRoute();
    made =
        socket && rtnl_link_enslave_ifindex(socket.get(), LinkIndex(bridge), LinkIndex(peer)) == 0 && SetLinkUp(peer);
  });
  return made;
}

bool NetworkLab::SetDefaultRoute(const std::string& name, const std::string& gateway) {
  bool made = false;
  RunIn(name, [&] {
    Owned<nl_sock> socket = ConnectRoute();
    Owned<rtnl_route> route(rtnl_route_alloc());
    Owned<nl_addr> everything = ParseAddress("0.0.0.0/0", AF_INET);
    Owned<nl_addr> via = ParseAddress(gateway, AF_INET);
    rtnl_nexthop* hop = rtnl_route_nh_alloc();
    if (!socket || !route || !everything || !via || hop == nullptr) {
      // The hop is a raw pointer until the route takes it over, so this early exit frees it by
      // hand.
      if (hop != nullptr) rtnl_route_nh_free(hop);
      return;
    }
    rtnl_route_nh_set_gateway(hop, via.get());
    rtnl_route_add_nexthop(route.get(), hop);  // the route owns it from here
    rtnl_route_set_family(route.get(), AF_INET);
    made = rtnl_route_set_dst(route.get(), everything.get()) == 0 &&
           rtnl_route_add(socket.get(), route.get(), NLM_F_CREATE) == 0;
  });
  return made;
}

bool NetworkLab::SetSysctl(const std::string& name, const std::string& sysctl, const std::string& value) {
  std::string path = "/proc/sys/" + sysctl;
  // Skips the 10 characters of "/proc/sys/" and turns "net.ipv4.ping_group_range" into
  // "net/ipv4/ping_group_range".
  std::replace(path.begin() + 10, path.end(), '.', '/');
  bool written = false;
  RunIn(name, [&] {
    std::ofstream out(path);
    // The flush pushes the value to the kernel now, so a refused write shows in the stream state
    // that is tested here.
    written = static_cast<bool>(out << value << '\n' << std::flush);
  });
  return written;
}

}  // namespace kd::testing
