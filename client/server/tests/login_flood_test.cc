// A flood of strangers' guesses from many IPv6 /64s, at the production password cost and the production budget
// of checks a second, in a network namespace of the test's own whose loopback link carries the addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/server/tests/server_fixture.h"
#include "client/users/login_guard.h"
#include "client/users/password_text.h"
#include "platform/fd/unique_fd.h"
#include "platform/netif/tests/network_namespace.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "Secr3t-pw";
constexpr const char* kServer = "2001:db8:1:1::1";
constexpr const char* kAdministrator = "2001:db8:2:1::a";  // a /64 of its own, never granted before
constexpr int kSources = 16;                               // the strangers' /64s

std::string Stranger(int i) { return "2001:db8:1:" + std::to_string(16 + i) + "::a"; }

double ProcessSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class LoginFloodTest : public ServerFixture {
 protected:
  LoginFloodTest() {
    serverClock_ = &RealClock::Instance();
    SetScryptCostForTesting(32768, 8, 1);
  }
  ~LoginFloodTest() override { SetScryptCostForTesting(1024, 1, 1); }

  // The first answer line to a login of `user` from `address`.
  std::string Answer(const std::string& address, const std::string& user, const std::string& password) {
    TestClient::Options options;
    options.local_address = address.c_str();
    options.server_address = kServer;
    options.timeout = 60s;
    std::unique_ptr<TestClient> client;
    try {
      client = std::make_unique<TestClient>(Port(), options);
    } catch (const std::runtime_error&) {
      return "<no connection>";
    }
    client->Send("TCP ?mode=test_server&login=" + user + "&pwd=" + password + "\r\n");
    return client->ReadLine().value_or("<nothing>");
  }
  static void Addresses() {
    std::vector<std::string> addresses{kServer, kAdministrator};
    for (int i = 0; i < kSources; ++i) addresses.push_back(Stranger(i));
    for (const std::string& address : addresses) {
      ASSERT_TRUE(testing::AddAddress("lo", address + "/128", "")) << address;
    }
    ASSERT_TRUE(testing::SetLinkUp("lo"));
    for (const std::string& address : addresses) {
      ASSERT_TRUE(WaitUntilTrue([&] { return testing::Ipv6Routed(address, kServer); })) << address;
    }
  }
};

// 200 made-up names a second from 16 /64s for 3 s: past the later lane's budget they are answered busy,
// unchecked, and the Administrator, logging in a second into the flood from an address never granted before,
// is checked in the first lane and gets in.
TEST_F(LoginFloodTest, StrangersPastTheBudgetAreBusyAndTheAdministratorGetsIn) {
  constexpr int kGuesses = 600;
  constexpr auto kEvery = 5ms;  // 200 a second
  constexpr int kSenders = 8;
  AddUser("admin", kPassword, 1);
  KD_IN_NETWORK_NAMESPACE({
    Addresses();
    loginGuard_ = std::make_shared<LoginGuard>(RealClock::Instance());
    ServerLimits limits = ShortLimits();
    // Hundreds of connections on a loaded machine: no login is closed for a slow first line.
    limits.first_line = 30s;
    limits.auth_read = 30s;
    server_ = std::make_unique<Server>(0, Services(limits));
    server_->ListenOnForTesting("::", 0);
    server_->SetActive(true);

    // One check's processor time at the production cost, for the figures below.
    timespec before{}, after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    VerifyPassword("guess", DummyPasswordText());
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double one_check = static_cast<double>(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;

    std::atomic<int> busy{0}, refused{0}, other{0};
    std::mutex unexpected_lock;
    std::string unexpected;  // guarded by unexpected_lock
    const ScryptRuns runs_before = ScryptRunsForTesting();
    const double cpu_before = ProcessSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        for (int k = s; k < kGuesses; k += kSenders) {
          std::this_thread::sleep_until(start + k * kEvery);
          const std::string line = Answer(Stranger(k % kSources), "stranger" + std::to_string(k), "guess");
          if (line == "TCP ?mode=busy") {
            ++busy;
          } else if (line == "TCP ?mode=auth&regime=2") {
            ++refused;
          } else if (++other == 1) {
            const std::lock_guard lock(unexpected_lock);
            unexpected = line;
          }
        }
      });
    }
    std::this_thread::sleep_until(start + 1s);
    const auto asked = std::chrono::steady_clock::now();
    const std::string administrator = Answer(kAdministrator, "admin", kPassword);
    const auto answered = std::chrono::steady_clock::now();
    for (std::thread& sender : senders) sender.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessSeconds() - cpu_before;
    const ScryptRuns runs = ScryptRunsForTesting();

    EXPECT_EQ(administrator, "TCP ?mode=auth&regime=3");
    EXPECT_EQ(busy + refused + other, kGuesses);
    EXPECT_EQ(other, 0) << unexpected;
    EXPECT_GT(busy, 0) << "no guess went past the budget";
    // Password checks (the strangers' and the Administrator's one): within the later lane's budget of each second
    // the flood lasted. Refusals may be more: on a loaded machine a source can reach its own limit, and is then
    // refused unchecked.
    const int budget = LoginGuard::Budget{}.later * (static_cast<int>(std::ceil(elapsed)) + 1);
    const std::uint64_t checks = runs.at_current_cost - runs_before.at_current_cost;
    EXPECT_LE(checks, static_cast<std::uint64_t>(budget + 1));
    std::cout << "guesses: " << kGuesses << " in " << elapsed << " s, " << checks << " checks, " << refused
              << " refused, " << busy << " busy; the Administrator answered in "
              << std::chrono::duration<double>(answered - asked).count() << " s; process time " << cpu
              << " s, of which the checks about " << static_cast<double>(checks) * one_check << " s (" << one_check
              << " s each)\n";
  });
}

}  // namespace
}  // namespace kd
