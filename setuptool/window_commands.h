#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/process_handle.h"
#include "setuptool/adapter_addresses.h"
#include "setuptool/camera_info.h"

namespace kd {

class SetupEngine;
class SystemRoot;
class TextTranslator;

// What the add-camera dialog hands over on OK, in its fields' order.
struct DialogValues {
  std::string newIp{};
  bool rememberAndIncrement = false;
  bool assignToAll = false;
  bool advancedOptions = false;
  std::string description{};
  std::string remoteMac{};
  std::string remoteIp{};
};

// Stores the dialog's values in the engine's fields; a description's control characters become blanks.
// Checking "assign to all" also checks "remember and increment".
void TakeDialogValues(SetupEngine& engine, const DialogValues& values);

// Adds the camera of EditRemoteMAC and EditRemoteIP as "Installed manually" after the others. An address
// that is not four decimal octets 0 .. 255 or a MAC that is not six hexadecimal bytes is refused with the
// input error and nothing is added. False when refused.
bool AddRemoteCamera(SetupEngine& engine, TextTranslator& translator);

// Strict readings of the dialog's texts.
std::optional<IP> ReadDottedAddress(std::string_view text);
std::optional<Ethernet> ReadMacAddress(std::string_view text);

// Every present camera, any state, one CR LF line each in set order, in CameraListAll.txt of the data folder
// (which is not made). When that was written, the snapshot program "Stillcatch" of the install folder is
// started in `current_folder`, without shell or search path; its handle is returned for the caller to reap.
// A list that cannot be written or a program that cannot start gives nothing.
std::optional<ProcessHandle> ButtonSnapShotClick(const CameraSet& cameras, const SystemRoot& root,
                                                 const std::filesystem::path& current_folder);

// The text "Configure Firewall" and "Turnoff Firewall" show: the traffic the tool needs and, for each local
// network of `adapters` (0.0.0.0 left out), an example rule allowing it. Nothing on the PC is changed.
std::u16string FirewallInstructions(TextTranslator& translator, const std::vector<Network::Addr>& adapters);

}  // namespace kd
