/*
 * Builds a small network of namespaces for tests and runs one camera emulator in each camera's
 * namespace. Build has to succeed first, because AddCamera and AddPcLink connect to the bridge it
 * makes. An emulator is created, started and destroyed inside its own namespace, and is found
 * again by the namespace name kept in cameras_.
 */
#include "setuptool/tests/camera_lab.h"

#include <unistd.h>

#include <cstdlib>

#include "camsim/camera_config.h"
#include "camsim/tests/emulator_fixture.h"

namespace kd {

CameraLab::CameraLab() {
  // The namespaces are the test's own: the cameras and the tool use the standard port.
  ::setenv("KALEIDAN_CAMERA_PORT_OFFSET", "0", 1);
}

// Runs before the members are destroyed, so lab_ can still enter each namespace while its emulator
// goes.
CameraLab::~CameraLab() {
  for (auto& [name, emulator] : emulators_) {
    lab_.RunIn(name, [&emulator = emulator] { emulator.reset(); });
  }
}

std::string CameraLab::Build() {
  for (const char* name : {"switch", "pc"}) {
    const std::string refusal = lab_.AddNamespace(name);
    if (!refusal.empty()) return refusal;
  }
  if (!lab_.AddBridge("switch", "br0")) return "no bridge";
  if (!lab_.Connect("pc", "pc0", "switch", "br0", {"10.77.0.1/24"})) return "no pc link";
  if (!lab_.SetDefaultRoute("pc", "10.77.0.254")) return "no default route";
  const std::string group = std::to_string(::getegid());
  // Linux opens unprivileged ping sockets to groups within this range; here that is just the test
  // process's own effective group.
  lab_.SetSysctl("pc", "net.ipv4.ping_group_range", group + " " + group);
  return {};
}

bool CameraLab::AddCamera(const std::string& config, const std::string& cidr, const std::vector<std::string>& faults) {
  const std::string name = "cam" + std::to_string(cameras_.size() + 1);
  if (!lab_.AddNamespace(name).empty()) return false;
  if (!lab_.Connect(name, "cam0", "switch", "br0", {cidr})) return false;
  const auto parsed = camsim::ParseCameraConfig(config);
  if (!parsed) return false;
  bool started = false;
  lab_.RunIn(name, [&] {
    camsim::CameraEmulator::Options options;
    options.port_offset = 0;
    options.render_threads = 1;
    options.move_addresses = true;
    // As many resends as whole waits fit into kPatience, so a slow test machine does not end a
    // transfer early.
    options.resend.resends = static_cast<int>(camsim::kPatience / options.resend.wait);
    auto emulator = std::make_unique<camsim::CameraEmulator>(options);
    emulator->AddCamera(*parsed);
    emulator->Start();
    started = emulator->HasResponder();
    const std::string address = camsim::AddressText(parsed->address);
    // After the first refused fault the && skips the remaining commands and started stays false.
    for (const std::string& fault : faults)
      started = started && emulator->Execute("fault " + address + " " + fault) == "ok";
    emulators_[name] = std::move(emulator);
  });
  cameras_.push_back(name);
  return started;
}

bool CameraLab::AddPcLink(const std::string& link, const std::string& cidr) {
  return lab_.Connect("pc", link, "switch", "br0", {cidr});
}

// Cameras count from 1 in the order added, so 1 reads cameras_[0]; a number out of range throws
// from at().
std::string CameraLab::CameraAddress(int camera) {
  const auto cameras = emulators_.at(cameras_.at(static_cast<std::size_t>(camera - 1)))->Cameras();
  return cameras.empty() ? std::string() : cameras.front()->Address();
}

}  // namespace kd
