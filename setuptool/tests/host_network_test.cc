// The host network layer on the kernel's own tables, in network namespaces the tests make.
#include "setuptool/host_network.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/neighbour.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/netif/netif.h"
#include "platform/netif/tests/network_namespace.h"
#include "setuptool/adapter_addresses.h"
#include "setuptool/helper_host_network.h"
#include "setuptool/phantom_ips.h"
#include "setuptool/tests/fake_host_network.h"
#include "setuptool/tests/killed_run.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// "<link>:<address>/<prefix>" of every IPv4 address the kernel holds outside loopback.
std::vector<std::string> KernelAddresses() {
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
  // functions. A failed read marks the test as failed and yields an empty list.
  std::vector<std::string> texts;
  const auto addresses = netif::ReadAddresses();
  EXPECT_TRUE(addresses.has_value());
  const auto links = netif::ReadLinks();
  EXPECT_TRUE(links.has_value());
  if (!addresses || !links) return texts;
  for (const netif::Address& a : *addresses) {
    // An address row carries just its link's index, so the name comes from the separately read
    // link table.
    const auto link = std::find_if(links->begin(), links->end(), [&](const auto& l) { return l.index == a.index; });
    // The two tables are read one after the other, so an address may name a link the second read
    // does not have; it is passed over like loopback.
    if (link == links->end() || link->name == "lo") continue;
    texts.push_back(link->name + ":" + DottedText(a.local) + "/" + std::to_string(a.prefix_length));
  }
  return texts;
}

// The result points into the vector passed in, so it lasts no longer than that listing. It is null
// when no adapter has the name.
const AdapterRow* Find(const std::vector<AdapterRow>& adapters, const std::string& name) {
  const auto it = std::find_if(adapters.begin(), adapters.end(), [&](const AdapterRow& a) { return a.name == name; });
  return it == adapters.end() ? nullptr : &*it;
}

std::vector<std::string> Masks(const AdapterRow& adapter) {
  std::vector<std::string> texts;
  for (const AdapterAddressRow& row : adapter.addresses)
    texts.push_back(DottedText(row.address) + "/" + DottedText(row.mask));
  return texts;
}

// The PC's two links pc0 and pc1 (a veth pair) in 10.77.0.0/24.
void BuildTwoLinksInOneNetwork() {
  // A failed ASSERT leaves just this function, not the test that called it; that is why the
  // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(testing::AddVethPair("pc0", "pc1"));
  ASSERT_TRUE(testing::AddAddress("pc0", "10.77.0.1/24", "10.77.0.255"));
  ASSERT_TRUE(testing::AddAddress("pc1", "10.77.0.2/24", "10.77.0.255"));
  // Both ends are brought up, since one end of a veth pair has no carrier while the other is down.
  ASSERT_TRUE(testing::SetLinkUp("pc0"));
  ASSERT_TRUE(testing::SetLinkUp("pc1"));
}

