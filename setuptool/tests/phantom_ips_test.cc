/*
 * Exercises the handing out of temporary addresses to adapters that share their only network,
 * against a fake network that logs each add and delete. An update picks the adapters and adds
 * addresses, and the destructor deletes them, so most tests put the object in an inner block and
 * look at the fake after it. The record tests follow the file that names the addresses: it is
 * written before an add, emptied after a clean end, and read by the constructor to remove what a
 * killed run left. Further tests plant foreign names, lines and folders there and check that
 * nothing but the tool's own addresses is touched.
 */
#include "setuptool/phantom_ips.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd/durable_write.h"
#include "platform/root/system_root.h"
#include "setuptool/tests/fake_host_network.h"
#include "testing/child_process.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using namespace std::string_view_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

const PhantomIps::Range kWideIpRange{InAddr("1.1.1.3"), InAddr("223.255.255.254")};
const std::string kSlash24 = "/255.255.255.0";

// Picks the logged calls that begin with the given word, in the order they were made. Searching
// backwards from position 0 can only match at the start of the line.
std::vector<std::string> Calls(const FakeHostNetwork& network, const std::string& kind) {
  std::vector<std::string> calls;
  std::copy_if(network.log.begin(), network.log.end(), std::back_inserter(calls),
               [&](const std::string& line) { return line.rfind(kind, 0) == 0; });
  return calls;
}

std::vector<std::string> AddedTexts(const PhantomIps& phantom_ips) {
  std::vector<std::string> texts;
  for (const auto& [context, address] : phantom_ips.Added()) texts.push_back(DottedText(address));
  return texts;
}

// Two adapters sharing 192.168.1.0/24, indexes 3 and 7.
void TwoInOneNetwork(FakeHostNetwork& network) {
  network.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}});
  network.AddAdapter(7, "eth7", {{"192.168.1.11", "255.255.255.0"}});
}

// Only adapter 3 is a candidate: 7 shares its network but also has one of its own.
void OneCandidate(FakeHostNetwork& network) {
  network.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}});
  network.AddAdapter(7, "eth7", {{"192.168.1.11", "255.255.255.0"}, {"10.5.0.1", "255.255.255.0"}});
}

// Whether an address lies in 1.1.0.0/16, where the cases below put another helper's addresses.
bool InOneOne(std::uint32_t address) { return (ntohl(address) >> 16) == 0x0101; }

// From 4 to 35 makes 32 tries. A refused add moves on to the next address of the same network, not
// to another network.
std::vector<std::string> ThirtyTwoRefusedOnAdapter3() {
  std::vector<std::string> adds;
  for (int last = 4; last <= 35; ++last) adds.push_back("AddAddress 3 1.1.1." + std::to_string(last) + kSlash24);
  return adds;
}

struct Case {
  const char* name;
  std::function<void(FakeHostNetwork&)> script;
  std::vector<std::string> adds;   // every add tried, in order
  std::vector<std::string> added;  // Added() after the updates
  // The defaults let a short row stop after its expected addresses and still run one update over
  // the wide range.
  PhantomIps::Range range = kWideIpRange;
  int updates = 1;
  // Checks after destruction.
  std::function<void(const FakeHostNetwork&)> after = nullptr;
};

