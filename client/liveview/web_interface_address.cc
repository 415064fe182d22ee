/*
 * Turns the two port settings into a loopback address, trying the plain server before the secure
 * one.
 */
#include "client/liveview/web_interface_address.h"

#include "foundation/conversions.h"
#include "settings/kd_setup.h"

namespace kd {

std::string WebInterfaceAddress(KDSetup& setup, bool may_bind_low_ports) {
  if (setup.GetServer(spENABLED) == "0") return {};
  const int lowest = may_bind_low_ports ? 1 : 1024;
  const auto serves = [lowest](int port) { return port >= lowest && port <= 65535; };
  // A setting that is no number becomes -1, which serves() turns down like a port out of range.
  const int plain = StrToIntDef(setup.GetServer(spHTTP_PORT), -1);
  if (serves(plain)) return "http://127.0.0.1:" + std::to_string(plain) + "/";
  const int secure = StrToIntDef(setup.GetServer(spSSL_PORT), -1);
  if (serves(secure)) return "https://127.0.0.1:" + std::to_string(secure) + "/";
  return {};
}

}  // namespace kd
