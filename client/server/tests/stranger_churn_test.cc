// Connections that never log in, from many /64s of one /48, each opened again as soon as the server closes it, do
// not keep an Administrator's logins out of their port; and what that churn costs the server is measured. In a
// network namespace of the test's own whose loopback link carries the addresses.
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

// 128 addresses, two in each of 64 /64s spread over four /56s of the /48 2001:db8:1::/48.
std::vector<std::string> ChurnAddresses() {
  std::vector<std::string> addresses;
  char text[64];
  for (int net = 0; net < 64; ++net) {
    for (const char* host : {"a", "b"}) {
      std::snprintf(text, sizeof text, "2001:db8:1:%x::%s", (net / 16) * 0x100 + net % 16, host);
      addresses.push_back(text);
    }
  }
  return addresses;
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
      ASSERT_TRUE(testing::AddAddress("lo", address + "/128", "")) << address;
    ASSERT_TRUE(testing::SetLinkUp("lo"));
  }
  TestClient::Options From(const std::string& address, std::chrono::milliseconds timeout) const {
    TestClient::Options options;
    options.local_address = address.c_str();
    options.server_address = kServer;
    options.timeout = timeout;
    return options;
  }

  // One churning stranger: a connection that says nothing, opened again from its next address as soon as the server
  // closes it. Each has /64s of its own (the first 16 two, the others one), so no /64 ever holds two of them. Its
  // own processor time is kept in `cpu`, so that the server's is what the process spent beyond it.
  void Churn(int index, const std::vector<std::string>& addresses) {
    std::vector<std::string> own;
    for (std::size_t net = static_cast<std::size_t>(index); net < addresses.size() / 2; net += kChurners) {
      own.push_back(addresses[2 * net]);
      own.push_back(addresses[2 * net + 1]);
    }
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
  KD_IN_NETWORK_NAMESPACE({
    const std::vector<std::string> addresses = ChurnAddresses();
    std::vector<std::string> all = addresses;
    all.insert(all.end(), {kServer, kAdministrator});
    AddAddresses(all);
    ServerLimits limits;  // the product's
    limits.stop_wait = 20s;
    server_ = std::make_unique<Server>(0, Services(limits));
    server_->ListenOnForTesting("::", 0);
    server_->SetActive(true);

    std::vector<std::thread> churners;
    for (int i = 0; i < kChurners; ++i) churners.emplace_back([this, i, &addresses] { Churn(i, addresses); });
    // The strangers take every place they may; the measure starts once they have.
    ASSERT_TRUE(WaitUntilTrue([&] { return opened_.load() >= kChurners; })) << opened_.load();
    std::this_thread::sleep_for(1s);
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds process_before = ProcessCpu(), churners_before = ChurnersCpu();
    const int opened_before = opened_.load(), closed_before = closed_.load();
    std::this_thread::sleep_for(15s);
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
    for (int i = 0; i < 10; ++i) {
      std::string answer = "<no connection>";
      try {
        TestClient client(Port(), From(kAdministrator, 10s));
        client.Send("TCP ?mode=test_server&login=admin&pwd=" + std::string(kPassword) + "\r\n");
        answer = client.ReadLine().value_or("<nothing>");
      } catch (const std::runtime_error& e) {
        answer = e.what();
      }
      EXPECT_EQ(answer, "TCP ?mode=auth&regime=3") << "login " << i;
      if (answer == "TCP ?mode=auth&regime=3") ++granted;
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(granted, 10);
    // The strangers were there all along.
    EXPECT_GT(opened_.load(), kChurners);
    stop_.store(true);
    for (auto& churner : churners) churner.join();
    TakePrints();
  });
}

}  // namespace
}  // namespace kd
