// The automatic installation and the read-back of the client's camera list.
#include <string>

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/data_folder.h"
#include "settings/setup2.h"
#include "setuptool/setup_engine.h"

namespace kd {

namespace {

constexpr char16_t kInstallNoCameraDetected[] =
    u"No camera detected, please disable firewall and make sure no other software is accessing the cameras";

}  // namespace

// The run goes in a fixed order: find the cameras, check the selected ones, give new addresses
// while some are unsettled, then search again so that the final list and the conflict label show
// what answers now. In mode 0 the ini file is read first, but only when no camera is held yet.
void SetupEngine::ButtonAutomaticClick() {
  Command command(*this);
  if (!command) return;
  const std::u16string noCamera = Tr(kInstallNoCameraDetected);
  const std::u16string warning = Tr(u"Warning");
  resultsSaved = false;
  BusyScope busy(*this);
  if (advancedMode == 0 && presentCameras.Empty()) ReadIni();
  detectedCount = 0;
  // In advanced mode an empty selection means every camera: the rows of all present cameras are
  // selected before discovery starts changing the list.
  if (advancedMode == 1 && selectedCameras.Empty()) {
    std::vector<int> rows;
    for (const CameraInfo& camera : presentCameras) rows.push_back(camera.row);
    TakeSelection(rows);
  }
  Status(u"Start Automatic");
  ClearCameraList();
  RunDiscovery();
  RefreshSelection();
  int settled = CheckSelectedCameras();
  ClearCameraList();
  RebuildCameraList(false);
  const int adapters = RefreshAdapters();
  // There is at most one pass per adapter, none once all selected cameras are settled. With 5
  // selected and 3 settled, a pass looks for 2 free addresses. Of two cameras sharing one working
  // address the check counts only the first, so the second keeps the loop going.
  for (int pass = 0; settled != static_cast<int>(selectedCameras.Size()) && pass < adapters; ++pass) {
    if (fields.CheckBoxDisableAutoIP) break;
    FindFreeAddresses(timing_.firstHost, timing_.lastHost, static_cast<int>(selectedCameras.Size()) - settled);
    AssignFreeAddresses();
    RebuildCameraList(false);
    settled = SetSelectedAddresses();
  }
  RunDiscovery();
  RebuildCameraList(true);
  MarkAddressConflicts();
  ShowConflictLabel();
  Status(u"End Automatic");
  busy.Idle();
  view_.ShowButtons({.save_exit = true});
  if (advancedMode == 0) {
    view_.ShowButtons({.install = true});
    if (presentCameras.Empty()) view_.ShowWarning(noCamera, warning);
  }
}

void SetupEngine::ButtonReadIniClick() {
  Command command(*this);
  if (!command) return;
  ReadIni();
}

// Entries are added to the cameras that KeepLockedCameras leaves, so unsettled ones from earlier
// are gone before the file's are inserted.
void SetupEngine::ReadIni() {
  KeepLockedCameras();
  Setup2 store(ForceDataFolder(root_) + "Kaleidan.ini", root_.Folder());
  ReadIniCameras(store, iniCameras);
  int total = 0;
  int valid = 0;
  for (const auto& [mac, entry] : iniCameras) {
    ++total;
    const Setup2::Keys& keys = entry.second;
    const auto ip = keys.find("ip");
    if (ip == keys.end()) continue;
    CameraInfo camera;
    camera.mac = mac;
    // Holds the key being converted, so that the message in the catch names the one that failed.
    std::string key = "ip";
    try {
      // An empty text is no address: 0.0.0.0, still a valid entry.
      if (!ip->second.text.empty()) camera.ip = IP(ip->second.text);
      key = "model";
      if (const auto model = keys.find(key); model != keys.end()) {
        // Only the low byte is kept: a stored 261 becomes model 5.
        camera.model = CAMERA_MODEL(StrToIntAnyBase(model->second.text) & 0xFF);
      }
      key = "version";
      if (const auto version = keys.find(key); version != keys.end()) {
        camera.version = StrToIntAnyBase(version->second.text);
      }
    } catch (const EConvertError& e) {
      // One bad entry must not stop every search: it is left out and the rest is read.
      Debug("camera" + std::to_string(entry.first) + " of Kaleidan.ini, key " + key + ": " + e.what());
      continue;
    }
    if (const auto description = keys.find("description"); description != keys.end()) {
      camera.description = description->second.text;
    }
    camera.state = fields.CheckBoxKeepOld ? kInstalledLocked : kInstalledUnlocked;
    ComputeSortKey(camera, false);
    presentCameras.Insert(camera);
    ++valid;
  }
  // Cameras kept from before count too, so this can stay silent even when the file gave none.
  if (presentCameras.Empty()) Status(u"Cameras not found from ini file");
  RebuildCameraList(true);
  ShowStatus(Wide("total " + std::to_string(total) + ", valid " + std::to_string(valid)), timing_.statusPause);
  clock_.SleepFor(timing_.afterReadBackTotals);
}

}  // namespace kd
