#include "setuptool/add_cam_edits.h"

#include <cstdio>

#include "foundation/class_library.h"
#include "foundation/net_addresses.h"
#include "setuptool/setup_engine.h"

namespace kd {

namespace {

void LoadOctets(const std::string& text, std::array<std::string, 4>& edits) {
  try {
    const IP address(text);
    for (int i = 0; i < 4; ++i) edits[static_cast<std::size_t>(i)] = std::to_string(address[i + 1]);
  } catch (const EConvertError&) {
  }
}

}  // namespace

DialogValues DialogValuesOf(const SetupFields& fields) {
  return {.newIp = fields.EditAnyIP,
          .rememberAndIncrement = fields.CheckBoxAutoIncIP,
          .assignToAll = fields.CheckBoxApplyAutoInc,
          .advancedOptions = fields.advancedOptions,
          .description = fields.EditDescription,
          .remoteMac = fields.EditRemoteMAC,
          .remoteIp = fields.EditRemoteIP};
}

void LoadAddressEdits(const DialogValues& values, AddCamEdits& edits) {
  LoadOctets(values.newIp, edits.newIp);
  LoadOctets(values.remoteIp, edits.remoteIp);
  try {
    const Ethernet mac(values.remoteMac);
    for (int i = 0; i < 6; ++i) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(mac[i + 1]));
      edits.remoteMac[static_cast<std::size_t>(i)] = byte;
    }
  } catch (const EConvertError&) {
  }
}

std::string JoinEdits(std::span<const std::string> parts, char separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

std::string KeepDigits(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

}  // namespace kd
