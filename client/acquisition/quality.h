#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "client/acquisition/qv_loader.h"
#include "client/core/types/image_regime.h"
#include "foundation/pool.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {

// One camera's JPEG quality: a step number per image regime, counted from 1 in the quality level list of
// the camera's firmware version. The loader's thread alone uses it; it has no lock.
class QVLoader::Quality {
 public:
  // Orders firmware versions from the highest down (the capability table's order).
  template <class T>
  using CompareInvert = kd::CompareInvert<T>;
  class Conformity;
  class Default;

  // Key of the header cache, ordered by regime, then width, then height.
  struct HeaderInfo {
    IMAGE_REGIME regime{};
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator<(const HeaderInfo& other) const {
      return std::tie(regime, width, height) < std::tie(other.regime, other.width, other.height);
    }
  };

  // Quality levels, step 1 first, strictly decreasing.
  using StepList = std::vector<std::uint32_t, gallocator<std::uint32_t>>;
  using StepMap =
      std::map<IMAGE_REGIME, int, std::less<IMAGE_REGIME>, gallocator_static<std::pair<const IMAGE_REGIME, int>>>;
  using HeaderCache =
      std::map<HeaderInfo, std::vector<std::uint8_t, gallocator<std::uint8_t>>, std::less<HeaderInfo>,
               gallocator_static<std::pair<const HeaderInfo, std::vector<std::uint8_t, gallocator<std::uint8_t>>>>>;

  // Stores any value unchanged.
  void SetStep(IMAGE_REGIME regime, int step);
  // The stored step; a regime without one gets 0 (the camera's default quality), stored and returned.
  int Step(IMAGE_REGIME regime);
  // Carries every step from the old version's list to the nearest level not above it in the new version's
  // list (the new list's last step when every level is above), makes the new list current and empties the
  // header cache. A step with no level in the old list: 0 stays 0, a negative step becomes 0, and a step
  // beyond the old list is kept, capped at the new list's length (it was stored from the settings before
  // the firmware was known and already names a position in the real list).
  void ChangeVersion(std::uint32_t old_version, std::uint32_t new_version);

  const StepList& CurrentList() const { return steps_list_; }
  const StepMap& Steps() const { return steps_; }

  void AddHeaderForTesting(const HeaderInfo& key, std::vector<std::uint8_t> bytes);
  std::size_t HeaderCacheSizeForTesting() const { return header_cache_.size(); }

 private:
  StepList steps_list_;
  StepMap steps_;
  HeaderCache header_cache_;
};

// Quality level lists by firmware version, highest version first: a version takes the list of the highest
// table version not above it, and key 0 makes every version find one.
class QVLoader::Quality::Conformity
    : public LoaderMap<std::uint32_t, QVLoader::Quality::StepList, QVLoader::Quality::CompareInvert<std::uint32_t>> {
 public:
  Conformity();
  const StepList& Find(std::uint32_t version) const;
};

// Default steps of the three quality properties by firmware version, highest version first. Nothing reads
// them in this client; they are kept with the other tables.
class QVLoader::Quality::Default : public LoaderMap<std::uint32_t, LoaderMap<CAMERA_PROPERTY, std::int32_t>,
                                                    QVLoader::Quality::CompareInvert<std::uint32_t>> {
 public:
  Default();
};

}  // namespace kd
