/*
 * Checks the capability table that maps camera model, mini flag and version to the property
 * descriptors of one version table. The fixture tests read the table KDSetup builds from the real
 * rows, looking at its shape, at which descriptors are shared and at the image size ranges. The
 * interpreter tests give BuildCapabilityTable a few rows of their own and follow each step's
 * effect. Descriptors live in a separate owning list while the table holds plain pointers, so most
 * checks compare addresses: equal pointers mean a shared cell, different ones a replacement.
 */
#include "settings/capability_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "foundation/gexception.h"
#include "settings/capability_rows.h"
#include "settings/kd_setup.h"
#include "settings/property_descriptors.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using Table = KDSetup::CapabilityTable;

// Looks up with at() on each level, so a model, mini flag or version the table lacks throws
// std::out_of_range and fails the calling test.
const KDSetup::VersionTable& At(const Table& table, int model, bool mini, std::uint32_t version) {
  return table.at(CAMERA_MODEL(model)).at(mini).at(version);
}

// Returns the stored pointer itself, so comparing two results asks whether two cells share one
// descriptor, not whether their settings are alike.
const KDSetup::Property* Cell(const Table& table, int model, bool mini, std::uint32_t version, int property) {
  return At(table, model, mini, version).at(static_cast<CAMERA_PROPERTY>(property));
}

class CapabilityShapeTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  // Members are initialised in the order they are declared: the folder must exist before the
  // settings take a path in it, and table_ refers into settings_. Keep this order; destruction
  // runs the other way, so the settings go before their folder.
  KDSetup settings_{folder_ / "Kaleidan.ini", {0, 1, 2}};
  const Table& table_ = settings_.GetCapabilityTableForTesting();
};

