/*
 * Holds the engine's shared groundwork: the guard against overlapping commands, the busy and idle
 * display, the debug log and the camera sets behind the list on screen. Button2Click shows the
 * pattern for a command: a Command is made first, and the work runs only if it started. Camera
 * data flows between presentCameras and selectedCameras in both directions before
 * RebuildCameraList numbers the rows and passes the lines to the view; CameraAtRow later turns a
 * row back into a camera.
 */
#include "setuptool/setup_engine.h"

#include <iostream>

#include "foundation/control_characters.h"
#include "setuptool/camera_addresses.h"
#include "setuptool/camera_registers.h"
#include "setuptool/helper_host_network.h"
#include "setuptool/own_ping_hint.h"
#include "setuptool/run_guard.h"

namespace kd {

// started_ is read from running_ before the body sets it. A Command made while another is alive
// therefore starts nothing, and its destructor leaves running_ set for the outer one. Clearing the
// two told flags lets each started command report a missing right once more.
SetupEngine::Command::Command(SetupEngine& engine) : engine_(engine), started_(!engine.running_) {
  if (!started_) return;
  engine_.running_ = true;
  engine_.toldPingUnavailable_ = false;
  engine_.toldNoNetAdmin_ = false;
}

SetupEngine::Command::~Command() {
  if (started_) engine_.running_ = false;
}

SetupEngine::BusyScope::BusyScope(SetupEngine& engine) : engine_(engine) { engine_.SetIdle(false); }

SetupEngine::BusyScope::~BusyScope() {
  if (!busy_) return;
  // An exception leaving a destructor would end the program, so a failing view is only logged
  // here.
  try {
    engine_.SetIdle(true);
  } catch (const std::exception& e) {
    engine_.Debug(std::string("idle state not restored: ") + e.what());
  }
}

void SetupEngine::BusyScope::Idle() {
  // Cleared before the call: if SetIdle throws, the caller gets the exception and the destructor
  // does not try a second time.
  busy_ = false;
  engine_.SetIdle(true);
}

std::optional<std::uint32_t> SetupEngine::RefusalWatch::AddAddress(std::uint32_t adapter, std::uint32_t address,
                                                                   std::uint32_t mask) {
  // Passes the result on unchanged and only counts the refusals, because PhantomIps itself reports
  // no failed add.
  auto context = network_.AddAddress(adapter, address, mask);
  if (!context) ++refused;
  return context;
}

// The constructor of phantomIps already works: it may list adapters and delete leftover addresses
// through watch_, and call Debug through the lambda. Since members are built in declaration order,
// watch_ and debugLines_ must be declared ahead of phantomIps.
SetupEngine::SetupEngine(Collaborators collaborators)
    : root_(collaborators.root),
      translator_(collaborators.translator),
      network_(collaborators.network),
      pinger_(collaborators.pinger),
      udp(std::move(collaborators.socket)),
      clock_(collaborators.clock),
      pump_(collaborators.pump),
      view_(collaborators.view),
      timing_(collaborators.timing),
      watch_(collaborators.network),
      phantomIps(watch_, collaborators.phantomRange, collaborators.phantomRecord,
                 [this](const std::string& line) { Debug(line); }),
      vista_(GetOsKind(collaborators.root) == "Vista"),
      loopbackCameras_(collaborators.loopbackCameras) {
  identity.assign(camproto::kIdentity.begin(), camproto::kIdentity.end());
  ConfigureSetupToolClient(tftp);
}

void SetupEngine::SetCancel(std::shared_ptr<TftpCancel> cancel) { tftp.SetCancel(std::move(cancel)); }

void SetupEngine::Button2Click() {
  Command command(*this);
  // A click while another command runs is dropped, not queued.
  if (!command) return;
  RefreshAdapters();
}

// --- Status line and busy state ------------------------------------------------------------------------------

void SetupEngine::ShowStatus(const std::u16string& text, std::chrono::milliseconds pause) {
  view_.ShowStatus(text);
  clock_.SleepFor(pause);
}

void SetupEngine::ShowInputError(const std::u16string& text) {
  view_.Beep();
  ShowStatus(text, timing_.statusPause);
}

void SetupEngine::ShowConflictLabel() {
  if (conflictAddrs.empty()) {
    view_.ShowConflictWarning(std::nullopt);
  } else {
    view_.ShowConflictWarning(Tr(u"Warning: IP address collision detected") + u"  ");
  }
}

void SetupEngine::ShowEndDetectingCameras() {
  ShowConflictLabel();
  ShowStatus(Tr(u"End Detecting Cameras") + u", " + Tr(u"Found") + u" " + Wide(std::to_string(presentCameras.Size())),
             timing_.statusPause);
}

void SetupEngine::SetIdle(bool idle) {
  if (!idle) {
    view_.SetBusyCursor(true);
    view_.ShowButtons({.install = false, .unselect_all = false, .save_exit = false, .view = false, .edit = false});
    return;
  }
  view_.SetBusyCursor(false);
  // Outside advanced mode RefreshSelection copies every present camera into selectedCameras, so a
  // filled selection alone does not mean the user picked something; the mode is tested as well.
  const bool selection = advancedMode == 1 && !selectedCameras.Empty();
  view_.ShowButtons({.install = !presentCameras.Empty(),
                     .unselect_all = selection,
                     .save_exit = !NothingToSave(),
                     .view = selection,
                     .edit = selection});
  view_.BringToFront();
}

bool SetupEngine::NothingToSave() const {
  for (const CameraInfo& camera : presentCameras) {
    if (camera.state > 0) return false;
  }
  return true;
}

void SetupEngine::Debug(const std::string& line) {
  // A tool left running keeps its latest lines only.
  constexpr std::size_t kKeptDebugLines = 1000;
  // Trimmed before the push: with 1000 lines kept, the oldest goes and the new one makes it 1000
  // again.
  if (debugLines_.size() >= kKeptDebugLines) debugLines_.erase(debugLines_.begin());
  // Lines carry cameras' own texts (a TFTP error's message): none may forge a line or drive the terminal.
  debugLines_.push_back(EscapeControls(line));
  std::cerr << "Camseeder: " << debugLines_.back() << std::endl;
}

bool SetupEngine::UsableAddress(const IP& address) const {
  // RefreshAdapters replaces localNetworks_, so the answer for the same address can change after a
  // refresh.
  return IsUsableCameraAddress(address, localNetworks_, loopbackCameras_);
}

void SetupEngine::ReportPingUnavailable(const PingUnavailable& refusal) {
  if (toldPingUnavailable_) return;
  toldPingUnavailable_ = true;
  Status(u"Ping is not available: Camseeder needs CAP_NET_RAW or a group in net.ipv4.ping_group_range");
  // In the emulator mode the tool pings by itself, and no capability of the helper's would help.
  if (loopbackCameras_) {
    Debug(OwnPingHint(root_.Folder(), refusal.GetCode()));
    return;
  }
  Debug("ping is not available; grant it to the helper with: sudo setcap cap_net_admin,cap_net_raw+ep " +
        NetHelperPath().string());
}

void SetupEngine::ReportNoNetAdmin() {
  if (toldNoNetAdmin_) return;
  toldNoNetAdmin_ = true;
  Status(u"Camseeder lacks CAP_NET_ADMIN: temporary addresses and stale ARP entries are left as they are");
  Debug("no CAP_NET_ADMIN; grant it to the helper with: sudo setcap cap_net_admin,cap_net_raw+ep " +
        NetHelperPath().string());
}

// --- Camera sets and lists -------------------------------------------------------------------------------

void SetupEngine::ComputeSortKey(CameraInfo& camera, bool byMac) const {
  // The kd:: is needed: inside the class the plain name finds this member, not the free function.
  camera.sortKey = kd::ComputeSortKey(camera, byMac ? 0 : sortMode);
}

std::u16string SetupEngine::StateText(std::int32_t state) {
  const std::u16string text = StateSourceText(state);
  return text.empty() ? text : Tr(text);
}

void SetupEngine::ResortPresent() {
  // Walks a copy because Clear empties the set itself. Each camera goes back in with a key for the
  // current sortMode, so a pointer from CameraAtRow must not be kept across this call.
  const CameraSet old = presentCameras;
  presentCameras.Clear();
  for (CameraInfo camera : old) {
    ComputeSortKey(camera, false);
    presentCameras.Insert(camera);
  }
}

void SetupEngine::MergeSelected() {
  for (const CameraInfo& s : selectedCameras) {
    for (CameraInfo& p : presentCameras) {
      if (p.mac != s.mac) continue;
      p.state = s.state;
      p.model = s.model;
      p.version = s.version;
      p.autoIris = s.autoIris;
      p.mSuffix = s.mSuffix;
      p.description = s.description;
      // The key for the remembered set is computed on a copy; changing p's own key would leave it
      // out of step with the sortMode under which presentCameras was just filled.
      CameraInfo copy = p;
      ComputeSortKey(copy, true);
      rememberedCameras.Insert(copy);
    }
  }
}

void SetupEngine::RefreshSelection() {
  if (advancedMode == 1) {
    // Must come before RebuildCameraList, whose MergeSelected copies state, model and version from
    // the selection back over the present cameras. In the other order, older selected values would
    // overwrite the newly detected ones.
    UpdateSelectedFromPresent();
  } else {
    selectedCameras = presentCameras;
  }
  RebuildCameraList(false);
}

void SetupEngine::UpdateSelectedFromPresent() {
  for (CameraInfo& s : selectedCameras) {
    const auto p = presentCameras.Find(s);
    // A selected camera that is not found among the present ones stays selected with its old data.
    if (p != presentCameras.end()) s = *p;
  }
}

void SetupEngine::ClearCameraList() { view_.ClearCameraList(); }

void SetupEngine::RebuildCameraList(bool full) {
  ResortPresent();
  MergeSelected();
  std::vector<CameraLine> lines;
  lines.reserve(presentCameras.Size());
  int number = 0;
  for (CameraInfo& camera : presentCameras) {
    ++number;
    // Only a rebuild that is not full resets unsettled states, and it does so after the merge,
    // which could otherwise bring the old state back from the selection.
    if (!full && !IsSettledState(camera.state)) camera.state = kReadyToInstall;
    // Rows count from 0 and the shown numbers from 1: the third camera has number 3 and row 2. The
    // rows follow the order ResortPresent has just set, so any later resort needs a new rebuild
    // before CameraAtRow is asked.
    camera.row = number - 1;
    bool selected = false;
    for (const CameraInfo& s : selectedCameras) {
      if (s.mac == camera.mac) {
        selected = true;
        break;
      }
    }
    lines.push_back({camera, number, full, selected});
  }
  view_.ShowCameraList(lines);
}

const CameraInfo* SetupEngine::CameraAtRow(int row) const {
  for (const CameraInfo& camera : presentCameras) {
    if (camera.row == row) return &camera;
  }
  return nullptr;
}

std::optional<CameraSet::iterator> SetupEngine::FirstPresentWithMac(const Ethernet& mac) {
  for (auto at = presentCameras.begin(); at != presentCameras.end(); ++at) {
    if (at->mac == mac) return at;
  }
  return std::nullopt;
}

int SetupEngine::RefreshAdapters() {
  Status(u"Start Detecting Network");
  adapterAddrs = ReadAdapterAddresses(network_, phantomIps);
  localNetworks_ = adapterAddrs;
  hostSummary = HostSummary(network_.HostName(), adapterAddrs);
  view_.ShowAdapters(adapterAddrs, hostSummary);
  Status(u"End Detecting Network");
  return static_cast<int>(adapterAddrs.size());
}

}  // namespace kd
