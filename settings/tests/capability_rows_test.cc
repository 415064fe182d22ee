/*
 * Checks what KDSetup answers about camera properties: whether a kind of camera has the property,
 * its default, its range, and which values it accepts. A kind is a model number, a mini flag and a
 * firmware number. Rows() holds the expectations as data, one claim a row, and the first test
 * turns each row into a Camera and runs the check its claim calls for. The second test goes
 * through the generic table property by property, the third follows a range that depends on
 * another setting, and the last two compare whole kinds of camera with each other through
 * ExpectSameAnswers.
 */
#include "settings/capability_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kdexception.h"
#include "settings/kd_setup.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

// What a row claims. kValid and kInvalid are tried by storing a value, so they work on the
// settings themselves; the other four only put questions about the row's camera and need nothing
// stored first.
enum class Expect { kUnsupported, kValid, kInvalid, kDefault, kRange, kCells };

// One claim about one kind of camera. The helpers below fill the fields by position, so a field
// added or moved here must be followed in each of them; `first` and `second` have the same type,
// and swapping them would still compile.
struct Row {
  int model;
  bool mini;
  std::uint32_t firmware;
  int property;
  Expect expect;
  std::string text = {};    // value for kValid / kInvalid, default for kDefault
  std::int64_t first = 0;   // minimum for kRange, cell count for kCells
  std::int64_t second = 0;  // maximum for kRange
};

// The text of a size value: length in the upper 16 bits, start in the lower 16. Packed(1280, 0) is
// 1280 * 65536 = "83886080", and Packed(320, 1600) is 20971520 + 1600 = "20973120". The start must
// stay below 65536, or it would carry into the length.
std::string Packed(std::uint32_t length, std::uint32_t start) { return std::to_string(length * 65536u + start); }

// No value is needed for this claim, so the text and both numbers keep their defaults.
Row Unsupported(int model, bool mini, std::uint32_t firmware, int property) {
  return {model, mini, firmware, property, Expect::kUnsupported};
}
// The text is handed to SetCameraProperty as it stands and must be accepted. Rows at the very edge
// of a limit are the useful ones, paired with an Invalid row one step further: "86400000" is taken
// and "86400001" is not.
Row Valid(int model, bool mini, std::uint32_t firmware, int property, std::string text) {
  return {model, mini, firmware, property, Expect::kValid, std::move(text)};
}
// The refusal must be an EKDSetupException with code 2; being refused for another reason fails the
// row.
Row Invalid(int model, bool mini, std::uint32_t firmware, int property, std::string text) {
  return {model, mini, firmware, property, Expect::kInvalid, std::move(text)};
}
// The default is compared as text, so the expected string must be spelled as the table spells it,
// without leading zeros or blanks.
Row Default(int model, bool mini, std::uint32_t firmware, int property, std::string text) {
  return {model, mini, firmware, property, Expect::kDefault, std::move(text)};
}
// Both ends are inclusive. The empty braces stand for the unused text, so that the two numbers
// land in `first` and `second`. For the image sizes the ends are packed numbers: 20971520 is a
// length of 320 with start 0.
Row Range(int model, bool mini, std::uint32_t firmware, int property, std::int64_t minimum, std::int64_t maximum) {
  return {model, mini, firmware, property, Expect::kRange, {}, minimum, maximum};
}
// Claims how many property numbers the camera supports in all. The count travels in `first`;
// property 0 only fills the place and shows up in the failure text, as the check goes through the
// property numbers itself.
Row Cells(int model, bool mini, std::uint32_t firmware, std::int64_t count) {
  return {model, mini, firmware, 0, Expect::kCells, {}, count};
}

// Numbers of the properties; 64 and 65 have no name of their own.
constexpr int kRepeatTimeout = 64;
constexpr int kRepeatPackets = 65;

