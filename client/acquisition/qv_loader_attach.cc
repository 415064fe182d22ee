// The camera attach, the camera's announcements and the register traffic.

#include <filesystem>
#include <memory>
#include <string>

#include "adapters/camlib/qv0400f.h"
#include "adapters/net/gid_exception.h"
#include "client/acquisition/quality.h"
#include "client/acquisition/qv_loader.h"
#include "client/acquisition/qv_loader_regime.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "foundation/network_util.h"

namespace kd {
namespace {

// Attaches the loader to its camera, announces the camera and carries the register traffic both
// need. UpdateCameraTask runs UpdateCamera and, unless the hold-off put the attach off,
// CameraAccessible after it. InitClient leaves what it detected in detectedModel_, firmware_,
// mini_ and mac_; UpdateCamera builds a record from the first three and copies it to camera_,
// which the later steps read, so their order matters. When no camera answers, InitClient throws
// and the attach ends there. SetRegisterPage selects a page, and SetRegister and GetRegister then
// work on that page through the cache in registers_.
constexpr std::uint32_t kClientBufferSize = 3'145'728;
constexpr std::int64_t kAttachHoldOff = 5000;

// Four decimal octets 0..255 and nothing else; a camera address that is not one is an absent camera.
bool IsDottedQuad(const std::string& text) {
  int parts = 0;
  std::size_t at = 0;
  while (parts < 4) {
    std::size_t digits = 0;
    int value = 0;
    // At most three digits are taken, so value stays at 999 or less and cannot overflow. With
    // "1234.1.1.1" the loop stops after 123 and the dot check below meets a 4, so the text is
    // refused.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      value = value * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    if (parts < 4) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
  }
  return at == text.size();
}

}  // namespace

void QVLoader::UpdateCameraTask() {
  if (UpdateCamera()) CameraAccessible();
}

// currentPage_ keeps its number, but with pageKnown_ cleared the next SetRegisterPage sends the
// page even if the number has not changed.
void QVLoader::ForgetRegisters() {
  registers_.clear();
  pageKnown_ = false;
}

bool QVLoader::UpdateCamera() {
  const std::string client = std::to_string(firstCamera_);
  if (std::filesystem::exists("FullDebug.txt")) verbose_ = true;
  const auto debug = [this](const std::string& text) {
    if (verbose_) LogLine(text);
  };
  const std::int64_t now = Ticks();
  // attachedOnce_ lets the first attach through whatever lastAttach_ holds. An attach at tick
  // 10000 and a call at 12000 are 2000 apart, within the 5000, so the attach is put off until
  // 15000 and the false result keeps CameraAccessible from running.
  if (attachedOnce_ && now - lastAttach_ <= kAttachHoldOff) {
    // Too soon after the last attach: attach once the hold-off has passed, so a camera that restarted in
    // between is configured then instead of never.
    AddSuspendedTask(0, lastAttach_ + kAttachHoldOff, &QVLoader::QueueAttach);
    return false;
  }
  // Set before the camera is contacted, so an attach that fails starts the hold-off as well.
  lastAttach_ = now;
  attachedOnce_ = true;

  DeleteArpEntries(Property(CurrentCameraNumber(), cmIP));
  // A restarted camera may hold other register values. With the old cache kept, SetRegister would
  // skip writes the camera needs and GetRegister would return stale values.
  ForgetRegisters();
  KDSetup::Camera record;
  record.number = firstCamera_;
  packetSize_ = 1450;
  debug("[Loader] UpdateCamera() initializing dll client " + client);
  InitClient();

  record.model = detectedModel_;
  record.version = firmware_;
  record.mini = mini_;
  if (record.model == 6 || (record.version >= 51617 && record.model != 3)) {
    SetRegisterPage(3, false);
    record.second_version = GetRegister(120, false);
    record.third_version = GetRegister(121, false);
  }
  if (record.model == 4 || record.model == 5 || record.model == 7) {
    // Bit 1 of register 80 is the flag: 6 (binary 110) gives 1, 5 (binary 101) gives 0.
    record.auto_iris = static_cast<std::uint8_t>((GetRegister(80, true) >> 1) & 1);
  }
  // Has to run before camera_ is replaced, because the old version is still taken from it.
  quality_->ChangeVersion(camera_.version, record.version);
  frame_.model = record.model;
  // UpdatePacketSize, CheckFirstImage and ReadSensorWindow test camera_.model, so they have to
  // come after this assignment.
  camera_ = record;
  UpdatePacketSize();
  // InitClient can succeed and still have read a MAC of zeros; the packets of a first image are
  // then the second source. If they bring none and nothing is thrown, the camera is marked as not
  // detected, yet the steps below still run.
  if (!macKnown_) CheckFirstImage();
  if (macKnown_) {
    LogLine("[Loader] dll client " + client + " attached to camera " + GetModelText(camera_.model, false, false) + "/" +
            std::to_string(firmware_) + ", MAC " + mac_.ToString() + ", IP " + ipText_ + ".");
    attached_ = true;
    notDetected_ = false;
  } else {
    attached_ = false;
    notDetected_ = true;
  }

  debug("[Loader] dll client " + client + " calling UpdateCommonSensorProperties()");
  UpdateCommonSensorProperties();
  ResetReinitedFlag();
  debug("[Loader] dll client " + client + " calling ResetReinitedFlag()");

  const int sensors = SensorCount(camera_.model);
  for (int sensor = 1; sensor <= sensors; ++sensor) {
    // The sensor is set before CurrentCameraNumber() is read, so a four-sensor camera is stored
    // and announced once per sensor, under that sensor's camera number.
    if (IsFourSensor()) currentSensor_.Set(sensor);
    const int camera = CurrentCameraNumber();
    Settings()->SetCamera(camera, camera_);
    debug("[Loader] dll client " + client + " setting CameraProperty(cmMODEL)");
    Settings()->SetCameraProperty(camera, cmMODEL, std::to_string(static_cast<int>(camera_.model)));
    debug("[Loader] dll client " + client + " setting CameraProperty(cmSC_ENABLED)");
    if (Settings()->IsSupported(CAMERA_PROPERTY{67}, camera)) {
      RefreshSingleCaptureState();
      Settings()->SetCameraProperty(camera, CAMERA_PROPERTY{67}, singleCapture_ ? "1" : "0");
    }
    debug("[Loader] dll client " + client + " camera detected");
    const std::string text = camera_.ToString();
    Mailbox().Print("Cam" + std::to_string(camera) + " - " + text + " - detected");
    Event detected("kdm_camera_detected", 5);
    detected.Set("cam", std::to_string(camera));
    detected.Set("model", std::to_string(static_cast<int>(camera_.model)));
    detected.Set("version", std::to_string(firmware_));
    detected.Set("string", text);
    detected.Set("mac", mac_.ToString());
    SendEvent(detected);
    SaveInfo& timer = ArchiveTimer(camera);
    timer.interval = IntProperty(camera, cmSAVE_INTERVAL);
    timer.enabled = IntProperty(camera, cmSAVE_ENABLED);
  }
  if (IsFourSensor()) currentSensor_.Set(1);
  debug("[Loader] dll client " + client + " initializing motion_array_index");
  mdDataShift_ = Settings()->GetMdDataShift(CurrentCameraNumber());
  const std::array<int, 4> window = ReadSensorWindow();
  // ReadSensorWindow returns edges, while sensorRect_ keeps left, top, width and height: edges 16,
  // 8, 1296, 1032 become 16, 8, 1280, 1024.
  sensorRect_ = {window[0], window[1], window[2] - window[0], window[3] - window[1]};
  if (IsFourSensor()) {
    if (!regime_->HasZooms()) ClearSensorZoomWindows(0);
    UpdateSensorModes();
    RaiseCallingThreadPriority();
  }
  if (camera_.model == 7) {
    SetRegisterPage(4, false);
    const std::uint32_t sensor_id = GetRegister(0, false);
    SetRegisterPage(3, false);
    if (sensor_id == 0x1801) LogLine("[Loader] dll client " + client + " new model 5MP sensor");
  }
  AddSuspendedTask(1, Ticks() + kLightingDelay, &QVLoader::ScheduleLightingRefresh);
  if (IsMotionRecordingMode(currentSensor_.Get())) PostMotionModeFrame();
  if (singleCapture_) PostSingleCaptureFrame();
  ApplyStaticArp();
  debug("[Loader] dll client " + client + " description: " + Property(firstCamera_, cmDESCRIPTION));
  debug("[Loader] dll client " + client + " UpdateCamera() done");
  return true;
}

// Going through primaryTasks_ makes a delayed attach run as UpdateCameraTask, so CameraAccessible
// follows it as it does a direct one.
void QVLoader::QueueAttach(int) { primaryTasks_.Add(&QVLoader::UpdateCameraTask); }

// Tries up to three times to read version, model and MAC, and stops early once a MAC byte is not
// zero or the loader is terminated. A malformed address skips the attempts and ends in the same
// failure as a silent camera.
void QVLoader::InitClient() {
  if (!buffer_) {
    // Left unfilled: the library writes each image into it, so only the pages images reach are ever
    // touched. Zeroing all 3 MiB made every loader's first attach fault in the whole buffer.
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kClientBufferSize);
    bufferSize_ = kClientBufferSize;
  }
  ipText_ = Property(firstCamera_, cmIP);
  std::uint8_t address[10] = {};
  const bool valid = IsDottedQuad(ipText_);
  int version = 0;
  if (valid) {
    ip_ = IP(ipText_);
    for (int i = 0; i < 4; ++i) address[i] = static_cast<std::uint8_t>(ip_[i + 1]);
    library_->SetClientIp(firstCamera_, ipText_.c_str());
    // The library gets a raw pointer while buffer_ stays the owner, so replacing the buffer
    // requires handing over the new one here.
    library_->SetClientBuffer(firstCamera_, buffer_.get(), bufferSize_);
    macKnown_ = false;
    for (int attempt = 0; attempt < 3 && !macKnown_ && !IsTerminated(); ++attempt) {
      try {
        version = library_->UpdateVersion(firstCamera_);
        CAMERA_MODEL model = ModelFromNumber(library_->Model(firstCamera_));
        if (model == 8) {
          SetRegisterPage(currentPage_, false);
          if (GetRegister(98, false) == 880) model = CAMERA_MODEL{9};
        }
        detectedModel_ = model;
        firmware_ = library_->Version(firstCamera_);
        mini_ = library_->Mini(firstCamera_) != 0;
        const bool day_night = model == 6 || GetRegister(66, false) == 222;
        Settings()->SetCameraProperty(firstCamera_, CAMERA_PROPERTY{48}, day_night ? "1" : "0");
        // address carries the IP in bytes 0 to 3 and takes the MAC in bytes 4 to 9, whereas mac_
        // counts from 1. Six zero bytes leave macKnown_ false and cause another attempt.
        library_->GetMac(address);
        for (int i = 0; i < 6; ++i) {
          mac_[i + 1] = address[4 + i];
          macKnown_ = macKnown_ || address[4 + i] != 0;
        }
      } catch (const std::exception&) {
        Wait(50);
      }
    }
  }
  // version survives an exception from a later call of the same attempt. A camera that gave its
  // version but not its MAC can therefore pass, and UpdateCamera turns to CheckFirstImage.
  if (version != 0) return;
  detectedModel_ = CAMERA_MODEL{3};
  firmware_ = 99999;
  mini_ = false;
  LogLine("[Loader] dll client " + std::to_string(firstCamera_) + " initilization failed: camera at IP " + ipText_ +
          " not detected.");
  ReportNotAvailable();
  // lastAttach_ was set before the attempts, so after this wait the hold-off no longer stands in
  // the way of a new attach.
  Wait(kAttachHoldOff);
  throw GIdException("no image", 0);
}

