#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/process_handle.h"
#include "setuptool/adapter_addresses.h"
#include "setuptool/camera_info.h"
#include "setuptool/setup_view.h"

namespace kd {

class SetupEngine;
class SystemRoot;
class TextTranslator;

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
// (which is not made). When that was written, the snapshot program "Stillcatch" of `program_folder` (the
// tool's own folder, ProgramFolder(), never the install path that the registry names) is started in
// `current_folder`, without shell or search path; its handle is returned for the caller to reap. A list that
// cannot be written or a program that cannot start (none is there) gives nothing.
std::optional<ProcessHandle> ButtonSnapShotClick(const CameraSet& cameras, const SystemRoot& root,
                                                 const std::filesystem::path& program_folder,
                                                 const std::filesystem::path& current_folder);

// The text "Configure Firewall" and "Turnoff Firewall" show: the traffic the tool needs and, for each local
// network of `adapters` (0.0.0.0 left out), an example rule allowing it. Nothing on the PC is changed.
std::u16string FirewallInstructions(TextTranslator& translator, const std::vector<Network::Addr>& adapters);

// --- The main window's small commands, on the engine's thread ---------------------------------------------

// "Ethernet Address" and "Current IP" titles: toggle the column's own direction, set `sortMode`, show the
// arrow and status panel 3, rebuild the list in full.
void LabelMACClick(SetupEngine& engine);
void LabelIPClick(SetupEngine& engine);
// The arrow and status panel 3 as `sortMode` stands, in the current language: shown again when the language
// changes, so the panel never keeps the language it was first written in.
void ShowSortOrder(SetupEngine& engine);
// "Unselect All".
void ButtonClearSelectionsClick(SetupEngine& engine);
// "Unlock Selected" / "Lock Selected" on the first selected camera.
void ButtonUnlockSelectedClick(SetupEngine& engine);
// "Lock all installed" (and "Disable Auto IP", which re-applies it) over every present camera.
void CheckBoxKeepOldClick(SetupEngine& engine);
// The edit dialog's OK: the description, then the address when it changed; the cameras keep their states. An
// address that does not read is refused with the input error and nothing changes. False when refused.
bool ApplyEditedCamera(SetupEngine& engine);
void EndEdit(SetupEngine& engine);
// A double click on list row `row` (nullopt: no click, the row of `clickedRow`): the camera's web page when
// `webZone` (the Result and Model/Version columns) and a row was clicked, else the dialog in edit mode.
void ListBox1DblClick(SetupEngine& engine, std::optional<int> row, bool webZone);
// "View Selected": the first selected camera's web page.
void ButtonViewClick(SetupEngine& engine);
// "Edit Selected": the dialog in edit mode for the first selected camera.
void ButtonEditClick(SetupEngine& engine);
// "Add Remote Units": the dialog in add mode, with what its edits held last.
void ButtonAddCamClick(SetupEngine& engine);
// The diagnostic lines of `cameras` (MAC, address, state, new address, three blanks between); each camera's
// `row` becomes its line's index.
std::vector<std::u16string> PrintCameraList(SetupEngine& engine, CameraSet& cameras);
// The camera's web page: "http://<address>/", the emulator's port before the slash when the port offset is set.
std::string CameraPageUrl(const IP& address);
// The mode commands' engine side: 0 Basic, 1 Advanced; Basic ends an edit. The visibility of the buttons
// that follow the camera sets is shown.
void SetAdvancedMode(SetupEngine& engine, bool advanced);

}  // namespace kd
