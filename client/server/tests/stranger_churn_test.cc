// Connections that never log in, from many /64s of one /48 or one in each of many /48s or IPv4 /24s, each opened
// again as soon as the server closes it, do not keep an Administrator's logins out of their port; and what that
// churn costs the server is measured. In a network namespace of the test's own whose loopback link carries the
// addresses.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/server/tests/server_fixture.h"
#include "client/users/password_text.h"
#include "platform/netif/tests/network_namespace.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "Secr3t-pw";
constexpr const char* kServer = "2001:db8:ffff::1";
constexpr const char* kAdministrator = "2001:db8:2::1";
constexpr int kChurners = 48;

// Each churning stranger's own addresses, which it opens its connections from in turn.
using ChurnerAddresses = std::vector<std::vector<std::string>>;

// 128 addresses, two in each of 64 /64s spread over four /56s of the /48 2001:db8:1::/48. Each churner has /64s of
// its own (the first 16 two, the others one), so no /64 ever holds two of them.
ChurnerAddresses OneSlash48() {
  std::vector<std::string> addresses;
  char text[64];
  for (int net = 0; net < 64; ++net) {
    for (const char* host : {"a", "b"}) {
      std::snprintf(text, sizeof text, "2001:db8:1:%x::%s", (net / 16) * 0x100 + net % 16, host);
      addresses.push_back(text);
    }
  }
  ChurnerAddresses owned(kChurners);
  for (std::size_t net = 0; net < addresses.size() / 2; ++net) {
    owned[net % kChurners].push_back(addresses[2 * net]);
    owned[net % kChurners].push_back(addresses[2 * net + 1]);
  }
  return owned;
}

// Each churner alone in a network of its own, two addresses there: an IPv6 /48 each (2001:db8:100::/48 on), or an
// IPv4 /24 each (198.18.0.0/24 on).
ChurnerAddresses OnePerNetwork(bool ipv6) {
  ChurnerAddresses owned(kChurners);
  char text[64];
  for (int i = 0; i < kChurners; ++i) {
    for (int host = 1; host <= 2; ++host) {
      if (ipv6)
        std::snprintf(text, sizeof text, "2001:db8:%x::%x", 0x100 + i, host);
      else
        std::snprintf(text, sizeof text, "198.18.%d.%d", i, host);
      owned[static_cast<std::size_t>(i)].push_back(text);
    }
  }
  return owned;
}

std::chrono::nanoseconds ThreadCpu() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::chrono::nanoseconds ProcessCpu() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto time = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return time(usage.ru_utime) + time(usage.ru_stime);
}

class StrangerChurnTest : public ServerFixture {
 protected:
  static void AddAddresses(const std::vector<std::string>& addresses) {
    // Added while the link is down: bringing it up routes them all at once.
    for (const std::string& address : addresses)
      ASSERT_TRUE(testing::AddAddress("lo", address + (address.find(':') != std::string::npos ? "/128" : "/32"), ""))
          << address;
    ASSERT_TRUE(testing::SetLinkUp("lo"));
  }
  TestClient::Options From(const std::string& address, std::chrono::milliseconds timeout) const {
    TestClient::Options options;
    options.local_address = address.c_str();
    options.server_address = server_address_;
    options.timeout = timeout;
    return options;
  }

  // One churning stranger: a connection that says nothing, opened again from its next address as soon as the server
  // closes it. Its own processor time is kept in `cpu`, so that the server's is what the process spent beyond it.
  void Churn(int index, const std::vector<std::string>& own) {
    for (std::size_t next = 0; !stop_.load(); ++next) {
      const std::string& address = own[next % own.size()];
      try {
        TestClient client(Port(), From(address, 100ms));
        opened_.fetch_add(1);
        while (!stop_.load()) {
          client.ReadLine();
          cpu_[static_cast<std::size_t>(index)].store(ThreadCpu().count());
          if (client.SawEnd()) {
            closed_.fetch_add(1);
            break;
          }
        }
      } catch (const std::runtime_error&) {
        // Not connected (a route that still flaps, a full queue): the next address tries again.
        std::this_thread::sleep_for(10ms);
      }
      cpu_[static_cast<std::size_t>(index)].store(ThreadCpu().count());
    }
  }
  std::chrono::nanoseconds ChurnersCpu() const {
    std::chrono::nanoseconds sum{};
    for (const auto& cpu : cpu_) sum += std::chrono::nanoseconds(cpu.load());
    return sum;
  }

