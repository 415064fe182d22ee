#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/net_addresses.h"
#include "settings/camera_types/camera_model.h"

namespace kd {

// The state codes of a camera record; the list shows them translated.
enum CameraState : std::int32_t {
  kReadyToInstall = -1,
  kVideoUnavailable = 0,
  kInstalled = 1,
  kInstalledLocked = 2,
  kInstalledUnlocked = 3,
  kInstalledManually = 4,
};

// The English text of a state code; empty for a code outside -1 .. 4.
std::u16string StateSourceText(std::int32_t state);

// Locked and hand-added cameras keep their addresses: no command checks or re-addresses them.
inline bool IsSettledState(std::int32_t state) { return state == kInstalledLocked || state == kInstalledManually; }

// The set-up tool's record of one camera.
struct CameraInfo {
  std::int32_t state = kReadyToInstall;
  std::int32_t row = -1;  // line of the camera list, set by every rebuild
  bool present = false;
  bool ipConflict = false;
  CAMERA_MODEL model{};
  std::int32_t version = 0;
  bool mSuffix = false;
  bool autoIris = false;
  std::uint32_t manualSeq = 0;  // 0: found or read back; 1, 2, ...: added by hand in that order
  Ethernet mac;
  IP ip;
  IP newIp;
  std::int32_t sortKey = 0;
  std::string description;
};

// Sort modes: 0 MAC ascending, 1 MAC descending, 2 address ascending, 3 address descending; any other value
// sorts as 0.
std::int32_t ComputeSortKey(const CameraInfo& camera, int mode);

}  // namespace kd

// (manualSeq, sortKey), then, only where both are equal, the full MAC: two cameras sharing an address and
// their last MAC byte stay two records. A negative key is a descending mode's, so the MAC runs that way too.
template <>
struct std::less<kd::CameraInfo> {
  bool operator()(const kd::CameraInfo& a, const kd::CameraInfo& b) const {
    if (a.manualSeq != b.manualSeq) return a.manualSeq < b.manualSeq;
    if (a.sortKey != b.sortKey) return a.sortKey < b.sortKey;
    return a.sortKey < 0 ? b.mac < a.mac : a.mac < b.mac;
  }
};

namespace kd {

// An ordered set of camera records, one per ordering key. Kept as a sorted vector: the lists are short and
// walked far more often than changed. Walkers may change every field but `manualSeq`, `sortKey` and `mac`.
class CameraSet {
 public:
  using iterator = std::vector<CameraInfo>::iterator;
  using const_iterator = std::vector<CameraInfo>::const_iterator;

  // False, and nothing changes, when a record with the same ordering key is there.
  bool Insert(const CameraInfo& camera);
  iterator Find(const CameraInfo& key);
  const_iterator Find(const CameraInfo& key) const;
  // Removes the record with the key; false when there is none.
  bool Erase(const CameraInfo& key);
  iterator Erase(iterator at) { return cameras_.erase(at); }
  void Clear() { cameras_.clear(); }

  bool Empty() const { return cameras_.empty(); }
  std::size_t Size() const { return cameras_.size(); }
  iterator begin() { return cameras_.begin(); }
  iterator end() { return cameras_.end(); }
  const_iterator begin() const { return cameras_.begin(); }
  const_iterator end() const { return cameras_.end(); }

 private:
  std::vector<CameraInfo> cameras_;
};

}  // namespace kd