// Four links cover the cases: pc0 with two addresses, pc1 with one, "bare" up without an address,
// and "down" left down. "bare" has to be listed although its peer is down, and then carries one
// all-zero row. The second listing has to give pc0's addresses the same contexts as the first,
// since a caller keeps a context from one call to use in a later one.
TEST(SystemHostNetworkTest, ListsTheLinksThatAreUpWithTheirAddressesAndMasks) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_TRUE(testing::SetLinkUp("lo"));
    ASSERT_TRUE(testing::AddVethPair("pc0", "pc1"));
    ASSERT_TRUE(testing::AddVethPair("bare", "down"));
    ASSERT_TRUE(testing::AddAddress("pc0", "10.60.0.1/8", ""));
    ASSERT_TRUE(testing::AddAddress("pc0", "10.77.0.1/24", ""));
    ASSERT_TRUE(testing::AddAddress("pc1", "10.78.0.1/25", ""));
    for (const char* link : {"pc0", "pc1", "bare"}) ASSERT_TRUE(testing::SetLinkUp(link));

    SystemHostNetwork network;
    const auto adapters = network.ListAdapters();
    ASSERT_TRUE(adapters.has_value());
    std::vector<std::string> names;
    for (const AdapterRow& a : *adapters) names.push_back(a.name);
    EXPECT_THAT(names, UnorderedElementsAre("pc0", "pc1", "bare")) << "neither loopback nor a link that is down";
    EXPECT_TRUE(std::is_sorted(adapters->begin(), adapters->end(),
                               [](const AdapterRow& a, const AdapterRow& b) { return a.index < b.index; }));

    const AdapterRow* pc0 = Find(*adapters, "pc0");
    ASSERT_NE(pc0, nullptr);
    EXPECT_EQ(pc0->index, static_cast<std::uint32_t>(testing::LinkIndex("pc0")));
    EXPECT_EQ(pc0->description, "pc0");
    EXPECT_THAT(Masks(*pc0), ElementsAre("10.60.0.1/255.0.0.0", "10.77.0.1/255.255.255.0"));
    EXPECT_THAT(Masks(*Find(*adapters, "pc1")), ElementsAre("10.78.0.1/255.255.255.128"));
    EXPECT_THAT(Masks(*Find(*adapters, "bare")), ElementsAre("0.0.0.0/0.0.0.0"));
    const auto links = netif::ReadLinks();
    ASSERT_TRUE(links.has_value());
    const auto link = std::find_if(links->begin(), links->end(), [](const auto& l) { return l.name == "pc0"; });
    ASSERT_NE(link, links->end());
    EXPECT_TRUE(std::equal(pc0->mac.begin(), pc0->mac.end(), link->address.begin(), link->address.end()));

    const auto again = network.ListAdapters();
    ASSERT_TRUE(again.has_value());
    const AdapterRow* pc0_again = Find(*again, "pc0");
    ASSERT_NE(pc0_again, nullptr);
    ASSERT_EQ(pc0_again->addresses.size(), 2u);
    EXPECT_EQ(pc0_again->addresses[0].context, pc0->addresses[0].context);
    EXPECT_EQ(pc0_again->addresses[1].context, pc0->addresses[1].context);
    EXPECT_NE(pc0->addresses[0].context, pc0->addresses[1].context);
  });
}

// The context that AddAddress returns has to turn up in a fresh listing, beside the same address
// and mask, and has to be enough to delete the address again. KernelAddresses then reads the
// kernel's tables without going through the network under test, so a delete that merely claims
// success is noticed.
TEST(SystemHostNetworkTest, AddsAndDeletesAnAddressByItsContext) {
  // The second add of the same address has to be refused rather than answered with the context of
  // the existing one: a caller who got that would later delete an address it had not added.
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildTwoLinksInOneNetwork());
    SystemHostNetwork network;
    const std::uint32_t pc0 = static_cast<std::uint32_t>(testing::LinkIndex("pc0"));
    const auto context = network.AddAddress(pc0, InAddr("198.18.0.4"), InAddr("255.255.255.0"));
    ASSERT_TRUE(context.has_value());
    const auto adapters = network.ListAdapters();
    ASSERT_TRUE(adapters.has_value());
    const AdapterRow* row = Find(*adapters, "pc0");
    ASSERT_NE(row, nullptr);
    const auto added = std::find_if(row->addresses.begin(), row->addresses.end(),
                                    [&](const AdapterAddressRow& a) { return a.context == *context; });
    ASSERT_NE(added, row->addresses.end());
    EXPECT_EQ(DottedText(added->address), "198.18.0.4");
    EXPECT_EQ(DottedText(added->mask), "255.255.255.0");

    EXPECT_FALSE(network.AddAddress(pc0, InAddr("198.18.0.4"), InAddr("255.255.255.0")).has_value()) << "held already";
    EXPECT_TRUE(network.DeleteAddress(*context));
    EXPECT_THAT(KernelAddresses(), UnorderedElementsAre("pc0:10.77.0.1/24", "pc1:10.77.0.2/24"));
    EXPECT_FALSE(network.DeleteAddress(*context + 1000)) << "an unknown context";
  });
}

