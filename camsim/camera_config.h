#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/camproto/camera_protocol.h"

namespace kd::camsim {

// What one emulated camera is: its address and kind, as the command line gives it.
struct CameraConfig {
  camproto::Address address{};
  std::uint16_t model_number = 410;  // 880 answers 860 in register 122 and "info" and tells itself by 98
  std::uint32_t firmware = 61705;
  std::uint16_t second_version = 1;  // page 3 register 120
  std::uint16_t third_version = 2;   // page 3 register 121
  bool mini = false;
  bool auto_iris = false;
  bool day_night = true;  // register 66 reads 222
  camproto::Mac mac{};    // all zero: derived from the address, locally administered (02-…)
};

// "ADDRESS=MODEL[/FIRMWARE][,mini][,autoiris][,mac=XX-XX-XX-XX-XX-XX]"; nothing when malformed.
std::optional<CameraConfig> ParseCameraSpec(std::string_view spec);

std::string AddressText(const camproto::Address& address);
std::optional<camproto::Address> ParseAddress(std::string_view text);
std::string MacText(const camproto::Mac& mac);
std::optional<camproto::Mac> ParseMac(std::string_view text);

// The camera's sensor: one of four sensors on the four-sensor models.
struct SensorGeometry {
  int width = 0;
  int height = 0;
  int sensors = 1;
};
// By the model the client derives from the number (400 and unknown numbers: model 3).
SensorGeometry GeometryOf(std::uint16_t model_number);
// The client's model code of a model number: 2, 3, 4, 5, 6, 7, 8, 9.
int ModelCode(std::uint16_t model_number);

}  // namespace kd::camsim