void QVLoader::CheckFirstImage() {
  EnsureStream();
  // For a camera outside this rule macKnown_ stays false after every image, and the method ends
  // without a throw once its attempts are used up.
  const bool mac_in_packets = IsFourSensor() || camera_.model == 6 || firmware_ >= 40820;
  for (int attempt = 1; attempt <= 3 && !IsTerminated(); ++attempt) {
    try {
      // Pointer and size are set afresh for each attempt, since the library receives both by
      // address and may change them.
      std::uint8_t* image = buffer_.get();
      std::uint32_t size = bufferSize_;
      std::uint32_t third = 0;
      if (IsFourSensor()) {
        library_->GetDefaultImage(firstCamera_, &image, &size, &third);
      } else {
        library_->GetWindowImage(firstCamera_, &image, &size, &third, 0, 0, 0, 320, 240);
      }
      const std::uint8_t* packet = library_->GetLastPacket(firstCamera_);
      if ((packet[0] & 0x01) != 0) {
        LogLine("Camera" + std::to_string(CurrentCameraNumber()) + " - restarted");
        Mailbox().Print("cam" + std::to_string(CurrentCameraNumber()) + ": Restarted");
      }
      macKnown_ = false;
      if (mac_in_packets) {
        // Caught below like a failed fetch: it costs one attempt, and on the third it leaves the
        // method as "no image".
        if (size == 0) throw GIdException("no mac address is present", 0);
        for (int i = 0; i < 6; ++i) {
          mac_[i + 1] = packet[6 + i];
          macKnown_ = macKnown_ || packet[6 + i] != 0;
        }
      }
      if (macKnown_) return;
    } catch (const GIdException&) {
      if (attempt == 3) throw GIdException("no image", 0);
      Wait(50);
    }
  }
}

