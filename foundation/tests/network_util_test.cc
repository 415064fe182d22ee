/*
 * Checks how network interface, address and ARP data are read, compared and turned into text
 * lines. Most tests feed NetworkHelper from tables held in memory, edit these between two calls of
 * Update, and look at whether the helper reports a change. The mapping tests convert kernel values
 * into table numbers without touching the machine. The last two run on real kernel tables inside a
 * network namespace, where they set up links and neighbours first.
 */
#include "foundation/network_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/neighbour.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/netif/tests/network_namespace.h"

namespace kd {
namespace {

// The result is in network byte order, as inet_pton stores it, so it suits comparison with table
// fields but not arithmetic. Bad text fails the test and gives 0.
std::uint32_t Ip(const char* text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return a.s_addr;
}

// Hands out whatever the test put into it; an empty table is a failed reading.
class FakeTables final : public NetworkTableSource {
 public:
  void ReadIfTable(IfTable& table) override { table = interfaces; }
  void ReadIpAddrTable(IpAddrTable& table) override { table = addresses; }

  IfTable interfaces;
  IpAddrTable addresses;
};

// The baseline row. Status 5 is the one printed as OPERATIONAL, and the address mixes one-digit
// and two-digit bytes, which shows that the lines are written without padding.
IfRow Eth0() {
  IfRow row;
  row.index = 2;
  row.type = 6;
  row.mtu = 1500;
  row.speed = 1'000'000'000;
  row.physical_address = {0x00, 0x1A, 0x2B, 0x03, 0x04, 0x05};
  row.admin_status = 1;
  row.oper_status = 5;
  row.description = "eth0";
  return row;
}

IpAddrRow Loopback() { return {Ip("127.0.0.1"), 1, Ip("255.0.0.0"), Ip("127.255.255.255"), 65535}; }

class NetworkHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables_.interfaces = {Eth0()};
    tables_.addresses = {Loopback()};
  }
  FakeTables tables_;
};

TEST_F(NetworkHelperTest, TheFirstValidReadingIsAChangeAndTheSameTablesAgainAreNot) {
  NetworkHelper helper(tables_);
  // Nothing has been read yet, so there is no change to report. The first Update counts as one,
  // and the second is measured against the first.
  EXPECT_FALSE(helper.IsChanged());
  ASSERT_TRUE(helper.Update());
  EXPECT_TRUE(helper.IsChanged());
  ASSERT_TRUE(helper.Update());
  EXPECT_FALSE(helper.IsChanged());
}

TEST_F(NetworkHelperTest, OnlyTheComparedFieldsMakeAChange) {
  const struct {
    const char* what;
    // Runs between two readings of one helper, so the second reading differs from the first only
    // by this edit.
    std::function<void(FakeTables&)> edit;
    bool changed;
  } cases[] = {
      {"speed", [](FakeTables& t) { t.interfaces[0].speed = 100'000'000; }, true},
      {"operational status", [](FakeTables& t) { t.interfaces[0].oper_status = 2; }, true},
      {"administrative status", [](FakeTables& t) { t.interfaces[0].admin_status = 2; }, true},
      {"index", [](FakeTables& t) { t.interfaces[0].index = 3; }, true},
      {"type", [](FakeTables& t) { t.interfaces[0].type = 71; }, true},
      {"mtu", [](FakeTables& t) { t.interfaces[0].mtu = 9000; }, true},
      {"physical address byte", [](FakeTables& t) { t.interfaces[0].physical_address[5] = 6; }, true},
      {"physical address length", [](FakeTables& t) { t.interfaces[0].physical_address.pop_back(); }, true},
      {"another interface", [](FakeTables& t) { t.interfaces.push_back(Eth0()); }, true},
      {"counters", [](FakeTables& t) { t.interfaces[0].in_octets += 1000, t.interfaces[0].out_octets += 5; }, false},
      {"description", [](FakeTables& t) { t.interfaces[0].description = "wan"; }, false},
      {"last change", [](FakeTables& t) { t.interfaces[0].last_change = 77; }, false},
      {"address", [](FakeTables& t) { t.addresses[0].address = Ip("127.0.0.2"); }, true},
      {"address index", [](FakeTables& t) { t.addresses[0].index = 2; }, true},
      {"mask", [](FakeTables& t) { t.addresses[0].mask = Ip("255.255.0.0"); }, true},
      {"reassembly size", [](FakeTables& t) { t.addresses[0].reassembly_size = 1500; }, true},
      {"another address", [](FakeTables& t) { t.addresses.push_back(Loopback()); }, true},
      {"broadcast", [](FakeTables& t) { t.addresses[0].broadcast = 0; }, false},
  };
  for (const auto& c : cases) {
    // Restores both tables, which the previous case has edited; without it a case would start from
    // the leftovers of the one before.
    SetUp();
    NetworkHelper helper(tables_);
    ASSERT_TRUE(helper.Update());
    c.edit(tables_);
    ASSERT_TRUE(helper.Update()) << c.what;
    EXPECT_EQ(helper.IsChanged(), c.changed) << c.what;
  }
}

