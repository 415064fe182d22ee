/*
 * Runs the netif functions against live kernel tables inside KD_IN_NETWORK_NAMESPACE bodies; the
 * last test is address arithmetic alone and needs none. The fixture's Build sets up a veth pair
 * through the testing helpers, and the tests then read it with netif, or change it with netif and
 * read the result back. Build has to come first in a body, wrapped in ASSERT_NO_FATAL_FAILURE,
 * because a failed ASSERT inside it returns from Build alone and the test would go on with half a
 * setup.
 */
#include "platform/netif/netif.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/netif/tests/network_namespace.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

// Network byte order, the form netif takes and returns. A bad literal fails the test without
// stopping it.
std::uint32_t Ip(const char* text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return a.s_addr;
}

// Nothing for a failed read as well as for a missing row, but a failed read also fails the test,
// so a check that an entry is gone cannot pass on it. The interface is not compared: the first row
// with the address wins.
std::optional<netif::Neighbour> FindNeighbour(const char* ip) {
  const auto rows = netif::ReadNeighbours();
  EXPECT_TRUE(rows.has_value());
  if (!rows) return std::nullopt;
  const auto it = std::find_if(rows->begin(), rows->end(), [&](const auto& n) { return n.address == Ip(ip); });
  if (it == rows->end()) return std::nullopt;
  return *it;
}

TEST(NetifTables, AFreshNamespaceHasOnlyLoopbackWhoseAddressComesWithItsUp) {
  KD_IN_NETWORK_NAMESPACE({
    auto links = netif::ReadLinks();
    ASSERT_TRUE(links.has_value());
    ASSERT_EQ(links->size(), 1u);
    EXPECT_EQ(links->front().name, "lo");
    EXPECT_EQ(links->front().arp_type, ARPHRD_LOOPBACK);
    EXPECT_EQ(links->front().flags & IFF_UP, 0u);
    auto addresses = netif::ReadAddresses();
    ASSERT_TRUE(addresses.has_value());
    EXPECT_TRUE(addresses->empty());

    ASSERT_TRUE(testing::SetLinkUp("lo"));
    links = netif::ReadLinks();
    ASSERT_TRUE(links.has_value());
    EXPECT_NE(links->front().flags & IFF_UP, 0u);
    addresses = netif::ReadAddresses();
    ASSERT_TRUE(addresses.has_value());
    ASSERT_EQ(addresses->size(), 1u);
    EXPECT_EQ(addresses->front().index, links->front().index);
    EXPECT_EQ(addresses->front().local, Ip("127.0.0.1"));
    EXPECT_EQ(addresses->front().prefix_length, 8);
  });
}

// Build is not a SetUp, which would run before the test body and so outside the braces of
// KD_IN_NETWORK_NAMESPACE. Loopback stays down here, so v0's address is the sole IPv4 one until a
// test adds more.
class NetifVeth : public ::testing::Test {
 protected:
  // A veth pair, v0 with 10.200.0.1/24 and the neighbour 10.200.0.2.
  static void Build() {
    ASSERT_TRUE(testing::AddVethPair("v0", "v1"));
    ASSERT_TRUE(testing::AddAddress("v0", "10.200.0.1/24", "10.200.0.255"));
    ASSERT_TRUE(testing::SetLinkUp("v0"));
    ASSERT_TRUE(testing::SetLinkUp("v1"));
    // A stale entry stays as it is without traffic, so tests can compare the state exactly.
    ASSERT_TRUE(testing::AddNeighbour("v0", "10.200.0.2", "02:00:00:00:00:02", NUD_STALE));
  }
};

