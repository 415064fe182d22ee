// A stream or playback request line as a remote client sends it, over settings of three cameras: the
// operation's parameters stay in their bounds or the request is refused with the conversion's error or
// "camera not found" (a camera outside 0..3), and a step visits only the cameras of the request.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/server/request.h"
#include "client/server/server_process.h"
#include "client/server/sp_new_storage.h"
#include "client/server/sp_stream.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
#include "foundation/mop.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"
#include "settings/kd_setup.h"
#include "settings/lens_setup.h"
#include "settings/machine_places.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

constexpr int kCameras = 3;

// Counts what a stream step asks of the camera loaders.
class CountingMailbox final : public QueueOperations {
 public:
  void ProcessEvents() override {}
  void Send(Event&) override { ++sent; }
  void SendAndWait(Event&) override {}
  void Print(const std::string&) override {}
  bool Put(const Event&) override { return false; }
  void SetEnabled(bool) override {}
  int Count() override { return 0; }

  int sent = 0;
};

// Settings of three cameras without archive drives, made once a process.
class Settings {
 public:
  Settings() : root_(SystemRoot::Open(fuzz::Scratch() / "root")), drives_(root_.Registry()), places_(root_, drives_) {
    const std::string ini = "[common]\r\ncameras=" + std::to_string(kCameras) + "\r\n";
    fuzz::PutFile(fuzz::Scratch() / "Kaleidan.ini", {reinterpret_cast<const std::uint8_t*>(ini.data()), ini.size()});
    LensSetup lenses(fuzz::Scratch() / "lens.ini");
    std::vector<std::string> warnings;
    setup_ = std::make_unique<KDSetup>(nullptr, fuzz::Scratch().string() + "/", fuzz::Scratch() / "Kaleidan.ini",
                                       lenses, warnings, places_);
    Check(setup_->GetCameraCount() == kCameras, "the settings hold three cameras");
  }

  KDSetup& Get() { return *setup_; }

 private:
  SystemRoot root_;
  DriveTable drives_;
  MachinePlaces places_;
  std::unique_ptr<KDSetup> setup_;
};

KDSetup& TheSettings() {
  static Settings settings;
  return settings.Get();
}

// The camera number the request names, when it converts; -1 (none yet) without "cam".
std::optional<int> AskedCamera(const Request& request) {
  const std::string* cam = FindParameter(request, "cam");
  if (cam == nullptr) return -1;
  try {
    return StrToTruncatedInt(*cam);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

// Starts the operation; false when the request was refused, which must be for the camera's range only
// when it is "camera not found".
bool Started(SPIntermediate1& operation, ConnectionInfo& connection, Request& request) {
  const std::optional<int> asked = AskedCamera(request);
  try {
    operation.Start(connection, request);
  } catch (const EKDException&) {
    Check(asked && (*asked < 0 || *asked > kCameras), "only a camera outside 0..3 is refused so");
    Check(operation.GetCamera() == -1, "a refused camera is never taken");
    return false;
  } catch (const Exception&) {
    return false;  // a number that does not convert, a time that is not one
  }
  Check(asked && *asked >= 0 && *asked <= kCameras && operation.GetCamera() == *asked, "the camera asked, 0..3");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Request request;
  request.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string* mode = FindParameter(request, "mode");
  const bool playback = mode != nullptr && *mode == "newstorage";
  if (!playback) request["mode"] = "stream";
  KDSetup& setup = TheSettings();
  ConnectionInfo connection;
  if (playback) {
    SPNewStorage storage(&setup, nullptr, nullptr, RealClock::Instance());
    if (!Started(storage, connection, request)) return 0;
    // No drive holds a recording: every move finds nothing and writes nothing.
    storage.Step();
    for (const int camera : storage.Playing()) Check(camera >= 1 && camera <= kCameras, "plays cameras 1..3");
    return 0;
  }
  CountingMailbox mailbox;
  SPStream stream(&setup, nullptr, &mailbox, nullptr, nullptr, nullptr, RealClock::Instance());
  if (!Started(stream, connection, request)) return 0;
  Check(stream.GetZoom() >= 1 && stream.GetZoom() <= 4, "zoom 1..4");
  Check(stream.GetDx() >= -50 && stream.GetDx() <= 50 && stream.GetDy() >= -50 && stream.GetDy() <= 50,
        "shift -50..50");
  const int regime = stream.GetRegime();
  Check(regime == 1 || regime == 2 || regime == 4 || regime == 5, "a known regime");
  Check(stream.GetPda() == 0 || regime == 2, "small screens only at half size");
  // One picture request for each camera the step visits.
  stream.Step();
  Check(mailbox.sent == (stream.GetCamera() == 0 ? kCameras : 1), "a step visits the cameras of the request");
  return 0;
}