// The list is built at the first call and shared from then on. The place of a row decides the
// camera number its test uses, so inserting a row renumbers those after it, which does no harm as
// long as no row relies on a number.
const std::vector<Row>& Rows() {
  // Where support or a limit changes with the firmware, rows usually stand on both sides of the
  // step: model 2 has 39 cells at 40819 and 42 at 40820. Sizes need Valid and Invalid rows beside
  // their Range, because lying within the packed range is not enough: for model 4 at 51617,
  // Packed(320, 1601) is 20973121, inside 20971520 to 104859200, and is still refused since its
  // start is past 1600.
  static const std::vector<Row> rows = {
      // Generic table: a camera not yet detected.
      Cells(0, false, 0, 35),
      Range(0, false, 0, cmBRIGHTNESS, -75, 75),
      Default(0, false, 0, cmBRIGHTNESS, "5"),
      Valid(0, false, 0, cmSAVE_INTERVAL, "0"),
      Valid(0, false, 0, cmSAVE_INTERVAL, "86400000"),
      Invalid(0, false, 0, cmSAVE_INTERVAL, "86400001"),
      Valid(0, false, 0, cmPORT, "65535"),
      Invalid(0, false, 0, cmPORT, "0"),
      Default(0, false, 0, cmPORT, "69"),
      Default(0, false, 0, cmDISK, "c"),
      Default(0, false, 0, cmSAVE_TIMES, "14:00;"),
      Default(0, false, 0, cmSATURATION, "6"),
      Range(0, false, 0, cmAFTER_MD_TIME_CONTINUE, 0, 15000),
      Range(0, false, 0, cmMOTION_TRIGGER, 1, 255),
      Range(0, false, 0, 66, 1, 80),
      Default(0, false, 0, cmARCH_SPEED, "10"),
      Valid(0, false, 0, cmROLL, "180"),
      Invalid(0, false, 0, cmROLL, "90"),
      Unsupported(0, false, 0, cmLOW_LIGHT),
      Unsupported(0, false, 0, cmQUALITY_FULL),
      Unsupported(0, false, 0, cmMD_DEVICE),
      Unsupported(0, false, 99999, cmLOW_LIGHT),
      // Model 1: the generic table and cmMD_DEVICE, 0 only.
      Cells(1, false, 0, 36),
      Valid(1, false, 0, cmMD_DEVICE, "0"),
      Invalid(1, false, 0, cmMD_DEVICE, "1"),

      // QV0410.
      Cells(2, false, 40819, 39),
      Unsupported(2, false, 40819, cmQUALITY_FULL),
      Default(2, false, 0, cmIMAGE_WIDTH_SIZE, "83886080"),
      Range(2, false, 0, cmIMAGE_WIDTH_SIZE, 20971520, 83887360),
      Default(2, false, 0, cmIMAGE_HEIGHT_SIZE, "67108864"),
      Range(2, false, 0, cmIMAGE_HEIGHT_SIZE, 15728640, 67109888),
      Range(2, false, 0, cmLOW_LIGHT, 0, 4),
      Default(2, false, 0, cmLOW_LIGHT, "2"),
      Cells(2, false, 40820, 42),
      Range(2, false, 40820, cmQUALITY_FULL, 1, 5),
      Default(2, false, 40820, cmQUALITY_FULL, "1"),
      Default(2, false, 41228, cmQUALITY_HALF, "1"),
      Default(2, false, 41228, cmQUALITY_ZOOM, "5"),
      Range(2, false, 41229, cmQUALITY_ZOOM, 1, 21),
      Default(2, false, 41229, cmQUALITY_FULL, "15"),
      Default(2, false, 41229, cmQUALITY_HALF, "15"),
      Default(2, false, 41229, cmQUALITY_ZOOM, "20"),
      Cells(2, false, 50000, 42),
      Unsupported(2, false, 50000, cmIRIS_ENABLED),
      Range(2, false, 50000, cmQUALITY_FULL, 1, 21),
      Cells(2, false, 50217, 51),
      Default(2, false, 50217, cmIRIS_ENABLED, "0"),
      Range(2, false, 50217, cmIRIS_SPEED, 1, 255),
      Default(2, false, 50217, cmIRIS_SPEED, "64"),
      Range(2, false, 50217, cmIRIS_GAIN, 8, 255),
      Default(2, false, 50217, cmIRIS_GAIN, "160"),
      Default(2, false, 50217, cmIRIS_PEROSITION_ENABLED, "1"),
      Range(2, false, 50217, cmIRIS_REPOSITION_F_STOPS, 1, 15),
      Default(2, false, 50217, cmIRIS_REPOSITION_F_STOPS, "5"),
      Default(2, false, 50217, cmIRIS_REPOSITION_F_STOPS_MIN, "3"),
      Range(2, false, 50217, cmIRIS_REPOSITION_PERIOD, 0, 900),
      Default(2, false, 50217, cmIRIS_REPOSITION_PERIOD, "600"),
      Default(2, false, 50217, cmIRIS_REPOSITION_STABLE_PERIOD, "1"),
      Valid(2, false, 50217, cmLENS, "2"),
      Invalid(2, false, 50217, cmLENS, "3"),
      Default(2, false, 50217, cmLENS, "0"),
      Unsupported(2, false, 50217, cmIRIS_STATUS),
      Default(2, false, 51526, cmIRIS_ENABLED, "1"),
      Default(2, false, 51530, cmIRIS_REPOSITION_F_STOPS_MIN, "3"),
      Unsupported(2, false, 51531, cmIRIS_REPOSITION_F_STOPS_MIN),
      Valid(2, false, 51531, cmIRIS_STATUS, "8"),
      Invalid(2, false, 51531, cmIRIS_STATUS, "9"),
      Range(2, false, 51531, cmIRIS_STATUS, 0, 9),
      Cells(2, false, 51531, 51),
      Invalid(2, false, 61214, cmMD_DEVICE, "1"),
      Cells(2, false, 61215, 56),
      Valid(2, false, 61215, cmMD_DEVICE, "1"),
      Default(2, false, 61215, cmMD_MATRIX, "FFFFFFFFFFFFFFFF"),
      Range(2, false, 61215, cmMD_ZONE_SIZE, 5, 15),
      Default(2, false, 61215, cmMD_ZONE_SIZE, "8"),
      Range(2, false, 61215, cmMD_LEVEL_THRESH, 2, 31),
      Default(2, false, 61215, cmMD_LEVEL_THRESH, "4"),
      Default(2, false, 61215, cmMD_COUNT_SENSITIVITY, "2"),
      Default(2, false, 61215, cmMD_TOP_SENSITIVITY, "25"),
      Unsupported(2, false, 61215, kRepeatTimeout),
      Cells(2, false, 61705, 58),
      Range(2, false, 61705, kRepeatTimeout, 100, 3000),
      Default(2, false, 61705, kRepeatTimeout, "200"),
      Range(2, false, 61705, kRepeatPackets, 1, 5),
      Default(2, false, 61705, kRepeatPackets, "3"),
      Cells(2, false, 70000, 58),
      Cells(2, false, 62304, 58),
      Unsupported(2, false, 62304, cmDAY_NIGHT_MODE),
      Cells(2, true, 62303, 58),
      Cells(2, true, 62304, 63),
      Cells(2, true, 70000, 63),
      Range(2, true, 62304, cmDAY_NIGHT_MODE, 0, 2),
      Range(2, true, 62304, cmDAY_NIGHT_TRIGGER_NIGHT, 64, 512),
      Default(2, true, 62304, cmDAY_NIGHT_TRIGGER_NIGHT, "192"),
      Range(2, true, 62304, cmDAY_NIGHT_TRIGGER_DAY, 1, 4),
      Default(2, true, 62304, cmDAY_NIGHT_TRIGGER_DAY, "2"),
      Range(2, true, 62304, 67, 0, 1),
      Range(2, true, 62304, 68, 0, 1),
      Cells(2, true, 41229, 42),
      Valid(2, false, 0, cmIMAGE_WIDTH_SIZE, Packed(1280, 0)),
      Valid(2, false, 61705, cmIMAGE_WIDTH_SIZE, Packed(320, 960)),
      Invalid(2, false, 61705, cmIMAGE_WIDTH_SIZE, Packed(319, 0)),
      Invalid(2, true, 62304, cmIMAGE_WIDTH_SIZE, Packed(1281, 0)),
      Valid(2, false, 0, cmIMAGE_HEIGHT_SIZE, Packed(1024, 0)),
      Invalid(2, false, 0, cmIMAGE_HEIGHT_SIZE, Packed(1025, 0)),

      // QV0400, and every model number the client does not know.
      Cells(3, false, 0, 42),
      Valid(3, false, 40819, cmQUALITY_FULL, "3"),
      Invalid(3, false, 40819, cmQUALITY_FULL, "4"),
      Invalid(3, false, 40819, cmQUALITY_FULL, "1"),
      Valid(3, false, 40819, cmQUALITY_HALF, "5"),
      Invalid(3, false, 40819, cmQUALITY_HALF, "4"),
      Range(3, false, 0, cmQUALITY_ZOOM, 5, 5),
      Range(3, false, 40820, cmQUALITY_FULL, 1, 5),
      Default(3, false, 40820, cmQUALITY_ZOOM, "5"),
      Default(3, false, 40820, cmQUALITY_FULL, "1"),
      Range(3, false, 41229, cmQUALITY_HALF, 1, 21),
      Default(3, false, 41229, cmQUALITY_ZOOM, "20"),
      Range(3, false, 0, cmIMAGE_WIDTH_SIZE, 20971520, 99616240),
      Default(3, false, 0, cmIMAGE_WIDTH_SIZE, "99614720"),
      Range(3, false, 0, cmIMAGE_HEIGHT_SIZE, 15728640, 74450016),
      Default(3, false, 0, cmIMAGE_HEIGHT_SIZE, "73400320"),
      Valid(3, false, 0, cmIMAGE_HEIGHT_SIZE, Packed(1136, 0)),
      Invalid(3, false, 0, cmIMAGE_HEIGHT_SIZE, Packed(1137, 0)),
      Valid(3, false, 0, cmIMAGE_HEIGHT_SIZE, Packed(240, 1120)),
      Invalid(3, false, 0, cmIMAGE_HEIGHT_SIZE, Packed(240, 1121)),
      Cells(3, false, 70000, 42),
      Unsupported(3, false, 70000, cmIRIS_ENABLED),
      Unsupported(3, false, 70000, cmLENS),
      Unsupported(3, false, 70000, cmMD_MATRIX),
      Invalid(3, false, 70000, cmMD_DEVICE, "1"),
      Unsupported(3, true, 0, cmBRIGHTNESS),
      Unsupported(3, true, 70000, cmENABLED),

      // QV0420.
      Cells(4, false, 0, 39),
      Range(4, false, 0, cmIMAGE_WIDTH_SIZE, 20971520, 104857600),
      Range(4, false, 0, cmIMAGE_HEIGHT_SIZE, 15728640, 78643200),
      Default(4, false, 0, cmIMAGE_HEIGHT_SIZE, "78643200"),
      Valid(4, false, 51531, cmIMAGE_WIDTH_SIZE, Packed(1600, 0)),
      Invalid(4, false, 51531, cmIMAGE_WIDTH_SIZE, Packed(1600, 1)),
      Invalid(4, false, 51616, cmIMAGE_HEIGHT_SIZE, Packed(1200, 1)),
      Cells(4, false, 51617, 51),
      Valid(4, false, 51617, cmIMAGE_WIDTH_SIZE, Packed(1600, 1)),
      Valid(4, false, 51617, cmIMAGE_WIDTH_SIZE, Packed(320, 1600)),
      Invalid(4, false, 51617, cmIMAGE_WIDTH_SIZE, Packed(320, 1601)),
      Range(4, false, 51617, cmIMAGE_WIDTH_SIZE, 20971520, 104859200),
      Range(4, false, 51617, cmIMAGE_HEIGHT_SIZE, 15728640, 78644400),
      Default(4, false, 51617, cmIMAGE_WIDTH_SIZE, "104857600"),
      Unsupported(4, false, 51531, cmIRIS_REPOSITION_F_STOPS_MIN),
      Default(4, false, 50217, cmIRIS_REPOSITION_F_STOPS_MIN, "3"),
      Default(4, false, 51526, cmIRIS_ENABLED, "1"),
      Range(4, false, 41229, cmQUALITY_FULL, 1, 21),
      Cells(4, false, 61215, 56),
      Range(4, false, 61215, cmMD_ZONE_SIZE, 7, 15),
      Default(4, false, 61215, cmMD_MATRIX, "FFFFFFFF"),
      Valid(4, false, 61215, cmMD_DEVICE, "1"),
      Range(4, false, 61705, kRepeatTimeout, 100, 3000),
      Range(4, false, 70000, kRepeatPackets, 1, 5),
      Cells(4, false, 70000, 58),
      Cells(4, true, 62304, 63),
      Default(4, true, 62304, cmDAY_NIGHT_TRIGGER_NIGHT, "192"),
      Unsupported(4, false, 62304, cmDAY_NIGHT_MODE),

      // QV0430.
      Cells(5, false, 0, 39),
      Range(5, false, 0, cmIMAGE_WIDTH_SIZE, 20971520, 134217728),
      Default(5, false, 0, cmIMAGE_WIDTH_SIZE, "125829120"),
      Range(5, false, 0, cmIMAGE_HEIGHT_SIZE, 15728640, 100663296),
      Default(5, false, 0, cmIMAGE_HEIGHT_SIZE, "78643200"),
      Unsupported(5, false, 40819, cmQUALITY_FULL),
      Range(5, false, 40820, cmQUALITY_FULL, 1, 5),
      Default(5, false, 51530, cmIRIS_REPOSITION_F_STOPS_MIN, "3"),
      Unsupported(5, false, 51530, cmIRIS_STATUS),
      Unsupported(5, false, 51616, cmIRIS_REPOSITION_F_STOPS_MIN),
      Valid(5, false, 51616, cmIRIS_STATUS, "0"),
      Invalid(5, false, 51600, cmIMAGE_WIDTH_SIZE, "125829184"),
      Valid(5, false, 51600, cmIMAGE_WIDTH_SIZE, "125829120"),
      Valid(5, false, 51617, cmIMAGE_WIDTH_SIZE, "125829184"),
      Valid(5, false, 51617, cmIMAGE_WIDTH_SIZE, "125829120"),
      Default(5, false, 51617, cmIMAGE_WIDTH_SIZE, "125829184"),
      Range(5, false, 51617, cmIMAGE_WIDTH_SIZE, 20971520, 134219776),
      Default(5, false, 51617, cmIMAGE_HEIGHT_SIZE, "78643368"),
      Range(5, false, 51617, cmIMAGE_HEIGHT_SIZE, 15728640, 100664832),
      Invalid(5, false, 51617, cmMD_DEVICE, "1"),
      Invalid(5, false, 61214, cmMD_DEVICE, "1"),
      Valid(5, false, 61215, cmMD_DEVICE, "1"),
      Range(5, false, 61215, cmMD_ZONE_SIZE, 8, 15),
      Default(5, false, 61215, cmMD_MATRIX, "FFFFFFFF"),
      Cells(5, false, 61705, 58),
      Cells(5, true, 62303, 58),
      Cells(5, true, 62304, 63),
      Cells(5, true, 99999, 63),
      Range(5, true, 62304, cmDAY_NIGHT_TRIGGER_NIGHT, 64, 512),
      Invalid(5, false, 51531, cmIRIS_STATUS, "9"),
      Range(5, false, 51531, cmIRIS_STATUS, 0, 9),
      Unsupported(5, false, 99999, cmDAY_NIGHT_MODE),

      // QV0450.
      Cells(7, false, 0, 39),
      Range(7, false, 0, cmIMAGE_WIDTH_SIZE, 20971520, 169871904),
      Range(7, false, 0, cmIMAGE_HEIGHT_SIZE, 15728640, 127403928),
      Default(7, false, 0, cmIMAGE_HEIGHT_SIZE, "104857772"),
      Cells(7, false, 61705, 53),
      Unsupported(7, false, 61705, cmMD_MATRIX),
      Invalid(7, false, 61705, cmMD_DEVICE, "1"),
      Valid(7, false, 61705, cmMD_DEVICE, "0"),
      Unsupported(7, false, 99999, cmMD_LEVEL_THRESH),
      Cells(7, true, 61705, 58),
      Default(7, true, 61705, cmMD_MATRIX, "FFFFFFFF"),
      Valid(7, true, 61705, cmMD_DEVICE, "1"),
      Range(7, true, 61705, cmMD_ZONE_SIZE, 8, 15),
      Cells(7, true, 61704, 51),
      Unsupported(7, true, 61704, cmMD_LEVEL_THRESH),
      Cells(7, true, 62304, 63),
      Cells(7, true, 99999, 63),
      Unsupported(7, false, 51531, cmIRIS_REPOSITION_F_STOPS_MIN),
      Valid(7, false, 61704, cmIRIS_STATUS, "8"),
      Valid(7, false, 0, cmIMAGE_WIDTH_SIZE, "167772176"),
      Valid(7, false, 50217, cmIMAGE_WIDTH_SIZE, "167772176"),
      Valid(7, false, 61705, cmIMAGE_WIDTH_SIZE, "167772176"),
      Valid(7, true, 62304, cmIMAGE_WIDTH_SIZE, "167772176"),
      Default(7, true, 62304, cmIMAGE_WIDTH_SIZE, "167772176"),
      Valid(7, false, 0, cmIMAGE_WIDTH_SIZE, Packed(2592, 1)),
      Invalid(7, false, 0, cmIMAGE_WIDTH_SIZE, Packed(319, 0)),
      Unsupported(7, false, 99999, cmDAY_NIGHT_MODE),

      // QV0431: day/night from version 0, never iris or lens.
      Cells(6, false, 0, 42),
      Range(6, false, 0, cmDAY_NIGHT_MODE, 0, 2),
      Default(6, false, 0, cmDAY_NIGHT_TRIGGER_NIGHT, "14"),
      Range(6, false, 0, cmDAY_NIGHT_TRIGGER_DAY, 0, 6),
      Default(6, false, 0, cmDAY_NIGHT_TRIGGER_DAY, "1"),
      Default(6, false, 0, cmIMAGE_WIDTH_SIZE, "125829184"),
      Range(6, false, 0, cmIMAGE_HEIGHT_SIZE, 15728640, 100664832),
      Unsupported(6, false, 40819, cmQUALITY_FULL),
      Cells(6, false, 40820, 45),
      Cells(6, false, 61502, 45),
      Unsupported(6, false, 61502, cmMD_MATRIX),
      Invalid(6, false, 61502, cmMD_DEVICE, "1"),
      Cells(6, false, 61503, 50),
      Cells(6, false, 61707, 50),
      Default(6, false, 61503, cmMD_MATRIX, "FFFFFFFF"),
      Range(6, false, 61503, cmMD_ZONE_SIZE, 8, 15),
      Valid(6, false, 61503, cmMD_DEVICE, "1"),
      Cells(6, false, 61708, 52),
      Cells(6, true, 61708, 52),
      Range(6, true, 99999, kRepeatTimeout, 100, 3000),
      Unsupported(6, false, 0, cmIRIS_ENABLED),
      Unsupported(6, true, 61708, cmIRIS_ENABLED),
      Unsupported(6, false, 99999, cmLENS),
      Unsupported(6, true, 0, cmLENS),

      // QV0860 and QV0880.
      Cells(8, false, 0, 42),
      Cells(8, false, 61707, 42),
      Cells(8, false, 61708, 44),
      Cells(9, true, 61708, 44),
      Range(8, false, 0, cmQUALITY_FULL, 1, 21),
      Default(9, false, 0, cmQUALITY_ZOOM, "20"),
      Range(8, false, 0, cmIMAGE_WIDTH_SIZE, 20971520, 104859200),
      Default(9, true, 0, cmIMAGE_HEIGHT_SIZE, "78643200"),
      Valid(8, false, 0, cmIMAGE_WIDTH_SIZE, "104857600"),
      Invalid(9, false, 61708, cmIMAGE_WIDTH_SIZE, Packed(1601, 0)),
      Valid(8, true, 61708, cmIMAGE_WIDTH_SIZE, Packed(320, 1280)),
      Invalid(8, false, 99999, cmMD_DEVICE, "1"),
      Unsupported(8, false, 99999, cmMD_LEVEL_THRESH),
      Unsupported(9, true, 99999, cmMD_MATRIX),
      Unsupported(8, false, 61708, cmDAY_NIGHT_MODE),
      Unsupported(9, false, 61708, cmIRIS_ENABLED),
      Unsupported(8, true, 61708, cmLENS),
      Default(9, false, 61708, kRepeatPackets, "3"),
  };
  return rows;
}

