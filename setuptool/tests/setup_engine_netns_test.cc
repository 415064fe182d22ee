// The engine on a bridge of network namespaces: real broadcast, ICMP, ARP and netlink, cameras in the PC's
// subnet and in a foreign one.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "adapters/net/pinger.h"
#include "camsim/camera_config.h"
#include "platform/netif/netif.h"
#include "platform/netif/tests/network_namespace.h"
#include "setuptool/helper_host_network.h"
#include "setuptool/host_network.h"
#include "setuptool/setup_engine.h"
#include "setuptool/tests/camera_lab.h"
#include "setuptool/tests/engine_parts.h"
#include "setuptool/tests/killed_run.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

const CameraLine* LineOf(const std::vector<CameraLine>& lines, const std::string& mac) {
  for (const CameraLine& line : lines) {
    if (line.camera.mac.ToString() == mac) return &line;
  }
  return nullptr;
}

std::set<std::string> AddressesIn(const std::string& prefix) {
  std::set<std::string> found;
  for (const netif::Address& address : netif::ReadAddresses().value_or(std::vector<netif::Address>{})) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.local, text, sizeof text);
    if (std::string(text).starts_with(prefix)) {
      found.insert(std::to_string(address.index) + " " + text + "/" + std::to_string(address.prefix_length));
    }
  }
  return found;
}

// What programs in this thread's network namespace have sent or tried to send: unroutable packets, UDP's
// datagrams, pings and TCP's connection attempts. Not the kernel's own answers (a port unreachable or a reset
// for a late reply to a socket closed since), which come when a slow run lets a reply outlive its socket.
long SentHere() {
  std::ifstream snmp("/proc/thread-self/net/snmp");
  const std::set<std::string> counted{"Ip: OutNoRoutes", "Udp: OutDatagrams", "Icmp: OutEchos", "Tcp: ActiveOpens"};
  long total = 0;
  std::string names;
  std::string values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    std::istringstream name_words(names);
    std::istringstream value_words(values);
    std::string protocol, name, value;
    name_words >> protocol;
    value_words >> value;
    while (name_words >> name && value_words >> value) {
      if (counted.contains(protocol + " " + name)) total += std::stol(value);
    }
  }
  return total;
}

// After an installation: `cameras` cameras, each installed and present in the PC's network.
void ExpectInstalledInThePcsNetwork(const SetupEngine& engine, RecordingSetupView& view, std::size_t cameras) {
  EXPECT_EQ(engine.presentCameras.Size(), cameras);
  for (const CameraInfo& camera : engine.presentCameras) {
    EXPECT_EQ(camera.state, kInstalled) << camera.mac.ToString();
    EXPECT_TRUE(camera.present) << camera.mac.ToString();
    EXPECT_TRUE(camera.ip.ToString().starts_with("10.77.0.")) << camera.ip.ToString();
  }
  EXPECT_EQ(view.Statuses().back(), "End Automatic");
}

class SetupEngineLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string refusal = lab_.Build();
    if (!refusal.empty()) GTEST_SKIP() << refusal;
  }
  void AddUsualCameras() {
    ASSERT_TRUE(lab_.AddCamera("10.77.0.11=420/61705,mac=02-00-00-00-00-11", "10.77.0.11/24"));
    // A four-sensor camera's test image is its whole sensor at half size: rendering it takes about 0.4 s under
    // the thread sanitizer, past the tool's 500 ms wait for a first packet on a loaded machine. The tests here
    // are about addresses, so its pictures are small.
    ASSERT_TRUE(lab_.AddCamera("10.77.0.12=860/61706,mac=02-00-00-00-00-12", "10.77.0.12/24", {"small-image"}));
    ASSERT_TRUE(lab_.AddCamera("10.88.0.13=410/61707,mac=02-00-00-00-00-13", "10.88.0.13/24", {"discovery-broadcast"}));
  }
  // Runs `body` with an engine on the PC over the real network layers; the engine ends on the PC too. With
  // `through_helper_` every change and ping goes through camseeder-net, as in the set-up tool itself.
  // `before` runs on the PC with the parts before the engine is made.
  void WithEngine(const std::function<void(SetupEngine&, EngineParts&)>& body,
                  const std::function<void(EngineParts&)>& before = nullptr) {
    lab_.OnPc([&] {
      EngineParts parts(false);
      if (before) {
        before(parts);
        if (::testing::Test::HasFatalFailure()) return;
      }
      SystemHostNetwork system_network;
      IcmpPinger icmp_pinger;
      NetHelper net_helper(NET_HELPER_PROGRAM);
      HelperHostNetwork helper_network(net_helper);
      HelperPinger helper_pinger(net_helper);
      parts.use_network = through_helper_ ? static_cast<HostNetwork*>(&helper_network) : &system_network;
      parts.use_pinger = through_helper_ ? static_cast<Pinger*>(&helper_pinger) : &icmp_pinger;
      SetupEngine& engine = parts.Start(std::make_unique<UdpDiscoverySocket>());
      SetupTiming timing;
      timing.freePingTimeout = 200ms;
      engine.SetTimingForTesting(timing);
      body(engine, parts);
      parts.engine.reset();
      if (through_helper_) {
        EXPECT_TRUE(net_helper.Running()) << "the helper served the whole walk";
      }
    });
  }

  CameraLab lab_;
  bool through_helper_ = false;
};

