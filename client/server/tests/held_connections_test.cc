// Connections held unread: each closed at its deadline, the longest held closed for a new one in a full set.
#include "client/server/held_connections.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace kd {
namespace {

using std::chrono::seconds;

// The peer ends of connections whose server ends are held.
class HeldConnectionsTest : public ::testing::Test {
 protected:
  UniqueFd Pair() {
    std::array<int, 2> fds{};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
    peers_.emplace_back(fds[1]);
    return UniqueFd(fds[0]);
  }
  // Whether the peer of pair `i` sees its connection end.
  bool Ended(std::size_t i) {
    pollfd p{peers_[i].get(), POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, 0) == 1 && ::recv(peers_[i].get(), &byte, 1, MSG_DONTWAIT) == 0;
  }
  std::vector<UniqueFd> peers_;
};

TEST_F(HeldConnectionsTest, ClosedAtTheirDeadlineOrForANewOneInAFullSet) {
  const auto start = std::chrono::steady_clock::now();
  HeldConnections held(2);
  EXPECT_FALSE(held.NextDeadline());
  held.Hold(Pair(), start + seconds(1));
  held.Hold(Pair(), start + seconds(2));
  EXPECT_EQ(held.NextDeadline(), start + seconds(1));
  EXPECT_FALSE(Ended(0));
  EXPECT_FALSE(Ended(1));
  held.Hold(Pair(), start + seconds(3));
  EXPECT_TRUE(Ended(0));
  EXPECT_FALSE(Ended(1));
  EXPECT_EQ(held.Size(), 2u);
  held.CloseDue(start + seconds(2));
  EXPECT_TRUE(Ended(1));
  EXPECT_FALSE(Ended(2));
  EXPECT_EQ(held.NextDeadline(), start + seconds(3));
  held.CloseAll();
  EXPECT_TRUE(Ended(2));
  EXPECT_EQ(held.Size(), 0u);
}

// One taken out for a place stays open and leaves the set, with its peer's address and deadline.
TEST_F(HeldConnectionsTest, OneTakenOutStaysOpen) {
  const auto start = std::chrono::steady_clock::now();
  HeldConnections held(3);
  held.Hold(Pair(), start + seconds(1), "2001:db8:1::1");
  held.Hold(Pair(), start + seconds(2), "2001:db8:2::1");
  EXPECT_EQ(held.Addresses(), (std::vector<std::string>{"2001:db8:1::1", "2001:db8:2::1"}));
  HeldConnections::Entry taken = held.Take(1);
  EXPECT_EQ(taken.address, "2001:db8:2::1");
  EXPECT_EQ(taken.until, start + seconds(2));
  EXPECT_FALSE(Ended(1));
  EXPECT_EQ(held.Addresses(), std::vector<std::string>{"2001:db8:1::1"});
  EXPECT_THROW(held.Take(1), std::out_of_range);
  held.CloseAll();
  EXPECT_TRUE(Ended(0));
  EXPECT_FALSE(Ended(1));
  taken.socket = UniqueFd();
  EXPECT_TRUE(Ended(1));
}

}  // namespace
}  // namespace kd