TEST_F(NetworkHelperTest, AFailedReadingIsNeitherValidNorChangedAndHasNoLines) {
  NetworkHelper helper(tables_);
  ASSERT_TRUE(helper.Update());
  // The unary plus turns the two lambdas into plain function pointers, giving the list a single
  // element type. One empty table is enough to make a reading invalid.
  for (auto empty : {+[](FakeTables& t) { t.interfaces.clear(); }, +[](FakeTables& t) { t.addresses.clear(); }}) {
    FakeTables broken = tables_;
    empty(broken);
    NetworkHelper failing(broken);
    EXPECT_FALSE(failing.Update());
    EXPECT_FALSE(failing.IsChanged());
    EXPECT_TRUE(failing.GetInterfaceLines().empty());
    EXPECT_TRUE(failing.GetAddressLines().empty());
  }
  // After a failed reading the next good one differs from it, so it is logged again.
  tables_.addresses.clear();
  EXPECT_FALSE(helper.Update());
  // The tables are again as they were in the first reading, but the comparison is with the failed
  // one in between.
  tables_.addresses = {Loopback()};
  ASSERT_TRUE(helper.Update());
  EXPECT_TRUE(helper.IsChanged());
}

TEST_F(NetworkHelperTest, WritesOneLinePerRowOfTheNewestReading) {
  IfRow odd = Eth0();
  odd.index = 7;
  odd.oper_status = 7;
  odd.physical_address.clear();
  // The length 8 is given because the literal contains a zero byte: 3 letters, the zero, 4
  // letters. The line must stop at the zero and show just "tap".
  odd.description = std::string("tap\0junk", 8);
  tables_.interfaces.push_back(odd);
  NetworkHelper helper(tables_);
  ASSERT_TRUE(helper.Update());
  // Address bytes appear in lower-case hexadecimal without leading zeros: 0x1A becomes 1a and 0x03
  // becomes 3. Status 7 has no name, and the cleared address leaves its place empty.
  EXPECT_EQ(helper.GetInterfaceLines(),
            (std::vector<std::string>{
                "idx: 2, Type: 6, Mtu: 1500, Speed: 1000000000, PhysAddr: 0-1a-2b-3-4-5, AdminStaus: 1, "
                "OperStatus: OPERATIONAL, LastChange: 0, Descr: eth0",
                "idx: 7, Type: 6, Mtu: 1500, Speed: 1000000000, PhysAddr: , AdminStaus: 1, "
                "OperStatus: unknown, LastChange: 0, Descr: tap"}));
  EXPECT_EQ(helper.GetAddressLines(),
            (std::vector<std::string>{"idx: 1, Addr: 127.0.0.1, Mask: 255.0.0.0, ReasmSize: 65535"}));

  // Lines are made from the latest reading, so the removed row must not linger.
  tables_.interfaces.resize(1);
  ASSERT_TRUE(helper.Update());
  EXPECT_EQ(helper.GetInterfaceLines().size(), 1u);
}

TEST(NetworkTextTest, BytesToTextAndStatusNames) {
  const std::uint8_t bytes[] = {0, 8, 255, 16};
  // In octal, 255 is 3 * 64 + 7 * 8 + 7, written 377, and 16 is 20.
  EXPECT_EQ(BytesToText(bytes, 8, ":"), "0:10:377:20");
  EXPECT_EQ(BytesToText(bytes, 16, "-"), "0-8-ff-10");
  EXPECT_EQ(BytesToText(bytes, 10, "."), "0.8.255.16");
  // Base 2 gives the decimal text, not binary digits.
  EXPECT_EQ(BytesToText(bytes, 2, "."), "0.8.255.16");
  EXPECT_EQ(BytesToText({}, 16, "-"), "");
  const char* names[] = {"NON_OPERATIONAL", "UNREACHABLE", "DISCONNECTED", "CONNECTING",
                         "CONNECTED",       "OPERATIONAL", "unknown",      "unknown"};
  for (std::uint32_t s = 0; s < std::size(names); ++s) EXPECT_STREQ(OperStatusName(s), names[s]) << s;
}