// GoogleTest makes a new fixture object for each test, so a camera or value stored by one test is
// not seen by the next through settings_.
class CapabilityRowsTest : public ::testing::Test {
 protected:
  // Must stay declared before settings_: members are built in this order and destroyed in reverse,
  // so the folder object exists when the path is made from it and outlives the settings that use
  // the path.
  TempFolder folder_;
  KDSetup settings_{folder_ / "Kaleidan.ini", {0, 1, 2}};
};

// Counts the supported properties by asking for each number from 0 to 255, including those without
// a name of their own. A count catches what single rows cannot: a cell that a kind of camera has
// by mistake, though no row mentions it.
int CountCells(const KDSetup& settings, const KDSetup::Camera& camera) {
  int count = 0;
  for (int property = 0; property < 256; ++property) {
    if (settings.IsSupported(static_cast<CAMERA_PROPERTY>(property), camera)) ++count;
  }
  return count;
}

TEST_F(CapabilityRowsTest, EveryRowAnswersAsTheModelsTablesSay) {
  // Raised before its first use, so the first row is camera 1. Giving each row its own number
  // keeps a value stored for one row from influencing the check of another, which matters where a
  // range depends on a stored setting.
  std::int32_t camera_number = 0;
  for (const auto& row : Rows()) {
    ++camera_number;
    const auto property = static_cast<CAMERA_PROPERTY>(row.property);
    // The camera is described in full by this object, so the questions below can be asked without
    // storing it. Only the rows that set a value have to enter it in the settings.
    const KDSetup::Camera camera(CAMERA_MODEL(row.model), row.mini, row.firmware, camera_number);
    // Every row is checked by the same few lines, so a failure's line number does not tell which
    // row broke. This label does, for example "2/plain/40819 property 64".
    const std::string where = std::to_string(row.model) + "/" + (row.mini ? "mini" : "plain") + "/" +
                              std::to_string(row.firmware) + " property " + std::to_string(row.property);
    // There is no default branch, so a compiler that warns about unhandled enumerators points here
    // when Expect gains a value.
    switch (row.expect) {
      case Expect::kUnsupported:
        EXPECT_FALSE(settings_.IsSupported(property, camera)) << where;
        break;
      case Expect::kCells:
        EXPECT_EQ(CountCells(settings_, camera), row.first) << where;
        break;
      case Expect::kDefault:
        EXPECT_EQ(settings_.GetPropertyDefault(property, camera), row.text) << where;
        break;
      case Expect::kRange:
        // The extra parentheses around the pair are needed: the macro would otherwise split its
        // arguments at the comma between the template arguments.
        EXPECT_EQ(settings_.GetPropertyRange(property, camera),
                  (std::pair<std::int32_t, std::int32_t>(row.first, row.second)))
            << where;
        break;
      case Expect::kValid:
      case Expect::kInvalid: {
        // SetCameraProperty is given only a number, so the row's camera has to be stored under
        // that number first; its model, mini flag and firmware then decide whether the text is
        // accepted.
        settings_.SetCamera(camera_number, camera);
        bool accepted = true;
        try {
          settings_.SetCameraProperty(camera_number, property, row.text);
        } catch (const EKDSetupException& e) {
          // Checked for Valid rows as well, where a throw fails the row anyway through `accepted`;
          // the code then shows in the output why the value was refused. An exception of another
          // type is not caught here and ends the whole test.
          EXPECT_EQ(e.code, 2) << where;
          accepted = false;
        }
        // One comparison serves both claims: a Valid row fails when the value was refused, an
        // Invalid row when it was taken.
        EXPECT_EQ(accepted, row.expect == Expect::kValid) << where << " text " << row.text;
        break;
      }
    }
  }
}

