#include "client/users/source_key.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace kd {
namespace {

// An IPv4 peer is its own source, however it is written; an IPv6 peer counts by its /64, so the 2^64 addresses
// one host may take are one source; text that is no address stays as it came, bounded.
TEST(SourceKeyTest, Ipv4ItselfIpv6ByItsSlashSixtyFour) {
  for (const auto& [address, key] :
       std::vector<std::pair<std::string, std::string>>{{"192.0.2.1", "192.0.2.1"},
                                                        {"127.0.0.7", "127.0.0.7"},
                                                        {"::ffff:192.0.2.1", "192.0.2.1"},
                                                        {"::ffff:127.0.0.9", "127.0.0.9"},
                                                        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
                                                        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
                                                        {"2001:0DB8:0001:0002:0:0:0:1", "2001:db8:1:2::/64"},
                                                        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
                                                        {"::1", "::/64"},
                                                        {"::2", "::/64"},
                                                        {"fe80::1%eth0", "fe80::/64%eth0"},
                                                        {"fe80::2%eth1", "fe80::/64%eth1"},
                                                        {"", ""},
                                                        {"not an address", "not an address"},
                                                        {std::string(200, '1'), std::string(46, '1')}}) {
    EXPECT_EQ(SourceKey(address), key) << address;
  }
}

// The networks of a peer, widest first: IPv6 by /48, /56 and /64, IPv4 (also mapped) by /24 and itself; loopback
// said, whichever family; text that is no address is its source at every width.
TEST(SourceKeyTest, NetworksWidestFirst) {
  struct Row {
    std::string address;
    bool ipv6, loopback;
    std::array<std::string, 3> keys;
  };
  for (const Row& row : std::vector<Row>{
           {"2001:db8:1:2a3b::1", true, false, {"2001:db8:1::/48", "2001:db8:1:2a00::/56", "2001:db8:1:2a3b::/64"}},
           {"2001:db8:1:2aff:ffff::9",
            true,
            false,
            {"2001:db8:1::/48", "2001:db8:1:2a00::/56", "2001:db8:1:2aff::/64"}},
           {"2001:db8:7::1", true, false, {"2001:db8:7::/48", "2001:db8:7::/56", "2001:db8:7::/64"}},
           {"::1", true, true, {"::/48", "::/56", "::/64"}},
           {"fe80::1%eth0", true, false, {"fe80::/48%eth0", "fe80::/56%eth0", "fe80::/64%eth0"}},
           {"192.0.2.77", false, false, {"192.0.2.0/24", "192.0.2.77", "192.0.2.77"}},
           {"::ffff:192.0.2.77", false, false, {"192.0.2.0/24", "192.0.2.77", "192.0.2.77"}},
           {"127.0.3.9", false, true, {"127.0.3.0/24", "127.0.3.9", "127.0.3.9"}},
           {"not an address", false, false, {"not an address", "not an address", "not an address"}},
           {std::string(200, '1'), false, false, {std::string(46, '1'), std::string(46, '1'), std::string(46, '1')}}}) {
    const SourceNetworks networks = NetworksOf(row.address);
    EXPECT_EQ(networks.ipv6, row.ipv6) << row.address;
    EXPECT_EQ(networks.loopback, row.loopback) << row.address;
    EXPECT_EQ(networks.keys, row.keys) << row.address;
  }
}

}  // namespace
}  // namespace kd