// The same walks with the tool's own rights (root here) and through the helper.
class SetupEngineRightsLab : public SetupEngineLab, public ::testing::WithParamInterface<bool> {
 protected:
  SetupEngineRightsLab() { through_helper_ = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Rights, SetupEngineRightsLab, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ThroughTheHelper" : "OwnRights";
                         });

TEST_F(SetupEngineLab, FindCamerasListsModelsAndFirmware) {
  AddUsualCameras();
  WithEngine([&](SetupEngine& engine, EngineParts& parts) {
    engine.advancedMode = 1;
    engine.Button1Click();
    const auto& lines = parts.view.list;
    ASSERT_EQ(lines.size(), 3u);
    const CameraLine* a = LineOf(lines, "02-00-00-00-00-11");
    const CameraLine* b = LineOf(lines, "02-00-00-00-00-12");
    const CameraLine* c = LineOf(lines, "02-00-00-00-00-13");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->camera.state, kReadyToInstall);
    EXPECT_EQ(a->camera.model, 4);
    EXPECT_EQ(a->camera.version, 61705);
    EXPECT_EQ(b->camera.state, kReadyToInstall);
    EXPECT_EQ(b->camera.model, 8);
    EXPECT_EQ(b->camera.version, 61706);
    EXPECT_EQ(c->camera.ip.ToString(), "10.88.0.13");
    EXPECT_EQ(c->camera.model, 0);  // its reads time out
    EXPECT_TRUE(a->full);
    EXPECT_EQ(parts.view.conflict_caption, std::nullopt);
  });
}

TEST_P(SetupEngineRightsLab, InstallMovesTheForeignCameraInEvenPastAStaleNeighbourEntry) {
  AddUsualCameras();
  // A stale entry for the address the foreign camera will get: the check forgets it first. The helper leaves
  // an entry root pinned alone, so through it the stale entry is a learnt one.
  const int state = through_helper_ ? NUD_REACHABLE : NUD_PERMANENT;
  lab_.OnPc([&] { ASSERT_TRUE(testing::AddNeighbour("pc0", "10.77.0.13", "02:00:00:00:00:99", state)); });
  WithEngine([&](SetupEngine& engine, EngineParts& parts) {
    engine.ButtonAutomaticClick();
    EXPECT_EQ(lab_.CameraAddress(3), "10.77.0.13");  // .11 and .12 passed over as camera addresses
    ExpectInstalledInThePcsNetwork(engine, parts.view, 3);
    EXPECT_EQ(parts.view.conflict_caption, std::nullopt);
  });
}

TEST_F(SetupEngineLab, ThreeCamerasSharingOneAddressEndOnThree) {
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(lab_.AddCamera("10.77.0.90=420/61705,mac=02-00-00-00-00-2" + std::to_string(n), "10.77.0.90/24"));
  }
  WithEngine([&](SetupEngine& engine, EngineParts& parts) {
    engine.ButtonAutomaticClick();
    EXPECT_EQ(lab_.CameraAddress(1), "10.77.0.90");  // the first in set order keeps it
    EXPECT_EQ(lab_.CameraAddress(2), "10.77.0.11");
    EXPECT_EQ(lab_.CameraAddress(3), "10.77.0.12");
    ASSERT_EQ(engine.presentCameras.Size(), 3u);
    for (const CameraInfo& camera : engine.presentCameras) EXPECT_EQ(camera.state, kInstalled);
    EXPECT_TRUE(engine.conflictAddrs.empty());
    EXPECT_EQ(parts.view.conflict_caption, std::nullopt);
  });
}

