#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd/unique_fd.h"

namespace kd {

// The service manager's end of NOTIFY_SOCKET: a datagram socket bound at `path` that reads each message with
// its sender's process id, as systemd does. Throws std::system_error when the socket cannot be made.
class NotifySocket {
 public:
  struct Message {
    std::string text;
    pid_t sender = 0;  // 0: the credentials were missing, or the message was cut
  };

  explicit NotifySocket(const std::filesystem::path& path);

  int Fd() const { return fd_.get(); }

  // The next message within `limit` (zero: one waiting now); nothing when none came.
  std::optional<Message> Receive(std::chrono::milliseconds limit);

  // Reads every message waiting now; whether one of `sender`'s says `line` on a line of its own.
  bool SaidBy(pid_t sender, std::string_view line);

 private:
  UniqueFd fd_;
};

}  // namespace kd
