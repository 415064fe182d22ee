#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/net_addresses.h"
#include "settings/setup2.h"

namespace kd {

// The camera sections of a settings file by MAC: the section number and a copy of the section's keys.
using IniCameraMap = std::map<Ethernet, std::pair<int, Setup2::Keys>>;

// Rebuilds the index from the store. A section without "mac", with a MAC or number that does not convert,
// stops where it failed (an entry made before stays); of several sections with one MAC the last in byte
// order of the names wins.
void ReadIniCameras(Setup2& store, IniCameraMap& iniCameras);
// A camera section the index recognised: one that has a MAC and a number which convert.
struct IniCameraSection {
  Ethernet mac;
  int number = 0;
  std::string name;
};
// The same from the store's sections; `recognised` (when given) receives every recognised section in byte
// order of the names, the earlier ones of a MAC as well.
void ReadIniCameras(const Setup2::Sections& all, IniCameraMap& iniCameras,
                    std::vector<IniCameraSection>* recognised = nullptr);

}  // namespace kd