// Every generic cell recurs in every model's tables, so each is checked here once, in full.
TEST_F(CapabilityRowsTest, GenericTableCellByCell) {
  struct Generic {
    int property;
    const char* default_text;
    std::int32_t minimum;  // minimum > maximum: a kind without a range (code 5)
    std::int32_t maximum;
  };
  // Each entry is a property number, its default and its range. {5, "69", 1, 65535} asks for the
  // default "69" and exactly that range; {29, "c", 1, 0} has its minimum above its maximum, so it
  // asks for the default "c" and for an exception in place of a range.
  const Generic cells[] = {
      {3, "1", 0, 1},      {4, "", 1, 0},        {5, "69", 1, 65535},
      {7, "0", 0, 9},      {9, "", 1, 0},        {10, "1000", 0, 86400000},
      {11, "0", 0, 2},     {12, "5", -75, 75},   {13, "1", 0, 1},
      {14, "2", 0, 4},     {15, "6", 1, 7},      {16, "0", -20, 20},
      {17, "0", -20, 20},  {18, "20", 1, 20},    {19, "0", 0, 3},
      {21, "0", 0, 1},     {27, "0", 0, 1},      {29, "c", 1, 0},
      {30, "", 1, 0},      {31, "0", 1, 0},      {33, "0", 0, 2},
      {34, "0", 0, 10000}, {35, "10", 1, 10},    {36, "0", 0, 1},
      {48, "0", 0, 1},     {52, "", 1, 0},       {53, "1", 0, 1},
      {60, "0", 0, 15000}, {61, "200", 0, 1000}, {62, "8", 1, 255},
      {66, "1", 1, 80},    {69, "", 1, 0},       {70, "14:00;", 1, 0},
      {71, "0", 0, 1},
  };
  // Built without a model, mini flag or firmware. It is expected to have as many cells as model 0
  // in Rows(), 35.
  const KDSetup::Camera generic;
  for (const auto& cell : cells) {
    const auto property = static_cast<CAMERA_PROPERTY>(cell.property);
    EXPECT_EQ(settings_.GetPropertyDefault(property, generic), cell.default_text) << cell.property;
    if (cell.minimum > cell.maximum) {
      // Written out instead of EXPECT_THROW, which checks the exception's type but gives no access
      // to its code.
      try {
        settings_.GetPropertyRange(property, generic);
        // Reached only when the call returned a range, which is the failure: the exception would
        // have skipped this line.
        ADD_FAILURE() << cell.property;
      } catch (const EKDSetupException& e) {
        EXPECT_EQ(e.code, 5) << cell.property;
      }
    } else {
      EXPECT_EQ(settings_.GetPropertyRange(property, generic),
                (std::pair<std::int32_t, std::int32_t>(cell.minimum, cell.maximum)))
          << cell.property;
    }
  }
  // With cmLIGHTING, whose default follows the time zone, these are the whole table.
  EXPECT_EQ(settings_.GetPropertyRange(cmLIGHTING, generic), (std::pair<std::int32_t, std::int32_t>(0, 1)));
  // Closes the list from the other side: the 34 entries and cmLIGHTING make 35, so a property
  // supported but not listed above fails here.
  EXPECT_EQ(CountCells(settings_, generic), static_cast<int>(std::size(cells)) + 1);
}

