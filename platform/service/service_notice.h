#pragma once

#include <string_view>

namespace kd {

// Tells the service manager that started this process about its state ("READY=1" once it is up,
// "STOPPING=1" when its end begins), on the datagram socket NOTIFY_SOCKET names. True when told; false, doing
// nothing, without NOTIFY_SOCKET (started by hand) or when the message cannot be sent. Any thread.
bool TellServiceManager(std::string_view state);

}  // namespace kd
