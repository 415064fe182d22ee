#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/net_addresses.h"
#include "settings/setup2.h"

namespace kd {

// The camera sections of a settings file by MAC: the section number and a copy of the section's keys.
using IniCameraMap = std::map<Ethernet, std::pair<int, Setup2::Keys>>;

// The MACs that answered a search at each address during this run. A former camera section without "mac" (as
// the client and the run scripts write them) belongs to the camera whose MAC alone answered at its "ip".
using AnsweredAddresses = std::map<IP, std::set<Ethernet>>;

// The number of a camera section as the index reads it: the text after the first "camera" in the name (after
// the fifth character when there is none), converted as the class library does; EConvertError when it is no
// number.
int SectionNumber(std::string_view name);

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
