// Password guessing from peers other than this PC, in a network namespace of the test's own whose loopback
// link also carries two addresses outside 127.0.0.0/8.
#include <gtest/gtest.h>

#include <string>

#include "client/server/tests/server_fixture.h"
#include "client/users/login_guard.h"
#include "platform/netif/tests/network_namespace.h"

namespace kd {
namespace {

constexpr const char* kPassword = "Secr3t-pw";

class LoginSourcesTest : public ServerFixture {
 public:
  // The first answer line to a login of `user` from `address`.
  std::string Answer(const char* address, const std::string& user, const std::string& password = kPassword) {
    auto client = Connect(address);
    client->Send("TCP ?mode=test_server&login=" + user + "&pwd=" + password + "\r\n");
    return client->ReadLine().value_or("<nothing>");
  }
};

constexpr const char* kRefused = "TCP ?mode=auth&regime=2";
constexpr const char* kGranted = "TCP ?mode=auth&regime=3";
constexpr const char* kBusy = "TCP ?mode=busy";

// Each address outside this PC has its own count, and an account guessed from one of them is slowed for
// every other source, this PC included.
TEST_F(LoginSourcesTest, AnotherAddressCountsApartButAGuessedAccountIsSlowedEverywhere) {
  AddUser("u", kPassword, 1);
  AddUser("w", kPassword, 2);
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_TRUE(testing::SetLinkUp("lo"));
    for (const char* address : {"10.77.0.2/32", "10.77.0.3/32"}) ASSERT_TRUE(testing::AddAddress("lo", address, ""));
    StartServer(0);
    for (int i = 0; i < LoginGuard::kChecks; ++i) {
      EXPECT_EQ(Answer("10.77.0.2", "u", "Wr0ng-" + std::to_string(i)), kRefused) << i;
    }
    EXPECT_EQ(Answer("10.77.0.2", "w"), kRefused) << "the guessing address got in";
    EXPECT_EQ(Answer("10.77.0.3", "w"), kGranted);
    EXPECT_EQ(Answer("127.0.0.1", "w"), kGranted);
    // The guessed account: one check a minute, from anywhere; the right password meanwhile is busy, not wrong.
    EXPECT_EQ(Answer("10.77.0.3", "u"), kBusy);
    EXPECT_EQ(Answer("127.0.0.1", "u"), kBusy);
    clock_.Advance(LoginGuard::kAccountPause);
    EXPECT_EQ(Answer("10.77.0.3", "u"), kGranted);
    TakePrints();
    EXPECT_NE(LogText().find("logins from 10.77.0.2 refused for 10 minutes"), std::string::npos);
  });
}

}  // namespace
}  // namespace kd