// Walks all the nested maps once, gathering cell counts per version table and the set of distinct
// descriptors, then compares both with fixed figures. A change to the rows that adds or drops a
// cell shows up here and needs the figures updated together.
TEST_F(CapabilityShapeTest, HoldsExactlyTheVersionTablesCellsAndDescriptors) {
  // Cells per version table, in key order (versions from the highest down, as the table orders them).
  const std::map<std::pair<int, bool>, std::map<std::uint32_t, std::size_t>> expected = {
      {{0, false}, {{0, 35}}},
      {{1, false}, {{0, 36}}},
      {{2, false},
       {{0, 39}, {40820, 42}, {41229, 42}, {50217, 51}, {51526, 51}, {51531, 51}, {61215, 56}, {61705, 58}}},
      {{2, true},
       {{0, 39},
        {40820, 42},
        {41229, 42},
        {50217, 51},
        {51526, 51},
        {51531, 51},
        {61215, 56},
        {61705, 58},
        {62304, 63}}},
      {{3, false}, {{0, 42}, {40820, 42}, {41229, 42}}},
      {{4, false},
       {{0, 39},
        {40820, 42},
        {41229, 42},
        {50217, 51},
        {51526, 51},
        {51531, 51},
        {51617, 51},
        {61215, 56},
        {61705, 58}}},
      {{4, true},
       {{0, 39},
        {40820, 42},
        {41229, 42},
        {50217, 51},
        {51526, 51},
        {51531, 51},
        {51617, 51},
        {61215, 56},
        {61705, 58},
        {62304, 63}}},
      {{5, false},
       {{0, 39},
        {40820, 42},
        {41229, 42},
        {50217, 51},
        {51526, 51},
        {51531, 51},
        {51617, 51},
        {61215, 56},
        {61705, 58}}},
      {{5, true},
       {{0, 39},
        {40820, 42},
        {41229, 42},
        {50217, 51},
        {51526, 51},
        {51531, 51},
        {51617, 51},
        {61215, 56},
        {61705, 58},
        {62304, 63}}},
      {{6, false}, {{0, 42}, {40820, 45}, {41229, 45}, {61503, 50}, {61708, 52}}},
      {{6, true}, {{0, 42}, {40820, 45}, {41229, 45}, {61503, 50}, {61708, 52}}},
      {{7, false}, {{0, 39}, {40820, 42}, {41229, 42}, {50217, 51}, {51526, 51}, {51531, 51}, {61705, 53}}},
      {{7, true}, {{0, 39}, {40820, 42}, {41229, 42}, {50217, 51}, {51526, 51}, {51531, 51}, {61705, 58}, {62304, 63}}},
      {{8, false}, {{0, 42}, {61708, 44}}},
      {{8, true}, {{0, 42}, {61708, 44}}},
      {{9, false}, {{0, 42}, {61708, 44}}},
      {{9, true}, {{0, 42}, {61708, 44}}},
  };
  std::map<std::pair<int, bool>, std::map<std::uint32_t, std::size_t>> actual;
  std::set<const KDSetup::Property*> distinct;
  std::size_t cells = 0;
  std::size_t version_tables = 0;
  for (const auto& [model, minis] : table_) {
    for (const auto& [mini, versions] : minis) {
      for (const auto& [version, properties] : versions) {
        ++version_tables;
        actual[{model, mini}][version] = properties.size();
        for (const auto& [property, descriptor] : properties) {
          ++cells;
          // ASSERT rather than EXPECT: a null pointer must end the test here, before it enters the
          // set whose members are dereferenced for typeid below.
          ASSERT_NE(descriptor, nullptr) << int(model) << "/" << mini << "/" << version << "/" << int(property);
          distinct.insert(descriptor);
          // Property numbers that must have no cell in any version table.
          for (int absent : {0, 1, 2, 6, 8, 32, 46, 63, 72}) {
            EXPECT_NE(property, absent) << int(model) << "/" << mini << "/" << version;
          }
        }
      }
    }
  }
  EXPECT_EQ(table_.size(), 10u);
  EXPECT_EQ(actual.size(), 17u);
  // The totals follow from the expected map. Its rows hold 1+1+8+9+3+9+10+9+10+5+5+7+8+2+2+2+2 =
  // 93 version tables, whose cell counts add up to 4468.
  EXPECT_EQ(version_tables, 93u);
  EXPECT_EQ(cells, 4468u);
  EXPECT_EQ(actual, expected);

  // Every descriptor the rows create is held by some cell, and owned exactly once.
  const auto& owned = settings_.GetDescriptorsForTesting();
  // A set hides duplicates, so equality with the distinct cells is not enough to show single
  // ownership. The list length of 211 and the class counts below, which also add up to 211 over
  // distinct descriptors, rule out a pointer owned twice.
  std::set<const KDSetup::Property*> owned_set;
  for (const auto& descriptor : owned) owned_set.insert(descriptor.get());
  EXPECT_EQ(owned.size(), 211u);
  EXPECT_EQ(owned_set, distinct);

  std::map<std::type_index, int> by_class;
  // typeid on the dereferenced pointer gives the dynamic class; on the pointer itself it would
  // count them all under one type.
  for (const auto* descriptor : distinct) ++by_class[std::type_index(typeid(*descriptor))];
  const std::map<std::type_index, int> expected_classes = {
      {typeid(PropertyNumber), 170},       {typeid(PropertyIrisStatus), 4},     {typeid(PropertyLighting), 1},
      {typeid(PropertyDNNightTrigger), 1}, {typeid(PropertyImageLineSize), 18}, {typeid(PropertyString), 12},
      {typeid(PropertyLens), 4},           {typeid(PropertyRoll), 1},
  };
  EXPECT_EQ(by_class, expected_classes);
}

