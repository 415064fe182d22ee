// Address assignment by MAC and the free-address search.
#include <array>
#include <cstdio>
#include <set>

#include "adapters/net/gid_exception.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "setuptool/camera_addresses.h"
#include "setuptool/setup_engine.h"
#include "setuptool/window_commands.h"

namespace kd {

namespace {

std::uint32_t Value(const IP& address) {
  return static_cast<std::uint32_t>(address[1] & 0xFF) << 24 | static_cast<std::uint32_t>(address[2] & 0xFF) << 16 |
         static_cast<std::uint32_t>(address[3] & 0xFF) << 8 | static_cast<std::uint32_t>(address[4] & 0xFF);
}

// The inverse of Value for any 32-bit number: 0xC0A80114 gives 192.168.1.20.
IP FromValue(std::uint32_t value) {
  return IP(static_cast<int>(value >> 24), static_cast<int>(value >> 16 & 0xFF), static_cast<int>(value >> 8 & 0xFF),
            static_cast<int>(value & 0xFF));
}

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // Text of blanks only has no first character to keep, and substr would throw if given npos as
  // its start.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace

void SetupEngine::ButtonSetIPClick() {
  Command command(*this);
  if (!command) return;
  SetIP();
}

// Gives consecutive addresses, starting at the one in EditAnyIP, to the listed cameras that are
// not settled. Each camera goes through the edit fields: ShowCameraAddress fills them, SetIP reads
// them back and AutoIncrement moves on to the next address.
void SetupEngine::ButtonSetIPAllClick() {
  Command command(*this);
  if (!command) return;
  // SetIP rebuilds and edits presentCameras, so the loop walks a copy and looks each camera up
  // again by its MAC.
  const CameraSet copy = presentCameras;
  nextAutoIp = IP(fields.EditAnyIP);
  // With this flag set, ShowCameraAddress shows nextAutoIp instead of the camera's present
  // address, and AutoIncrement advances it. The flag stays set afterwards.
  fields.CheckBoxAutoIncIP = true;
  for (const CameraInfo& camera : copy) {
    // A settled camera is passed over before SetIP runs, so it uses up no address.
    if (IsSettledState(camera.state)) continue;
    const auto live = FirstPresentWithMac(camera.mac);
    if (!live) continue;
    ShowCameraAddress(**live);
    SetIP();
  }
}

// Takes both the camera and its new address from the edit fields, not from the selection, so a
// camera that is not listed can be addressed by its typed MAC. The callers hold the Command; this
// method only adds the busy state.
void SetupEngine::SetIP() {
  BusyScope busy(*this);
  CameraInfo camera;
  if (!ParseMacEdits(camera) || !IsCameraMac(camera.mac)) {
    ShowInputError(Tr(u"Ethernet address incorrect"));
  } else {
    const auto listed = FirstPresentWithMac(camera.mac);
    // A settled camera keeps its address. This way out also skips AutoIncrement, so the address in
    // the edit field remains for the next camera.
    if (listed && IsSettledState((*listed)->state)) {
      RebuildCameraList(true);
      busy.Idle();
      UpdateSelectedFromPresent();
      return;
    }
    // The listed record replaces the bare MAC before ParseNewIp runs, since copying it later would
    // overwrite the parsed newIp.
    if (listed) camera = **listed;
    if (!ParseNewIp(camera, fields.EditAnyIP) || camera.newIp.IsZero()) {
      ShowInputError(Tr(u"New IP address incorrect"));
    } else {
      // Stays false when ping is unavailable: the refusal is reported and the change goes ahead
      // without the question.
      bool inUse = false;
      try {
        inUse = Ping(camera.newIp, timing_.inUsePingTimeout, timing_.inUsePingTries);
      } catch (const PingUnavailable& refusal) {
        ReportPingUnavailable(refusal);
      }
      const bool go = !inUse || view_.AskYesNo(Tr(u"Address") + u": \"" + Wide(camera.newIp.ToString()) + u"\" " +
                                                   Tr(u"already in use") + u". " + Tr(u"Are you sure") + u"?",
                                               Tr(u"Installer"));
      if (go) {
        bool unverified = false;
        const bool set = SetCameraAddress(camera, &unverified, true);
        if (set) {
          camera.ip = camera.newIp;
          resultsSaved = false;
        }
        // The check may have rebuilt the list meanwhile: the listed record is found again by its MAC.
        if (const auto shown = listed ? FirstPresentWithMac(camera.mac) : std::nullopt) {
          CameraInfo& record = **shown;
          // The record is overwritten inside the set, so it keeps its own sort key and row; the
          // working copy's values may date from before the rebuild.
          const auto key = record.sortKey;
          const auto row = record.row;
          record = camera;
          record.sortKey = key;
          record.row = row;
        } else if (set) {
          // Reached for a MAC that was typed but not listed, and for a listed camera that the
          // rebuild no longer holds.
          ComputeSortKey(camera, false);
          presentCameras.Insert(camera);
        }
        if (!set) {
          Status(u"Setting camera IP failed");
        } else {
          Status(unverified ? u"Setting camera IP sent, not verified" : u"Setting camera IP successful");
        }
      }
    }
  }
  // Runs after a failed or declined change too, so the next camera is offered the following
  // address.
  AutoIncrement();
  RebuildCameraList(true);
  busy.Idle();
}

void SetupEngine::AutoIncrement() {
  if (!fields.CheckBoxAutoIncIP) return;
  IP next(fields.EditAnyIP);
  if (next[4] == 254) {
    next[3] = next[3] + 1;
    next[4] = 1;
  } else {
    next[4] = next[4] + 1;
  }
  nextAutoIp = next;
  fields.EditAnyIP = std::to_string(next[1]) + "." + std::to_string(next[2]) + "." + std::to_string(next[3]) + "." +
                     std::to_string(next[4]);
}

// Each try broadcasts the new address, waits, and checks the camera there, allowing more test
// images in later tries. The default table 1, 1, 2, 2, 3, 4, 4, 5 means at most eight broadcasts
// and 22 image attempts. If the camera already has the address, nothing is sent and `unverified`
// is left as it was.
bool SetupEngine::SetCameraAddress(CameraInfo& camera, bool* unverified, bool keepStates) {
  if (camera.ip == camera.newIp) return true;
  const int tries = static_cast<int>(timing_.setAddressImageTries.size());
  for (int attempt = 0; attempt < tries; ++attempt) {
    try {
      // The message is a broadcast, so the MAC in it tells which camera is meant. It is built in
      // replyBuffer and overwrites whatever reply was there.
      replyBuffer = camproto::BuildSetAddress(
          {static_cast<std::uint8_t>(camera.mac[1]), static_cast<std::uint8_t>(camera.mac[2]),
           static_cast<std::uint8_t>(camera.mac[3]), static_cast<std::uint8_t>(camera.mac[4]),
           static_cast<std::uint8_t>(camera.mac[5]), static_cast<std::uint8_t>(camera.mac[6])},
          {static_cast<std::uint8_t>(camera.newIp[1]), static_cast<std::uint8_t>(camera.newIp[2]),
           static_cast<std::uint8_t>(camera.newIp[3]), static_cast<std::uint8_t>(camera.newIp[4])});
      udp->Broadcast(replyBuffer);
      clock_.SleepFor(timing_.afterSetAddress);
      if (!IsInLocalSubnet(camera.newIp)) {
        // Nothing can confirm the change from here: the operator's address is kept, marked unverified.
        camera.ip = camera.newIp;
        if (unverified != nullptr) *unverified = true;
        break;
      }
      if (CheckCamera(camera, 1, timing_.setAddressImageTries[static_cast<std::size_t>(attempt)])) {
        camera.ip = camera.newIp;
        RebuildCameraList(keepStates);
        break;
      }
      if (heldPastLimit_) {
        // It answers at the new address, but holds its transfers: the tries left would cost the same.
        Debug("camera " + camera.mac.ToString() + " at " + camera.newIp.ToString() + " held a transfer too long");
        break;
      }
    } catch (const GIdException& e) {
      // An exception here costs only this try; the loop goes on with the next one.
      Debug("set-address try for " + camera.mac.ToString() + " failed: " + e.what());
    }
  }
  // Also true for an unverified change, because camera.ip was set there as well; only `unverified`
  // tells the two apart.
  return camera.ip == camera.newIp;
}

// Counts the selected cameras that were settled already or now have their new address. One whose
// newIp is still zero is neither sent anything nor counted.
int SetupEngine::SetSelectedAddresses() {
  int settled = 0;
  for (CameraInfo& camera : selectedCameras) {
    if (IsSettledState(camera.state)) {
      ++settled;
    } else if (!camera.newIp.IsZero() && SetCameraAddress(camera)) {
      ++settled;
    }
  }
  return settled;
}

bool SetupEngine::IsInLocalSubnet(const IP& address) {
  RefreshAdapters();
  const std::uint32_t value = Value(address);
  for (const Network::Addr& adapter : adapterAddrs) {
    const std::uint32_t mask = Value(adapter.mask);
    if ((value & mask) == (Value(adapter.address) & mask)) return true;
  }
  return false;
}

bool SetupEngine::ParseMacEdits(CameraInfo& camera) const {
  const std::array<const std::string*, 6> edits{&fields.Edit7,  &fields.Edit8,  &fields.Edit9,
                                                &fields.Edit10, &fields.Edit11, &fields.Edit12};
  for (std::size_t i = 0; i < edits.size(); ++i) {
    int value = 0;
    try {
      // The prefix makes the text hexadecimal, so "1F" gives 31. Blanks are trimmed first, or they
      // would stand between prefix and digits.
      value = StrToIntAnyBase("0x" + Trim(*edits[i]));
    } catch (const EConvertError&) {
      return false;
    }
    if (value < 0 || value > 255) return false;
    // Bytes are stored as they are read, so a false result can leave the first ones already
    // changed.
    camera.mac[static_cast<int>(i) + 1] = value;
  }
  return true;
}

bool SetupEngine::ParseNewIp(CameraInfo& camera, std::string_view text) const {
  int dots = 0;
  int octet = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // The cap also keeps a long run of digits from overflowing the int.
      octet = std::min(octet * 10 + (c - '0'), 256);  // any value above 255 is refused alike
    } else if (c == '.') {
      if (i == 0 || octet > 255 || dots == 3) return false;
      camera.newIp[++dots] = octet;
      octet = 0;
    } else {
      return false;
    }
  }
  // Empty text fails on the dot count, and "10.0.0." on its last octet, which is still 0. Hosts 0
  // and 255 are refused.
  if (dots != 3 || octet < 1 || octet > 254) return false;
  camera.newIp[4] = octet;
  return UsableAddress(camera.newIp);
}