TEST(SystemHostNetworkTest, TemporaryAddressesComeAndGoWithThePhantomIps) {
  // The inner block ends the life of phantom_ips before the last check, because it is the
  // destructor that takes the addresses back. The network is declared outside the block and so is
  // still there for it.
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildTwoLinksInOneNetwork());
    SystemHostNetwork network;
    {
      PhantomIps phantom_ips(network, PhantomIps::ProductionRange());
      phantom_ips.Update();
      // The lower interface index gets the first address.
      const bool pc0_first = testing::LinkIndex("pc0") < testing::LinkIndex("pc1");
      const std::string first = pc0_first ? "pc0" : "pc1";
      const std::string second = pc0_first ? "pc1" : "pc0";
      EXPECT_THAT(KernelAddresses(), UnorderedElementsAre("pc0:10.77.0.1/24", "pc1:10.77.0.2/24",
                                                          first + ":198.18.0.4/24", second + ":198.18.1.3/24"));
      std::vector<std::string> listed;
      for (const Network::Addr& a : ReadAdapterAddresses(network, phantom_ips)) listed.push_back(a.address.ToString());
      EXPECT_THAT(listed, UnorderedElementsAre("10.77.0.1", "10.77.0.2"));
      phantom_ips.Update();
      EXPECT_EQ(KernelAddresses().size(), 4u) << "a second update adds nothing";
    }
    EXPECT_THAT(KernelAddresses(), UnorderedElementsAre("pc0:10.77.0.1/24", "pc1:10.77.0.2/24"));
  });
}

TEST(SystemHostNetworkTest, TheNextRunRemovesWhatAKilledRunAdded) {
  // The folder belongs to the parent, so the record outlives the child that writes it and the
  // second PhantomIps can read it.
  TempFolder folder;
  const std::filesystem::path record = PhantomIps::RecordPath(folder / "run");
  // Between the runs the kernel holds four addresses, the PC's two and the killed run's two. The
  // second PhantomIps is never told to Update: its constructor alone has to remove the two and
  // empty the record.
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildTwoLinksInOneNetwork());
    EXPECT_EQ(RunInChildProcess([&] {
                // This run happens in a child process, so that it can end without its destructors
                // while the test goes on.
                SystemHostNetwork network;
                PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record);
                // After this call the record has to be in the file already: _exit runs no
                // destructors and flushes no stdio buffers, so whatever still waited in memory
                // would be lost.
                phantom_ips.Update();
                ::_exit(phantom_ips.Added().size() == 2 ? 0 : 1);  // no destruction, as a kill
                // Not reached, as _exit does not come back; it gives the lambda its int return
                // type. The child's exit code is 0 when two addresses were added, otherwise 1.
                return 2;
              }),
              0);
    EXPECT_EQ(KernelAddresses().size(), 4u);
    SystemHostNetwork network;
    PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record);
    EXPECT_THAT(KernelAddresses(), UnorderedElementsAre("pc0:10.77.0.1/24", "pc1:10.77.0.2/24"));
    EXPECT_EQ(ReadBytes(record), "");
  });
}

// Gives the link index of each entry for the address, so an address known on two links yields two
// texts. After a failed read the list is empty too, but the EXPECT has then failed the test, so
// IsEmpty cannot pass unnoticed.
std::vector<std::string> NeighboursOf(const char* address) {
  std::vector<std::string> links;
  const auto rows = netif::ReadNeighbours();
  EXPECT_TRUE(rows.has_value());
  // The conditional makes a temporary vector in either case, and the range-for keeps it alive
  // until the loop ends.
  for (const netif::Neighbour& n : rows ? *rows : std::vector<netif::Neighbour>()) {
    if (n.address == InAddr(address)) links.push_back(std::to_string(n.index));
  }
  return links;
}

TEST(SystemHostNetworkTest, ForgetsEveryNeighbourEntryOfTheAddress) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildTwoLinksInOneNetwork());
    ASSERT_TRUE(testing::AddNeighbour("pc0", "10.77.0.50", "02:00:00:00:00:50", NUD_PERMANENT));
    ASSERT_TRUE(testing::AddNeighbour("pc1", "10.77.0.50", "02:00:00:00:01:50", NUD_STALE));
    ASSERT_TRUE(testing::AddNeighbour("pc0", "10.77.0.51", "02:00:00:00:00:51", NUD_STALE));
    SystemHostNetwork network;
    EXPECT_FALSE(ForgetArpEntries(network, IP("10.77.0.50")));
    EXPECT_THAT(NeighboursOf("10.77.0.50"), IsEmpty());
    EXPECT_EQ(NeighboursOf("10.77.0.51").size(), 1u);
  });
}

