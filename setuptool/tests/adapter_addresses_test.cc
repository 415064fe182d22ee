#include "setuptool/adapter_addresses.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setuptool/tests/fake_host_network.h"

namespace kd {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const PhantomIps::Range kWideRange{InAddr("1.1.1.3"), InAddr("223.255.255.254")};

std::vector<std::string> Lines(const std::vector<Network::Addr>& addresses) {
  std::vector<std::string> lines;
  for (const Network::Addr& a : addresses) lines.push_back(AdapterLine(a) + " " + a.mask.ToString());
  return lines;
}

TEST(AdapterAddressesTest, LeavesOutTheTemporaryAddresses) {
  FakeHostNetwork network;
  network.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}}, {0x00, 0x1A, 0x2B, 0x03, 0x04, 0x05});
  network.AddAdapter(7, "eth7", {{"192.168.1.11", "255.255.255.0"}}, {0x02, 0, 0, 0, 0, 0x07});
  PhantomIps phantom_ips(network, kWideRange);
  phantom_ips.Update();
  ASSERT_EQ(phantom_ips.Added().size(), 2u);
  EXPECT_TRUE(IsTemporaryAddress(phantom_ips, "1.1.1.4"));
  EXPECT_FALSE(IsTemporaryAddress(phantom_ips, "192.168.1.10"));
  EXPECT_FALSE(IsTemporaryAddress(phantom_ips, "1.1.1"));
  EXPECT_FALSE(IsTemporaryAddress(phantom_ips, "not an address"));
  EXPECT_THAT(
      Lines(ReadAdapterAddresses(network, phantom_ips)),
      ElementsAre("192.168.1.10  00-1A-2B-03-04-05 255.255.255.0", "192.168.1.11  02-00-00-00-00-07 255.255.255.0"));

  // An adapter that holds only a temporary address is not listed at all.
  network.adapters[0].addresses.erase(network.adapters[0].addresses.begin());
  EXPECT_THAT(Lines(ReadAdapterAddresses(network, phantom_ips)),
              ElementsAre("192.168.1.11  02-00-00-00-00-07 255.255.255.0"));
}

// Another helper's address goes when its lifetime ends: no camera is given an address in its network.
TEST(AdapterAddressesTest, LeavesOutAnotherHelpersAddresses) {
  FakeHostNetwork network;
  network.AddAdapter(3, "eth3",
                     {{"192.168.1.10", "255.255.255.0"},
                      {"198.18.9.4", "255.255.255.0"},
                      {"198.18.7.4", "255.255.255.0"},
                      {"10.5.0.1", "255.255.255.0"}});
  network.expires = [](std::uint32_t address) { return address != InAddr("198.18.7.4"); };
  PhantomIps phantom_ips(network, PhantomIps::ProductionRange());
  EXPECT_THAT(Lines(ReadAdapterAddresses(network, phantom_ips)),
              ElementsAre("192.168.1.10  00-00-00-00-00-00 255.255.255.0",
                          "198.18.7.4  00-00-00-00-00-00 255.255.255.0", "10.5.0.1  00-00-00-00-00-00 255.255.255.0"));
}

TEST(AdapterAddressesTest, AnAdapterWithoutIPv4IsListedButNotSummedUp) {
  FakeHostNetwork network;
  network.AddAdapter(2, "eth2", {}, {0x02, 0, 0, 0, 0, 0x02});
  network.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}, {"10.0.0.5", "255.0.0.0"}});
  PhantomIps phantom_ips(network, kWideRange);
  const std::vector<Network::Addr> addresses = ReadAdapterAddresses(network, phantom_ips);
  EXPECT_THAT(Lines(addresses),
              ElementsAre("0.0.0.0  02-00-00-00-00-02 0.0.0.0", "192.168.1.10  00-00-00-00-00-00 255.255.255.0",
                          "10.0.0.5  00-00-00-00-00-00 255.0.0.0"));
  EXPECT_EQ(HostSummary("camerapc", addresses), "camerapc @ 192.168.1.10 [255.255.255.0], 10.0.0.5 [255.0.0.0]");
  EXPECT_EQ(HostSummary("camerapc", {addresses[0]}), "camerapc @ ");
  EXPECT_EQ(HostSummary("", {addresses[1]}), " @ 192.168.1.10 [255.255.255.0]");
}

TEST(AdapterAddressesTest, AListThatCannotBeReadGivesNoEntries) {
  FakeHostNetwork network;
  network.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}});
  network.list_fails = true;
  PhantomIps phantom_ips(network, kWideRange);
  const std::vector<Network::Addr> addresses = ReadAdapterAddresses(network, phantom_ips);
  EXPECT_THAT(addresses, IsEmpty());
  EXPECT_EQ(HostSummary(network.HostName(), addresses), "camerapc @ ");
}

class ForgetArpEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    network_.neighbours = {{2, InAddr("192.168.1.50")},
                           {2, InAddr("192.168.1.51")},
                           {3, InAddr("192.168.1.50")},
                           {3, InAddr("192.168.1.52")}};
  }

  std::vector<std::string> Left() const {
    std::vector<std::string> rows;
    for (const NeighbourRow& row : network_.neighbours)
      rows.push_back(std::to_string(row.index) + " " + DottedText(row.address));
    return rows;
  }

  FakeHostNetwork network_;
};

TEST_F(ForgetArpEntriesTest, DeletesTheAddressOnEveryLinkReadingTheTableAgainAfterEach) {
  EXPECT_FALSE(ForgetArpEntries(network_, IP("192.168.1.50")));
  EXPECT_THAT(Left(), ElementsAre("2 192.168.1.51", "3 192.168.1.52"));
  EXPECT_THAT(network_.log, ElementsAre("ReadNeighbours", "DeleteNeighbour 2 192.168.1.50", "ReadNeighbours",
                                        "DeleteNeighbour 3 192.168.1.50", "ReadNeighbours"));
}

TEST_F(ForgetArpEntriesTest, SkipsAndReportsARefusedDeletion) {
  network_.refused_neighbours = {{2, InAddr("192.168.1.50")}};
  EXPECT_TRUE(ForgetArpEntries(network_, IP("192.168.1.50")));
  EXPECT_THAT(Left(), ElementsAre("2 192.168.1.50", "2 192.168.1.51", "3 192.168.1.52"));
}

TEST_F(ForgetArpEntriesTest, DeletesNothingWhenTheTableCannotBeRead) {
  network_.neighbour_reads_left = 0;
  EXPECT_FALSE(ForgetArpEntries(network_, IP("192.168.1.50")));
  EXPECT_EQ(Left().size(), 4u);
  EXPECT_THAT(network_.log, ElementsAre("ReadNeighbours"));
}

TEST_F(ForgetArpEntriesTest, AFailedReadAfterADeletionEndsTheCleanUp) {
  network_.neighbour_reads_left = 1;
  EXPECT_FALSE(ForgetArpEntries(network_, IP("192.168.1.50")));
  EXPECT_THAT(Left(), ElementsAre("2 192.168.1.51", "3 192.168.1.50", "3 192.168.1.52"));
}

TEST_F(ForgetArpEntriesTest, KnowsNoRowLimit) {
  network_.neighbours.clear();
  for (std::uint32_t i = 0; i < 1000; ++i) network_.neighbours.push_back({2, htonl(0x0A000001u + i)});
  network_.neighbours.push_back({5, InAddr("192.168.1.50")});
  EXPECT_FALSE(ForgetArpEntries(network_, IP("192.168.1.50")));
  EXPECT_EQ(network_.neighbours.size(), 1000u);
}

}  // namespace
}  // namespace kd