void SetupEngine::ShowCameraAddress(const CameraInfo& camera) {
  std::array<std::string*, 6> edits{&fields.Edit7,  &fields.Edit8,  &fields.Edit9,
                                    &fields.Edit10, &fields.Edit11, &fields.Edit12};
  for (std::size_t i = 0; i < edits.size(); ++i) {
    char text[8];
    // Two hexadecimal digits a byte, the form ParseMacEdits reads back.
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(camera.mac[static_cast<int>(i) + 1]));
    *edits[i] = text;
  }
  fields.EditAnyIP = fields.CheckBoxAutoIncIP ? nextAutoIp.ToString() : camera.ip.ToString();
}

void SetupEngine::ListBox1Click(const std::vector<int>& selected_rows) {
  Command command(*this);
  if (!command) return;
  TakeSelection(selected_rows);
  clickedRow = -1;
  if (!selectedCameras.Empty()) {
    // The first camera in the set's order decides the row and the button, even when several rows
    // are selected.
    const CameraInfo& first = *selectedCameras.begin();
    clickedRow = first.row;
    if (first.state == kInstalledLocked) {
      view_.ShowUnlockButton(Tr(u"Unlock Selected"));
    } else if (first.state == kInstalledUnlocked) {
      view_.ShowUnlockButton(Tr(u"Lock Selected"));
    } else {
      view_.ShowUnlockButton(std::nullopt);
    }
  }
  // The edit dialog follows the selection while it is open.
  if (editing) ListBox1DblClick(*this, std::nullopt, false);
  SetIdle(true);
}