TEST(PhantomIpsTest, GivesEachAdapterSharingItsOnlyNetworkATemporaryAddress) {
  const Case cases[] = {
      {"one adapter",
       [](FakeHostNetwork& n) {
         n.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}});
       },
       {},
       {}},
      {"two adapters in different networks",
       [](FakeHostNetwork& n) {
         n.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}});
         n.AddAdapter(7, "eth7", {{"192.168.2.10", "255.255.255.0"}});
       },
       {},
       {}},
      {"two adapters in one network, a second update adds nothing",
       TwoInOneNetwork,
       {"AddAddress 3 1.1.1.4" + kSlash24, "AddAddress 7 1.1.2.3" + kSlash24},
       {"1.1.1.4", "1.1.2.3"},
       kWideIpRange,
       2,
       [](const FakeHostNetwork& n) {
         // Runs after the object is gone, so the addresses must have been deleted by its
         // destructor.
         EXPECT_FALSE(n.Holds("1.1.1.4"));
         EXPECT_FALSE(n.Holds("1.1.2.3"));
       }},
      {"a mask of 255.0.0.0 compares every network under it",
       [](FakeHostNetwork& n) {
         n.AddAdapter(2, "eth2", {{"10.0.0.1", "255.0.0.0"}});
         n.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}});
         n.AddAdapter(7, "eth7", {{"192.168.2.10", "255.255.255.0"}});
       },
       {"AddAddress 3 1.1.1.4" + kSlash24, "AddAddress 7 2.0.0.3" + kSlash24},
       {"1.1.1.4", "2.0.0.3"}},
      {"an adapter in two networks, one of them shared, gets nothing",
       OneCandidate,
       {"AddAddress 3 1.1.1.4" + kSlash24},
       {"1.1.1.4"}},
      {"every add refused: 32 tries",
       [](FakeHostNetwork& n) {
         OneCandidate(n);
         // Adapter 7 has a network of its own, so all the tries fall on adapter 3 and their number
         // can be counted.
         n.accept_add = [](std::uint32_t, std::uint32_t) { return false; };
       },
       ThirtyTwoRefusedOnAdapter3(),
       {}},
      {"an add the listing does not show is deleted and the next address tried",
       [](FakeHostNetwork& n) {
         TwoInOneNetwork(n);
         // The fake accepts this add but leaves the address out of its listing, so success has to
         // be judged by the listing and not by the call's result alone.
         n.unlisted = {"1.1.1.4"};
       },
       {"AddAddress 3 1.1.1.4" + kSlash24, "AddAddress 3 1.1.1.5" + kSlash24, "AddAddress 7 1.1.2.3" + kSlash24},
       {"1.1.1.5", "1.1.2.3"},
       kWideIpRange,
       1,
       [](const FakeHostNetwork& n) {
         EXPECT_THAT(Calls(n, "DeleteAddress"), ::testing::SizeIs(3)) << "one at once, two at destruction";
         EXPECT_FALSE(n.Holds("1.1.1.4"));
       }},
      {"that delete refused keeps the entry for the destruction",
       [](FakeHostNetwork& n) {
         TwoInOneNetwork(n);
         n.unlisted = {"1.1.1.4"};
         n.refused_deletes = {"1.1.1.4"};
       },
       {"AddAddress 3 1.1.1.4" + kSlash24, "AddAddress 3 1.1.1.5" + kSlash24, "AddAddress 7 1.1.2.3" + kSlash24},
       {"1.1.1.4", "1.1.1.5", "1.1.2.3"},
       kWideIpRange,
       1,
       [](const FakeHostNetwork& n) {
         const std::vector<std::string> deletes = Calls(n, "DeleteAddress");
         ASSERT_FALSE(deletes.empty());
         // The first delete is the immediate one for 1.1.1.4. The same call has to turn up again,
         // because the destructor retries every entry it still holds.
         EXPECT_GE(std::count(deletes.begin(), deletes.end(), deletes.front()), 2) << "tried again at destruction";
         EXPECT_TRUE(n.Holds("1.1.1.4"));
         EXPECT_FALSE(n.Holds("1.1.1.5"));
         EXPECT_FALSE(n.Holds("1.1.2.3"));
       }},
      {"a delete refused at destruction leaves only that address",
       [](FakeHostNetwork& n) {
         TwoInOneNetwork(n);
         n.refused_deletes = {"1.1.1.4"};
       },
       {"AddAddress 3 1.1.1.4" + kSlash24, "AddAddress 7 1.1.2.3" + kSlash24},
       {"1.1.1.4", "1.1.2.3"},
       kWideIpRange,
       1,
       [](const FakeHostNetwork& n) {
         EXPECT_TRUE(n.Holds("1.1.1.4"));
         EXPECT_FALSE(n.Holds("1.1.2.3"));
       }},
      {"the production range",
       TwoInOneNetwork,
       {"AddAddress 3 198.18.0.4" + kSlash24, "AddAddress 7 198.18.1.3" + kSlash24},
       {"198.18.0.4", "198.18.1.3"},
       PhantomIps::ProductionRange()},
      {"another helper's addresses separate nothing, and their networks stay its own",
       [](FakeHostNetwork& n) {
         n.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}, {"1.1.1.4", "255.255.255.0"}});
         n.AddAdapter(7, "eth7", {{"192.168.1.11", "255.255.255.0"}, {"1.1.2.3", "255.255.255.0"}});
         n.expires = InOneOne;  // the tool's own adds too, and they still separate: the second update adds nothing
       },
       {"AddAddress 3 1.1.3.3" + kSlash24, "AddAddress 7 1.1.4.3" + kSlash24},
       {"1.1.3.3", "1.1.4.3"},
       kWideIpRange,
       2,
       [](const FakeHostNetwork& n) {
         EXPECT_THAT(Calls(n, "DeleteAddress"), ::testing::SizeIs(2)) << "its own only";
         EXPECT_TRUE(n.Holds("1.1.1.4"));
         EXPECT_TRUE(n.Holds("1.1.2.3"));
       }},
      {"another helper's /24 stays unused whole under narrower networks",
       [](FakeHostNetwork& n) {
         n.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.128"}});
         n.AddAdapter(7, "eth7", {{"192.168.1.11", "255.255.255.128"}, {"10.9.0.1", "255.255.255.128"}});
         n.AddAdapter(9, "eth9", {{"1.1.1.4", "255.255.255.0"}});
         n.expires = InOneOne;
       },
       {"AddAddress 3 1.1.2.3" + kSlash24},
       {"1.1.2.3"}},
      {"an address with a lifetime outside the range separates",
       [](FakeHostNetwork& n) {
         n.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}});
         n.AddAdapter(7, "eth7", {{"192.168.1.11", "255.255.255.0"}, {"10.5.0.1", "255.255.255.0"}});
         n.expires = [](std::uint32_t) { return true; };
       },
       {"AddAddress 3 198.18.0.4" + kSlash24},
       {"198.18.0.4"},
       PhantomIps::ProductionRange()},
      {"an address with a lifetime in the range but not a /24 separates",
       [](FakeHostNetwork& n) {
         n.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}});
         // In the range and with a lifetime, but a /25: the tool gives out /24 addresses, so this
         // one counts as an ordinary network.
         n.AddAdapter(7, "eth7", {{"192.168.1.11", "255.255.255.0"}, {"198.18.5.1", "255.255.255.128"}});
         n.expires = [](std::uint32_t) { return true; };
       },
       {"AddAddress 3 198.18.0.4" + kSlash24},
       {"198.18.0.4"},
       PhantomIps::ProductionRange()},
      {"a lasting address in the range separates",
       [](FakeHostNetwork& n) {
         n.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}});
         n.AddAdapter(7, "eth7", {{"192.168.1.11", "255.255.255.0"}, {"198.18.0.4", "255.255.255.0"}});
       },
       {"AddAddress 3 198.18.1.3" + kSlash24},
       {"198.18.1.3"},
       PhantomIps::ProductionRange()},
      {"a start at the range's end", TwoInOneNetwork, {}, {}, {InAddr("10.0.0.9"), InAddr("10.0.0.9")}},
      {"a range of two networks, both used",
       [](FakeHostNetwork& n) {
         TwoInOneNetwork(n);
         n.AddAdapter(9, "eth9", {{"1.1.1.10", "255.255.255.0"}, {"1.1.2.10", "255.255.255.0"}});
       },
       {},
       {},
       {InAddr("1.1.1.3"), InAddr("1.1.2.254")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHostNetwork network;
    c.script(network);
    {
      // The inner block ends the object's life before the row's later checks, while the fake it
      // refers to lives on.
      PhantomIps phantom_ips(network, c.range);
      std::uint32_t widest = 0;
      for (int i = 0; i < c.updates; ++i) {
        phantom_ips.Update();
        // Zero means that no update has run yet, so there is nothing to compare the first mask
        // with.
        if (widest != 0) {
          EXPECT_FALSE(PhantomIps::CompareNet(widest, phantom_ips.WidestMaskForTesting())) << "narrowed";
        }
        widest = phantom_ips.WidestMaskForTesting();
      }
      // The tries must match in order, because the order shows how the search moves on; what
      // Added() holds is compared below without regard to order.
      EXPECT_THAT(Calls(network, "AddAddress"), ElementsAreArray(c.adds));
      EXPECT_THAT(AddedTexts(phantom_ips), UnorderedElementsAreArray(c.added));
      for (const std::string& add : Calls(network, "AddAddress")) {
        const std::string address = add.substr(add.find(' ', 11) + 1, add.find('/') - add.find(' ', 11) - 1);
        const int last = ntohl(InAddr(address)) & 0xFF;
        // Addresses ending in 0, 1, 2 or 255 must not be given out, whichever network the search
        // has reached.
        EXPECT_TRUE(last > 2 && last < 255) << add;
      }
    }
    if (c.after) c.after(network);
  }
}

