#include "camsim/tests/emulator_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kd::camsim {

std::string TestAddress(int n) {
  const unsigned pid = static_cast<unsigned>(::getpid());
  return "127." + std::to_string(1 + (pid >> 8) % 250) + "." + std::to_string(pid & 0xFF) + "." + std::to_string(n);
}

// Below the kernel's ephemeral ports (32768 on), which other sockets may hold at any moment.
int TestPortOffset() { return 1000 + static_cast<int>(static_cast<unsigned>(::getpid()) % 15000) * 2; }

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

EmulatorTest::EmulatorTest() : clock_(std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000))) {
  ::setenv("KALEIDAN_CAMERA_PORT_OFFSET", std::to_string(TestPortOffset()).c_str(), 1);
  CameraEmulator::Options options;
  options.port_offset = TestPortOffset();
  options.render_threads = 4;
  options.clock = &clock_;
  options.resend.resends = static_cast<int>(kPatience / options.resend.wait);
  emulator_ = std::make_unique<CameraEmulator>(options);
}

EmulatorTest::~EmulatorTest() {
  emulator_->Stop();
  // What each camera saw and how its side ended tells a slow client from a camera that gave up.
  if (HasFailure()) {
    for (const TranscriptEntry& entry : emulator_->GetTranscript().Entries()) {
      std::fprintf(stderr, "camsim %s <- %s %s %s: %s (%zu bytes)\n", entry.camera.c_str(), entry.peer.c_str(),
                   entry.kind.c_str(), entry.file.c_str(), entry.result.empty() ? "open" : entry.result.c_str(),
                   entry.length);
    }
  }
}

EmulatedCamera& EmulatorTest::AddCamera(int n, const std::string& spec) {
  const auto config = ParseCameraConfig(TestAddress(n) + "=" + spec);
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
  client.SetReceiveTimeout(kPatience);
  return client;
}

}  // namespace kd::camsim