// Brings selectedCameras into line with the rows for the cameras now listed; selected cameras that
// are not listed stay. With several rows, the edit fields end up showing the last one.
void SetupEngine::TakeSelection(const std::vector<int>& selected_rows) {
  const std::set<int> rows(selected_rows.begin(), selected_rows.end());
  for (int row = 0; row < static_cast<int>(presentCameras.Size()); ++row) {
    const CameraInfo* camera = CameraAtRow(row);
    if (camera == nullptr) continue;
    if (rows.contains(row)) {
      selectedCameras.Insert(*camera);
      ShowCameraAddress(*camera);
    } else {
      selectedCameras.Erase(*camera);
    }
  }
}

// Collects up to `wanted` addresses in freeAddrs, counted over all adapters together. An address
// is taken as free when no listed camera has it and no ping is answered.
void SetupEngine::FindFreeAddresses(int firstHost, int lastHost, int wanted) {
  Status(u"Start Detecting Available IP");
  std::set<IP> known;
  for (const CameraInfo& camera : presentCameras) known.insert(camera.ip);
  const int count = RefreshAdapters();
  std::string line = std::to_string(count) + " network adaptors detected";
  for (const Network::Addr& adapter : adapterAddrs) {
    line += ", ip " + adapter.address.ToString() + ", mask " + adapter.mask.ToString();
  }
  ShowStatus(Wide(line), timing_.statusPause);
  freeAddrs.clear();
  int found = 0;
  for (const Network::Addr& adapter : adapterAddrs) {
    if (adapter.address[1] < 10) continue;
    const std::uint32_t mask = Value(adapter.mask);
    const std::uint32_t network = Value(adapter.address) & mask;
    const std::uint32_t broadcast = network | ~mask;
    int third = static_cast<int>(network >> 8 & 0xFF);
    // One below the first host, because the loop steps before it uses the value.
    int fourth = firstHost - 1;
    int answered = 0;
    while (found < wanted) {
      // With hosts 11 to 254, x.y.1.254 is followed by x.y.2.11, so wider networks are swept one
      // third octet after another.
      if (fourth >= lastHost) {
        fourth = firstHost;
        ++third;
      } else {
        ++fourth;
      }
      // The sweep stays inside the adapter's network and inside valid octets.
      if (third > 255 || fourth < 0 || fourth > 255) break;
      const std::uint32_t value =
          (network & 0xFFFF0000u) | static_cast<std::uint32_t>(third) << 8 | static_cast<std::uint32_t>(fourth);
      if ((value & mask) != network) break;
      if (value == network || value == broadcast) continue;
      const IP candidate = FromValue(value);
      ShowStatus(Tr(u"Trying ip address") + u" " + Wide(candidate.ToString()), timing_.statusPause);
      if (known.contains(candidate)) continue;
      bool answer = false;
      try {
        answer = Ping(candidate, timing_.freePingTimeout, timing_.freePingTries);
      } catch (const PingUnavailable& refusal) {
        // Without a ping every used address would look free.
        ReportPingUnavailable(refusal);
        continue;
      } catch (const std::exception& e) {
        Debug("ping of " + candidate.ToString() + " failed: " + e.what());
        continue;
      }
      if (answer) {
        pump_.Pump();
        // Gives up this adapter only; the next one starts with a fresh count.
        if (++answered >= timing_.maxAnswers) break;
        continue;
      }
      freeAddrs.push_back(candidate);
      ++found;
    }
  }
  Status(u"End Detecting Available IP");
  ShowStatus(Wide(std::to_string(freeAddrs.size())) + u" " + Tr(u"free ip detected"), timing_.statusPause);
}

// Hands out freeAddrs in the order of the selection, each address once. It only sets newIp, which
// SetSelectedAddresses later sends. When the addresses run out, the remaining cameras keep the
// newIp they had.
void SetupEngine::AssignFreeAddresses() {
  std::size_t next = 0;
  for (CameraInfo& camera : selectedCameras) {
    if (next >= freeAddrs.size()) break;
    // A camera at 0.0.0.0 failed its check with its new address equal to that one: it needs one all the same.
    if (IsSettledState(camera.state) || (camera.newIp == camera.ip && UsableAddress(camera.ip))) continue;
    camera.newIp = freeAddrs[next++];
  }
}

}  // namespace kd
