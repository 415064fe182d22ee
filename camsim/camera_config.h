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

// "ADDRESS=MODEL[/FIRMWARE][,mini][,autoiris][,mac=XX-XX-XX-XX-XX-XX]", without FIRMWARE the model's
// default; nothing when malformed.
std::optional<CameraConfig> ParseCameraConfig(std::string_view text);

std::string AddressText(const camproto::Address& address);
std::optional<camproto::Address> ParseAddress(std::string_view text);
std::string MacText(const camproto::Mac& mac);
std::optional<camproto::Mac> ParseMac(std::string_view text);

// What a camera of one model number is made of. The emulator's own table, kept apart from the client's
// capability table so that a wrong row there shows against the cameras.
struct CameraModel {
  std::uint16_t number = 0;
  int sensors = 1;  // four on the four-sensor models, each of the size below
  int width = 0;
  int height = 0;
  std::uint32_t firmware = 0;  // what a camera of the model runs unless told otherwise
};
// The row of a model number; a number the table lacks gets the sensor and firmware of the QV0400.
CameraModel ModelOf(std::uint16_t number);

}  // namespace kd::camsim
