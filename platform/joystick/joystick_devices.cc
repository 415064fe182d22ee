/*
 * Reads joysticks through the Linux joystick API, turning its stream of change events into a
 * current position for each device. A device is opened on first use by ReadPosition or Caps and
 * kept in a map with its descriptor and last known state. ReadPosition drains the pending events
 * into that state and copies it out; when a read fails or hits end of file the entry is dropped,
 * so the next call opens the node afresh.
 */
#include "platform/joystick/joystick_devices.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

namespace kd {
namespace {

constexpr std::uint32_t kAxisMax = 65535;
constexpr unsigned kMinPeriodMs = 10;

// -32767..32767 onto 0..65535, rounded, so that rest (0) lands on the centre 32768.
std::uint32_t ScaleAxis(std::int16_t value) {
  const std::int64_t v = value < -32767 ? -32767 : value;
  // For 0 this is (32767 * 65535 + 32767) / 65534 = 32768, and for 32767 it is 65535. The product
  // can exceed a signed 32-bit integer, hence the 64-bit value.
  return static_cast<std::uint32_t>(((v + 32767) * kAxisMax + 32767) / 65534);
}

bool Gone(int error) { return error == ENODEV || error == ENOENT; }

}  // namespace

LinuxJoysticks::LinuxJoysticks(std::filesystem::path folder) : folder_(std::move(folder)) {}

LinuxJoysticks::~LinuxJoysticks() {
  for (auto& [id, device] : devices_) ::close(device.fd);
}

unsigned LinuxJoysticks::DeviceCount() {
  unsigned count = 0;
  std::error_code ec;
  // A missing folder sets `ec` and gives 0; an error midway ends the scan with the count so far.
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 3 || name.compare(0, 2, "js") != 0) continue;
    unsigned number = 0;
    const char* first = name.data() + 2;
    const char* last = name.data() + name.size();
    const auto [stop, error] = std::from_chars(first, last, number);
    // The whole tail must be a number, so "jsx" and "js1a" are passed over.
    if (error != std::errc{} || stop != last || number >= 1024) continue;
    if (number + 1 > count) count = number + 1;
  }
  return count;
}

LinuxJoysticks::Device* LinuxJoysticks::Open(unsigned id, JoystickRead& result) {
  auto found = devices_.find(id);
  if (found != devices_.end()) return &found->second;
  const std::filesystem::path node = folder_ / ("js" + std::to_string(id));
  // Non-blocking, so that draining ends with EAGAIN instead of waiting for the next movement.
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ENXIO means unplugged only when opening; from a read it is reported as kFailed.
    result = Gone(errno) || errno == ENXIO ? JoystickRead::kUnplugged : JoystickRead::kFailed;
    return nullptr;
  }
  // The entry is made only after a successful open, so each one in the map owns a real descriptor.
  // The pointer stays valid until Close erases that id.
  Device& device = devices_[id];
  device.fd = fd;
  return &device;
}

void LinuxJoysticks::Close(unsigned id) {
  auto found = devices_.find(id);
  if (found == devices_.end()) return;
  ::close(found->second.fd);
  devices_.erase(found);
}

JoystickRead LinuxJoysticks::ReadPosition(unsigned id, JoystickPosition& position) {
  JoystickRead result = JoystickRead::kOk;
  Device* device = Open(id, result);
  if (device == nullptr) return result;
  js_event events[64];
  for (;;) {
    const ssize_t got = ::read(device->fd, events, sizeof events);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      // Saved first, because closing the descriptor may overwrite errno.
      const int error = errno;
      Close(id);
      return Gone(error) ? JoystickRead::kUnplugged : JoystickRead::kFailed;
    }
    if (got == 0) {  // the device went away
      Close(id);
      return JoystickRead::kUnplugged;
    }
    const std::size_t count = static_cast<std::size_t>(got) / sizeof(js_event);
    for (std::size_t i = 0; i < count; ++i) {
      const js_event& e = events[i];
      // Without the initial-state flag, the events sent on opening are handled like later changes.
      const unsigned type = e.type & ~JS_EVENT_INIT;
      // Shifting a 32-bit value by 32 or more is undefined, so higher buttons are left out.
      if (type == JS_EVENT_BUTTON && e.number < 32) {
        const std::uint32_t bit = std::uint32_t{1} << e.number;
        device->position.buttons = e.value != 0 ? device->position.buttons | bit : device->position.buttons & ~bit;
      } else if (type == JS_EVENT_AXIS) {
        std::uint32_t* axes[] = {&device->position.x, &device->position.y, &device->position.z};
        if (e.number < 3) *axes[e.number] = ScaleAxis(e.value);
      }
    }
  }
  position = device->position;
  return JoystickRead::kOk;
}

std::optional<JoystickCaps> LinuxJoysticks::Caps(unsigned id) {
  JoystickRead result = JoystickRead::kOk;
  Device* device = Open(id, result);
  if (device == nullptr) return std::nullopt;
  unsigned char axes = 0;
  unsigned char buttons = 0;
  // A failed request leaves the device open. No events are read here, so the initial ones still
  // wait for ReadPosition.
  if (::ioctl(device->fd, JSIOCGAXES, &axes) < 0 || ::ioctl(device->fd, JSIOCGBUTTONS, &buttons) < 0) {
    return std::nullopt;
  }
  JoystickCaps caps;
  caps.xmax = caps.ymax = caps.zmax = kAxisMax;
  caps.button_count = std::min<std::uint32_t>(buttons, 32);  // the button bits hold 32
  // The third axis, number 2, is the one ReadPosition stores as z.
  caps.has_z = axes >= 3;
  caps.min_period_ms = kMinPeriodMs;
  return caps;
}

}  // namespace kd
