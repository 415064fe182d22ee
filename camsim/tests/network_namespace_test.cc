// Cameras on a real network: a namespace of the test's own with the PC's link, two cameras in the PC's
// network and one on a foreign subnet, found by one broadcast and the foreign one moved in by its MAC.
#include "platform/netif/tests/network_namespace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "adapters/net/gid_udp.h"
#include "adapters/net/tftp_client.h"
#include "camsim/camera_emulator.h"
#include "camsim/tests/emulator_fixture.h"
#include "platform/camproto/camera_protocol.h"

namespace kd::camsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(NetworkNamespaceTest, BroadcastFindsAllAndSetAddressMovesTheForeignCamera) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to configure a network namespace";
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_TRUE(testing::SetLinkUp("lo"));
    ASSERT_TRUE(testing::AddVethPair("pc0", "cam0"));
    ASSERT_TRUE(testing::AddAddress("pc0", "10.77.0.1/24", "10.77.0.255"));
    ASSERT_TRUE(testing::AddAddress("cam0", "10.77.0.11/24", "10.77.0.255"));
    ASSERT_TRUE(testing::AddAddress("cam0", "10.77.0.12/24", "10.77.0.255"));
    ASSERT_TRUE(testing::AddAddress("cam0", "10.88.0.13/24", "10.88.0.255"));
    ASSERT_TRUE(testing::SetLinkUp("pc0"));
    ASSERT_TRUE(testing::SetLinkUp("cam0"));

    // The namespace is ours: the cameras take the standard port.
    ::setenv("KALEIDAN_CAMERA_PORT_OFFSET", "0", 1);
    CameraEmulator::Options options;
    options.port_offset = 0;
    options.render_threads = 2;
    options.move_addresses = true;
    options.resend.resends = static_cast<int>(kPatience / options.resend.wait);
    CameraEmulator emulator(options);
    emulator.AddCamera(*ParseCameraConfig("10.77.0.11=420/61705,mac=02-00-00-00-00-11"));
    emulator.AddCamera(*ParseCameraConfig("10.77.0.12=860/61705,mac=02-00-00-00-00-12"));
    emulator.AddCamera(*ParseCameraConfig("10.88.0.13=410/61705,mac=02-00-00-00-00-13"));
    emulator.Start();
    ASSERT_TRUE(emulator.HasResponder());

    GTIdUDPClient udp;
    udp.SetPort(69);
    udp.Broadcast(camproto::BuildDiscoveryRequest());
    std::map<std::string, std::string> found;  // MAC -> address
    for (int i = 0; i < 12 && found.size() < 3; ++i) {
      Bytes reply(camproto::kReplyBufferSize);
      try {
        udp.Receive(reply, static_cast<int>(kPatience.count()));
      } catch (const GIdETimeout&) {
        break;
      }
      if (const auto message = camproto::ParseCameraReply(reply)) {
        found[MacText(message->mac)] = AddressText(message->address);
      }
    }
    EXPECT_EQ(found, (std::map<std::string, std::string>{{"02-00-00-00-00-11", "10.77.0.11"},
                                                         {"02-00-00-00-00-12", "10.77.0.12"},
                                                         {"02-00-00-00-00-13", "10.88.0.13"}}));

    udp.Broadcast(camproto::BuildSetAddress({2, 0, 0, 0, 0, 0x13}, {10, 77, 0, 13}));
    // The camera moves on its own strand and shows the new address once it answers there.
    ASSERT_TRUE(WaitUntil([&emulator] { return emulator.Find("10.77.0.13") != nullptr; }));
    TftpClient client;
    client.SetHost(IP("10.77.0.13"));
    client.SetPort(69);
    client.SetReceiveTimeout(kPatience);
    client.Put("reg_sset", Bytes{122});
    const Bytes value = client.Get("reg_get", 16);
    EXPECT_EQ(value.at(0) * 256u + value.at(1), 410u);
    TftpClient old_address = client;
    old_address.SetHost(IP("10.88.0.13"));
    old_address.SetReceiveTimeout(std::chrono::milliseconds(200));
    EXPECT_THROW(old_address.Get("info", 64), GIdException);
    emulator.Stop();
  });
}

}  // namespace
}  // namespace kd::camsim