TEST(PhantomIpsTest, WidestMaskNeverNarrows) {
  FakeHostNetwork network;
  network.AddAdapter(2, "eth2", {{"10.0.0.1", "255.0.0.0"}});
  TwoInOneNetwork(network);
  PhantomIps phantom_ips(network, kWideIpRange);
  phantom_ips.Update();
  EXPECT_EQ(phantom_ips.WidestMaskForTesting(), InAddr("255.0.0.0"));
  // The adapter with index 2 was added first, so it is the first in the list.
  network.adapters.erase(network.adapters.begin());  // the wide adapter goes away
  phantom_ips.Update();
  EXPECT_EQ(phantom_ips.WidestMaskForTesting(), InAddr("255.0.0.0"));
  // A listing that fails gives no masks at all, and that must not reset the one already found.
  network.list_fails = true;
  phantom_ips.Update();
  EXPECT_EQ(phantom_ips.WidestMaskForTesting(), InAddr("255.0.0.0"));
}

class PhantomIpsRecordTest : public ::testing::Test {
 protected:
  std::string Record() const { return ReadBytes(record_); }

  TempFolder folder_;
  // Built from folder_, which therefore has to be declared first. The run folder is not made here:
  // tests that plant a record create it themselves, and the others leave it to the tool.
  std::filesystem::path record_ = PhantomIps::RecordPath(folder_ / "run");
};