void QVLoader::ReportNotAvailable() {
  // The event and the mailbox line go out once while the flag stays set; the placeholders below
  // are pushed at every call if the switch is on.
  if (!notAvailableReported_) {
    Event lost("kdm_camera_not_available", 5);
    SendEvent(lost);
    Mailbox().Print("[Loader] Camera " + std::to_string(firstCamera_) + " not available");
  }
  notAvailableReported_ = true;
  if (CommonSwitch(cpWARNING_ON_DISCONNECT)) PushPlaceholders(kFrameCameraNotAvailable);
}

void QVLoader::UpdatePacketSize() {
  const std::uint32_t needed = IsFourSensor() ? 61620 : camera_.model == 6 ? 61613 : 52109;
  // 99999 is what InitClient stores for an undetected camera, and it would pass each of the
  // thresholds. With doublePackets_ set, firmware 61613 gives 2904 on model 6 but 1450 on a
  // four-sensor camera, which needs 61620.
  packetSize_ = doublePackets_ && firmware_ >= needed && firmware_ != 99999 ? 2904 : 1450;
  std::int32_t value = packetSize_;
  library_->SetQV0400Parameter(firstCamera_, 44, &value);
}

void QVLoader::ResetReinitedFlag() {
  SetRegisterPage(3, false);
  // Forced, so a 0 already in the cache cannot keep the write from the camera.
  SetRegister(IsFourSensor() ? 85 : 14, 0, true);
}

