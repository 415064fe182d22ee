/*
 * Names camera states, packs part of a MAC or address into an integer sort key, and searches a
 * sorted vector by that key. ComputeSortKey only returns the key: it must be in `sortKey` before
 * Insert, Find or Erase, which compare through std::less. Records of one set need keys of one
 * mode, or the binary searches miss.
 */
#include "setuptool/camera_info.h"

#include <algorithm>

namespace kd {

std::u16string StateSourceText(std::int32_t state) {
  switch (state) {
    case kReadyToInstall:
      return u"Ready to install";
    case kVideoUnavailable:
      return u"Video unavailable";
    case kInstalled:
      return u"Installed";
    case kInstalledLocked:
      return u"Installed, locked";
    case kInstalledUnlocked:
      return u"Installed, unlocked";
    case kInstalledManually:
      return u"Installed manually";
    default:
      return {};
  }
}

std::int32_t ComputeSortKey(const CameraInfo& camera, int mode) {
  // The 0x7F mask keeps the key non-negative, so negating it cannot overflow and a key below zero
  // marks a descending mode. Bytes 81 02 03 04 (hex) give 0x01020304, or 16909060; mode 1 returns
  // -16909060. The dropped top bit can make keys equal, which the full MAC then settles.
  const auto mac_key = static_cast<std::int32_t>(
      (static_cast<std::uint32_t>(camera.mac[3] & 0x7F) << 24) | (static_cast<std::uint32_t>(camera.mac[4]) << 16) |
      (static_cast<std::uint32_t>(camera.mac[5]) << 8) | static_cast<std::uint32_t>(camera.mac[6]));
  const auto address_key = static_cast<std::int32_t>((static_cast<std::uint32_t>(camera.ip[2] & 0x7F) << 24) |
                                                     (static_cast<std::uint32_t>(camera.ip[3] & 0xFF) << 16) |
                                                     (static_cast<std::uint32_t>(camera.ip[4] & 0xFF) << 8) |
                                                     static_cast<std::uint32_t>(camera.mac[6]));
  switch (mode) {
    case 1:
      return -mac_key;
    case 2:
      return address_key;
    case 3:
      return -address_key;
    default:
      return mac_key;
  }
}

bool CameraSet::Insert(const CameraInfo& camera) {
  const auto at = std::lower_bound(cameras_.begin(), cameras_.end(), camera, std::less<CameraInfo>());
  // lower_bound stops at the first record not less than `camera`; if `camera` is not less either,
  // their keys are equal.
  if (at != cameras_.end() && !std::less<CameraInfo>()(camera, *at)) return false;
  cameras_.insert(at, camera);
  return true;
}

CameraSet::iterator CameraSet::Find(const CameraInfo& key) {
  const auto at = std::lower_bound(cameras_.begin(), cameras_.end(), key, std::less<CameraInfo>());
  return at != cameras_.end() && !std::less<CameraInfo>()(key, *at) ? at : cameras_.end();
}

CameraSet::const_iterator CameraSet::Find(const CameraInfo& key) const {
  const auto at = std::lower_bound(cameras_.begin(), cameras_.end(), key, std::less<CameraInfo>());
  return at != cameras_.end() && !std::less<CameraInfo>()(key, *at) ? at : cameras_.end();
}

bool CameraSet::Erase(const CameraInfo& key) {
  const auto at = Find(key);
  if (at == cameras_.end()) return false;
  cameras_.erase(at);
  return true;
}

}  // namespace kd
