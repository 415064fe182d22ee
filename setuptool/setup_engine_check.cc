// The camera check: ping, register passes and the test image.
#include "adapters/net/gid_exception.h"
#include "setuptool/camera_registers.h"
#include "setuptool/setup_engine.h"

namespace kd {

namespace {

// A camera that held a transfer to its time limit answers, but not usefully: another try costs the same.
bool HeldPastLimit(const std::exception& e) { return dynamic_cast<const TftpTimeLimit*>(&e) != nullptr; }

}  // namespace

bool SetupEngine::CheckCamera(CameraInfo& camera, int which, int imageAttempts) {
  heldPastLimit_ = false;
  const IP address = which == 0 ? camera.ip : camera.newIp;
  if (!UsableAddress(address)) {
    // Nothing is sent there: the camera needs a new address first.
    camera.state = kVideoUnavailable;
    Status(u"Not Accessible");
    return false;
  }
  Status(
      u"Requesting video from camera. If abnormal, the camera could be in use or this program is blocked by "
      u"Windows Firewall.");
  camera.state = kReadyToInstall;
  if (ForgetArpEntries(network_, address) && !network_.MayChangeNetwork()) ReportNoNetAdmin();
  tftp.SetHost(address);
  bool answered = false;
  bool unavailable = false;
  try {
    answered = Ping(address, timing_.checkPingTimeout, timing_.checkPingTries);
  } catch (const PingUnavailable& refusal) {
    // No ping could be sent: that says nothing about the camera, so TFTP decides.
    unavailable = true;
    ReportPingUnavailable(refusal);
  }
  const std::u16string dotted = Wide(address.ToString());
  if (answered) {
    ShowStatus(Tr(u"Succeeded pinging camera at IP address") + u" " + dotted, timing_.statusPause);
  } else {
    ShowStatus(Tr(u"Failed to ping camera at IP address") + u" " + dotted, timing_.statusPause);
    clock_.SleepFor(timing_.afterFailedPing);
  }
  if (!answered && !unavailable && !vista_) {
    camera.state = kVideoUnavailable;
    Status(u"Not Accessible");
    return false;
  }
  camera.model = CAMERA_MODEL{0};
  camera.version = 0;
  for (int pass = 0; pass < 2 && !heldPastLimit_ && (camera.model == 0 || camera.version == 0); ++pass) {
    try {
      camera.model = ReadModel(tftp);
      camera.version = static_cast<std::int32_t>(ReadVersion(tftp));
      camera.mSuffix = ReadMSuffix(tftp);
      if (camera.model == 2 || camera.model == 4 || camera.model == 5 || camera.model == 7) {
        camera.autoIris = ReadAutoIris(tftp);
      }
      if (camera.model == 6) WriteSensorWindow(tftp);
    } catch (const std::exception& e) {
      Debug("register pass at " + address.ToString() + " failed: " + e.what());
      heldPastLimit_ = HeldPastLimit(e);
      camera.model = CAMERA_MODEL{0};
      camera.version = 0;
      camera.state = kVideoUnavailable;
    }
  }
  if (camera.model != 0 && camera.version != 0) {
    for (int attempt = 0; attempt < imageAttempts && camera.state != kInstalled && !heldPastLimit_; ++attempt) {
      try {
        ReadTestImage(tftp, camera.model, timing_.imageTimeLimit);
        camera.state = kInstalled;
        lastImageTime = clock_.TickNow();
      } catch (const std::exception& e) {
        Debug("test image of " + address.ToString() + " failed: " + e.what());
        heldPastLimit_ = HeldPastLimit(e);
        camera.state = kVideoUnavailable;
      }
    }
  } else {
    // Registers that read without error but name no firmware give no usable camera either.
    camera.state = kVideoUnavailable;
  }
  Status(camera.state == kInstalled ? u"Success" : u"Not Accessible");
  return camera.state == kInstalled;
}

}  // namespace kd
