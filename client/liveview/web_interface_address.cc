#include "client/liveview/web_interface_address.h"

#include "foundation/conversions.h"
#include "settings/kd_setup.h"

namespace kd {

std::string WebInterfaceAddress(KDSetup& setup, bool may_bind_low_ports) {
  if (setup.GetServer(spENABLED) == "0") return {};
  const int plain = StrToIntDef(setup.GetServer(spHTTP_PORT), -1);
  if (plain >= (may_bind_low_ports ? 1 : 1024) && plain <= 65535) {
    return "http://127.0.0.1:" + std::to_string(plain) + "/";
  }
  const int secure = StrToIntDef(setup.GetServer(spSSL_PORT), -1);
  if (secure >= 1 && secure <= 65535) return "https://127.0.0.1:" + std::to_string(secure) + "/";
  return {};
}

}  // namespace kd