TEST(NetworkMappingTest, KernelLinksGetTheTableNumbers) {
  // In these cases IFF_UP decides the administrative number, 1 or 2. The operational number
  // follows oper_state, except that IF_OPER_UNKNOWN, as on loopback, falls back on IFF_RUNNING: 5
  // with it, 1 without.
  const struct {
    unsigned arp_type;
    unsigned flags;
    std::uint8_t oper_state;
    std::uint32_t type;
    std::uint32_t admin;
    std::uint32_t oper;
  } cases[] = {
      {ARPHRD_ETHER, IFF_UP | IFF_RUNNING, IF_OPER_UP, 6, 1, 5},
      {ARPHRD_LOOPBACK, IFF_UP | IFF_RUNNING, IF_OPER_UNKNOWN, 24, 1, 5},
      {ARPHRD_LOOPBACK, IFF_UP, IF_OPER_UNKNOWN, 24, 1, 1},
      {ARPHRD_ETHER, 0, IF_OPER_DOWN, 6, 2, 2},
      {ARPHRD_ETHER, IFF_UP, IF_OPER_LOWERLAYERDOWN, 6, 1, 2},
      {ARPHRD_ETHER, IFF_UP, IF_OPER_DORMANT, 6, 1, 3},
      {ARPHRD_ETHER, IFF_UP, IF_OPER_NOTPRESENT, 6, 1, 0},
      {ARPHRD_ETHER, IFF_UP, IF_OPER_TESTING, 6, 1, 1},
      {ARPHRD_PPP, IFF_UP | IFF_RUNNING, IF_OPER_UP, 23, 1, 5},
      {ARPHRD_IEEE80211, IFF_UP | IFF_RUNNING, IF_OPER_UP, 71, 1, 5},
      {ARPHRD_NONE, IFF_UP | IFF_RUNNING, IF_OPER_UP, 131, 1, 5},
      {ARPHRD_SIT, IFF_UP | IFF_RUNNING, IF_OPER_UP, 131, 1, 5},
      {ARPHRD_INFINIBAND, IFF_UP | IFF_RUNNING, IF_OPER_UP, 1, 1, 5},
  };
  for (const auto& c : cases) {
    netif::Link link;
    link.index = 4;
    link.name = "if4";
    link.arp_type = c.arp_type;
    link.mtu = 1400;
    link.flags = c.flags;
    link.oper_state = c.oper_state;
    // The link's speed is in Mbit/s and the row's in bit/s, so 1000 becomes 1,000,000,000.
    link.speed_mbps = 1000;
    link.address = {1, 2, 3, 4, 5, 6};
    const IfRow row = ToIfRow(link);
    SCOPED_TRACE(c.arp_type);
    SCOPED_TRACE(int{c.oper_state});
    EXPECT_EQ(row.index, 4u);
    EXPECT_EQ(row.type, c.type);
    EXPECT_EQ(row.mtu, 1400u);
    EXPECT_EQ(row.speed, 1'000'000'000u);
    EXPECT_EQ(row.physical_address, link.address);
    EXPECT_EQ(row.admin_status, c.admin);
    EXPECT_EQ(row.oper_status, c.oper);
    EXPECT_EQ(row.last_change, 0u);
    EXPECT_EQ(row.description, "if4");
  }
}

TEST(NetworkMappingTest, AddressesAndArpEntriesGetTheTableNumbers) {
  // 17 bits fill two octets and the top bit of the third, hence 128. Prefix 0 is the edge case:
  // shifting a 32-bit value by 32 is undefined in C++, so its mask cannot come from such a shift.
  const struct {
    int prefix;
    const char* mask;
  } masks[] = {{24, "255.255.255.0"}, {8, "255.0.0.0"}, {32, "255.255.255.255"}, {0, "0.0.0.0"}, {17, "255.255.128.0"}};
  for (const auto& m : masks) {
    netif::Address address;
    address.index = 3;
    address.local = Ip("10.1.2.3");
    address.prefix_length = m.prefix;
    address.broadcast = Ip("10.1.2.255");
    const IpAddrRow row = ToIpAddrRow(address);
    EXPECT_EQ(row.mask, Ip(m.mask)) << m.prefix;
    EXPECT_EQ(row.address, Ip("10.1.2.3"));
    EXPECT_EQ(row.index, 3u);
    EXPECT_EQ(row.broadcast, Ip("10.1.2.255"));
    EXPECT_EQ(row.reassembly_size, 65535u);
  }
  // The ARP test further down relies on the permanent and stale cases: it adds a stale entry, sees
  // type 3, and turns it into 4.
  const struct {
    int state;
    std::uint32_t type;
  } types[] = {{NUD_PERMANENT, 4}, {NUD_INCOMPLETE, 2}, {NUD_FAILED, 2}, {NUD_REACHABLE, 3},
               {NUD_STALE, 3},     {NUD_DELAY, 3},      {NUD_PROBE, 3},  {NUD_NOARP, 3}};
  for (const auto& t : types) EXPECT_EQ(ArpType(t.state), t.type) << t.state;
}

TEST(MachineNetworkTest, AFreshNamespaceShowsLoopbackAndItsAddressOnceItIsUp) {
  // While loopback has no address the address table is empty, and that alone makes Update fail.
  // Once the link is up, both tables have a row, and a further Update with nothing altered reports
  // no change. The link index is asked for rather than assumed.
  KD_IN_NETWORK_NAMESPACE({
    NetworkHelper helper;
    // Loopback is down and has no address yet: no valid reading.
    EXPECT_FALSE(helper.Update());
    IfTable interfaces;
    ReadIfTable(interfaces);
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].description, "lo");
    EXPECT_EQ(interfaces[0].admin_status, 2u);

    ASSERT_TRUE(testing::SetLinkUp("lo"));
    ASSERT_TRUE(helper.Update());
    EXPECT_TRUE(helper.IsChanged());
    const std::string index = std::to_string(testing::LinkIndex("lo"));
    EXPECT_EQ(helper.GetInterfaceLines(),
              (std::vector<std::string>{"idx: " + index +
                                        ", Type: 24, Mtu: 65536, Speed: 0, PhysAddr: 0-0-0-0-0-0, AdminStaus: 1, "
                                        "OperStatus: OPERATIONAL, LastChange: 0, Descr: lo"}));
    EXPECT_EQ(helper.GetAddressLines(),
              (std::vector<std::string>{"idx: " + index + ", Addr: 127.0.0.1, Mask: 255.0.0.0, ReasmSize: 65535"}));
    ASSERT_TRUE(helper.Update());
    EXPECT_FALSE(helper.IsChanged());
  });
}

