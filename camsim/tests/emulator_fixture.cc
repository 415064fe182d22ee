#include "camsim/tests/emulator_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/fd/unique_fd.h"

namespace kd::camsim {

std::string TestAddress(int n) {
  const unsigned pid = static_cast<unsigned>(::getpid());
  return "127." + std::to_string(1 + (pid >> 8) % 250) + "." + std::to_string(pid & 0xFF) + "." + std::to_string(n);
}

namespace {

// Whether a socket of `type` may be bound at this process's first camera address and `port`. The addresses
// are this process's alone, so only a listener on every address (a daemon of the machine) stands in the way.
bool MayBind(int type, int port) {
  const UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, TestAddress(1).c_str(), &address.sin_addr) != 1) return false;
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

int FindPortOffset(unsigned pid) {
  constexpr unsigned kSlots = 15000;
  // Below the kernel's ephemeral ports (32768 on), which other sockets may hold at any moment; a slot whose
  // camera ports a machine's daemon holds is passed over for the next one.
  for (unsigned step = 0; step < 64; ++step) {
    const int offset = 1000 + static_cast<int>((pid + step * 7919) % kSlots) * 2;
    if (MayBind(SOCK_DGRAM, 69 + offset) && MayBind(SOCK_STREAM, 80 + offset)) return offset;
  }
  return 1000 + static_cast<int>(pid % kSlots) * 2;
}

int TestPortOffset() {
  // Found once for each process (a forked child finds its own), so every caller names the same ports.
  static std::mutex lock;
  static unsigned found_for = 0;
  static int offset = 0;
  const std::lock_guard hold(lock);
  const auto pid = static_cast<unsigned>(::getpid());
  if (found_for != pid) {
    offset = FindPortOffset(pid);
    found_for = pid;
  }
  return offset;
}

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
