/*
 * Holds the loader's shared static tables and the translation between sensor numbers and positions
 * for both roll settings.
 */
#include "client/acquisition/qv_loader.h"

#include <array>

#include "client/acquisition/qv_loader_tables.h"

namespace kd {
namespace {

constexpr std::array<std::array<int, 4>, 2> kSensorAfterRoll = {{{1, 4, 2, 3}, {3, 2, 4, 1}}};
// Inverse of the table above, so both must change together: at roll 0 position 2 holds sensor 4,
// and sensor 4 gives position 2.
constexpr std::array<std::array<int, 4>, 2> kPositionOfSensor = {{{1, 3, 4, 2}, {4, 2, 1, 3}}};

int Lookup(const std::array<std::array<int, 4>, 2>& table, int number, int roll) {
  if (number < 1 || number > 4 || roll < 0 || roll > 1) return 1;
  return table[roll][number - 1];
}

}  // namespace

const QVLoader::StaticTables& QVLoader::Tables() {
  static const StaticTables tables;
  return tables;
}

int QVLoader::SensorAfterRoll(int position, int roll) { return Lookup(kSensorAfterRoll, position, roll); }

int QVLoader::PositionOfSensor(int sensor, int roll) { return Lookup(kPositionOfSensor, sensor, roll); }

}  // namespace kd