TEST_P(SetupEngineRightsLab, ASecondPcLinkInTheSameNetworkGetsTemporaryAddressesForTheEnginesLife) {
  ASSERT_TRUE(lab_.AddPcLink("pc1", "10.77.0.2/24"));
  ASSERT_TRUE(lab_.AddCamera("10.77.0.11=420/61705,mac=02-00-00-00-00-11", "10.77.0.11/24"));
  std::set<std::string> temporary;
  WithEngine([&](SetupEngine& engine, EngineParts& parts) {
    engine.advancedMode = 1;
    engine.Button1Click();
    ASSERT_EQ(engine.presentCameras.Size(), 1u);
    temporary = AddressesIn("198.18.");
    const int pc0 = testing::LinkIndex("pc0");
    const int pc1 = testing::LinkIndex("pc1");
    const int lower = std::min(pc0, pc1);
    const int other = std::max(pc0, pc1);
    EXPECT_EQ(temporary, (std::set<std::string>{std::to_string(lower) + " 198.18.0.4/24",
                                                std::to_string(other) + " 198.18.1.3/24"}));
    for (const Network::Addr& adapter : engine.adapterAddrs) {
      EXPECT_FALSE(adapter.address.ToString().starts_with("198.18.")) << adapter.address.ToString();
    }
    EXPECT_EQ(engine.hostSummary.find("198.18."), std::string::npos) << engine.hostSummary;
    EXPECT_EQ(engine.adapterAddrs.size(), 2u);
    (void)parts;
  });
  lab_.OnPc([] { EXPECT_TRUE(AddressesIn("198.18.").empty()); });
}

// A set-up tool killed with its helper leaves its temporary addresses for up to a minute. The next one adds its
// own in other networks, shows and offers none of the killed one's, says so in one line, and installs its
// cameras; at its end only the killed one's are left, to expire.
TEST_F(SetupEngineLab, AfterARunKilledWithItsHelperTheNextAddsItsOwnAndInstalls) {
  through_helper_ = true;
  ASSERT_TRUE(lab_.AddPcLink("pc1", "10.77.0.2/24"));
  AddUsualCameras();
  std::set<std::string> left;
  WithEngine(
      [&](SetupEngine& engine, EngineParts& parts) {
        engine.ButtonAutomaticClick();
        ExpectInstalledInThePcsNetwork(engine, parts.view, 3);
        const std::string lower = std::to_string(std::min(testing::LinkIndex("pc0"), testing::LinkIndex("pc1")));
        const std::string other = std::to_string(std::max(testing::LinkIndex("pc0"), testing::LinkIndex("pc1")));
        std::set<std::string> held = left;
        held.insert({lower + " 198.18.2.3/24", other + " 198.18.3.3/24"});
        EXPECT_EQ(AddressesIn("198.18."), held);
        for (const Network::Addr& adapter : engine.adapterAddrs) {
          EXPECT_FALSE(adapter.address.ToString().starts_with("198.18.")) << adapter.address.ToString();
        }
        EXPECT_EQ(engine.hostSummary.find("198.18."), std::string::npos) << engine.hostSummary;
        const std::string record = ReadBytes(PhantomIps::RecordPath(parts.root.RunFolder()));
        EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2) << record;
        EXPECT_EQ(record.find(" 198.18.0.4/24"), std::string::npos) << record;
        EXPECT_EQ(record.find(" 198.18.1.3/24"), std::string::npos) << record;
        const std::vector<std::string>& debug = engine.DebugLines();
        EXPECT_EQ(std::count_if(debug.begin(), debug.end(),
                                [](const std::string& line) { return line.find("198.18.") != std::string::npos; }),
                  1);
      },
      [&](EngineParts& parts) {
        ASSERT_EQ(KillRunWithItsHelper(NET_HELPER_PROGRAM, PhantomIps::RecordPath(parts.root.RunFolder()), 2),
                  kRunKilled);
        left = AddressesIn("198.18.");
        ASSERT_EQ(left.size(), 2u);
      });
  lab_.OnPc([&] { EXPECT_EQ(AddressesIn("198.18."), left); });
}