TEST_F(PhantomIpsRecordTest, NamesEachAddressBeforeItIsAddedAndEmptiesAtTheEnd) {
  FakeHostNetwork network;
  TwoInOneNetwork(network);
  std::vector<std::string> seen_at_add;
  // The fake asks this at the moment of the add, so the copy shows what was on disk just then. If
  // the order were reversed, a run killed between the two steps would leave an address that no
  // record names.
  network.accept_add = [&](std::uint32_t, std::uint32_t) {
    seen_at_add.push_back(Record());
    return true;
  };
  {
    PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record_);
    phantom_ips.Update();
    EXPECT_EQ(Record(), "3 eth3 198.18.0.4/24\n7 eth7 198.18.1.3/24\n");
  }
  // The first copy holds only adapter 3's line: the record grows by one address before each add
  // and is not written for all of them at once.
  EXPECT_THAT(seen_at_add, ElementsAre("3 eth3 198.18.0.4/24\n", "3 eth3 198.18.0.4/24\n7 eth7 198.18.1.3/24\n"));
  EXPECT_EQ(Record(), "");
}

TEST_F(PhantomIpsRecordTest, ARefusedAddLeavesNothingRecorded) {
  FakeHostNetwork network;
  OneCandidate(network);
  network.privileged = false;
  {
    PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record_);
    phantom_ips.Update();
    EXPECT_EQ(Calls(network, "AddAddress").size(), 32u);
    // Read while the object still lives, so it is the update that took the refused addresses out
    // again and not the destructor.
    EXPECT_EQ(Record(), "");
  }
}

