#include "camsim/tests/emulator_fixture.h"

#include <unistd.h>

#include <cstdlib>

namespace kd::camsim {

std::string TestAddress(int n) {
  const unsigned pid = static_cast<unsigned>(::getpid());
  return "127." + std::to_string(1 + (pid >> 8) % 250) + "." + std::to_string(pid & 0xFF) + "." + std::to_string(n);
}

// Below the kernel's ephemeral ports (32768 on), which other sockets may hold at any moment.
int TestPortOffset() { return 1000 + static_cast<int>(static_cast<unsigned>(::getpid()) % 15000) * 2; }

EmulatorTest::EmulatorTest() : clock_(std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000))) {
  ::setenv("KALEIDAN_CAMERA_PORT_OFFSET", std::to_string(TestPortOffset()).c_str(), 1);
  CameraEmulator::Options options;
  options.port_offset = TestPortOffset();
  options.render_threads = 4;
  options.clock = &clock_;
  emulator_ = std::make_unique<CameraEmulator>(options);
}

EmulatorTest::~EmulatorTest() { emulator_->Stop(); }

EmulatedCamera& EmulatorTest::AddCamera(int n, const std::string& spec) {
  const auto config = ParseCameraSpec(TestAddress(n) + "=" + spec);
  if (!config) throw std::invalid_argument("bad camera spec " + spec);
  EmulatedCamera& camera = emulator_->AddCamera(*config);
  if (!started_) {
    emulator_->Start();
    started_ = true;
  }
  return camera;
}

TftpClient EmulatorTest::ClientFor(int n) const {
  TftpClient client;
  client.SetHost(IP(TestAddress(n)));
  client.SetPort(emulator_->TftpPort());
  return client;
}

}  // namespace kd::camsim