std::vector<ArpRow> EntriesOf(const char* ip) {
  std::vector<ArpRow> rows = ReadArpTable();
  std::erase_if(rows, [&](const ArpRow& r) { return r.address != Ip(ip); });
  return rows;
}

TEST(MachineNetworkTest, ArpEntriesAreMadeStaticOrDynamicAndDeleted) {
  // Both ends of the veth pair are brought up, since an end has a carrier only when its peer is up
  // too. The entries start as stale, type 3. Setting type 4 returns 1, repeating it returns 0
  // because nothing is left to change, and setting 3 turns the entry back. Deleting takes only the
  // entry of the given address, and a second deletion finds none.
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_TRUE(testing::AddVethPair("v0", "v1"));
    ASSERT_TRUE(testing::AddAddress("v0", "10.200.0.1/24", "10.200.0.255"));
    ASSERT_TRUE(testing::SetLinkUp("v0"));
    ASSERT_TRUE(testing::SetLinkUp("v1"));
    ASSERT_TRUE(testing::AddNeighbour("v0", "10.200.0.2", "02:00:00:00:00:02", NUD_STALE));
    ASSERT_TRUE(testing::AddNeighbour("v0", "10.200.0.3", "02:00:00:00:00:03", NUD_STALE));

    auto rows = EntriesOf("10.200.0.2");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, 3u);
    EXPECT_EQ(rows[0].index, static_cast<std::uint32_t>(testing::LinkIndex("v0")));
    EXPECT_EQ(rows[0].physical_address, (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 2}));

    EXPECT_EQ(SetArpEntryType("10.200.0.2", 4), 1);
    rows = EntriesOf("10.200.0.2");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, 4u);
    EXPECT_EQ(SetArpEntryType("10.200.0.2", 4), 0);
    EXPECT_EQ(SetArpEntryType("10.200.0.2", 3), 1);
    rows = EntriesOf("10.200.0.2");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, 3u);

    const std::vector<ArpRow> before = ReadArpTable();
    for (const char* bad : {"abc", "", "10.200.0.256", "10.200.0"}) {
      // Text that is not a full dotted address gives 0 from both functions, and the table must
      // keep its number of rows.
      EXPECT_EQ(SetArpEntryType(bad, 4), 0) << bad;
      EXPECT_EQ(DeleteArpEntries(bad), 0) << bad;
    }
    EXPECT_EQ(ReadArpTable().size(), before.size());

    EXPECT_EQ(DeleteArpEntries("10.200.0.2"), 1);
    EXPECT_TRUE(EntriesOf("10.200.0.2").empty());
    EXPECT_EQ(EntriesOf("10.200.0.3").size(), 1u);
    EXPECT_EQ(DeleteArpEntries("10.200.0.2"), 0);
  });
}

}  // namespace
}  // namespace kd
