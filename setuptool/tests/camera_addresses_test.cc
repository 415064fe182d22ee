#include "setuptool/camera_addresses.h"

#include <gtest/gtest.h>

namespace kd {
namespace {

TEST(CameraAddressesTest, MacsThatNameOneDevice) {
  const struct {
    const char* mac;
    bool camera;
  } cases[] = {
      {"02-00-00-00-00-01", true},  {"00-1A-2B-3C-4D-5E", true},  {"FE-00-00-00-00-00", true},
      {"00-00-00-00-00-00", false}, {"FF-FF-FF-FF-FF-FF", false}, {"01-00-5E-00-00-FB", false},
      {"33-33-00-00-00-01", false}, {"03-00-00-00-00-00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCameraMac(Ethernet(c.mac)), c.camera) << c.mac;
}

TEST(CameraAddressesTest, AddressesACameraCanBeReachedAt) {
  const std::vector<Network::Addr> adapters{
      {IP("192.168.1.10"), IP("255.255.255.0"), Ethernet()},
      {IP("10.1.0.1"), IP("255.255.0.0"), Ethernet()},
      {IP("172.16.0.1"), IP("255.255.255.254"), Ethernet()},  // /31: both addresses are hosts
      {IP("172.17.0.9"), IP("255.255.255.255"), Ethernet()},  // /32: no network around it
      {IP("0.0.0.0"), IP("0.0.0.0"), Ethernet()},             // an adapter without an address
  };
  const struct {
    const char* address;
    bool usable;
    bool usable_in_loopback_mode;
  } cases[] = {
      {"192.168.1.20", true, true},      {"10.1.255.254", true, true},   {"169.254.1.1", true, true},
      {"172.16.0.1", true, true},        {"172.17.0.9", true, true},     {"8.8.8.8", true, true},
      {"0.0.0.0", false, false},         {"0.1.2.3", false, false},      {"224.0.0.1", false, false},
      {"239.255.255.250", false, false}, {"240.0.0.1", true, true},      {"255.255.255.255", false, false},
      {"192.168.1.255", false, false},   {"10.1.255.255", false, false}, {"127.0.0.5", false, true},
      {"223.255.255.254", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsUsableCameraAddress(IP(c.address), adapters, false), c.usable) << c.address;
    EXPECT_EQ(IsUsableCameraAddress(IP(c.address), adapters, true), c.usable_in_loopback_mode) << c.address;
  }
}

}  // namespace
}  // namespace kd
