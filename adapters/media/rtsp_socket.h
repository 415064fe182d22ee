#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd/unique_fd.h"

namespace kd::media {

// What ends a wait before its deadline: a cancel (an eventfd that stays readable once written) and the
// owner's stop flag, which nobody wakes: while one is given, waits look at it every 100 ms.
struct RtspWakers {
  int cancel_fd = -1;
  const std::atomic<bool>* stop = nullptr;
};

// A TCP connection to a camera, read in large blocks into a buffer of its own. Every blocking call (connect,
// send, each recv) waits in poll() under the deadline it is given and ends at once on a cancel; it throws
// MediaError (kTimeout past the deadline or when woken, kEndOfStream when the camera closes).
class RtspSocket {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kBufferBytes = 192 * 1024;  // a whole message or '$' packet and a block after it

  RtspSocket(const std::string& host, std::uint16_t port, RtspWakers wakers, Deadline deadline);

  void Send(std::string_view bytes, Deadline deadline);
  // Sends what fits at once, waiting for nothing (the TEARDOWN of a closing session).
  void SendNow(std::string_view bytes);
  // One recv of what the buffer has room for, after waiting for bytes under the deadline.
  void Fill(Deadline deadline) { Fill(deadline, deadline); }
  // The same, but false (nothing read) when `wake`, before the deadline, comes first: the caller has something
  // to do at a time of its own (a report, a keep-alive) while the camera is quiet.
  bool Fill(Deadline deadline, Deadline wake);

  std::string_view Buffered() const { return {reinterpret_cast<const char*>(buffer_.data()) + start_, end_ - start_}; }
  void Consume(std::size_t bytes) { start_ += bytes; }

 private:
  void Wait(short events, Deadline deadline);
  // Waits under the deadline, but only until `wake` where it is earlier: false then.
  bool WaitOrWake(short events, Deadline deadline, Deadline wake);

  RtspWakers wakers_;
  UniqueFd fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool drained_ = false;
};

}  // namespace kd::media