// The address sought sits in a table with 300 other rows, so a reader that stopped after 256 could
// miss it. The row count is checked with "at least", because the kernel may hold entries of its
// own beside the 301 made here.
TEST(SystemHostNetworkTest, ForgetsTheEntryInATableOfMoreThan256Rows) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildTwoLinksInOneNetwork());
    for (int i = 0; i < 300; ++i) {
      const std::string address = "10.77." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
      ASSERT_TRUE(testing::AddNeighbour("pc0", address, "02:00:00:00:02:00", NUD_PERMANENT)) << address;
    }
    ASSERT_TRUE(testing::AddNeighbour("pc1", "10.77.0.50", "02:00:00:00:01:50", NUD_PERMANENT));
    SystemHostNetwork network;
    const auto rows = network.ReadNeighbours();
    ASSERT_TRUE(rows.has_value());
    EXPECT_GE(rows->size(), 301u);
    EXPECT_FALSE(ForgetArpEntries(network, IP("10.77.0.50")));
    EXPECT_THAT(NeighboursOf("10.77.0.50"), IsEmpty());
  });
}

// The parent first shows that it may change the network, so the child's refusals come from the
// capabilities it gave up and not from the namespace. Afterwards the parent checks the tables
// itself: the addresses and the neighbour entry have to be as they were.
TEST(SystemHostNetworkTest, WithoutTheRightsChangesAreRefusedAndNothingThrows) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildTwoLinksInOneNetwork());
    ASSERT_TRUE(testing::AddNeighbour("pc0", "10.77.0.50", "02:00:00:00:00:50", NUD_STALE));
    SystemHostNetwork parent;
    EXPECT_TRUE(parent.MayChangeNetwork());
    // Each check's number is the child's exit code when it fails.
    EXPECT_EQ(RunInChildProcess([] {
                // Given up in the child alone; the test process needs its rights for the
                // namespaces of later tests.
                if (!ClearCapabilities()) return 10;
                SystemHostNetwork network;
                if (network.MayChangeNetwork()) return 11;
                // Reading takes no rights, so both links still have to be listed.
                const auto adapters = network.ListAdapters();
                if (!adapters || adapters->size() != 2) return 12;
                const std::uint32_t pc0 = adapters->front().index;
                if (network.AddAddress(pc0, InAddr("198.18.0.4"), InAddr("255.255.255.0"))) return 13;
                if (network.DeleteNeighbour({pc0, InAddr("10.77.0.50")})) return 14;
                // True is expected here: the entry could not be removed, and the caller has to
                // hear of it.
                if (!ForgetArpEntries(network, IP("10.77.0.50"))) return 15;
                PhantomIps phantom_ips(network, PhantomIps::ProductionRange());
                // Both adds are refused inside Update, which has to come back normally and count
                // neither address as added.
                phantom_ips.Update();
                return phantom_ips.Added().empty() ? 0 : 16;
              }),
              0);
    EXPECT_THAT(KernelAddresses(), UnorderedElementsAre("pc0:10.77.0.1/24", "pc1:10.77.0.2/24"));
    EXPECT_EQ(NeighboursOf("10.77.0.50").size(), 1u);
  });
}

// In a child: the network rights out of reach of this process and of every program it starts, as an
// ordinary user without file capabilities has them. True when done.
bool DropNetworkRights() {
  // The bounding set comes first, because dropping from it needs CAP_SETPCAP, which
  // ClearCapabilities takes away. Clearing alone would not do: a process running as root regains
  // capabilities when it executes a program, up to what the bounding set allows, so the helper
  // would start with the network rights again.
  return ::prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0) == 0 && ::prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) == 0 &&
         ClearCapabilities();
}

