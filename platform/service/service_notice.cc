#include "platform/service/service_notice.h"

#include <systemd/sd-daemon.h>

#include <string>

namespace kd {

bool TellServiceManager(std::string_view state) {
  // NOTIFY_SOCKET stays set: STOPPING=1 goes the same way at the end.
  return sd_notify(0, std::string(state).c_str()) > 0;
}

}  // namespace kd