  // With the product's bounds on a server at `server`, the churners of `owned` take every place they may; the
  // churn is measured for `measure`, then an Administrator from `administrator` logs in `logins` times, each
  // waiting `patience` for its answer: the logins granted.
  int ChurnAndLogIn(const ChurnerAddresses& owned, const char* server, const char* administrator,
                    std::chrono::seconds measure, int logins, std::chrono::seconds patience) {
    server_address_ = server;
    const bool ipv6 = std::string(server).find(':') != std::string::npos;
    std::vector<std::string> all{server, administrator};
    for (const auto& own : owned) all.insert(all.end(), own.begin(), own.end());
    AddAddresses(all);
    ServerLimits limits;  // the product's
    limits.stop_wait = 20s;
    server_ = std::make_unique<Server>(0, Services(limits));
    server_->ListenOnForTesting(ipv6 ? "::" : "0.0.0.0", 0);
    server_->SetActive(true);

    std::vector<std::thread> churners;
    for (int i = 0; i < kChurners; ++i)
      churners.emplace_back([this, i, &owned] { Churn(i, owned[static_cast<std::size_t>(i)]); });
    // The strangers take every place they may; the measure starts once they have.
    EXPECT_TRUE(WaitUntilTrue([&] { return opened_.load() >= kChurners; })) << opened_.load();
    std::this_thread::sleep_for(1s);
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds process_before = ProcessCpu(), churners_before = ChurnersCpu();
    const int opened_before = opened_.load(), closed_before = closed_.load();
    std::this_thread::sleep_for(measure);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double server_ms =
        std::chrono::duration<double, std::milli>(ProcessCpu() - process_before - (ChurnersCpu() - churners_before))
            .count();
    const int closed = closed_.load() - closed_before;
    std::printf(
        "churn of %d strangers: %d connections opened and %d closed by the server in %.1f s; the server's "
        "processor time %.1f ms a second\n",
        kChurners, opened_.load() - opened_before, closed, seconds, server_ms / seconds);
    RecordProperty("closed_per_second", static_cast<int>(closed / seconds));
    RecordProperty("server_cpu_us_per_second", static_cast<int>(server_ms * 1000 / seconds));

    int granted = 0;
    for (int i = 0; i < logins; ++i) {
      std::string answer = "<no connection>";
      try {
        TestClient client(Port(), From(administrator, patience));
        client.Send("TCP ?mode=test_server&login=admin&pwd=" + std::string(kPassword) + "\r\n");
        answer = client.ReadLine().value_or(client.SawEnd() ? "<closed unanswered>" : "<no answer in time>");
      } catch (const std::runtime_error& e) {
        answer = e.what();
      }
      EXPECT_EQ(answer, "TCP ?mode=auth&regime=3") << "login " << i;
      if (answer == "TCP ?mode=auth&regime=3") ++granted;
      std::this_thread::sleep_for(300ms);
    }
    // The strangers were there all along.
    EXPECT_GT(opened_.load(), kChurners);
    stop_.store(true);
    for (auto& churner : churners) churner.join();
    TakePrints();
    return granted;
  }

  const char* server_address_ = kServer;
  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0}, closed_{0};
  std::vector<std::atomic<std::int64_t>> cpu_ = std::vector<std::atomic<std::int64_t>>(kChurners);
};

// 48 connections from 128 addresses over 64 /64s of one /48 hold the port with the product's bounds; an
// Administrator from elsewhere logs in there 10 times, each answered and granted.
TEST_F(StrangerChurnTest, AnAdministratorLogsInThroughTheChurn) {
  // The product's password check, which a login waits for while the strangers come and go.
  SetScryptCostForTesting(32768, 8, 1);
  AddUser("admin", kPassword, 1);
  // Patience: the product's password check at the servers' lowered priority on a loaded machine.
  KD_IN_NETWORK_NAMESPACE({ EXPECT_EQ(ChurnAndLogIn(OneSlash48(), kServer, kAdministrator, 15s, 10, 30s), 10); });
}

// 48 churners each alone in its network, so that no network holds more places than the Administrator's would: the
// newcomers are held, and a place that frees goes to the held connection whose network holds fewest places, the
// longest held first. The Administrator's logins wait at most a login phase (10 s) among them, and are granted;
// the churn is measured over a whole login phase.
TEST_F(StrangerChurnTest, AnAdministratorLogsInThroughStrangersEachAloneInASlash48) {
  SetScryptCostForTesting(32768, 8, 1);
  AddUser("admin", kPassword, 1);
  // Patience: a login phase held, the product's password check and a loaded machine.
  KD_IN_NETWORK_NAMESPACE({ EXPECT_EQ(ChurnAndLogIn(OnePerNetwork(true), kServer, kAdministrator, 12s, 3, 30s), 3); });
}

TEST_F(StrangerChurnTest, AnAdministratorLogsInThroughStrangersEachAloneInASlash24) {
  SetScryptCostForTesting(32768, 8, 1);
  AddUser("admin", kPassword, 1);
  KD_IN_NETWORK_NAMESPACE(
      { EXPECT_EQ(ChurnAndLogIn(OnePerNetwork(false), "198.51.100.1", "203.0.113.5", 12s, 3, 30s), 3); });
}

}  // namespace
}  // namespace kd