TEST_F(PhantomIpsRecordTest, AnAddressThatCannotBeRecordedIsNotAdded) {
  FakeHostNetwork network;
  TwoInOneNetwork(network);
  // Only replacing the record fails. The hook stays set until the object is gone, so the
  // destructor runs under the same failure.
  SetReplaceFileFailureForTesting([&](const std::filesystem::path& path) { return path == record_; });
  {
    PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record_);
    phantom_ips.Update();
    EXPECT_THAT(phantom_ips.Added(), IsEmpty());
  }
  // The hook outlasts the test unless it is cleared, and would then reach into later ones.
  SetReplaceFileFailureForTesting(nullptr);
  EXPECT_THAT(Calls(network, "AddAddress"), IsEmpty());
}

TEST_F(PhantomIpsRecordTest, RemovesTheLeftoversOfAKilledRunAndNothingElse) {
  FakeHostNetwork network;
  network.AddAdapter(
      3, "eth3", {{"192.168.1.10", "255.255.255.0"}, {"198.18.0.4", "255.255.255.0"}, {"198.18.0.5", "255.255.255.0"}});
  network.AddAdapter(7, "eth7", {{"198.18.1.3", "255.255.255.0"}});
  network.AddAdapter(9, "wlan0", {{"198.18.2.3", "255.255.255.0"}});
  std::filesystem::create_directories(record_.parent_path());
  WriteBytes(record_,
             "3 eth3 198.18.0.4/24\n"
             "7 eth7 198.18.1.3/24\n"
             "9 eth9 198.18.2.3/24\n"   // the link has another name now
             "3  eth3 198.18.0.5/24\n"  // no line of ours
             "3 eth3 198.18.0.5/24 x\n"
             "3 eth3 198.18.0.500/24\n"
             "3 eth3 198.18.0.5\0\0/24\n"
             "3 eth3 198.18.0.5/33\n"
             "99999999999 eth3 198.18.0.5/24\n"
             "garbage"sv);  // sv: the zero bytes are part of the file
  // Deletes go by the context number, not by the address. It has to be looked up now, because
  // afterwards the address is gone from the fake.
  const std::string first = "DeleteAddress " + std::to_string(network.ContextOf(3, "198.18.0.4"));
  const std::string second = "DeleteAddress " + std::to_string(network.ContextOf(7, "198.18.1.3"));
  {
    PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record_);
    EXPECT_EQ(Record(), "");
    // No update has run: the constructor alone reads the record and removes the leftovers, and the
    // lines it cannot use are dropped from the record as well.
    EXPECT_THAT(Calls(network, "DeleteAddress"), ElementsAre(first, second));
  }
  EXPECT_FALSE(network.Holds("198.18.0.4"));
  EXPECT_FALSE(network.Holds("198.18.1.3"));
  EXPECT_TRUE(network.Holds("198.18.2.3"));
  EXPECT_TRUE(network.Holds("198.18.0.5"));
  EXPECT_TRUE(network.Holds("192.168.1.10"));
}

