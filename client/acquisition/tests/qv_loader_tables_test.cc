/*
 * Checks the loader's fixed tables and the small pure functions beside them: quality levels and
 * default steps by firmware version, lighting registers by level and camera model, and the sensor
 * order of a rolled camera. Lookups go through helpers that turn a table row into a plain vector,
 * with an empty one for a missing row, so that whole rows can be compared. The tables are shared
 * by all callers, so the tests also compare their sizes after lookups that miss and after lookups
 * from eight threads at once. No camera or loader object is needed.
 */
#include "client/acquisition/qv_loader_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace kd {
namespace {

using Levels = std::vector<std::uint32_t>;

Levels AsVector(const QVLoader::Quality::StepList& list) { return Levels(list.begin(), list.end()); }

const Levels kFiveLevels = {1500, 1250, 1000, 750, 500};

TEST(QualityConformityTest, EveryVersionFindsTheListOfTheHighestKeyNotAboveIt) {
  // The keys act as lower bounds: 41228 still gets the five levels and 41229 is the first version
  // with 25. Version 0 finds a list too, so there is no version without one.
  const QVLoader::Quality::Conformity& table = QVLoader::Tables().quality_conformity;
  for (const std::uint32_t version : {0u, 1u, 40819u, 40820u, 41228u}) {
    EXPECT_EQ(AsVector(table.Find(version)), kFiveLevels) << version;
  }
  for (const std::uint32_t version : {41229u, 41230u, 4294967295u}) {
    const Levels levels = AsVector(table.Find(version));
    ASSERT_EQ(levels.size(), 25u) << version;
    const std::pair<int, std::uint32_t> steps[] = {{1, 3250}, {15, 1500}, {19, 1000}, {20, 825}, {21, 750}, {25, 250}};
    // Steps count from 1 and the list from 0, so step 15 is levels[14], which is 1500.
    for (const auto& [step, level] : steps) EXPECT_EQ(levels[step - 1], level) << step;
    // The levels must fall strictly: a higher step means a lower level, and no two steps share
    // one.
    for (std::size_t i = 1; i < levels.size(); ++i) EXPECT_LT(levels[i], levels[i - 1]) << i;
  }
}

// The order matters to a reader that stops at the first key not above its version: going down,
// 41228 skips 41229 and stops at 40820, whereas going up it would stop at 0.
TEST(QualityDefaultTest, AWalkRunsFromTheHighestVersionDown) {
  std::vector<std::pair<std::uint32_t, std::vector<std::pair<int, std::int32_t>>>> walk;
  for (const auto& [version, steps] : QVLoader::Tables().quality_default) {
    walk.push_back({version, {}});
    for (const auto& [property, step] : steps) walk.back().second.push_back({property, step});
  }
  // The steps refer to lists of different length: step 15 of the 25 levels and step 1 of the five
  // are both 1500.
  const decltype(walk) expected = {
      {41229, {{22, 15}, {23, 15}, {24, 22}}}, {40820, {{22, 1}, {23, 1}, {24, 5}}}, {0, {{22, 3}, {23, 5}, {24, 5}}}};
  EXPECT_EQ(walk, expected);
}

using Registers = std::vector<std::pair<int, std::uint32_t>>;

// Registers gives a null pointer for a level or model without a row, which becomes an empty list
// here, so a missing row can be compared like any other.
Registers ConformityRegisters(std::int32_t level, int model) {
  Registers out;
  if (const auto* registers = QVLoader::Tables().lighting_conformity.Registers(level, CAMERA_MODEL(model))) {
    for (const auto& [reg, value] : *registers) out.push_back({reg, value});
  }
  return out;
}

using Pairs = std::vector<std::pair<int, std::pair<std::int32_t, std::int32_t>>>;

Pairs CoefRegisters(std::int32_t level, int model) {
  Pairs out;
  if (const auto* registers = QVLoader::Tables().lighting_coefs.Registers(level, CAMERA_MODEL(model))) {
    for (const auto& [reg, pair] : *registers) out.push_back({reg, pair});
  }
  return out;
}

// Counts single register entries, not models: a model with two registers, such as model 6 at level
// 1, counts twice. It uses find, so asking for a missing level adds nothing to the table.
std::size_t EntriesUnder(const auto& table, std::int32_t level) {
  std::size_t count = 0;
  const auto models = table.find(level);
  if (models == table.end()) return 0;
  for (const auto& [model, registers] : models->second) count += registers.size();
  return count;
}

TEST(LightingTablesTest, RowsAndLookups) {
  EXPECT_EQ(ConformityRegisters(0, 3), (Registers{{4, 270}}));
  EXPECT_EQ(ConformityRegisters(1, 3), (Registers{{4, 225}}));
  EXPECT_EQ(ConformityRegisters(1, 6), (Registers{{4, 196}, {88, 296}}));
  EXPECT_EQ(ConformityRegisters(0, 8), (Registers{{5, 272}}));
  EXPECT_EQ(ConformityRegisters(0, 9), (Registers{{5, 272}}));
  EXPECT_EQ(ConformityRegisters(1, 8), (Registers{{5, 227}}));
  EXPECT_EQ(CoefRegisters(1, 6), (Pairs{{4, {458333, 414}}, {88, {458333, 267}}}));
  EXPECT_EQ(CoefRegisters(0, 2), (Pairs{{4, {550000, 332}}}));
  EXPECT_EQ(CoefRegisters(1, 7), (Pairs{{4, {675000, 674}}}));

  const QVLoader::LightingCoefs& coefs = QVLoader::Tables().lighting_coefs;
  for (const auto& [level, model] : {std::pair{0, 2}, {1, 6}, {1, 7}}) {
    EXPECT_TRUE(coefs.Contains(level, CAMERA_MODEL(model))) << level << " " << model;
  }
  // The first three pairs are models that do have fixed lighting values but no coefficients; the
  // last two have a level that does not exist.
  for (const auto& [level, model] : {std::pair{0, 3}, {1, 8}, {0, 9}, {2, 2}, {-1, 6}}) {
    EXPECT_FALSE(coefs.Contains(level, CAMERA_MODEL(model))) << level << " " << model;
  }
  for (const std::int32_t level : {2, -1}) {
    EXPECT_TRUE(ConformityRegisters(level, 2).empty());
    EXPECT_TRUE(CoefRegisters(level, 2).empty());
  }
  for (const int model : {0, 1, 10, 11, 12}) {
    EXPECT_TRUE(ConformityRegisters(0, model).empty()) << model;
    EXPECT_TRUE(CoefRegisters(1, model).empty()) << model;
  }
  // The lookups above inserted nothing.
  const QVLoader::LightingConformity& conformity = QVLoader::Tables().lighting_conformity;
  EXPECT_EQ(conformity.size(), 2u);
  EXPECT_EQ(coefs.size(), 2u);
  // Models 2 to 9 at two levels make 16 rows, and second registers such as 88 of model 6 bring the
  // entries to 18. The coefficients cover models 2 and 4 to 7, which is ten rows and 12 entries.
  EXPECT_EQ(EntriesUnder(conformity, 0) + EntriesUnder(conformity, 1), 18u);
  EXPECT_EQ(EntriesUnder(coefs, 0) + EntriesUnder(coefs, 1), 12u);
}

// Without the fix the result is first / (second + width), rounded to the nearest whole number:
// 550000 / (332 + 1280) is 341.2, so 341. A width of 1428 gives exactly 312.5 and must become 313.
// With fix 1, 332 and 414 both give 252, so the second number plays no part there. A denominator
// of zero yields 0 instead of a division.
TEST(LightingTablesTest, CoefRoundsHalvesUp) {
  struct Case {
    std::pair<std::int32_t, std::int32_t> pair;
    std::int32_t width;
    std::int32_t fix;
    std::int32_t expected;
  };
  const Case cases[] = {
      {{550000, 332}, 1280, 0, 341}, {{458333, 332}, 1280, 0, 284}, {{550000, 332}, 1280, 1, 252},
      {{550000, 414}, 1280, 1, 252}, {{550000, 332}, 1428, 0, 313},  // exactly 312.5
      {{810000, 674}, 2592, 0, 248}, {{675000, 674}, 2592, 0, 207}, {{550000, 332}, 0, 0, 1657},
      {{550000, 332}, -332, 0, 0},  // no positive denominator
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QVLoader::LightingCoefs::Coef(c.pair, c.width, c.fix), c.expected)
        << c.pair.first << "/(" << c.pair.second << "+" << c.width << ") fix " << c.fix;
  }
}