TEST(HelperHostNetworkTest, ChangesGoThroughTheHelperWhoseRulesHoldEvenForRoot) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildTwoLinksInOneNetwork());
    ASSERT_TRUE(testing::AddNeighbour("pc0", "10.77.0.50", "02:00:00:00:00:50", NUD_REACHABLE));
    ASSERT_TRUE(testing::AddNeighbour("pc0", "10.77.0.60", "02:00:00:00:00:60", NUD_PERMANENT));
    NetHelper helper(NET_HELPER_PROGRAM);
    HelperHostNetwork network(helper);
    EXPECT_FALSE(helper.Running()) << "started at the first request";
    const std::uint32_t pc0 = static_cast<std::uint32_t>(testing::LinkIndex("pc0"));
    const auto context = network.AddAddress(pc0, InAddr("198.18.0.4"), InAddr("255.255.255.0"));
    ASSERT_TRUE(context.has_value());
    EXPECT_TRUE(helper.Running());
    const auto adapters = network.ListAdapters();
    ASSERT_TRUE(adapters.has_value());
    const AdapterRow* row = Find(*adapters, "pc0");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(std::any_of(row->addresses.begin(), row->addresses.end(),
                            [&](const AdapterAddressRow& a) { return a.context == *context; }));
    EXPECT_TRUE(network.DeleteAddress(*context));
    EXPECT_TRUE(network.MayChangeNetwork());
    // This process could, the helper will not.
    EXPECT_FALSE(network.AddAddress(pc0, InAddr("10.77.0.9"), InAddr("255.255.255.0")).has_value());
    EXPECT_FALSE(network.AddAddress(pc0, InAddr("198.18.0.4"), InAddr("255.255.0.0")).has_value());
    const std::uint32_t lo = static_cast<std::uint32_t>(testing::LinkIndex("lo"));
    EXPECT_FALSE(network.AddAddress(lo, InAddr("198.18.0.4"), InAddr("255.255.255.0")).has_value());
    const std::uint32_t pc0_address_context = row->addresses.front().context;
    EXPECT_FALSE(network.DeleteAddress(pc0_address_context)) << "10.77.0.1/24 is not the tool's";
    EXPECT_FALSE(ForgetArpEntries(network, IP("10.77.0.50")));
    EXPECT_THAT(NeighboursOf("10.77.0.50"), IsEmpty());
    EXPECT_TRUE(ForgetArpEntries(network, IP("10.77.0.60"))) << "a pinned entry is refused";
    EXPECT_THAT(NeighboursOf("10.77.0.60"), ::testing::SizeIs(1));
    EXPECT_THAT(KernelAddresses(), UnorderedElementsAre("pc0:10.77.0.1/24", "pc1:10.77.0.2/24"));
    EXPECT_TRUE(helper.Running()) << "refusals cost the helper nothing";
  });
}

// The record names the PC's own two addresses, as a damaged or altered one might. It has to be
// powerless both through the helper and with the process's own rights, where the kernel itself
// would allow the delete.
TEST(HelperHostNetworkTest, ARecordNamingAnotherAddressOfThePcLeavesItInPlace) {
  TempFolder folder;
  const std::filesystem::path record = PhantomIps::RecordPath(folder / "run");
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildTwoLinksInOneNetwork());
    const std::string pc0 = std::to_string(testing::LinkIndex("pc0"));
    const std::string pc1 = std::to_string(testing::LinkIndex("pc1"));
    NetHelper helper(NET_HELPER_PROGRAM);
    HelperHostNetwork through_helper(helper);
    SystemHostNetwork own_rights;
    for (HostNetwork* network : {static_cast<HostNetwork*>(&through_helper), static_cast<HostNetwork*>(&own_rights)}) {
      // Nothing has made the record's folder before the first pass; on the second the call finds
      // it there and does nothing.
      std::filesystem::create_directories(record.parent_path());
      // Written anew in each pass, so that the second network meets the same two lines whatever
      // the first did with the file. A line holds the link's index, its name and the address with
      // its prefix length.
      WriteBytes(record, pc0 + " pc0 10.77.0.1/24\n" + pc1 + " pc1 10.77.0.2/24\n");
      std::vector<std::string> told;
      {
        // The record is dealt with in the constructor, and Update is not called, so nothing is
        // added in this test. `told` is declared before the block, as the callback writes to it
        // for as long as phantom_ips lives.
        PhantomIps phantom_ips(*network, PhantomIps::ProductionRange(), record,
                               [&](const std::string& line) { told.push_back(line); });
      }
      EXPECT_THAT(KernelAddresses(), UnorderedElementsAre("pc0:10.77.0.1/24", "pc1:10.77.0.2/24"));
      // Two lines in the record, but one line to the user.
      EXPECT_EQ(told.size(), 1u);
    }
  });
}