// The three links are lo, v0 and v1. Since the list is sorted, its last index is the highest, and
// 100 above it names no link; index 0 is turned down before the kernel is asked.
TEST_F(NetifVeth, ReadsLinksAddressesAndNeighbours) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(Build());
    const auto links = netif::ReadLinks();
    ASSERT_TRUE(links.has_value());
    ASSERT_EQ(links->size(), 3u);
    EXPECT_TRUE(
        std::is_sorted(links->begin(), links->end(), [](const auto& a, const auto& b) { return a.index < b.index; }));
    const auto v0 = std::find_if(links->begin(), links->end(), [](const auto& l) { return l.name == "v0"; });
    ASSERT_NE(v0, links->end());
    EXPECT_EQ(v0->index, testing::LinkIndex("v0"));
    EXPECT_EQ(v0->arp_type, ARPHRD_ETHER);
    EXPECT_EQ(v0->mtu, 1500u);
    EXPECT_EQ(v0->address.size(), 6u);
    EXPECT_NE(v0->flags & IFF_UP, 0u);

    // One link alone: the same row without its speed.
    const auto one = netif::ReadLink(v0->index);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->name, "v0");
    // The carrier (IFF_RUNNING) may come up between the two reads.
    EXPECT_EQ(one->flags & (IFF_UP | IFF_LOOPBACK | IFF_BROADCAST),
              v0->flags & (IFF_UP | IFF_LOOPBACK | IFF_BROADCAST));
    EXPECT_EQ(one->index, v0->index);
    EXPECT_EQ(one->address, v0->address);
    EXPECT_EQ(one->speed_mbps, 0u);
    const auto lo = netif::ReadLink(testing::LinkIndex("lo"));
    ASSERT_TRUE(lo.has_value());
    EXPECT_NE(lo->flags & IFF_LOOPBACK, 0u);
    EXPECT_FALSE(netif::ReadLink(links->back().index + 100).has_value());
    EXPECT_FALSE(netif::ReadLink(0).has_value());

    const auto addresses = netif::ReadAddresses();
    ASSERT_TRUE(addresses.has_value());
    ASSERT_EQ(addresses->size(), 1u);
    EXPECT_EQ(addresses->front().index, v0->index);
    EXPECT_EQ(addresses->front().local, Ip("10.200.0.1"));
    EXPECT_EQ(addresses->front().prefix_length, 24);
    EXPECT_EQ(addresses->front().broadcast, Ip("10.200.0.255"));

    const auto neighbour = FindNeighbour("10.200.0.2");
    ASSERT_TRUE(neighbour.has_value());
    EXPECT_EQ(neighbour->index, v0->index);
    EXPECT_EQ(neighbour->link_address, (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 2}));
    EXPECT_EQ(neighbour->state, NUD_STALE);
  });
}

// The two refused deletions cover both mismatches: the right address under a label it does not
// have, and an address with the default label v0 asked for as v0:t. The final count of 1 shows
// that Build's address outlived all three calls.
TEST_F(NetifVeth, AnAddressUnderALabelIsDeletedOnlyUnderIt) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(Build());
    const int v0 = testing::LinkIndex("v0");
    ASSERT_TRUE(netif::AddAddress(v0, Ip("10.201.0.4"), 24, "v0:t"));
    const auto addresses = netif::ReadAddresses();
    ASSERT_TRUE(addresses.has_value());
    std::vector<std::string> labels;
    for (const netif::Address& a : *addresses) labels.push_back(a.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"v0", "v0:t"})) << "the link's name where none was given";
    EXPECT_FALSE(netif::DeleteAddress(v0, Ip("10.201.0.4"), 24, "v0:u"));
    EXPECT_FALSE(netif::DeleteAddress(v0, Ip("10.200.0.1"), 24, "v0:t"));
    EXPECT_TRUE(netif::DeleteAddress(v0, Ip("10.201.0.4"), 24, "v0:t"));
    EXPECT_EQ(netif::ReadAddresses().value_or(std::vector<netif::Address>{}).size(), 1u);
  });
}

TEST_F(NetifVeth, AnAddressWithALifetimeIsRenewedInPlaceAndFollowsItsNetworksFirst) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(Build());
    const int v0 = testing::LinkIndex("v0");
    ASSERT_TRUE(netif::AddAddress(v0, Ip("10.200.0.7"), 24, "v0:t", 30));
    const auto Find = [&](const char* local) {
      // value_or returns the vector by value, so the loop keeps it alive; a reference into the
      // temporary optional would dangle.
      for (const netif::Address& a : netif::ReadAddresses().value_or(std::vector<netif::Address>{})) {
        if (a.local == Ip(local)) return std::optional<netif::Address>(a);
      }
      return std::optional<netif::Address>();
    };
    const auto first = Find("10.200.0.1");
    const auto added = Find("10.200.0.7");
    ASSERT_TRUE(first && added);
    EXPECT_EQ(first->valid_seconds, netif::Address::kForever);
    EXPECT_EQ(first->flags & IFA_F_SECONDARY, 0u);
    EXPECT_GT(added->valid_seconds, 0u);
    EXPECT_LE(added->valid_seconds, 30u);
    EXPECT_NE(added->flags & IFA_F_SECONDARY, 0u) << "behind the network's first address";
    ASSERT_TRUE(netif::RenewAddress(v0, Ip("10.200.0.7"), 24, "v0:t", 50));
    const auto renewed = Find("10.200.0.7");
    ASSERT_TRUE(renewed.has_value());
    EXPECT_GT(renewed->valid_seconds, 30u);
    EXPECT_LE(renewed->valid_seconds, 50u);
    EXPECT_EQ(renewed->created, added->created) << "the same address, not a new one";
    EXPECT_EQ(renewed->label, "v0:t");
  });
}