TEST(LightingTablesTest, ManyThreadsLookUpAtOnce) {
  // The threads only count mismatches; the one check on the total follows after they have all been
  // joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&mismatches, t] {
      const QVLoader::StaticTables& tables = QVLoader::Tables();
      for (int round = 0; round < 2000; ++round) {
        const std::int32_t level = (round + t) % 4 - 1;  // -1 and 2 are missing
        // The level repeats every 4 rounds and the model every 13, so any 52 rounds in a row go
        // through all pairs of level and model, including the missing ones.
        const auto model = CAMERA_MODEL((round * 7 + t) % 13);
        const bool coef = tables.lighting_coefs.Contains(level, model);
        const bool fixed = tables.lighting_conformity.Registers(level, model) != nullptr;
        const bool known_level = level == 0 || level == 1;
        const int m = model;
        if (coef != (known_level && (m == 2 || (m >= 4 && m <= 7)))) ++mismatches;
        if (fixed != (known_level && m >= 2 && m <= 9)) ++mismatches;
        // The factor spreads the versions over both sides of 41229: thread 0 passes it at round
        // 426, with 41322.
        const std::uint32_t version = static_cast<std::uint32_t>(round) * 97u * static_cast<std::uint32_t>(t + 1);
        if (tables.quality_conformity.Find(version).size() != (version >= 41229 ? 25u : 5u)) ++mismatches;
        // A plain find matches exact keys only, so any version other than the three keys must come
        // back as not found.
        if (tables.quality_default.find(version) != tables.quality_default.end() && version != 0 && version != 40820 &&
            version != 41229) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The sizes are the same as before the threads ran, so none of the missed lookups has inserted a
  // row.
  EXPECT_EQ(QVLoader::Tables().lighting_conformity.size(), 2u);
  EXPECT_EQ(QVLoader::Tables().quality_conformity.size(), 2u);
  EXPECT_EQ(QVLoader::Tables().quality_default.size(), 3u);
  EXPECT_EQ(EntriesUnder(QVLoader::Tables().lighting_coefs, 0), 6u);
}

TEST(SensorRollTest, TheRollOrderAndItsInverse) {
  const int after_roll[2][4] = {{1, 4, 2, 3}, {3, 2, 4, 1}};
  // The inverse of the table above: without roll, place 2 holds sensor 4, so sensor 4 is found at
  // position 2.
  const int position_of[2][4] = {{1, 3, 4, 2}, {4, 2, 1, 3}};
  for (int roll = 0; roll <= 1; ++roll) {
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(QVLoader::SensorAfterRoll(i, roll), after_roll[roll][i - 1]) << roll << " " << i;
      EXPECT_EQ(QVLoader::PositionOfSensor(i, roll), position_of[roll][i - 1]) << roll << " " << i;
      EXPECT_EQ(QVLoader::PositionOfSensor(QVLoader::SensorAfterRoll(i, roll), roll), i);
      EXPECT_EQ(QVLoader::SensorAfterRoll(QVLoader::PositionOfSensor(i, roll), roll), i);
    }
  }
  // A number outside 1 to 4 or a roll other than 0 and 1 falls back to 1 in both directions, so
  // the two functions undo each other only within those ranges.
  for (const auto& [number, roll] : {std::pair{0, 0}, {5, 0}, {-1, 1}, {2, 2}, {3, -1}}) {
    EXPECT_EQ(QVLoader::SensorAfterRoll(number, roll), 1) << number << " " << roll;
    EXPECT_EQ(QVLoader::PositionOfSensor(number, roll), 1) << number << " " << roll;
  }
}

}  // namespace
}  // namespace kd