// Shows that the upper end of cmDAY_NIGHT_TRIGGER_NIGHT is not fixed for model 6 but read from the
// camera's stored cmLOW_LIGHT. The order of the steps matters: the mode has to be stored before
// the trigger is tried, and the last check relies on the "18" accepted under mode 1.
TEST_F(CapabilityRowsTest, NightTriggerOfTheQv0431FollowsTheLowLightMode) {
  settings_.SetCamera(4, KDSetup::Camera(CAMERA_MODEL{6}, false, 0, 4));
  settings_.SetCameraProperty(4, cmLOW_LIGHT, "1");
  EXPECT_NO_THROW(settings_.SetCameraProperty(4, cmDAY_NIGHT_TRIGGER_NIGHT, "18"));
  // This call names the camera by number, so the range can take the stored mode into account: 0 to
  // 18 under mode 1.
  EXPECT_EQ(settings_.GetPropertyRange(cmDAY_NIGHT_TRIGGER_NIGHT, 4), (std::pair<std::int32_t, std::int32_t>(0, 18)));
  // Under mode 2 even 15 is refused, though it is less than the 18 accepted a moment ago; only the
  // mode has changed in between.
  settings_.SetCameraProperty(4, cmLOW_LIGHT, "2");
  EXPECT_THROW(settings_.SetCameraProperty(4, cmDAY_NIGHT_TRIGGER_NIGHT, "15"), EKDSetupException);
  // Neither the change of mode nor the refused write touches the stored value: it still reads
  // "18", which mode 2 would not accept now.
  EXPECT_EQ(settings_.GetCameraProperty(4, cmDAY_NIGHT_TRIGGER_NIGHT), "18");
}

