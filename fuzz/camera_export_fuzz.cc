// The set-up tool's export over Kaleidan.ini as any program or a hand edit may have left it, with a fixed
// camera list. The file it writes parses, holds camera1 .. camera5 with the cameras' keys, and every section
// it neither wrote nor dropped for its MAC is as it was.

#include <string>

#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "settings/setup2.h"
#include "setuptool/camera_export.h"
#include "setuptool/camera_info.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

CameraInfo Camera(const char* mac, const char* ip, int model) {
  CameraInfo camera;
  camera.state = kInstalled;
  camera.mac = Ethernet(mac);
  camera.ip = IP(ip);
  camera.model = CAMERA_MODEL(model);
  camera.version = 41229;
  camera.description = "Gate\r\n";
  camera.sortKey = ComputeSortKey(camera, 0);
  return camera;
}

const std::string& Value(const Setup2::Keys& keys, const char* key) {
  static const std::string none;
  const auto found = keys.find(key);
  return found == keys.end() ? none : found->second.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path folder = fuzz::Scratch();
  const std::filesystem::path file = folder / "Kaleidan.ini";
  fuzz::PutFile(file, {data, size});
  static const CameraSet cameras = [] {
    CameraSet set;
    set.Insert(Camera("02-00-00-00-00-01", "10.0.0.1", 5));
    set.Insert(Camera("02-00-00-00-00-02", "10.0.0.2", 8));
    return set;
  }();
  const Setup2::Sections before = Setup2(file).GetAll();
  IniCameraMap index;
  // Any exception escapes and counts as a finding.
  ExportCameraList(cameras, folder, index);
  const Setup2::Sections after = Setup2(file).GetAll();

  const char* macs[] = {"02-00-00-00-00-01", "02-00-00-00-00-02", "02-00-00-00-00-02", "02-00-00-00-00-02",
                        "02-00-00-00-00-02"};
  for (int n = 1; n <= 5; ++n) {
    const auto section = after.find("camera" + std::to_string(n));
    Check(section != after.end(), "every camera section is written");
    Check(Value(section->second, "mac") == macs[n - 1], "a section holds its camera's MAC");
    Check(Value(section->second, "version") == "41229", "a section holds its camera's version");
    Check(Value(section->second, "description") == "Gate  ", "a description holds no line break");
  }
  const auto common = after.find("common");
  Check(common != after.end() && Value(common->second, "cameras") == "5", "the count is written");
  for (const auto& [name, keys] : before) {
    if (name == "common" || (name.size() == 7 && name.starts_with("camera") && name[6] >= '1' && name[6] <= '5'))
      continue;
    const auto kept = after.find(name);
    if (kept == after.end()) {
      Check(keys.contains("mac"), "only a section with a MAC is dropped");
    } else {
      Check(kept->second == keys, "a section the export did not write is unchanged");
    }
  }
  return 0;
}
