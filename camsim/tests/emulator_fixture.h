#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "adapters/net/tftp_client.h"
#include "camsim/camera_emulator.h"
#include "foundation/clock.h"
#include "foundation/net_addresses.h"

namespace kd::camsim {

// Loopback addresses and a port offset of this test process alone, so that tests run side by side:
// 127.A.B.n with A.B taken from the process id.
std::string TestAddress(int n);
int TestPortOffset();
// The offset for process `pid`, called with this process's own: the first slot that pid gives whose
// ports may be bound at TestAddress(1), as a listener of the machine on every address may hold one.
int FindPortOffset(unsigned pid);

// The bound of every wait for an answer that must come. A loaded machine (sanitizers, many test processes on
// two cores) may take a second where a camera takes a millisecond; only a broken emulator or client takes
// this long. Tests of time-outs keep short bounds and make the camera silent instead.
inline constexpr std::chrono::milliseconds kPatience{20000};
// The bound of a wait for the exchanges begun so far to end. One whose client gave up (its own time limit passed)
// ends only when the camera's resends run out, kPatience after the client's last answer, so the wait has that on
// top of its own kPatience.
inline constexpr std::chrono::milliseconds kSettlePatience{2 * kPatience};

// Polls `condition` until it holds or `limit` passes; returns its last value.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience);

// An emulator on this process's addresses, its port offset exported for camlib and the set-up tool, and a
// clock the test moves. Its cameras resend an unacknowledged block until kPatience has passed, not once.
class EmulatorTest : public ::testing::Test {
 protected:
  EmulatorTest();
  ~EmulatorTest() override;

  // Adds "ADDRESS=spec" with ADDRESS = TestAddress(n); starts the emulator at the first call.
  EmulatedCamera& AddCamera(int n, const std::string& spec);
  // A client aimed at camera n with the set-up tool's settings, save that it waits kPatience for a packet.
  TftpClient ClientFor(int n) const;

  SettableClock clock_;
  std::unique_ptr<CameraEmulator> emulator_;
  bool started_ = false;
};

}  // namespace kd::camsim