// Another account plants the record's name under a umask of 000, in a run folder every account may write: the
// record is opened through the one door (a regular file of one link, no link followed there, no wait on a
// FIFO), read through nothing planted, named with the reason in one line, and then replaced by a record of
// the tool's own; the run folder is 0755.
TEST_F(PhantomIpsRecordTest, APlantedRecordNeitherHoldsTheToolNorLeadsElsewhere) {
  // With nothing masked, the modes 0600 and 0755 checked at the end must come from the tool itself
  // and not from the caller's umask.
  const ScopedUmask umask(0);
  const std::filesystem::path victim = folder_ / "victim";
  const struct {
    Planted planted;
    const char* why;  // empty: nothing to say, the name leads nowhere
  } cases[] = {{Planted::kFifo, "not a regular file"},
               {Planted::kLink, "symbolic link"},
               {Planted::kDanglingLink, "symbolic link"},
               {Planted::kHardLink, "more than one link"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Clears the previous plant. remove_all deletes a link itself and not its target, so the
    // victim outside the run folder survives.
    std::filesystem::remove_all(folder_ / "run");
    // The victim holds a well-formed line for an address the fake adapter has, so following the
    // link would lead to a delete and exit code 1.
    WriteBytes(victim, "3 eth3 198.18.0.4/24\n");
    std::filesystem::create_directories(record_.parent_path());
    PlantName(record_, c.planted, victim);
    // In a child with a deadline, so that a tool held in open() fails the test rather than hanging it.
    const pid_t child = StartChildProcess([&] {
      FakeHostNetwork network;
      network.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}, {"198.18.0.4", "255.255.255.0"}});
      std::vector<std::string> told;
      PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record_,
                             [&](const std::string& line) { told.push_back(line); });
      if (!Calls(network, "DeleteAddress").empty()) return 1;
      const std::string said = "the file " + record_.string() + " is refused: ";
      // Exactly one line, which starts with the record's path and contains the reason for this
      // kind of plant.
      return told.size() == 1 && told[0].rfind(said, 0) == 0 && told[0].find(c.why) != std::string::npos ? 0 : 2;
    });
    EXPECT_EQ(WaitForChildProcess(child, std::chrono::seconds(30)), std::optional<int>(0))
        << "1: an address deleted; 2: not one line naming the record and why";
    // For the hard link this also shows that the record was replaced and not rewritten in place,
    // since writing through the shared file would have changed the victim.
    EXPECT_EQ(ReadBytes(victim), "3 eth3 198.18.0.4/24\n");
  }
  std::filesystem::remove_all(folder_ / "run");
  {
    FakeHostNetwork network;
    TwoInOneNetwork(network);
    PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record_);
    phantom_ips.Update();
    // symlink_status does not follow a link, so a link left in place could not pass for a regular
    // file.
    const auto record = std::filesystem::symlink_status(record_);
    EXPECT_EQ(record.type(), std::filesystem::file_type::regular);
    EXPECT_EQ(record.permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(record_.parent_path()).permissions(), std::filesystem::perms(0755));
  }
}

