/*
 * Carries out the set-up window's commands by changing the engine's state and telling its view
 * what to show. Typed addresses are parsed strictly before a command changes anything, so refused
 * input leaves the camera sets as they were. Selected cameras are copies kept apart from the
 * present ones: commands that edit one change the copy, call MergeSelected and then rebuild the
 * list, in that order. Changes to camera data also clear resultsSaved. The sort commands and the
 * lock commands each share one helper that keeps the caption in step with the state.
 */
#include "setuptool/window_commands.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <set>
#include <system_error>
#include <variant>

#include "foundation/data_folder.h"
#include "platform/camproto/camera_protocol.h"
#include "platform/fd/durable_write.h"
#include "settings/camera_types/camera_model.h"
#include "setuptool/camera_export.h"
#include "setuptool/camera_line.h"
#include "setuptool/setup_engine.h"

namespace kd {

namespace {

constexpr mode_t kCameraListMode = 0644;

// Exactly `count` parts separated by `separator`, each of 1 .. `digits` digits in `base` with a value up to 255.
std::optional<std::vector<int>> ReadParts(std::string_view text, char separator, std::size_t count, int base,
                                          std::size_t digits) {
  std::vector<int> parts;
  std::size_t from = 0;
  while (true) {
    // For the last part find gives npos, which min turns into the end of the text.
    const std::size_t end = std::min(text.find(separator, from), text.size());
    const std::string_view part = text.substr(from, end - from);
    int value = 0;
    const auto [at, error] = std::from_chars(part.data(), part.data() + part.size(), value, base);
    // from_chars stops at the first character it cannot use, so "12a" is caught by `at` falling
    // short of the part's end. It does read a minus sign, hence the test for negative values. The
    // count test refuses a fifth octet before it is stored.
    if (part.empty() || part.size() > digits || error != std::errc() || at != part.data() + part.size() || value < 0 ||
        value > 255 || parts.size() == count) {
      return std::nullopt;
    }
    parts.push_back(value);
    // Must leave before `from` passes the end, where substr would throw. A trailing separator
    // instead puts `from` exactly at the end, and the empty part that follows is refused.
    if (end == text.size()) break;
    from = end + 1;
  }
  // Too few parts get this far: "10.0.0" leaves three where four are wanted.
  if (parts.size() != count) return std::nullopt;
  return parts;
}

}  // namespace

std::optional<IP> ReadDottedAddress(std::string_view text) {
  // The digit limit counts leading zeros too: "010" reads as decimal 10, while "0010" is refused.
  const auto parts = ReadParts(text, '.', 4, 10, 3);
  if (!parts) return std::nullopt;
  return IP((*parts)[0], (*parts)[1], (*parts)[2], (*parts)[3]);
}

std::optional<Ethernet> ReadMacAddress(std::string_view text) {
  // Only dashes separate the bytes, and one digit is enough for a byte: "0-1A-2B-3C-4D-5E" reads,
  // the same address with colons does not.
  const auto parts = ReadParts(text, '-', 6, 16, 2);
  if (!parts) return std::nullopt;
  std::uint8_t bytes[6];
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>((*parts)[i]);
  return Ethernet(bytes);
}

void TakeDialogValues(SetupEngine& engine, const DialogValues& values) {
  SetupFields& fields = engine.fields;
  fields.EditAnyIP = values.newIp;
  fields.CheckBoxAutoIncIP = values.rememberAndIncrement;
  // Compares with the engine's old value, so it has to run before the next line overwrites it.
  // Only switching "assign to all" on forces the increment; while it stays on, the dialog's own
  // choice stands.
  if (values.assignToAll && !fields.CheckBoxApplyAutoInc) fields.CheckBoxAutoIncIP = true;
  fields.CheckBoxApplyAutoInc = values.assignToAll;
  fields.advancedOptions = values.advancedOptions;
  fields.EditDescription = BlankControlCharacters(values.description);
  fields.EditRemoteMAC = values.remoteMac;
  fields.EditRemoteIP = values.remoteIp;
}

bool AddRemoteCamera(SetupEngine& engine, TextTranslator& translator) {
  const std::optional<IP> address = ReadDottedAddress(engine.fields.EditRemoteIP);
  if (!address) {
    engine.ShowInputError(translator.Translate(u"New IP address incorrect"));
    return false;
  }
  const std::optional<Ethernet> mac = ReadMacAddress(engine.fields.EditRemoteMAC);
  if (!mac) {
    engine.ShowInputError(translator.Translate(u"Ethernet address incorrect"));
    return false;
  }
  CameraInfo camera;
  camera.state = kInstalledManually;
  // Counted up only after both texts were accepted, so a refusal uses no number. ButtonViewClick
  // matches this number together with the MAC, which tells apart manual entries that share a MAC.
  camera.manualSeq = ++engine.manualCounter;
  camera.mac = *mac;
  camera.ip = *address;
  camera.description = engine.fields.EditDescription;
  if (engine.presentCameras.Insert(camera)) engine.resultsSaved = false;
  engine.RebuildCameraList(true);
  engine.SetIdle(true);
  return true;
}

std::optional<ProcessHandle> ButtonSnapShotClick(const CameraSet& cameras, const SystemRoot& root,
                                                 const std::filesystem::path& program_folder,
                                                 const std::filesystem::path& current_folder) {
  std::string list;
  int position = 0;
  for (const CameraInfo& camera : cameras) list += CameraFileLine(++position, camera);
  const std::filesystem::path folder = GetDataFolder(root);
  if (!std::filesystem::is_directory(folder)) return std::nullopt;
  try {
    // In the data folder as judged below the root: a refused one gets no list.
    ReplaceFileBelow(root.Folder(), folder / "CameraListAll.txt", list, kCameraListMode);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // The list is already written here. With an empty folder the path below would shrink to the
  // relative name "Stillcatch", so nothing is started.
  if (program_folder.empty()) return std::nullopt;
  auto started = ProcessHandle::Start(program_folder / "Stillcatch", current_folder);
  if (auto* handle = std::get_if<ProcessHandle>(&started)) return std::move(*handle);
  return std::nullopt;
}

std::u16string FirewallInstructions(TextTranslator& translator, const std::vector<Network::Addr>& adapters) {
  std::u16string text = translator.Translate(
      u"The set-up tool needs UDP between this PC and the cameras' port 69, and the replies from the cameras' "
      u"networks to the tool's ports. Nothing on this PC is changed; a rule like these allows it:");
  // As a set, it gives two adapters on the same network a single rule and orders the rules by
  // network number.
  std::set<std::pair<std::uint32_t, int>> networks;
  for (const Network::Addr& adapter : adapters) {
    if (adapter.address.IsZero()) continue;
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    for (int i = 1; i <= 4; ++i) {
      address = (address << 8) | static_cast<std::uint32_t>(adapter.address[i] & 0xFF);
      mask = (mask << 8) | static_cast<std::uint32_t>(adapter.mask[i] & 0xFF);
    }
    networks.emplace(address & mask, std::popcount(mask));
  }
  for (const auto& [network, prefix] : networks) {
    const IP base(static_cast<int>(network >> 24), static_cast<int>((network >> 16) & 0xFF),
                  static_cast<int>((network >> 8) & 0xFF), static_cast<int>(network & 0xFF));
    const std::string rule = "\nsudo ufw allow from " + base.ToString() + "/" + std::to_string(prefix) + " proto udp";
    // Copying char by char into UTF-16 is right only for ASCII, so keep translated or other
    // non-ASCII text out of `rule`.
    text += std::u16string(rule.begin(), rule.end());
  }
  return text;
}

namespace {

// Flips the clicked column's own flag first, then encodes column and direction in sortMode: 0 and
// 1 are MAC ascending and descending, 2 and 3 the same for IP. With ipAscending true, a click on
// the IP title makes it false and sortMode 3. The other column's flag is untouched, so its next
// click flips the direction it had last.
void SortBy(SetupEngine& engine, bool byIp) {
  bool& ascending = byIp ? engine.ipAscending : engine.macAscending;
  ascending = !ascending;
  engine.sortMode = static_cast<std::uint8_t>((byIp ? 2 : 0) + (ascending ? 0 : 1));
  ShowSortOrder(engine);
  engine.RebuildCameraList(true);
}

// The caption names what a click would do, the opposite of the current state. States other than
// the two installed ones pass no caption.
void ShowLockCaption(SetupEngine& engine, std::int32_t state) {
  TextTranslator& tr = engine.Translator();
  if (state == kInstalledLocked) {
    engine.View().ShowUnlockButton(tr.Translate(u"Unlock Selected"));
  } else if (state == kInstalledUnlocked) {
    engine.View().ShowUnlockButton(tr.Translate(u"Lock Selected"));
  } else {
    engine.View().ShowUnlockButton(std::nullopt);
  }
}

constexpr std::chrono::milliseconds kStatusPause{100};

// The way back from TakeDialogValues. The values are matched by position, so their order must
// follow the members of DialogValues.
DialogValues FieldValues(const SetupEngine& engine) {
  const SetupFields& f = engine.fields;
  return {f.EditAnyIP,       f.CheckBoxAutoIncIP, f.CheckBoxApplyAutoInc, f.advancedOptions,
          f.EditDescription, f.EditRemoteMAC,     f.EditRemoteIP};
}

// The camera's web page; a browser that cannot start is said in the status line, not only on standard error.
void OpenCameraPage(SetupEngine& engine, const IP& address) {
  const std::string url = CameraPageUrl(address);
  if (engine.View().OpenUrl(url)) return;
  engine.ShowStatus(
      engine.Translator().Translate(u"No web browser could be started for the camera's page") + u" " + WidenUtf8(url),
      kStatusPause);
}

}  // namespace

void ShowSortOrder(SetupEngine& engine) {
  // Reverses SortBy's encoding: 3 is at least 2 and odd, so it reads as IP address, descending.
  const bool byIp = engine.sortMode >= 2;
  const bool ascending = engine.sortMode % 2 == 0;
  TextTranslator& tr = engine.Translator();
  engine.View().ShowSortState(byIp, ascending,
                              u" " + tr.Translate(byIp ? u"IP Address" : u"MAC Address") + u", " +
                                  tr.Translate(ascending ? u"Ascendent" : u"Descendent"));
}

void LabelMACClick(SetupEngine& engine) { SortBy(engine, false); }

void LabelIPClick(SetupEngine& engine) { SortBy(engine, true); }

void ButtonClearSelectionsClick(SetupEngine& engine) {
  engine.selectedCameras.Clear();
  // Passes false, where the other commands here pass true to keep the camera states; see the note
  // on states in ApplyEditedCamera.
  engine.RebuildCameraList(false);
  engine.SetIdle(true);
}

void ButtonUnlockSelectedClick(SetupEngine& engine) {
  if (engine.selectedCameras.Empty()) return;
  CameraInfo& first = *engine.selectedCameras.begin();
  if (first.state == kInstalledLocked) {
    first.state = kInstalledUnlocked;
    engine.resultsSaved = false;
  } else if (first.state == kInstalledUnlocked) {
    first.state = kInstalledLocked;
    engine.resultsSaved = false;
  }
  // Shown after the toggle, so the button now offers the way back. A camera in neither installed
  // state is left alone, and the button loses its caption.
  ShowLockCaption(engine, first.state);
  engine.MergeSelected();
  engine.RebuildCameraList(true);
}

void CheckBoxKeepOldClick(SetupEngine& engine) {
  const bool lock = engine.fields.CheckBoxKeepOld;
  for (CameraInfo& camera : engine.presentCameras) {
    // Remembered so that only a real change of state marks the results as unsaved. States other
    // than locked and unlocked pass through both tests unchanged.
    const std::int32_t before = camera.state;
    if (lock && camera.state == kInstalledUnlocked) camera.state = kInstalledLocked;
    if (!lock && camera.state == kInstalledLocked) camera.state = kInstalledUnlocked;
    if (camera.state != before) engine.resultsSaved = false;
    // Selected copies with the same MAC take the state as well; otherwise they would still hold
    // the old one at the next MergeSelected.
    for (CameraInfo& selected : engine.selectedCameras) {
      if (selected.mac != camera.mac) continue;
      selected.state = camera.state;
      if (camera.state == kInstalledUnlocked || camera.state == kInstalledLocked) ShowLockCaption(engine, camera.state);
    }
  }
  engine.RebuildCameraList(true);
}

bool ApplyEditedCamera(SetupEngine& engine) {
  const std::optional<IP> address = ReadDottedAddress(engine.fields.EditAnyIP);
  if (!address) {
    engine.ShowInputError(engine.Translator().Translate(u"New IP address incorrect"));
    return false;
  }
  if (!engine.selectedCameras.Empty()) {
    CameraInfo& first = *engine.selectedCameras.begin();
    if (first.description != engine.fields.EditDescription) engine.resultsSaved = false;
    first.description = engine.fields.EditDescription;
    // A copy, not a reference, so the comparison below uses the address from before the merge.
    // When the address is unchanged, only the description is applied and no address command runs.
    const IP current = first.ip;
    engine.MergeSelected();
    if (current != *address) {
      if (engine.fields.CheckBoxApplyAutoInc) {
        engine.ButtonSetIPAllClick();
      } else {
        engine.ButtonSetIPClick();
      }
    }
  }
  // The states stay: an edit of one camera leaves every camera as installed as it was, so the edit is saved
  // with the others (a plain rebuild would make them all "Ready to install", with nothing left to save).
  engine.RebuildCameraList(true);
  return true;
}

void EndEdit(SetupEngine& engine) { engine.editing = false; }

void ListBox1DblClick(SetupEngine& engine, std::optional<int> row, bool webZone) {
  // Without a row, clickedRow keeps what ButtonEditClick put there.
  if (row) engine.clickedRow = *row;
  engine.selectedCameras.Clear();
  // The old selection is already gone, so a row without a camera ends with nothing selected and no
  // dialog.
  if (const CameraInfo* camera = engine.CameraAtRow(engine.clickedRow)) {
    const CameraInfo copy = *camera;
    engine.selectedCameras.Insert(copy);
    engine.ShowCameraAddress(copy);
  }
  if (engine.selectedCameras.Empty()) return;
  const CameraInfo& first = *engine.selectedCameras.begin();
  if (row && webZone) {
    OpenCameraPage(engine, first.ip);
    return;
  }
  engine.editing = true;
  // Has to precede FieldValues, which reads this field to fill the dialog.
  engine.fields.EditDescription = first.description;
  engine.View().ShowAddCamDialog(false, FieldValues(engine));
}

void ButtonViewClick(SetupEngine& engine) {
  if (engine.selectedCameras.Empty()) return;
  const CameraInfo& first = *engine.selectedCameras.begin();
  // The selection is a copy; the list shows the camera's record, which the edit dialog may have moved since.
  IP address = first.ip;
  for (const CameraInfo& shown : engine.presentCameras) {
    // If no present camera matches, the address of the selected copy is used.
    if (shown.mac == first.mac && shown.manualSeq == first.manualSeq) {
      address = shown.ip;
      break;
    }
  }
  OpenCameraPage(engine, address);
}

void ButtonEditClick(SetupEngine& engine) {
  if (engine.selectedCameras.Empty()) return;
  // Saved before the call, because ListBox1DblClick clears the selection and finds the camera
  // again by its row.
  engine.clickedRow = engine.selectedCameras.begin()->row;
  ListBox1DblClick(engine, std::nullopt, false);
}

void ButtonAddCamClick(SetupEngine& engine) { engine.View().ShowAddCamDialog(true, std::nullopt); }

std::vector<std::u16string> PrintCameraList(SetupEngine& engine, CameraSet& cameras) {
  engine.MergeSelected();
  std::vector<std::u16string> lines;
  for (CameraInfo& camera : cameras) {
    const std::string line = camera.mac.ToString() + "   " + camera.ip.ToString() + "   ";
    lines.push_back(WidenUtf8(line) + engine.StateText(camera.state) + u"   " + WidenUtf8(camera.newIp.ToString()));
    camera.row = static_cast<std::int32_t>(lines.size()) - 1;
  }
  return lines;
}

std::string CameraPageUrl(const IP& address) {
  std::string url = "http://" + address.ToString();
  if (camproto::CameraPortOffset() != 0) url += ":" + std::to_string(camproto::HttpPort());
  return url + "/";
}

void SetAdvancedMode(SetupEngine& engine, bool advanced) {
  engine.advancedMode = advanced ? 1 : 0;
  if (!advanced) {
    engine.editing = false;
    engine.View().ShowButtons(
        {.find = false, .install = true, .unselect_all = false, .save_exit = false, .view = false, .edit = false});
    return;
  }
  // Unselect follows the selection and save follows the present cameras, as they are at this
  // moment. View and edit start out false even when a camera is selected.
  engine.View().ShowButtons({.find = true,
                             .install = false,
                             .unselect_all = !engine.selectedCameras.Empty(),
                             .save_exit = !engine.presentCameras.Empty(),
                             .view = false,
                             .edit = false});
}

}  // namespace kd
