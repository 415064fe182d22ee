#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "setuptool/window_commands.h"

namespace kd {

struct SetupFields;

// The texts of the add-camera dialog's octet and byte edits.
struct AddCamEdits {
  std::array<std::string, 4> newIp{};
  std::array<std::string, 6> remoteMac{};
  std::array<std::string, 4> remoteIp{};
};

// The seven values the main window keeps for the dialog, from the engine's fields.
DialogValues DialogValuesOf(const SetupFields& fields);

// The dialog's loading of the two addresses and the MAC into its edits: octets in decimal, bytes as two
// upper-case hexadecimal digits. Too few parts or a part above 255 give zeros, as the foundation's
// addresses read them. A text with a part that is no number leaves its edits as they are: such a text came
// from those very edits, and refusing it would keep the dialog from opening again.
void LoadAddressEdits(const DialogValues& values, AddCamEdits& edits);

// Edit texts joined as typed, empty parts included ("1.2..4").
std::string JoinEdits(std::span<const std::string> parts, char separator);

// An octet edit's text after a change: its digits alone, in order.
std::string KeepDigits(std::string_view text);

}  // namespace kd