// Another account of a shared root's group was first at run/ (a folder of its own alone, a file, a link): the
// tool of this account records its addresses in its own run-time folder of the root, and the next run finds
// the record of a killed one there.
TEST(PhantomIpsSharedRootTest, ARunFolderPlantedByAnotherAccountCostsNoRecord) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become the test accounts";
  constexpr gid_t kGroup = 4300;
  const auto become = [](uid_t account) {
    const gid_t groups[] = {kGroup};
    // The groups have to be set before the user: after setuid to an ordinary account the process
    // may no longer change them. The step cannot be undone either, so it is taken only in child
    // processes.
    return ::setgroups(1, groups) == 0 && ::setgid(kGroup) == 0 && ::setuid(account) == 0;
  };
  const std::function<void(const std::filesystem::path&)> plants[] = {
      [](const std::filesystem::path& run) { std::filesystem::create_directory(run); },
      [](const std::filesystem::path& run) { WriteBytes(run, ""); },
      [](const std::filesystem::path& run) { std::filesystem::create_symlink("/tmp", run); },
  };
  for (const auto& plant : plants) {
    TempFolder folder;
    // Lets the test accounts pass through the temporary folder to reach the root inside it.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::filesystem::path place = folder / "root";
    std::filesystem::create_directory(place);
    ASSERT_EQ(::chown(place.c_str(), 0, kGroup), 0);
    // The set-group-ID bit gives new entries the group of the root, and the group's write
    // permission is what lets either account be first at run/.
    ASSERT_EQ(::chmod(place.c_str(), 02770), 0);
    SystemRoot::Open(place);
    ASSERT_EQ(RunInChildProcess([&] {
                // Under the umask 077 the planted folder is 0700, so the account that runs the
                // tool later cannot enter it.
                if (!become(4302)) return 1;
                ::umask(077);
                plant(place / "run");
                return 0;
              }),
              0);
    // A run killed with its addresses added, then the next run.
    const int status = RunInChildProcess([&] {
      if (!become(4301)) return 1;
      SystemRoot root = SystemRoot::Open(place);
      std::string said;
      // Making the folder must succeed, but with a message and at another place than run/, which
      // the other account holds.
      if (!root.MakeRunFolder(&said) || said.empty() || root.RunFolder() == place / "run") return 2;
      const std::filesystem::path record = PhantomIps::RecordPath(root.RunFolder());
      FakeHostNetwork network;
      TwoInOneNetwork(network);
      std::string killed;
      {
        PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record);
        phantom_ips.Update();
        // Copied while the object lives, because its destructor empties the record.
        killed = ReadBytes(record);
        if (killed != "3 eth3 198.18.0.4/24\n7 eth7 198.18.1.3/24\n") return 3;
      }
      // Putting the lines back after the clean end gives the state a killed run would have left on
      // disk.
      WriteBytes(record, killed);
      SystemRoot next = SystemRoot::Open(place);
      // A second start has to arrive at the same folder; otherwise it would never find the first
      // one's record.
      if (!next.MakeRunFolder() || next.RunFolder() != root.RunFolder()) return 4;
      // The killed run's addresses are still on their links.
      FakeHostNetwork left;
      left.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}, {"198.18.0.4", "255.255.255.0"}});
      left.AddAdapter(7, "eth7", {{"198.18.1.3", "255.255.255.0"}});
      // Constructing the object is enough here, as the removal of leftovers does not wait for an
      // update.
      const PhantomIps again(left, PhantomIps::ProductionRange(), PhantomIps::RecordPath(next.RunFolder()));
      return Calls(left, "DeleteAddress").size() == 2 ? 0 : 5;
    });
    EXPECT_EQ(status, 0) << "1: cannot become the account, 2: no folder of its own, 3: no record, 4: the next run "
                            "took another folder, 5: the killed run's addresses were not removed";
  }
}

TEST_F(PhantomIpsRecordTest, ARecordedAddressThatIsNotTheToolsOwnIsLeftAloneAndToldOnce) {
  FakeHostNetwork network;
  network.AddAdapter(3, "v0", {{"10.77.0.5", "255.255.255.0"}, {"198.18.0.4", "255.255.255.0"}});
  network.AddAdapter(4, "v1",
                     {{"198.18.0.9", "255.255.0.0"}, {"198.20.0.4", "255.255.255.0"}, {"198.18.0.2", "255.255.255.0"}});
  std::filesystem::create_directories(record_.parent_path());
  // As a local user with write access to the record would plant them.
  WriteBytes(record_,
             "3 v0 10.77.0.5/24\n"
             "4 v1 198.18.0.9/16\n"
             "4 v1 198.20.0.4/24\n"
             "4 v1 198.18.0.2/24\n"
             "3 v0 198.18.0.4/24\n");
  const std::string own = "DeleteAddress " + std::to_string(network.ContextOf(3, "198.18.0.4"));
  std::vector<std::string> told;
  {
    PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record_,
                           [&](const std::string& line) { told.push_back(line); });
    EXPECT_THAT(Calls(network, "DeleteAddress"), ElementsAre(own));
    EXPECT_EQ(Record(), "") << "the foreign lines are not carried on";
  }
  for (const char* address : {"10.77.0.5", "198.18.0.9", "198.20.0.4", "198.18.0.2"}) {
    EXPECT_TRUE(network.Holds(address)) << address;
  }
  EXPECT_FALSE(network.Holds("198.18.0.4"));
  // Four foreign lines make one message that lists them in the record's order, not four messages.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], HasSubstr(" 10.77.0.5/24 198.18.0.9/16 198.20.0.4/24 198.18.0.2/24"));
  EXPECT_THAT(told[0], HasSubstr(record_.string()));
}