// A run killed with its helper leaves its addresses until their lifetime ends, and a record that the next
// run's helper may not act on. The next run adds its own in other networks, lists none of the killed one's,
// and says so in one line: neither it nor its helper asks to delete what only the ended helper could.
TEST(HelperHostNetworkTest, AfterARunKilledWithItsHelperTheNextAddsItsOwn) {
  // Made outside the namespace body, so the killed run and the next one share the same record
  // file.
  TempFolder folder;
  const std::filesystem::path record = PhantomIps::RecordPath(folder / "run");
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildTwoLinksInOneNetwork());
    // The lower interface index gets the first address.
    const bool pc0_first = testing::LinkIndex("pc0") < testing::LinkIndex("pc1");
    const std::string first = pc0_first ? "pc0" : "pc1";
    const std::string second = pc0_first ? "pc1" : "pc0";
    ASSERT_EQ(KillRunWithItsHelper(NET_HELPER_PROGRAM, record, 2), kRunKilled);
    const std::vector<std::string> left = {"pc0:10.77.0.1/24", "pc1:10.77.0.2/24", first + ":198.18.0.4/24",
                                           second + ":198.18.1.3/24"};
    ASSERT_THAT(KernelAddresses(), UnorderedElementsAreArray(left));
    ASSERT_THAT(ReadBytes(record), HasSubstr("198.18.1.3/24"));

    std::vector<std::string> told;
    ::testing::internal::CaptureStderr();
    {
      NetHelper helper(NET_HELPER_PROGRAM);
      HelperHostNetwork network(helper);
      PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record,
                             [&](const std::string& line) { told.push_back(line); });
      EXPECT_EQ(ReadBytes(record), "") << "the killed run's lines are dropped";
      phantom_ips.Update();
      std::vector<std::string> held = left;
      held.insert(held.end(), {first + ":198.18.2.3/24", second + ":198.18.3.3/24"});
      EXPECT_THAT(KernelAddresses(), UnorderedElementsAreArray(held));
      std::vector<std::string> listed;
      for (const Network::Addr& a : ReadAdapterAddresses(network, phantom_ips)) listed.push_back(a.address.ToString());
      EXPECT_THAT(listed, UnorderedElementsAre("10.77.0.1", "10.77.0.2"));
      phantom_ips.Update();
      EXPECT_THAT(KernelAddresses(), UnorderedElementsAreArray(held)) << "a second update adds nothing";
      EXPECT_TRUE(helper.Running());
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("refused"), std::string::npos) << errors;
    EXPECT_THAT(KernelAddresses(), UnorderedElementsAreArray(left)) << "its own gone, the killed run's left to expire";
    EXPECT_EQ(ReadBytes(record), "");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_THAT(told[0], HasSubstr(" 198.18.0.4/24 198.18.1.3/24"));
  });
}

// Tells a helper that answers "no" from one that has failed: it has to refuse the changes and the
// ping and yet be running at the end. Were it taken for failed, the process's own rights would
// decide instead.
TEST(HelperHostNetworkTest, AHelperWithoutRightsChangesNothingAndSaysSo) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildTwoLinksInOneNetwork());
    ASSERT_TRUE(testing::AddNeighbour("pc0", "10.77.0.50", "02:00:00:00:00:50", NUD_STALE));
    // Each check's number is the child's exit code when it fails.
    EXPECT_EQ(RunInChildProcess([] {
                // Has to come before the helper is started, as a program gets its rights from the
                // process that starts it.
                if (!DropNetworkRights()) return 10;
                NetHelper helper(NET_HELPER_PROGRAM);
                HelperHostNetwork network(helper);
                if (network.MayChangeNetwork()) return 11;
                // The question just asked started the helper, so the "no" came from it and not
                // from the process's own lack of rights.
                if (!helper.Running()) return 12;
                // Looked up again in the child, because this lambda captures nothing.
                const std::uint32_t pc0 = static_cast<std::uint32_t>(testing::LinkIndex("pc0"));
                if (network.AddAddress(pc0, InAddr("198.18.0.4"), InAddr("255.255.255.0"))) return 13;
                if (network.DeleteNeighbour({pc0, InAddr("10.77.0.50")})) return 14;
                PhantomIps phantom_ips(network, PhantomIps::ProductionRange());
                phantom_ips.Update();
                if (!phantom_ips.Added().empty()) return 15;
                HelperPinger pinger(helper);
                try {
                  // Has to throw rather than return false: false would mean that the host is
                  // silent, while here no ping could be sent. The address is the PC's own, so a
                  // ping that did go out could hardly stay unanswered.
                  pinger.Ping(IP("10.77.0.2"), std::chrono::milliseconds(300));
                  return 16;
                } catch (const PingUnavailable&) {
                }
                // Reached through the catch; without an exception the child has already returned
                // 17's neighbour, 16.
                return helper.Running() ? 0 : 17;
              }),
              0);
    EXPECT_THAT(KernelAddresses(), UnorderedElementsAre("pc0:10.77.0.1/24", "pc1:10.77.0.2/24"));
    EXPECT_EQ(NeighboursOf("10.77.0.50").size(), 1u);
  });
}

