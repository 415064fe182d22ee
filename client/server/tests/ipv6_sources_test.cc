// Peers of one IPv6 /64 are one source for the bound of connections at once and for password guessing, in a
// network namespace of the test's own whose loopback link carries addresses of two /64s.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/server/tests/server_fixture.h"
#include "client/users/login_guard.h"
#include "platform/fd/unique_fd.h"
#include "platform/netif/tests/network_namespace.h"

namespace kd {
namespace {

constexpr const char* kPassword = "Secr3t-pw";
constexpr const char* kServer = "2001:db8:1:2::1";

class Ipv6SourcesTest : public ServerFixture {
 protected:
  std::unique_ptr<TestClient> From(const char* address) {
    TestClient::Options options;
    options.local_address = address;
    options.server_address = kServer;
    // A new namespace's IPv6 routes may still flap for a moment after they first show.
    std::unique_ptr<TestClient> client;
    EXPECT_TRUE(WaitUntilTrue([&] {
      try {
        client = std::make_unique<TestClient>(Port(), options);
      } catch (const std::runtime_error&) {
        return false;
      }
      return true;
    })) << address;
    return client;
  }
  // The first answer line to a login of `user` from `address`.
  std::string Answer(const char* address, const std::string& password) {
    auto client = From(address);
    client->Send("TCP ?mode=test_server&login=u&pwd=" + password + "\r\n");
    return client->ReadLine().value_or("<nothing>");
  }
  static void Addresses() {
    const std::vector<const char*> addresses{"2001:db8:1:2::1", "2001:db8:1:2::a", "2001:db8:1:2:ffff::b",
                                             "2001:db8:1:2::c", "2001:db8:1:3::a"};
    // Added while the link is down: bringing it up routes them all, where addresses added meanwhile may lose
    // their routes for a moment.
    for (const char* address : addresses) {
      ASSERT_TRUE(testing::AddAddress("lo", std::string(address) + "/128", "")) << address;
    }
    ASSERT_TRUE(testing::SetLinkUp("lo"));
    for (const char* address : addresses) {
      ASSERT_TRUE(WaitUntilTrue([&] { return testing::Ipv6Routed(address, kServer); })) << address;
    }
  }
};

TEST_F(Ipv6SourcesTest, ConnectionsOfOneSlashSixtyFourCountAsOneSource) {
  AddUser("u", kPassword, 1);
  KD_IN_NETWORK_NAMESPACE({
    Addresses();
    ServerLimits limits = ShortLimits();
    limits.per_address = 2;
    limits.first_line = std::chrono::seconds(20);
    server_ = std::make_unique<Server>(0, Services(limits));
    server_->ListenOnForTesting("::", 0);
    server_->SetActive(true);
    // Two connections that say nothing hold the /64's two.
    std::vector<std::unique_ptr<TestClient>> held;
    held.push_back(From("2001:db8:1:2::a"));
    held.push_back(From("2001:db8:1:2:ffff::b"));
    EXPECT_EQ(Answer("2001:db8:1:2::c", kPassword), "<nothing>");
    EXPECT_EQ(Answer("2001:db8:1:3::a", kPassword), "TCP ?mode=auth&regime=3");
    const std::vector<std::string> prints = TakePrints();
    EXPECT_TRUE(std::any_of(prints.begin(), prints.end(), [](const std::string& p) {
      return p == "connection from 2001:db8:1:2::c refused: too many connections from 2001:db8:1:2::/64";
    }));
  });
}

TEST_F(Ipv6SourcesTest, GuessesFromOneSlashSixtyFourBlockItWhole) {
  AddUser("u", kPassword, 1);
  KD_IN_NETWORK_NAMESPACE({
    Addresses();
    server_ = std::make_unique<Server>(0, Services());
    server_->ListenOnForTesting("::", 0);
    server_->SetActive(true);
    for (int i = 0; i < LoginGuard::kChecks; ++i) {
      const char* from = i % 2 == 0 ? "2001:db8:1:2::a" : "2001:db8:1:2:ffff::b";
      EXPECT_EQ(Answer(from, "Wr0ng-" + std::to_string(i)), "TCP ?mode=auth&regime=2") << i;
    }
    EXPECT_EQ(Answer("2001:db8:1:2::c", kPassword), "TCP ?mode=auth&regime=2") << "another address of the /64 got in";
    clock_.Advance(LoginGuard::kAccountPause);
    EXPECT_EQ(Answer("2001:db8:1:3::a", kPassword), "TCP ?mode=auth&regime=3");
    TakePrints();
    EXPECT_NE(LogText().find("logins from 2001:db8:1:2::/64 refused for 10 minutes"), std::string::npos) << LogText();
  });
}

}  // namespace
}  // namespace kd