// An ended helper's address obeys no other: it is not asked for, dropped from the record and told in one line,
// while the recorded addresses without a lifetime go or stay as before.
TEST_F(PhantomIpsRecordTest, LeavesAnEndedHelpersAddressesToExpire) {
  FakeHostNetwork network;
  network.AddAdapter(3, "eth3",
                     {{"192.168.1.10", "255.255.255.0"},
                      {"198.18.0.4", "255.255.255.0"},
                      {"198.18.1.4", "255.255.255.0"},
                      {"198.18.2.4", "255.255.255.0"},
                      {"198.18.3.4", "255.255.255.0"}});
  network.expires = [](std::uint32_t address) { return address != InAddr("198.18.2.4"); };
  network.refused_deletes = {"198.18.2.4"};
  std::filesystem::create_directories(record_.parent_path());
  WriteBytes(record_, "3 eth3 198.18.0.4/24\n3 eth3 198.18.2.4/24\n3 eth3 198.18.3.4/24\n");
  std::vector<std::string> told;
  {
    PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record_,
                           [&](const std::string& line) { told.push_back(line); });
    // One delete is asked for, the lasting address's. It is refused, which is why that line alone
    // stays in the record for a later run.
    EXPECT_THAT(Calls(network, "DeleteAddress"),
                ElementsAre("DeleteAddress " + std::to_string(network.ContextOf(3, "198.18.2.4"))));
    EXPECT_EQ(Record(), "3 eth3 198.18.2.4/24\n") << "a lasting address that could not be removed stays";
  }
  for (const char* address : {"198.18.0.4", "198.18.1.4", "198.18.2.4", "198.18.3.4"}) {
    EXPECT_TRUE(network.Holds(address)) << address;
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], HasSubstr(record_.string()));
  EXPECT_THAT(told[0], ::testing::EndsWith(" 198.18.0.4/24 198.18.3.4/24"));
}

TEST_F(PhantomIpsRecordTest, KeepsALeftoverThatCouldNotBeRemovedForTheNextRun) {
  FakeHostNetwork network;
  network.AddAdapter(3, "eth3", {{"192.168.1.10", "255.255.255.0"}, {"198.18.0.4", "255.255.255.0"}});
  std::filesystem::create_directories(record_.parent_path());
  WriteBytes(record_, "3 eth3 198.18.0.4/24\n");
  // The fake now refuses the delete, so this run can neither remove the leftover at its start nor
  // at its end.
  network.privileged = false;
  { PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record_); }
  // Read after the destructor: a clean end must not empty the record while a leftover is still on
  // its adapter.
  EXPECT_EQ(Record(), "3 eth3 198.18.0.4/24\n");
  // With the right restored, the next object finds the kept line and finishes the removal, and
  // only then is the record empty.
  network.privileged = true;
  { PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record_); }
  EXPECT_EQ(Record(), "");
  EXPECT_FALSE(network.Holds("198.18.0.4"));
}

}  // namespace
}  // namespace kd