// Replies the tool must not believe, one at a time: a MAC that names no single device is dropped (and leaves
// the camera it shares an address with alone); an address no camera can be reached at is listed as needing a
// new one, and neither the discovery's register reads nor the check send it anything: not a datagram leaves
// the PC's namespace. A usable address that is silent costs datagrams, which shows the count sees them.
TEST_F(SetupEngineLab, RepliesDroppedKeptOrKeptAsNeedingAnAddress) {
  enum Outcome { kDropped, kKept, kNeedsAddress };
  struct Row {
    const char* mac;
    const char* address;
    Outcome outcome;
  };
  const Row rows[] = {
      {"02-00-00-00-01-01", "10.77.0.50", kKept},         // in the PC's network, silent
      {"02-00-00-00-01-02", "169.254.1.1", kKept},        // link-local, through the default route
      {"00-00-00-00-00-00", "10.77.0.50", kDropped},      // zero
      {"FF-FF-FF-FF-FF-FF", "10.77.0.50", kDropped},      // broadcast
      {"01-00-5E-00-00-01", "10.77.0.50", kDropped},      // IPv4 multicast
      {"03-00-00-00-01-03", "10.77.0.50", kDropped},      // the group bit of a local MAC
      {"02-00-00-00-01-04", "0.0.0.0", kNeedsAddress},    // this host
      {"02-00-00-00-01-05", "0.1.2.3", kNeedsAddress},    // this network
      {"02-00-00-00-01-06", "127.0.0.5", kNeedsAddress},  // loopback, outside the emulator mode
      {"02-00-00-00-01-07", "224.0.0.1", kNeedsAddress},  // multicast
      {"02-00-00-00-01-08", "239.255.255.250", kNeedsAddress},
      {"02-00-00-00-01-0A", "255.255.255.255", kNeedsAddress},  // the limited broadcast
      {"02-00-00-00-01-0B", "10.77.0.255", kNeedsAddress},      // the broadcast of the PC's network
  };
  lab_.OnPc([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.mac) + " " + row.address);
      EngineParts parts(true);
      IcmpPinger pinger;
      parts.use_pinger = &pinger;
      parts.network.AddAdapter(2, "pc0", {{"10.77.0.1", "255.255.255.0"}});
      SetupEngine& engine = parts.Start();
      // Each pass brings the reply, and one of the camera it may claim to be.
      const camproto::Mac real{0x02, 0, 0, 0, 0x01, 0x01};
      parts.scripted->on_broadcast = [&](int) {
        parts.scripted->script.push_back(ScriptedDiscoverySocket::Datagram(
            camproto::BuildDiscoveryReply(*camsim::ParseMac(row.mac), *camsim::ParseAddress(row.address)),
            IP("10.77.0.50")));
        if (row.outcome == kDropped) {
          parts.scripted->script.push_back(ScriptedDiscoverySocket::Datagram(
              camproto::BuildDiscoveryReply(real, *camsim::ParseAddress("10.77.0.50")), IP("10.77.0.50")));
        }
      };
      const long before = SentHere();
      engine.RunDiscovery();
      if (row.outcome != kDropped) {
        engine.RefreshSelection();
        engine.CheckSelectedCameras();
      }
      const long sent = SentHere() - before;
      const std::vector<std::string>& debug = engine.DebugLines();
      const auto mentions = std::count_if(debug.begin(), debug.end(), [&](const std::string& line) {
        return !line.starts_with("reply from ") && line.find(std::string(" ") + row.address) != std::string::npos;
      });
      switch (row.outcome) {
        case kDropped:
          ASSERT_EQ(engine.presentCameras.Size(), 1u);  // the camera with the address, untouched
          EXPECT_EQ(engine.presentCameras.begin()->mac, Ethernet("02-00-00-00-01-01"));
          EXPECT_THAT(debug, ::testing::Contains("reply announcing 10.77.0.50 dropped: MAC " + std::string(row.mac) +
                                                 " is no device's"));
          break;
        case kKept:
          ASSERT_EQ(engine.presentCameras.Size(), 1u);
          EXPECT_GT(sent, 0);
          break;
        case kNeedsAddress: {
          ASSERT_EQ(engine.presentCameras.Size(), 1u);
          const CameraInfo& listed = *engine.selectedCameras.begin();
          EXPECT_EQ(listed.ip.ToString(), row.address);
          EXPECT_EQ(listed.state, kVideoUnavailable);
          EXPECT_TRUE(listed.newIp.IsZero());  // the next installation gives it one
          EXPECT_EQ(parts.view.Statuses().back(), "Not Accessible");
          EXPECT_EQ(sent, 0);
          // Said once, and nothing was tried there (no ping, register or image line names it).
          EXPECT_EQ(mentions, 1);
          EXPECT_THAT(debug, ::testing::Contains("camera " + std::string(row.mac) + " announces " + row.address +
                                                 ": it needs a new address"));
          break;
        }
      }
      parts.engine.reset();
    }
  });
}

}  // namespace
}  // namespace kd
