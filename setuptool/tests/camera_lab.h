#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camsim/camera_emulator.h"
#include "platform/netif/tests/network_lab.h"

namespace kd {

// A PC and cameras on one bridge of network namespaces: "pc" with pc0 10.77.0.1/24 and a default route
// through 10.77.0.254, which no host holds; a "switch" namespace with the bridge; one namespace per camera
// with cam0 on the bridge and an emulator of its own at the standard port, moving its address on a
// set-address datagram. One emulator per namespace is how two cameras share an address.
class CameraLab {
 public:
  CameraLab();
  ~CameraLab();
  CameraLab(const CameraLab&) = delete;
  CameraLab& operator=(const CameraLab&) = delete;

  // The empty text when the namespaces were made, else the kernel's refusal.
  std::string Build();
  // A camera "ADDRESS=MODEL/FIRMWARE,mac=..." in a namespace of its own with `cidr` on cam0 and the faults
  // ("discovery-broadcast") set. False when the lab could not make it.
  bool AddCamera(const std::string& config, const std::string& cidr, const std::vector<std::string>& faults = {});
  // A second link of the PC on the bridge.
  bool AddPcLink(const std::string& link, const std::string& cidr);
  void OnPc(const std::function<void()>& body) { lab_.RunIn("pc", body); }
  // The address a camera answers at now.
  std::string CameraAddress(int camera);

 private:
  testing::NetworkLab lab_;
  std::vector<std::string> cameras_;  // namespace names
  std::map<std::string, std::unique_ptr<camsim::CameraEmulator>> emulators_;
};

}  // namespace kd
