#pragma once

#include <map>
#include <utility>

#include "foundation/net_addresses.h"
#include "settings/setup2.h"

namespace kd {

// The camera sections of a settings file by MAC: the section number and a copy of the section's keys.
using IniCameraMap = std::map<Ethernet, std::pair<int, Setup2::Keys>>;

// Rebuilds the index from the store. A section without "mac", with a MAC or number that does not convert,
// stops where it failed (an entry made before stays); of several sections with one MAC the last in byte
// order of the names wins.
void ReadIniCameras(Setup2& store, IniCameraMap& iniCameras);
// The same from a copy of the store's sections.
void ReadIniCameras(const Setup2::Sections& all, IniCameraMap& iniCameras);

}  // namespace kd
