#include "camsim/camera_config.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace kd::camsim {

namespace {

template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::string AddressText(const camproto::Address& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
         std::to_string(address[3]);
}

std::optional<camproto::Address> ParseAddress(std::string_view text) {
  camproto::Address address{};
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = i < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    unsigned value = 0;
    if (!ParseNumber(text.substr(0, end), value) || value > 255) return std::nullopt;
    address[i] = static_cast<std::uint8_t>(value);
    text.remove_prefix(i < 3 ? end + 1 : end);
  }
  return address;
}

std::string MacText(const camproto::Mac& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::optional<camproto::Mac> ParseMac(std::string_view text) {
  camproto::Mac mac{};
  for (int i = 0; i < 6; ++i) {
    const std::size_t end = i < 5 ? text.find_first_of("-:") : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    unsigned value = 0;
    if (!ParseNumber(text.substr(0, end), value, 16) || value > 255) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(value);
    text.remove_prefix(i < 5 ? end + 1 : end);
  }
  return mac;
}

std::optional<CameraConfig> ParseCameraConfig(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  CameraConfig config;
  const auto address = ParseAddress(text.substr(0, equals));
  if (!address) return std::nullopt;
  config.address = *address;
  std::string_view rest = text.substr(equals + 1);
  const std::size_t comma = rest.find(',');
  const std::string_view kind = rest.substr(0, comma);
  rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  // MODEL[/FIRMWARE[/SECOND/THIRD]]: the second and third version numbers are page 3 registers 120 and 121.
  std::vector<std::string_view> parts;
  for (std::string_view left = kind;;) {
    const std::size_t slash = left.find('/');
    parts.push_back(left.substr(0, slash));
    if (slash == std::string_view::npos) break;
    left.remove_prefix(slash + 1);
  }
  if (parts.size() == 3 || parts.size() > 4) return std::nullopt;
  if (!ParseNumber(parts[0], config.model_number)) return std::nullopt;
  config.firmware = ModelOf(config.model_number).firmware;
  if (parts.size() > 1 && !ParseNumber(parts[1], config.firmware)) return std::nullopt;
  if (parts.size() == 4 &&
      (!ParseNumber(parts[2], config.second_version) || !ParseNumber(parts[3], config.third_version))) {
    return std::nullopt;
  }
  while (!rest.empty()) {
    const std::size_t end = rest.find(',');
    const std::string_view flag = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (flag == "mini") {
      config.mini = true;
    } else if (flag == "autoiris") {
      config.auto_iris = true;
    } else if (flag.starts_with("mac=")) {
      const auto mac = ParseMac(flag.substr(4));
      if (!mac) return std::nullopt;
      config.mac = *mac;
    } else {
      return std::nullopt;
    }
  }
  return config;
}

CameraModel ModelOf(std::uint16_t number) {
  static constexpr CameraModel kModels[] = {
      {400, 1, 1520, 1120, 41229}, {410, 1, 1280, 1024, 61705}, {420, 1, 1600, 1200, 61705},
      {430, 1, 2048, 1536, 61705}, {431, 1, 2048, 1536, 61708}, {450, 1, 2592, 1944, 61705},
      {860, 4, 1600, 1200, 61708}, {880, 4, 1600, 1200, 61708},
  };
  for (const CameraModel& model : kModels) {
    if (model.number == number) return model;
  }
  CameraModel unknown = kModels[0];
  unknown.number = number;
  return unknown;
}

}  // namespace kd::camsim
