#include "client/users/source_key.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kd