void QVLoader::RefreshSingleCaptureState() { singleCapture_ = library_->GetSingleCapture(firstCamera_) != 0; }

void QVLoader::UpdateCommonSensorProperties() {
  commonSensorProperties_.clear();
  if (IsFourSensor()) {
    for (const int property : {22, 23, 24, 25, 26, 64, 65}) {
      commonSensorProperties_.insert(static_cast<CAMERA_PROPERTY>(property));
    }
  }
}

// Each branch returns left, top, right and bottom edges, although the cameras report them
// differently; UpdateCamera relies on that when it subtracts.
std::array<int, 4> QVLoader::ReadSensorWindow() {
  const CAMERA_MODEL model = camera_.model;
  if (model == 3) return {0, 0, 0, 0};
  if (IsFourSensor()) {
    SetRegisterPage(3, false);
    const int left = static_cast<int>(GetRegister(212, false));
    const int top = static_cast<int>(GetRegister(214, false));
    return {left, top, static_cast<int>(GetRegister(213, false)), static_cast<int>(GetRegister(215, false))};
  }
  if (model != 6 && firmware_ < 51617) {
    SetRegisterPage(4, false);
    // These cameras give no origin, so the window starts at 0, 0. Register 4 at 1607 and register
    // 3 at 1207 give 1600 by 1200.
    return {0, 0, static_cast<int>(GetRegister(4, false)) - 7, static_cast<int>(GetRegister(3, false)) - 7};
  }
  SetRegisterPage(3, false);
  const int left = static_cast<int>(GetRegister(70, false));
  const int top = static_cast<int>(GetRegister(71, false));
  // Registers 72 and 73 hold sizes, not edges: left 32 with width 1280 gives a right edge of 1312.
  return {left, top, left + static_cast<int>(GetRegister(72, false)), top + static_cast<int>(GetRegister(73, false))};
}