// Takes the cells of properties 64 and 65 in one table as the reference and expects the same
// pointers in the 17 others listed. Together these 18 are the tables with version 61705 or higher.
TEST_F(CapabilityShapeTest, SharesTheRepeatCellsAndModelEight) {
  for (int property : {64, 65}) {
    const auto* shared = Cell(table_, 2, false, 61705, property);
    struct Holder {
      int model;
      bool mini;
      std::uint32_t version;
    };
    const Holder holders[] = {
        {2, true, 61705}, {2, true, 62304},  {4, false, 61705}, {4, true, 61705},  {4, true, 62304}, {5, false, 61705},
        {5, true, 61705}, {5, true, 62304},  {7, false, 61705}, {7, true, 61705},  {7, true, 62304}, {6, false, 61708},
        {6, true, 61708}, {8, false, 61708}, {8, true, 61708},  {9, false, 61708}, {9, true, 61708}};
    for (const auto& h : holders) {
      EXPECT_EQ(Cell(table_, h.model, h.mini, h.version, property), shared)
          << property << " in " << h.model << "/" << h.mini << "/" << h.version;
    }
  }
  // Map equality goes down to the descriptor pointers, so this proves that model 9 shares model
  // 8's cells and does not merely have equal ones.
  EXPECT_EQ(table_.at(CAMERA_MODEL{9}), table_.at(CAMERA_MODEL{8}));
  // Model 8's tables share the generic descriptors except the cells it replaced or added.
  const auto& generic = At(table_, 0, false, 0);
  // Properties whose cells differ from the generic table. Model 8 has 42 cells at version 0
  // against 35 generic ones, so at least seven of these eight keys are additions.
  const std::set<int> own = {22, 23, 24, 25, 26, 27, 28, 54};
  for (const auto& [property, descriptor] : At(table_, 8, false, 0)) {
    const auto in_generic = generic.find(property);
    if (own.count(property)) {
      EXPECT_TRUE(in_generic == generic.end() || in_generic->second != descriptor) << int(property);
    } else {
      ASSERT_NE(in_generic, generic.end()) << int(property);
      EXPECT_EQ(in_generic->second, descriptor) << int(property);
    }
  }
  // A replaced cell gets a new descriptor in the newer table only.
  EXPECT_NE(Cell(table_, 2, false, 41229, 22), Cell(table_, 2, false, 40820, 22));
  // The replacement made in 41229 carries on into the next higher version as the same descriptor.
  EXPECT_EQ(Cell(table_, 2, false, 50217, 22), Cell(table_, 2, false, 41229, 22));
  EXPECT_EQ(Cell(table_, 2, true, 61705, 59), Cell(table_, 2, false, 61705, 59));
}

TEST_F(CapabilityShapeTest, ImageStartsRunOverTheWholeSensorInTheNewestTables) {
  for (const auto& [model, size] : settings_.GetSensorSizesForTesting()) {
    // Versions are ordered from the highest down, so begin() is the newest table, for example
    // 61705 for model 2 without mini.
    const auto& newest = table_.at(model).at(false).begin()->second;
    const auto width = newest.at(cmIMAGE_WIDTH_SIZE)->GetRange(KDSetup::Camera());
    const auto height = newest.at(cmIMAGE_HEIGHT_SIZE)->GetRange(KDSetup::Camera());
    // Only the low 16 bits of the range's upper end are compared with the sensor size.
    EXPECT_EQ(width.second & 0xFFFF, size.width) << int(model);
    EXPECT_EQ(height.second & 0xFFFF, size.height) << int(model);
  }
  // Without this count an empty size map would let the loop above pass with nothing checked.
  EXPECT_EQ(settings_.GetSensorSizesForTesting().size(), 8u);
}