// Compares every answer the table gives for two kinds of camera.
void ExpectSameAnswers(const KDSetup& settings, const KDSetup::Camera& a, const KDSetup::Camera& b,
                       const std::string& where) {
  for (int number = 0; number < 256; ++number) {
    const auto property = static_cast<CAMERA_PROPERTY>(number);
    // An ASSERT leaves only this function, so a difference in support ends the comparison of this
    // pair while the calling test goes on with its next pair.
    ASSERT_EQ(settings.IsSupported(property, a), settings.IsSupported(property, b)) << where << " " << number;
    // After the assertion the answer for `a` holds for `b` too, so this one test skips the
    // property for both.
    if (!settings.IsSupported(property, a)) continue;
    // Compares addresses, not texts: both cameras must get the very same stored string. Equal
    // texts kept in two places would fail, so this is stricter than comparing the defaults.
    EXPECT_EQ(&settings.GetPropertyDefault(property, a), &settings.GetPropertyDefault(property, b))
        << where << " " << number;
    if (property == cmDAY_NIGHT_TRIGGER_NIGHT) continue;  // its range reads a camera's setting
    try {
      // For a property without a range the call throws before anything is compared, and the
      // handler then checks that the reason is code 5.
      EXPECT_EQ(settings.GetPropertyRange(property, a), settings.GetPropertyRange(property, b)) << where;
    } catch (const EKDSetupException& e) {
      EXPECT_EQ(e.code, 5) << where << " " << number;
    }
  }
}