void QVLoader::CameraAccessible() {
  const int sensors = SensorCount(camera_.model);
  for (int sensor = 1; sensor <= sensors && !IsTerminated(); ++sensor) {
    if (IsFourSensor()) currentSensor_.Set(sensor);
    ApplyStoredProperties();
  }
  // Written after the stored properties, so a preset wins where both touch the same register.
  WritePresetRegisters();
  const int remembered = currentSensor_.Get();
  for (int sensor = 1; sensor <= sensors; ++sensor) {
    if (IsFourSensor()) currentSensor_.Set(sensor);
    Event accessible("kdm_camera_accessible", 5);
    accessible.Set("cam", std::to_string(CurrentCameraNumber()));
    accessible.Set("model", std::to_string(static_cast<int>(camera_.model)));
    accessible.Set("version", std::to_string(camera_.version));
    SendEvent(accessible);
  }
  if (IsFourSensor()) currentSensor_.Set(remembered);
}

void QVLoader::WritePresetRegisters() {
  for (const QVReg& preset : presets_) {
    SetRegisterPage(preset.page, false);
    SetRegister(static_cast<std::uint8_t>(preset.reg), static_cast<std::uint32_t>(preset.value), false);
  }
}

// --- Registers ----------------------------------------------------------------------------------------------

bool QVLoader::SetRegister(std::uint8_t reg, std::uint32_t value, bool force) {
  if (value > 65535) throw GIdException("[Loader] register value out of range (0~65535)", 0);
  auto& page = registers_[static_cast<std::uint8_t>(currentPage_)];
  // Register 127 selects the page and always goes out. For others an equal cached value counts as
  // written, unless the caller forces it.
  if (reg != 127 && !force) {
    const auto cached = page.find(reg);
    if (cached != page.end() && cached->second == value) return true;
  }
  // High byte first: 880 is sent as 3 and 112, and GetRegister puts it together as 3 * 256 + 112.
  std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
  bool confirmed = false;
  // Five tries at most. An exception is followed by a pause, a plain refusal by an immediate
  // retry.
  for (int call = 0; call < 5 && !confirmed; ++call) {
    try {
      confirmed = library_->SetQV0400Register(firstCamera_, reg, bytes) != 0;
    } catch (const std::exception&) {
      Wait(100);
    }
  }
  if (!confirmed) {
    // A write the camera never confirmed must not be taken for done: the next write of it goes out again.
    page.erase(reg);
    LogLine("[Loader] dll client " + std::to_string(firstCamera_) + " register " + std::to_string(reg) + " of page " +
            std::to_string(currentPage_) + " not written: value " + std::to_string(value));
    return false;
  }
  page[reg] = value;
  if (printSetRegister_) {
    // The sensors share one set of registers, so a write is reported under each of their camera
    // numbers. Writes skipped by the cache never get here.
    for (int camera = firstCamera_; camera < firstCamera_ + SensorsOfRecord(); ++camera) {
      Event report("kdm_test_print_set_camera_register", 5);
      report.Set("cam", std::to_string(camera));
      report.Set("register", std::to_string(reg));
      report.Set("value", std::to_string(value));
      report.Set("operation", "w");
      SendEvent(report);
    }
  }
  return true;
}

std::uint32_t QVLoader::GetRegister(std::uint8_t reg, bool force) {
  auto& page = registers_[static_cast<std::uint8_t>(currentPage_)];
  if (reg != 127 && !force) {
    const auto cached = page.find(reg);
    if (cached != page.end()) return cached->second;
  }
  std::uint8_t bytes[2] = {0, 0};
  bool answered = false;
  for (int call = 0; call < 5 && !answered; ++call) {
    try {
      answered = library_->GetQV0400Register(firstCamera_, reg, bytes) != 0;
    } catch (const std::exception&) {
      Wait(100);
    }
  }
  // A made-up value would be written back by read-modify-write callers.
  if (!answered) throw GIdException(("[Loader] register " + std::to_string(reg) + " not read").c_str(), 0);
  const std::uint32_t value = bytes[0] * 256u + bytes[1];
  // Forced reads refresh the cache too, so later unforced calls compare with what the camera last
  // said.
  page[reg] = value;
  return value;
}

void QVLoader::SetRegisterPage(int page, bool force) {
  if (page != currentPage_ || force || !pageKnown_) {
    // Checked while page is still signed; the cast below would turn -1 into 4294967295.
    if (page < 0 || page > 65535) throw GIdException("[Loader] register value out of range (0~65535)", 0);
    SetRegister(127, static_cast<std::uint32_t>(page), false);
  }
  currentPage_ = page;
  pageKnown_ = true;
}

}  // namespace kd