TEST_F(NetifVeth, PromoteSecondariesIsReadAndSetPerLink) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(Build());
    const int v0 = testing::LinkIndex("v0");
    for (const bool promote : {true, false}) {
      // Setting true and then false makes the second pass a real change whatever the link started
      // with. The file under /proc confirms the value without going through netif.
      ASSERT_TRUE(netif::SetPromoteSecondaries(v0, promote));
      EXPECT_EQ(netif::ReadPromoteSecondaries(v0), std::optional<bool>(promote));
      EXPECT_EQ(ReadBytes("/proc/sys/net/ipv4/conf/v0/promote_secondaries"), promote ? "1\n" : "0\n");
    }
    EXPECT_FALSE(netif::ReadPromoteSecondaries(testing::LinkIndex("v1") + 100).has_value());
  });
}

TEST_F(NetifVeth, ReadsRoutesOfEveryTableWithTheirLinks) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_TRUE(testing::AddRoute("v1", "10.202.0.0/16"));
    ASSERT_TRUE(testing::AddRoute("", "10.203.4.0/22"));
    const auto routes = netif::ReadRoutes();
    ASSERT_TRUE(routes.has_value());
    const auto Find = [&](const char* destination, int prefix_length, unsigned table) {
      const auto it = std::find_if(routes->begin(), routes->end(), [&](const netif::Route& r) {
        return r.destination == Ip(destination) && r.prefix_length == prefix_length && r.table == table;
      });
      return it == routes->end() ? std::optional<netif::Route>() : *it;
    };
    const auto connected = Find("10.200.0.0", 24, RT_TABLE_MAIN);
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ(connected->type, RTN_UNICAST);
    EXPECT_EQ(connected->links, std::vector<int>{testing::LinkIndex("v0")});
    const auto wide = Find("10.202.0.0", 16, RT_TABLE_MAIN);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->links, std::vector<int>{testing::LinkIndex("v1")});
    const auto blackhole = Find("10.203.4.0", 22, RT_TABLE_MAIN);
    ASSERT_TRUE(blackhole.has_value());
    EXPECT_EQ(blackhole->type, RTN_BLACKHOLE);
    EXPECT_TRUE(blackhole->links.empty());
    const auto local = Find("10.200.0.1", 32, RT_TABLE_LOCAL);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->type, RTN_LOCAL);
  });
}

// Both type changes are given the row just read, and SetNeighbourType sends that row's link
// address along, which is how it survives. After the change to dynamic the kernel may already have
// moved the entry on from reachable, so four states are accepted. The second deletion finds no
// entry and has to return false.
TEST_F(NetifVeth, ChangesAndDeletesANeighbour) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(Build());
    auto row = FindNeighbour("10.200.0.2");
    ASSERT_TRUE(row.has_value());

    ASSERT_TRUE(netif::SetNeighbourType(*row, netif::NeighbourType::kStatic));
    row = FindNeighbour("10.200.0.2");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->state, NUD_PERMANENT);
    EXPECT_EQ(row->link_address, (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 2}));

    ASSERT_TRUE(netif::SetNeighbourType(*row, netif::NeighbourType::kDynamic));
    row = FindNeighbour("10.200.0.2");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->state & NUD_PERMANENT, 0);
    EXPECT_NE(row->state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE), 0);

    EXPECT_TRUE(netif::DeleteNeighbour(*row));
    EXPECT_FALSE(FindNeighbour("10.200.0.2").has_value());
    EXPECT_FALSE(netif::DeleteNeighbour(*row));
  });
}

TEST_F(NetifVeth, AnUnprivilegedProcessIsRefusedWithFalse) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(Build());
    const auto row = FindNeighbour("10.200.0.2");
    ASSERT_TRUE(row.has_value());
    // Without its capabilities even root (or a user namespace's root) is refused.
    EXPECT_EQ(RunInChildProcess([&] {
                // Capabilities are dropped in the child, so the parent keeps its own. Reading
                // needs none and must still work; the distinct codes tell which step went wrong.
                if (!ClearCapabilities()) return 10;
                if (!netif::ReadNeighbours()) return 11;
                if (netif::SetNeighbourType(*row, netif::NeighbourType::kStatic)) return 12;
                if (netif::DeleteNeighbour(*row)) return 13;
                return 0;
              }),
              0);
    const auto after = FindNeighbour("10.200.0.2");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->state, NUD_STALE);
  });
}

TEST(NetifAddresses, UsableUnicastAddressesExcludeThisNetworkLoopbackMulticastAndBroadcast) {
  const std::pair<const char*, bool> cases[] = {
      {"10.77.0.5", true},  {"1.0.0.0", true},          {"126.255.255.255", true},  {"128.0.0.1", true},
      {"198.18.0.3", true}, {"223.255.255.254", true},  {"240.0.0.1", true},        {"255.255.255.254", true},
      {"0.0.0.0", false},   {"0.1.2.3", false},         {"127.0.0.1", false},       {"127.255.255.254", false},
      {"224.0.0.1", false}, {"239.255.255.255", false}, {"255.255.255.255", false},
  };
  for (const auto& [text, usable] : cases) EXPECT_EQ(netif::IsUsableUnicastAddress(Ip(text)), usable) << text;
}

}  // namespace
}  // namespace kd