// The same calls run twice with a helper that cannot start. With the rights, adding, deleting and
// pinging work; without them, the change is refused. In the first half Running() is false right
// after a successful MayChangeNetwork, which shows that the answer did not come from a helper.
TEST(HelperHostNetworkTest, WithoutTheHelperTheProcesssOwnRightsDecide) {
  // Nothing is put in this folder, so the helper's path below it leads to no program.
  TempFolder folder;
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildTwoLinksInOneNetwork());
    ASSERT_TRUE(testing::SetLinkUp("lo"));  // the way a ping to an own address takes
    const std::uint32_t pc0 = static_cast<std::uint32_t>(testing::LinkIndex("pc0"));
    // Root (or a user namespace's root) as the README's fresh-machine commands run the tool.
    {
      NetHelper helper(folder / "camseeder-net");
      HelperHostNetwork network(helper);
      HelperPinger pinger(helper);
      EXPECT_TRUE(network.MayChangeNetwork());
      EXPECT_FALSE(helper.Running());
      const auto context = network.AddAddress(pc0, InAddr("198.18.0.4"), InAddr("255.255.255.0"));
      ASSERT_TRUE(context.has_value());
      EXPECT_TRUE(network.DeleteAddress(*context));
      EXPECT_TRUE(pinger.Ping(IP("10.77.0.2"), std::chrono::milliseconds(2000)));
    }
    EXPECT_EQ(RunInChildProcess([&] {
                // The bounding set matters less here, as no helper gets to run, but the child ends
                // up with the same rights as in the test above.
                if (!DropNetworkRights()) return 10;
                NetHelper helper(folder / "camseeder-net");
                HelperHostNetwork network(helper);
                if (network.MayChangeNetwork()) return 11;
                // The lambda captures by reference: pc0 and the folder are the parent's, and the
                // index holds in the child because it works in the same namespace.
                return network.AddAddress(pc0, InAddr("198.18.0.4"), InAddr("255.255.255.0")) ? 12 : 0;
              }),
              0);
    EXPECT_THAT(KernelAddresses(), UnorderedElementsAre("pc0:10.77.0.1/24", "pc1:10.77.0.2/24"));
  });
}

// Runs outside a namespace made for it, since this network is expected to offer one fixed adapter
// and to refuse changes. MayChangeNetwork still says yes, so a caller must not take that as a
// promise that an add will succeed.
TEST(LoopbackHostNetworkTest, ListsOnlyTheLoopbackAndChangesNothing) {
  LoopbackHostNetwork network;
  const auto adapters = network.ListAdapters();
  ASSERT_TRUE(adapters.has_value());
  ASSERT_EQ(adapters->size(), 1u);
  EXPECT_EQ(adapters->front().name, "lo");
  EXPECT_THAT(Masks(adapters->front()), ElementsAre("127.0.0.1/255.0.0.0"));
  EXPECT_TRUE(Ethernet(adapters->front().mac.data()).IsZero());
  // An address that would fit the loopback's own network, so the refusal is not about its range.
  EXPECT_FALSE(network.AddAddress(adapters->front().index, InAddr("127.0.0.9"), InAddr("255.0.0.0")));
  EXPECT_FALSE(network.DeleteAddress(adapters->front().addresses.front().context));
  // The fallback holds one row on purpose: a failed read would yield it and break IsEmpty, where
  // an empty fallback would let the failure pass as an empty table.
  EXPECT_THAT(network.ReadNeighbours().value_or(std::vector<NeighbourRow>{{1, 1}}), IsEmpty());
  EXPECT_TRUE(network.MayChangeNetwork());
  char name[256] = {};
  // One byte less than the buffer, so the last zero survives even where a long name is cut without
  // a terminator.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(network.HostName(), name);
}

}  // namespace
}  // namespace kd
