#pragma once

// The least of a joystick service that the joystick poller needs: how many devices there are, the
// position of one, and its capabilities. Failure is a return value; nothing here throws.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

namespace kd {

struct JoystickPosition {
  std::uint32_t x = 0;  // axes in 0..65535
  std::uint32_t y = 0;
  std::uint32_t z = 0;
  std::uint32_t buttons = 0;  // bit i = button i held
};

struct JoystickCaps {
  std::uint32_t xmin = 0, xmax = 0;
  std::uint32_t ymin = 0, ymax = 0;
  std::uint32_t zmin = 0, zmax = 0;
  std::uint32_t button_count = 0;
  bool has_z = false;
  std::uint32_t min_period_ms = 0;
};

enum class JoystickRead {
  kOk,
  kUnplugged,  // the device is not there (any more)
  kFailed,     // it is there but could not be read
};

class JoystickDevices {
 public:
  virtual ~JoystickDevices() = default;
  // Device ids are 0 .. DeviceCount() - 1; an id inside the range may still be unplugged.
  virtual unsigned DeviceCount() = 0;
  virtual JoystickRead ReadPosition(unsigned id, JoystickPosition& position) = 0;
  virtual std::optional<JoystickCaps> Caps(unsigned id) = 0;
};

// The Linux joystick API: device id N is the node "jsN" of a folder (/dev/input by default).
class LinuxJoysticks : public JoystickDevices {
 public:
  explicit LinuxJoysticks(std::filesystem::path folder = "/dev/input");
  ~LinuxJoysticks() override;
  LinuxJoysticks(const LinuxJoysticks&) = delete;
  LinuxJoysticks& operator=(const LinuxJoysticks&) = delete;

  // One more than the highest N of a node "jsN", so that a stick keeps its number when a lower one goes.
  unsigned DeviceCount() override;
  // Drains the pending events (the initial-state ones included) into the device's state and returns it.
  JoystickRead ReadPosition(unsigned id, JoystickPosition& position) override;
  std::optional<JoystickCaps> Caps(unsigned id) override;

 private:
  struct Device {
    int fd = -1;
    JoystickPosition position;
  };

  // The open device, opening it when needed; null with `result` set when it cannot be opened.
  Device* Open(unsigned id, JoystickRead& result);
  void Close(unsigned id);

  std::filesystem::path folder_;
  std::map<unsigned, Device> devices_;
};

}  // namespace kd
