// The set-up tool's export over Kaleidan.ini as any program or a hand edit may have left it, with a fixed
// camera list. The file it writes parses, holds camera1 .. camera5 with the cameras' keys, then the standard
// cameras' sections (a url and no MAC) with their addresses, and every section it neither wrote nor dropped for
// its MAC or moved is as it was.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "settings/setup2.h"
#include "setuptool/camera_export.h"
#include "setuptool/camera_info.h"
#include "setuptool/ini_cameras.h"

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

// A standard camera's section as the export moves it: "camera" and a number from 1, no MAC, a url.
bool MovedAsStandardCamera(const std::string& name, const Setup2::Keys& keys) {
  if (!name.starts_with("camera") || keys.contains("mac") || Value(keys, "url").empty()) return false;
  try {
    return SectionNumber(name) >= 1;
  } catch (const EConvertError&) {
    return false;
  }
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
  std::vector<std::string> standard_before;
  for (const auto& [name, keys] : before) {
    if (!MovedAsStandardCamera(name, keys)) continue;
    // A value the reader took and no store may write (a CR inside it) cannot move, as with any key.
    const std::string& url = Value(keys, "url");
    standard_before.push_back(url.find_first_of(std::string("\r\0", 2)) == std::string::npos ? url : std::string());
  }
  std::vector<std::string> standard_after;
  std::set<std::string> written = {"common"};
  for (std::size_t n = 1; n <= 5 + standard_before.size(); ++n) written.insert("camera" + std::to_string(n));
  for (std::size_t n = 6; n <= 5 + standard_before.size(); ++n) {
    const auto section = after.find("camera" + std::to_string(n));
    Check(section != after.end(), "every standard camera's section is written");
    standard_after.push_back(Value(section->second, "url"));
  }
  std::sort(standard_before.begin(), standard_before.end());
  std::sort(standard_after.begin(), standard_after.end());
  Check(standard_before == standard_after, "every standard camera keeps its address");
  const auto common = after.find("common");
  Check(common != after.end() && Value(common->second, "cameras") == std::to_string(5 + standard_before.size()),
        "the count is written");
  for (const auto& [name, keys] : before) {
    if (written.contains(name)) continue;
    const auto kept = after.find(name);
    if (kept == after.end()) {
      Check(keys.contains("mac") || MovedAsStandardCamera(name, keys),
            "only a section with a MAC or a standard camera's moved is dropped");
    } else {
      Check(kept->second == keys, "a section the export did not write is unchanged");
    }
  }
  return 0;
}
