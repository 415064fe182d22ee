/*
 * Checks which local address WebInterfaceAddress gives for a table of [httpserver] settings, each
 * paired with whether the client may bind ports below 1024. Every case writes its ini text under a
 * temporary root of its own, so no key carries over to the next.
 */
#include "client/liveview/web_interface_address.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

TEST(WebInterfaceAddressTest, ThePlainPortWhenItServesElseTheSecureOne) {
  struct Case {
    const char* lines;
    bool may_bind_low_ports;
    std::string address;
  };
  // Ports 1 and 443 are both low, so the flag decides between the plain address and an empty one;
  // enabled=0 gives an empty address even with both ports high.
  const Case cases[] = {
      {"enabled=1\r\nhttp_port=4250\r\nssl_port=4253\r\n", false, "http://127.0.0.1:4250/"},
      // A plain port below 1024 keeps the plain server off for a client without the right to bind it.
      {"enabled=1\r\nhttp_port=1\r\nssl_port=4253\r\n", false, "https://127.0.0.1:4253/"},
      {"enabled=1\r\nhttp_port=80\r\nssl_port=4253\r\n", true, "http://127.0.0.1:80/"},
      {"enabled=1\r\nhttp_port=1\r\nssl_port=443\r\n", true, "http://127.0.0.1:1/"},
      {"enabled=1\r\nhttp_port=1\r\nssl_port=443\r\n", false, ""},
      {"enabled=0\r\nhttp_port=4250\r\nssl_port=4253\r\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    testing::SettingsTestRoot root;
    root.WriteIni(std::string("[common]\r\ncameras=0\r\n[httpserver]\r\n") + c.lines);
    const auto setup = root.Build();
    EXPECT_EQ(WebInterfaceAddress(*setup, c.may_bind_low_ports), c.address);
  }
}

}  // namespace
}  // namespace kd
