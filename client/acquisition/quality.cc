/*
 * Keeps JPEG quality steps meaningful when the firmware version, and with it the list of levels,
 * changes. Constant rows fill the two version tables; SetStep and Step handle bare step numbers,
 * and ChangeVersion translates these through the levels they stand for. The current list is empty
 * until ChangeVersion first runs.
 */
#include "client/acquisition/quality.h"

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "client/acquisition/qv_loader_tables.h"

namespace kd {
namespace {

struct ListRow {
  std::uint32_t version;
  std::initializer_list<std::uint32_t> levels;
};

// Level 825 stands where 875 would fall in the 25-level list.
const ListRow kLists[] = {
    {0, {1500, 1250, 1000, 750, 500}},
    {41229, {3250, 3125, 3000, 2875, 2750, 2625, 2500, 2375, 2250, 2125, 2000, 1875, 1750,
             1625, 1500, 1375, 1250, 1125, 1000, 825,  750,  625,  500,  375,  250}},
};

struct DefaultRow {
  std::uint32_t version;
  int property;
  std::int32_t step;
};

constexpr DefaultRow kDefaults[] = {
    {0, cmQUALITY_FULL, 3},      {0, cmQUALITY_HALF, 5},      {0, cmQUALITY_ZOOM, 5},
    {40820, cmQUALITY_FULL, 1},  {40820, cmQUALITY_HALF, 1},  {40820, cmQUALITY_ZOOM, 5},
    {41229, cmQUALITY_FULL, 15}, {41229, cmQUALITY_HALF, 15}, {41229, cmQUALITY_ZOOM, 22},
};

}  // namespace

QVLoader::Quality::Conformity::Conformity() {
  for (const ListRow& row : kLists) (*this)[row.version].assign(row.levels.begin(), row.levels.end());
}

// Keys run downwards, so lower_bound stops at the first key not above the version: 41228 takes the
// list of 0, 41229 its own.
const QVLoader::Quality::StepList& QVLoader::Quality::Conformity::Find(std::uint32_t version) const {
  // Key 0 is present, so every version finds an entry.
  return lower_bound(version)->second;
}

QVLoader::Quality::Default::Default() {
  for (const DefaultRow& row : kDefaults) (*this)[row.version][static_cast<CAMERA_PROPERTY>(row.property)] = row.step;
}

void QVLoader::Quality::SetStep(IMAGE_REGIME regime, int step) { steps_[regime] = step; }

int QVLoader::Quality::Step(IMAGE_REGIME regime) { return steps_.try_emplace(regime, 0).first->second; }

void QVLoader::Quality::ChangeVersion(std::uint32_t old_version, std::uint32_t new_version) {
  const Conformity& table = Tables().quality_conformity;
  // The steps are read against this list, not the current one, so the caller must pass the version
  // they were stored under.
  const StepList& old_list = table.Find(old_version);
  const StepList& new_list = table.Find(new_version);
  steps_list_.assign(new_list.begin(), new_list.end());
  const int new_length = static_cast<int>(steps_list_.size());
  for (auto& [regime, step] : steps_) {
    if (step <= 0) {
      step = 0;
    } else if (static_cast<std::size_t>(step) > old_list.size()) {
      // Steps below 1 are already handled, so the cast above cannot wrap. Step 22 against a
      // 5-level old list stays 22 if the new list has 25 levels.
      step = std::min(step, new_length);
    } else {
      const std::uint32_t level = old_list[step - 1];
      // With descending levels and std::greater this finds the first level not above the old one:
      // step 20 of the long list, 825, becomes step 4, 750, of the short one.
      const auto found = std::lower_bound(steps_list_.begin(), steps_list_.end(), level, std::greater<>());
      step = found == steps_list_.end() ? new_length : static_cast<int>(found - steps_list_.begin()) + 1;
    }
  }
  header_cache_.clear();
}

void QVLoader::Quality::AddHeaderForTesting(const HeaderInfo& key, std::vector<std::uint8_t> bytes) {
  header_cache_[key].assign(bytes.begin(), bytes.end());
}

}  // namespace kd
