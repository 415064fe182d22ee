#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "foundation/pool.h"

namespace kd {

// An ordered map whose nodes come from pools of its own (the tables and lists of the camera loader).
template <class Key, class Value, class Compare = std::less<Key>>
using LoaderMap = std::map<Key, Value, Compare, gallocator<std::pair<const Key, Value>>>;

// The map under `first` and then `second` of a two-level table, or null; inserts nothing, so any number of
// threads may look up at once.
template <class Table>
const typename Table::mapped_type::mapped_type* FindTwoLevels(const Table& table, const typename Table::key_type& first,
                                                              const typename Table::mapped_type::key_type& second) {
  const auto outer = table.find(first);
  if (outer == table.end()) return nullptr;
  const auto inner = outer->second.find(second);
  return inner == outer->second.end() ? nullptr : &inner->second;
}

// The camera loader: one per physical camera. So far it holds what its camera's tuning needs: the per-model
// tables shared by every loader, the per-camera quality state and the four-sensor roll order.
class QVLoader {
 public:
  class Quality;             // quality.h
  class LightingConformity;  // lighting_conformity.h
  class LightingCoefs;       // lighting_coefs.h
  struct StaticTables;       // qv_loader_tables.h

  // The tables of every loader, built on the first call in the order lighting conformity, lighting
  // coefficients, quality conformity, default steps, and destroyed in reverse at program end. Afterwards
  // they are only read, by any number of loader threads at once, without a lock. The loader's
  // construction calls it first, so the tables stand before any loader thread runs.
  static const StaticTables& Tables();

  // The number by which the QV0880 counts the sensor at position 1 to 4 among the loader's cameras: 1, 4,
  // 2, 3 with roll setting 0 and 3, 2, 4, 1 with roll setting 1. Anything out of range gives 1.
  static int SensorAfterRoll(int position, int roll);
  // The inverse: the position of the sensor the QV0880 numbers 1 to 4. Anything out of range gives 1.
  static int PositionOfSensor(int sensor, int roll);
};

// The QV0431's second lighting register, the only one whose width is that of its second window.
inline constexpr std::uint8_t kSecondLightingRegister = 88;

}  // namespace kd
