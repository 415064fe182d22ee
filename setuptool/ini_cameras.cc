#include "setuptool/ini_cameras.h"

#include <string>

#include "foundation/class_library.h"
#include "foundation/conversions.h"

namespace kd {

namespace {

const std::string* Key(const Setup2::Keys& keys, std::string_view name) {
  const auto found = keys.find(name);
  return found == keys.end() ? nullptr : &found->second.text;
}

}  // namespace

int SectionNumber(std::string_view name) {
  const std::size_t at = name.find("camera");
  const std::size_t from = at == std::string_view::npos ? 5 : at + 6;
  return StrToIntAnyBase(from < name.size() ? name.substr(from) : std::string_view());
}

void ReadIniCameras(Setup2& store, IniCameraMap& iniCameras) {
  store.View([&](const Setup2::Sections& all) { ReadIniCameras(all, iniCameras); });
}

void ReadIniCameras(const Setup2::Sections& all, IniCameraMap& iniCameras, std::vector<IniCameraSection>* recognised) {
  // The former entries' key maps are filled again where their MAC comes again, so a rebuild over about the
  // same file reuses their nodes.
  IniCameraMap former = std::move(iniCameras);
  iniCameras.clear();
  for (const auto& [name, keys] : all) {
    try {
      const std::string* mac_text = Key(keys, "mac");
      if (mac_text == nullptr) continue;
      const Ethernet mac(*mac_text);  // raises EConvertError for a part that is no hexadecimal number
      const int number = SectionNumber(name);
      auto found = iniCameras.find(mac);
      if (found == iniCameras.end()) {
        auto reused = former.extract(mac);
        found = reused ? iniCameras.insert(std::move(reused)).position : iniCameras.try_emplace(mac).first;
      }
      auto& entry = found->second;
      entry.first = number;
      entry.second = keys;
      if (recognised != nullptr) recognised->push_back({mac, number, name});
    } catch (const EConvertError&) {
      // The section is left where it failed, as the class library's conversion error leaves it.
    }
  }
}

}  // namespace kd