// The interpreter on rows of its own: copies share, replacements and erasures stay in their table.
TEST(CapabilityInterpreterTest, CopiesShareDescriptorsAndChangesStayLocal) {
  constexpr CapabilityStep generic[] = {
      {.op = CapabilityOp::kNumber, .property = cmBRIGHTNESS, .minimum = 0, .maximum = 9, .text = "1"},
      {.op = CapabilityOp::kString, .property = cmNAME, .text = "n"},
  };
  // Version 0 starts as the generic pair, version 100 copies it, replaces brightness and erases
  // the name, and version 200 copies that single cell. The mini copy comes before the lens step,
  // so the lens lands only in the mini table of version 200.
  constexpr CapabilityStep model[] = {
      {.op = CapabilityOp::kModelCopy, .source_model = CAMERA_MODEL{0}},
      {.op = CapabilityOp::kVersionCopy, .version = 100, .source_version = 0},
      {.op = CapabilityOp::kNumber, .version = 100, .property = cmBRIGHTNESS, .minimum = 1, .maximum = 2, .text = "2"},
      {.op = CapabilityOp::kErase, .version = 100, .property = cmNAME},
      {.op = CapabilityOp::kVersionCopy, .version = 200, .source_version = 100},
      {.op = CapabilityOp::kMiniCopy},
      {.op = CapabilityOp::kLens, .mini = true, .version = 200, .property = cmLENS},
  };
  constexpr CapabilityStep other[] = {
      {.op = CapabilityOp::kShare,
       .property = cmBRIGHTNESS,
       .source_model = CAMERA_MODEL{5},
       .source_mini = true,
       .source_version = 200},
  };
  // Sources come before their users: model 5 copies from model 0, and model 6 shares a cell of
  // model 5.
  const CapabilityModelRows rows[] = {{CAMERA_MODEL{0}, generic}, {CAMERA_MODEL{5}, model}, {CAMERA_MODEL{6}, other}};
  Table table;
  std::vector<std::unique_ptr<KDSetup::Property>> descriptors;
  BuildCapabilityTable(rows, CapabilityContext{{4, 7}, 0, nullptr}, table, descriptors);

  // Copies and shares create nothing. The four are generic brightness, generic name, the
  // brightness replaced at version 100, which is descriptors[2], and the lens.
  ASSERT_EQ(descriptors.size(), 4u);
  EXPECT_EQ(Cell(table, 5, false, 0, cmBRIGHTNESS), Cell(table, 0, false, 0, cmBRIGHTNESS));
  EXPECT_EQ(Cell(table, 5, false, 100, cmBRIGHTNESS), descriptors[2].get());
  EXPECT_EQ(At(table, 5, false, 100).count(cmNAME), 0u);
  EXPECT_EQ(At(table, 5, false, 0).count(cmNAME), 1u);
  EXPECT_EQ(At(table, 5, false, 200), At(table, 5, false, 100));
  EXPECT_EQ(At(table, 5, true, 200).size(), 2u);
  EXPECT_EQ(At(table, 5, false, 200).count(cmLENS), 0u);
  EXPECT_TRUE(Cell(table, 5, true, 200, cmLENS)->IsValid(KDSetup::Camera(), "7"));
  // The shared cell was reached through mini version 200, yet it is still the descriptor made for
  // version 100, passed along by the version copy and the mini copy.
  EXPECT_EQ(Cell(table, 6, false, 0, cmBRIGHTNESS), descriptors[2].get());
  EXPECT_EQ(table.at(CAMERA_MODEL{6}).at(false).at(0).size(), 1u);
}

// The single step copies from version 1 of model 2, which no step has made, so the build must
// throw instead of going on with an empty table.
TEST(CapabilityInterpreterTest, CopyingFromAMissingTableIsAFaultOfTheRows) {
  constexpr CapabilityStep bad[] = {{.op = CapabilityOp::kVersionCopy, .version = 5, .source_version = 1}};
  const CapabilityModelRows rows[] = {{CAMERA_MODEL{2}, bad}};
  Table table;
  std::vector<std::unique_ptr<KDSetup::Property>> descriptors;
  EXPECT_THROW(BuildCapabilityTable(rows, CapabilityContext{}, table, descriptors), GException);
}

}  // namespace
}  // namespace kd