TEST_F(CapabilityRowsTest, ModelsEightAndNineAnswerAlike) {
  for (bool mini : {false, true}) {
    // Together with the mini flag this makes ten pairs. 61707 and 61708 stand on either side of
    // the step where, by the rows above, models 8 and 9 go from 42 cells to 44.
    for (std::uint32_t firmware : {0u, 40820u, 61707u, 61708u, 99999u}) {
      // Both cameras have the same mini flag, firmware and number, so a difference in the answers
      // can only come from the model.
      ExpectSameAnswers(settings_, KDSetup::Camera(CAMERA_MODEL{8}, mini, firmware, 1),
                        KDSetup::Camera(CAMERA_MODEL{9}, mini, firmware, 1), "8 and 9 at " + std::to_string(firmware));
    }
  }
}

TEST_F(CapabilityRowsTest, TheMiniFlagMakesNoDifferenceToTheQv0431) {
  // The versions include the steps that the rows above give for model 6: 45 cells from 40820, 50
  // from 61503 and 52 from 61708, with 61502 as the last version before the second of them.
  for (std::uint32_t firmware : {0u, 40820u, 41229u, 61502u, 61503u, 61708u, 99999u}) {
    ExpectSameAnswers(settings_, KDSetup::Camera(CAMERA_MODEL{6}, false, firmware, 1),
                      KDSetup::Camera(CAMERA_MODEL{6}, true, firmware, 1), "6 at " + std::to_string(firmware));
  }
}

}  // namespace
}  // namespace kd
