/*
 * Holds, as constant data, the steps from which the capability tables of camera kinds 0 to 9 are
 * put together, and the sensor sizes of kinds 2 to 9. A table belongs to a kind, a mini flag and a
 * version, and its cells give a property's range and default. Small constexpr functions each fill
 * one step, the kModel arrays list the steps of one kind in order, and kRows lists the arrays in
 * order. Steps build on earlier ones by copying or sharing, so the order of both matters. Nothing
 * is applied here; callers receive the steps through CapabilityRows.
 */
#include "settings/capability_rows.h"

#include <array>

namespace kd {

namespace {

using Op = CapabilityOp;

// Named flags keep the step lists readable, where a bare true or false before a version number
// would say little.
constexpr bool kPlain = false;  // mini flag false
constexpr bool kMini = true;

// Names a whole kind and no version or mini flag. It opens the list of every kind but 0, so the
// cells that follow add to or replace what was copied. The source kind must be complete by then:
// kinds 1 to 8 start from kind 0, and kind 9 from kind 8.
constexpr CapabilityStep ModelCopy(std::uint8_t source) {
  CapabilityStep s;
  s.op = Op::kModelCopy;
  s.source_model = CAMERA_MODEL{source};
  return s;
}

// Carries no operands, so its place in the list decides what the mini variant starts with. In kind
// 2 it stands after the plain 61705 table, and the mini variant then goes on alone to 62304. In
// kinds 6 and 8 it is the last step, which is why their two variants are equal. A plain cell added
// behind it would not be part of what it copies.
constexpr CapabilityStep MiniCopy() {
  CapabilityStep s;
  s.op = Op::kMiniCopy;
  return s;
}

// Starts the table of one version from an earlier one of the same variant, so that a list names
// only what changes. In kind 2 the 41229 table begins as the 40820 table and then widens the three
// quality ranges from 1..5 to 1..21. The copy stands ahead of its version's own cells throughout
// the lists. One flag serves both ends: a copy never crosses from plain to mini; MiniCopy does
// that.
constexpr CapabilityStep VersionCopy(bool mini, std::uint32_t from, std::uint32_t to) {
  CapabilityStep s;
  s.op = Op::kVersionCopy;
  s.mini = mini;
  s.source_version = from;
  // The plain version field is the target here, as in the cell steps; the origin has a field of
  // its own.
  s.version = to;
  return s;
}

// Fills the address that all single-cell steps share: variant, version and property. The kind is
// not in it, as it comes from the kRows entry that holds the list. Used directly for steps that
// need nothing else, such as kLighting and kNightTrigger; the other helpers add their values to
// its result.
constexpr CapabilityStep Cell(Op op, bool mini, std::uint32_t version, CAMERA_PROPERTY property) {
  CapabilityStep s;
  s.op = op;
  s.mini = mini;
  s.version = version;
  s.property = property;
  return s;
}

// The bounds are numbers but the default is text. Nothing here compares the two, so a changed
// range needs a look at its default as well. Equal bounds pin a property to one value: cmMD_DEVICE
// is 0..0 in the early tables and opens to 0..1 where the motion-detection cells arrive.
constexpr CapabilityStep Number(bool mini, std::uint32_t version, CAMERA_PROPERTY property, std::int32_t minimum,
                                std::int32_t maximum, const char* default_text) {
  CapabilityStep s = Cell(Op::kNumber, mini, version, property);
  s.minimum = minimum;
  s.maximum = maximum;
  s.text = default_text;
  return s;
}

// Has no bounds to set; minimum and maximum stay as the step type initialises them.
constexpr CapabilityStep Text(bool mini, std::uint32_t version, CAMERA_PROPERTY property, const char* default_text) {
  CapabilityStep s = Cell(Op::kString, mini, version, property);
  s.text = default_text;
  return s;
}

// Uses the fields that hold a range in a number step for two separate values, 0 and 180 in the
// generic table. Code that reads a step must therefore look at op before it takes minimum and
// maximum for bounds.
constexpr CapabilityStep Roll(bool mini, std::uint32_t version, CAMERA_PROPERTY property, std::int32_t first,
                              std::int32_t second, const char* default_text) {
  CapabilityStep s = Cell(Op::kRoll, mini, version, property);
  s.minimum = first;
  s.maximum = second;
  s.text = default_text;
  return s;
}

// Describes one axis of the image window: first the start, then the length, each as minimum,
// maximum and default. All six have the same type, so swapped arguments still compile. For QV0430
// at 51617 the width's default start is 64 and its length 1920; 64 + 1920 + 64 is the sensor's
// 2048. A start maximum of 0 fixes the window to the edge. Start and length are bounded
// separately, so the ranges alone do not keep their sum within the sensor.
constexpr CapabilityStep LineSize(bool mini, std::uint32_t version, CAMERA_PROPERTY property,
                                  std::uint16_t start_minimum, std::uint16_t start_maximum, std::uint16_t start_default,
                                  std::uint16_t length_minimum, std::uint16_t length_maximum,
                                  std::uint16_t length_default) {
  CapabilityStep s = Cell(Op::kLineSize, mini, version, property);
  s.line = {start_minimum, start_maximum, start_default, length_minimum, length_maximum, length_default};
  return s;
}

// The property is fixed because this kind of step describes cmIRIS_STATUS alone. In kinds 2, 4, 5
// and 7 it enters at 51531, in the same table that drops cmIRIS_REPOSITION_F_STOPS_MIN.
constexpr CapabilityStep Iris(bool mini, std::uint32_t version) {
  return Cell(Op::kIrisStatus, mini, version, cmIRIS_STATUS);
}
// Enters together with the iris cells at 50217; kinds without those cells have no lens cell
// either.
constexpr CapabilityStep Lens(bool mini, std::uint32_t version) { return Cell(Op::kLens, mini, version, cmLENS); }
// Needed because a version copy brings every cell along: a property that ends with some version
// has to be taken out by name. cmIRIS_REPOSITION_F_STOPS_MIN comes in at 50217, passes through
// 51526 by copying and is erased at 51531.
constexpr CapabilityStep Erase(bool mini, std::uint32_t version, CAMERA_PROPERTY property) {
  return Cell(Op::kErase, mini, version, property);
}

// The descriptor of `property` in the QV0410's 2/false/61705 table.
constexpr CapabilityStep ShareFromQv0410(bool mini, std::uint32_t version, CAMERA_PROPERTY property) {
  // The address filled by Cell is the target; the three source fields name where the descriptor
  // comes from. The source table must exist before this step, so kind 2 stands ahead of kinds 4 to
  // 8 in kRows. A changed repeat range in the QV0410 list reaches all sharing kinds, at 61705 for
  // kinds 4, 5 and 7 and at 61708 for kinds 6 and 8.
  CapabilityStep s = Cell(Op::kShare, mini, version, property);
  s.source_model = CAMERA_MODEL{2};
  s.source_mini = false;
  s.source_version = 61705;
  return s;
}

// Turns a bare number into a property, for the cells that the enumeration gives no name; the
// number is not checked.
constexpr auto P(int number) { return static_cast<CAMERA_PROPERTY>(number); }

// Properties without a name of their own.
constexpr CAMERA_PROPERTY kDnSwitchPresent = P(48);
// Defined once, at QV0410's 61705 table, together with the packet count below; the other kinds
// that have the pair share it from there. Kind 3, whose versions end at 41229, has neither.
constexpr CAMERA_PROPERTY kRepeatTimeout = P(64);
constexpr CAMERA_PROPERTY kRepeatPackets = P(65);
// Part of the generic table, so each kind inherits it through its model copy.
constexpr CAMERA_PROPERTY kShortExposures = P(66);
// This and the next property occur only in mini tables, at 62304 of kinds 2, 4, 5 and 7.
constexpr CAMERA_PROPERTY kScEnabled = P(67);
constexpr CAMERA_PROPERTY kScAllowTimestamp = P(68);

// Generic table 0/false/0: what every camera has, also one whose kind is not yet known.
constexpr CapabilityStep kModel0[] = {
    Number(kPlain, 0, cmENABLED, 0, 1, "1"),
    Text(kPlain, 0, cmIP, ""),
    Number(kPlain, 0, cmPORT, 1, 65535, "69"),
    Number(kPlain, 0, cmMODEL, 0, 9, "0"),
    Text(kPlain, 0, cmNAME, ""),
    Number(kPlain, 0, cmSAVE_INTERVAL, 0, 86400000, "1000"),
    Number(kPlain, 0, cmSAVE_MODE, 0, 2, "0"),
    Number(kPlain, 0, cmBRIGHTNESS, -75, 75, "5"),
    Number(kPlain, 0, cmAUTO_EXPOSITION, 0, 1, "1"),
    Number(kPlain, 0, cmSHARPNESS, 0, 4, "2"),
    Number(kPlain, 0, cmSATURATION, 1, 7, "6"),
    Number(kPlain, 0, cmBLUE, -20, 20, "0"),
    Number(kPlain, 0, cmRED, -20, 20, "0"),
    Number(kPlain, 0, cmSPEED, 1, 20, "20"),
    Number(kPlain, 0, cmILLUMINATION, 0, 3, "0"),
    Cell(Op::kLighting, kPlain, 0, cmLIGHTING),
    Number(kPlain, 0, cmLIGHTFIX, 0, 1, "0"),
    Number(kPlain, 0, cmWRITE_SENSOR_GEOMETRY, 0, 1, "0"),
    Text(kPlain, 0, cmDISK, "c"),
    Text(kPlain, 0, cmMATRIX, ""),
    Roll(kPlain, 0, cmROLL, 0, 180, "0"),
    Number(kPlain, 0, cmARCH_QUALITY, 0, 2, "0"),
    Number(kPlain, 0, cmARCH_FRAME_RATE, 0, 10000, "0"),
    Number(kPlain, 0, cmARCH_SPEED, 1, 10, "10"),
    Number(kPlain, 0, cmARCH_VIEW_MODE, 0, 1, "0"),
    Number(kPlain, 0, kDnSwitchPresent, 0, 1, "0"),
    Text(kPlain, 0, cmVIDEO_ALL_PLACE, ""),
    Number(kPlain, 0, cmSAVE_ENABLED, 0, 1, "1"),
    Number(kPlain, 0, cmAFTER_MD_TIME_CONTINUE, 0, 15000, "0"),
    Number(kPlain, 0, cmAFTER_MD_STEP, 0, 1000, "200"),
    Number(kPlain, 0, cmMOTION_TRIGGER, 1, 255, "8"),
    Number(kPlain, 0, kShortExposures, 1, 80, "1"),
    Text(kPlain, 0, cmDESCRIPTION, ""),
    Text(kPlain, 0, cmSAVE_TIMES, "14:00;"),
    Number(kPlain, 0, cmSAVE_TIMES_EN, 0, 1, "0"),
};

// Adds a motion-detection device pinned to 0, a cell the generic table lacks. This kind has no
// image size, low-light or quality cells and only version 0.
constexpr CapabilityStep kModel1[] = {
    ModelCopy(0),
    Number(kPlain, 0, cmMD_DEVICE, 0, 0, "0"),
};

// QV0410, sensor 1280 x 1024.
constexpr CapabilityStep kModel2[] = {
    ModelCopy(0),
    LineSize(kPlain, 0, cmIMAGE_WIDTH_SIZE, 0, 1280, 0, 320, 1280, 1280),
    LineSize(kPlain, 0, cmIMAGE_HEIGHT_SIZE, 0, 1024, 0, 240, 1024, 1024),
    Number(kPlain, 0, cmLOW_LIGHT, 0, 4, "2"),
    Number(kPlain, 0, cmMD_DEVICE, 0, 0, "0"),

    VersionCopy(kPlain, 0, 40820),
    Number(kPlain, 40820, cmQUALITY_FULL, 1, 5, "1"),
    Number(kPlain, 40820, cmQUALITY_HALF, 1, 5, "1"),
    Number(kPlain, 40820, cmQUALITY_ZOOM, 1, 5, "5"),

    VersionCopy(kPlain, 40820, 41229),
    Number(kPlain, 41229, cmQUALITY_FULL, 1, 21, "15"),
    Number(kPlain, 41229, cmQUALITY_HALF, 1, 21, "15"),
    Number(kPlain, 41229, cmQUALITY_ZOOM, 1, 21, "20"),

    VersionCopy(kPlain, 41229, 50217),
    Number(kPlain, 50217, cmIRIS_ENABLED, 0, 1, "0"),
    Number(kPlain, 50217, cmIRIS_SPEED, 1, 255, "64"),
    Number(kPlain, 50217, cmIRIS_GAIN, 8, 255, "160"),
    Number(kPlain, 50217, cmIRIS_PEROSITION_ENABLED, 0, 1, "1"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_F_STOPS, 1, 15, "5"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_F_STOPS_MIN, 1, 15, "3"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_PERIOD, 0, 900, "600"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_STABLE_PERIOD, 0, 900, "1"),
    Lens(kPlain, 50217),

    VersionCopy(kPlain, 50217, 51526),
    Number(kPlain, 51526, cmIRIS_ENABLED, 0, 1, "1"),

    VersionCopy(kPlain, 51526, 51531),
    Erase(kPlain, 51531, cmIRIS_REPOSITION_F_STOPS_MIN),
    Iris(kPlain, 51531),

    VersionCopy(kPlain, 51531, 61215),
    Number(kPlain, 61215, cmMD_DEVICE, 0, 1, "0"),
    Number(kPlain, 61215, cmMD_LEVEL_THRESH, 2, 31, "4"),
    Number(kPlain, 61215, cmMD_COUNT_SENSITIVITY, 0, 64, "2"),
    Number(kPlain, 61215, cmMD_ZONE_SIZE, 5, 15, "8"),
    Number(kPlain, 61215, cmMD_TOP_SENSITIVITY, 0, 64, "25"),
    Text(kPlain, 61215, cmMD_MATRIX, "FFFFFFFFFFFFFFFF"),

    VersionCopy(kPlain, 61215, 61705),
    Number(kPlain, 61705, kRepeatTimeout, 100, 3000, "200"),
    Number(kPlain, 61705, kRepeatPackets, 1, 5, "3"),

    MiniCopy(),

    VersionCopy(kMini, 61705, 62304),
    Number(kMini, 62304, cmDAY_NIGHT_MODE, 0, 2, "0"),
    Number(kMini, 62304, cmDAY_NIGHT_TRIGGER_NIGHT, 64, 512, "192"),
    Number(kMini, 62304, cmDAY_NIGHT_TRIGGER_DAY, 1, 4, "2"),
    Number(kMini, 62304, kScEnabled, 0, 1, "0"),
    Number(kMini, 62304, kScAllowTimestamp, 0, 1, "0"),
};

// QV0400 and every model number the client does not know, sensor 1520 x 1120; no mini variant.
constexpr CapabilityStep kModel3[] = {
    ModelCopy(0),
    Number(kPlain, 0, cmQUALITY_FULL, 3, 3, "3"),
    Number(kPlain, 0, cmQUALITY_HALF, 5, 5, "5"),
    Number(kPlain, 0, cmQUALITY_ZOOM, 5, 5, "5"),
    LineSize(kPlain, 0, cmIMAGE_WIDTH_SIZE, 0, 1520, 0, 320, 1520, 1520),
    // The height's length runs to 1136, beyond the 1120 of the sensor.
    LineSize(kPlain, 0, cmIMAGE_HEIGHT_SIZE, 0, 1120, 0, 240, 1136, 1120),
    Number(kPlain, 0, cmLOW_LIGHT, 0, 4, "2"),
    Number(kPlain, 0, cmMD_DEVICE, 0, 0, "0"),

    VersionCopy(kPlain, 0, 40820),
    Number(kPlain, 40820, cmQUALITY_FULL, 1, 5, "1"),
    Number(kPlain, 40820, cmQUALITY_HALF, 1, 5, "1"),
    Number(kPlain, 40820, cmQUALITY_ZOOM, 1, 5, "5"),

    VersionCopy(kPlain, 40820, 41229),
    Number(kPlain, 41229, cmQUALITY_FULL, 1, 21, "15"),
    Number(kPlain, 41229, cmQUALITY_HALF, 1, 21, "15"),
    Number(kPlain, 41229, cmQUALITY_ZOOM, 1, 21, "20"),
};

// QV0420, sensor 1600 x 1200; the image window starts at 0 until 51617.
constexpr CapabilityStep kModel4[] = {
    ModelCopy(0),
    LineSize(kPlain, 0, cmIMAGE_WIDTH_SIZE, 0, 0, 0, 320, 1600, 1600),
    LineSize(kPlain, 0, cmIMAGE_HEIGHT_SIZE, 0, 0, 0, 240, 1200, 1200),
    Number(kPlain, 0, cmLOW_LIGHT, 0, 4, "2"),
    Number(kPlain, 0, cmMD_DEVICE, 0, 0, "0"),

    VersionCopy(kPlain, 0, 40820),
    Number(kPlain, 40820, cmQUALITY_FULL, 1, 5, "1"),
    Number(kPlain, 40820, cmQUALITY_HALF, 1, 5, "1"),
    Number(kPlain, 40820, cmQUALITY_ZOOM, 1, 5, "5"),

    VersionCopy(kPlain, 40820, 41229),
    Number(kPlain, 41229, cmQUALITY_FULL, 1, 21, "15"),
    Number(kPlain, 41229, cmQUALITY_HALF, 1, 21, "15"),
    Number(kPlain, 41229, cmQUALITY_ZOOM, 1, 21, "20"),

    VersionCopy(kPlain, 41229, 50217),
    Number(kPlain, 50217, cmIRIS_ENABLED, 0, 1, "0"),
    Number(kPlain, 50217, cmIRIS_SPEED, 1, 255, "64"),
    Number(kPlain, 50217, cmIRIS_GAIN, 8, 255, "160"),
    Number(kPlain, 50217, cmIRIS_PEROSITION_ENABLED, 0, 1, "1"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_F_STOPS, 1, 15, "5"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_F_STOPS_MIN, 1, 15, "3"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_PERIOD, 0, 900, "600"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_STABLE_PERIOD, 0, 900, "1"),
    Lens(kPlain, 50217),

    VersionCopy(kPlain, 50217, 51526),
    Number(kPlain, 51526, cmIRIS_ENABLED, 0, 1, "1"),

    VersionCopy(kPlain, 51526, 51531),
    Erase(kPlain, 51531, cmIRIS_REPOSITION_F_STOPS_MIN),
    Iris(kPlain, 51531),

    VersionCopy(kPlain, 51531, 51617),
    LineSize(kPlain, 51617, cmIMAGE_WIDTH_SIZE, 0, 1600, 0, 320, 1600, 1600),
    LineSize(kPlain, 51617, cmIMAGE_HEIGHT_SIZE, 0, 1200, 0, 240, 1200, 1200),

    VersionCopy(kPlain, 51617, 61215),
    Number(kPlain, 61215, cmMD_DEVICE, 0, 1, "0"),
    Number(kPlain, 61215, cmMD_LEVEL_THRESH, 2, 31, "4"),
    Number(kPlain, 61215, cmMD_COUNT_SENSITIVITY, 0, 64, "2"),
    Number(kPlain, 61215, cmMD_ZONE_SIZE, 7, 15, "8"),
    Number(kPlain, 61215, cmMD_TOP_SENSITIVITY, 0, 64, "25"),
    Text(kPlain, 61215, cmMD_MATRIX, "FFFFFFFF"),

    VersionCopy(kPlain, 61215, 61705),
    ShareFromQv0410(kPlain, 61705, kRepeatTimeout),
    ShareFromQv0410(kPlain, 61705, kRepeatPackets),

    MiniCopy(),

    VersionCopy(kMini, 61705, 62304),
    Number(kMini, 62304, cmDAY_NIGHT_MODE, 0, 2, "0"),
    Number(kMini, 62304, cmDAY_NIGHT_TRIGGER_NIGHT, 64, 512, "192"),
    Number(kMini, 62304, cmDAY_NIGHT_TRIGGER_DAY, 1, 4, "2"),
    Number(kMini, 62304, kScEnabled, 0, 1, "0"),
    Number(kMini, 62304, kScAllowTimestamp, 0, 1, "0"),
};

// QV0430, sensor 2048 x 1536; from 51617 the default window is centred.
constexpr CapabilityStep kModel5[] = {
    ModelCopy(0),
    LineSize(kPlain, 0, cmIMAGE_WIDTH_SIZE, 0, 0, 0, 320, 2048, 1920),
    LineSize(kPlain, 0, cmIMAGE_HEIGHT_SIZE, 0, 0, 0, 240, 1536, 1200),
    Number(kPlain, 0, cmMD_DEVICE, 0, 0, "0"),
    Number(kPlain, 0, cmLOW_LIGHT, 0, 4, "2"),

    VersionCopy(kPlain, 0, 40820),
    Number(kPlain, 40820, cmQUALITY_FULL, 1, 5, "1"),
    Number(kPlain, 40820, cmQUALITY_HALF, 1, 5, "1"),
    Number(kPlain, 40820, cmQUALITY_ZOOM, 1, 5, "5"),

    VersionCopy(kPlain, 40820, 41229),
    Number(kPlain, 41229, cmQUALITY_FULL, 1, 21, "15"),
    Number(kPlain, 41229, cmQUALITY_HALF, 1, 21, "15"),
    Number(kPlain, 41229, cmQUALITY_ZOOM, 1, 21, "20"),

    VersionCopy(kPlain, 41229, 50217),
    Number(kPlain, 50217, cmIRIS_ENABLED, 0, 1, "0"),
    Number(kPlain, 50217, cmIRIS_SPEED, 1, 255, "64"),
    Number(kPlain, 50217, cmIRIS_GAIN, 8, 255, "160"),
    Number(kPlain, 50217, cmIRIS_PEROSITION_ENABLED, 0, 1, "1"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_F_STOPS, 1, 15, "5"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_F_STOPS_MIN, 1, 15, "3"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_PERIOD, 0, 900, "600"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_STABLE_PERIOD, 0, 900, "1"),
    Lens(kPlain, 50217),

    VersionCopy(kPlain, 50217, 51526),
    Number(kPlain, 51526, cmIRIS_ENABLED, 0, 1, "1"),

    VersionCopy(kPlain, 51526, 51531),
    Erase(kPlain, 51531, cmIRIS_REPOSITION_F_STOPS_MIN),
    Iris(kPlain, 51531),

    VersionCopy(kPlain, 51531, 51617),
    LineSize(kPlain, 51617, cmIMAGE_WIDTH_SIZE, 0, 2048, 64, 320, 2048, 1920),
    LineSize(kPlain, 51617, cmIMAGE_HEIGHT_SIZE, 0, 1536, 168, 240, 1536, 1200),

    VersionCopy(kPlain, 51617, 61215),
    Number(kPlain, 61215, cmMD_DEVICE, 0, 1, "0"),
    Text(kPlain, 61215, cmMD_MATRIX, "FFFFFFFF"),
    Number(kPlain, 61215, cmMD_LEVEL_THRESH, 2, 31, "4"),
    Number(kPlain, 61215, cmMD_COUNT_SENSITIVITY, 0, 64, "2"),
    Number(kPlain, 61215, cmMD_ZONE_SIZE, 8, 15, "8"),
    Number(kPlain, 61215, cmMD_TOP_SENSITIVITY, 0, 64, "25"),

    VersionCopy(kPlain, 61215, 61705),
    ShareFromQv0410(kPlain, 61705, kRepeatTimeout),
    ShareFromQv0410(kPlain, 61705, kRepeatPackets),

    MiniCopy(),

    VersionCopy(kMini, 61705, 62304),
    Number(kMini, 62304, kScEnabled, 0, 1, "0"),
    Number(kMini, 62304, kScAllowTimestamp, 0, 1, "0"),
    Number(kMini, 62304, cmDAY_NIGHT_MODE, 0, 2, "0"),
    Number(kMini, 62304, cmDAY_NIGHT_TRIGGER_NIGHT, 64, 512, "192"),
    Number(kMini, 62304, cmDAY_NIGHT_TRIGGER_DAY, 1, 4, "2"),
};

// QV0450, sensor 2592 x 1944; the window may be placed anywhere from version 0 on. Only the mini
// variant gets the motion-detection cells at 61705.
constexpr CapabilityStep kModel7[] = {
    ModelCopy(0),
    LineSize(kPlain, 0, cmIMAGE_WIDTH_SIZE, 0, 2592, 16, 320, 2592, 2560),
    LineSize(kPlain, 0, cmIMAGE_HEIGHT_SIZE, 0, 1944, 172, 240, 1944, 1600),
    Number(kPlain, 0, cmMD_DEVICE, 0, 0, "0"),
    Number(kPlain, 0, cmLOW_LIGHT, 0, 4, "2"),

    VersionCopy(kPlain, 0, 40820),
    Number(kPlain, 40820, cmQUALITY_FULL, 1, 5, "1"),
    Number(kPlain, 40820, cmQUALITY_HALF, 1, 5, "1"),
    Number(kPlain, 40820, cmQUALITY_ZOOM, 1, 5, "5"),

    VersionCopy(kPlain, 40820, 41229),
    Number(kPlain, 41229, cmQUALITY_FULL, 1, 21, "15"),
    Number(kPlain, 41229, cmQUALITY_HALF, 1, 21, "15"),
    Number(kPlain, 41229, cmQUALITY_ZOOM, 1, 21, "20"),

    VersionCopy(kPlain, 41229, 50217),
    Number(kPlain, 50217, cmIRIS_ENABLED, 0, 1, "0"),
    Number(kPlain, 50217, cmIRIS_SPEED, 1, 255, "64"),
    Number(kPlain, 50217, cmIRIS_GAIN, 8, 255, "160"),
    Number(kPlain, 50217, cmIRIS_PEROSITION_ENABLED, 0, 1, "1"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_F_STOPS, 1, 15, "5"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_F_STOPS_MIN, 1, 15, "3"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_PERIOD, 0, 900, "600"),
    Number(kPlain, 50217, cmIRIS_REPOSITION_STABLE_PERIOD, 0, 900, "1"),
    Lens(kPlain, 50217),

    VersionCopy(kPlain, 50217, 51526),
    Number(kPlain, 51526, cmIRIS_ENABLED, 0, 1, "1"),

    VersionCopy(kPlain, 51526, 51531),
    Erase(kPlain, 51531, cmIRIS_REPOSITION_F_STOPS_MIN),
    Iris(kPlain, 51531),

    VersionCopy(kPlain, 51531, 61705),
    ShareFromQv0410(kPlain, 61705, kRepeatTimeout),
    ShareFromQv0410(kPlain, 61705, kRepeatPackets),

    MiniCopy(),

    Number(kMini, 61705, cmMD_DEVICE, 0, 1, "0"),
    Text(kMini, 61705, cmMD_MATRIX, "FFFFFFFF"),
    Number(kMini, 61705, cmMD_LEVEL_THRESH, 2, 31, "4"),
    Number(kMini, 61705, cmMD_COUNT_SENSITIVITY, 0, 64, "2"),
    Number(kMini, 61705, cmMD_ZONE_SIZE, 8, 15, "8"),
    Number(kMini, 61705, cmMD_TOP_SENSITIVITY, 0, 64, "25"),

    VersionCopy(kMini, 61705, 62304),
    Number(kMini, 62304, kScEnabled, 0, 1, "0"),
    Number(kMini, 62304, kScAllowTimestamp, 0, 1, "0"),
    Number(kMini, 62304, cmDAY_NIGHT_MODE, 0, 2, "0"),
    Number(kMini, 62304, cmDAY_NIGHT_TRIGGER_NIGHT, 64, 512, "192"),
    Number(kMini, 62304, cmDAY_NIGHT_TRIGGER_DAY, 1, 4, "2"),
};

// QV0431, sensor 2048 x 1536: day/night from version 0 with the night trigger bound by the low-light
// mode; never iris or lens; the mini variant equals the plain one.
constexpr CapabilityStep kModel6[] = {
    ModelCopy(0),
    LineSize(kPlain, 0, cmIMAGE_WIDTH_SIZE, 0, 2048, 64, 320, 2048, 1920),
    LineSize(kPlain, 0, cmIMAGE_HEIGHT_SIZE, 0, 1536, 168, 240, 1536, 1200),
    Number(kPlain, 0, cmDAY_NIGHT_MODE, 0, 2, "0"),
    Cell(Op::kNightTrigger, kPlain, 0, cmDAY_NIGHT_TRIGGER_NIGHT),
    Number(kPlain, 0, cmDAY_NIGHT_TRIGGER_DAY, 0, 6, "1"),
    // Replaces the generic cell with an equal descriptor of its own.
    Number(kPlain, 0, cmWRITE_SENSOR_GEOMETRY, 0, 1, "0"),
    Number(kPlain, 0, cmMD_DEVICE, 0, 0, "0"),
    Number(kPlain, 0, cmLOW_LIGHT, 0, 4, "2"),

    VersionCopy(kPlain, 0, 40820),
    Number(kPlain, 40820, cmQUALITY_FULL, 1, 5, "1"),
    Number(kPlain, 40820, cmQUALITY_HALF, 1, 5, "1"),
    Number(kPlain, 40820, cmQUALITY_ZOOM, 1, 5, "5"),

    VersionCopy(kPlain, 40820, 41229),
    Number(kPlain, 41229, cmQUALITY_FULL, 1, 21, "15"),
    Number(kPlain, 41229, cmQUALITY_HALF, 1, 21, "15"),
    Number(kPlain, 41229, cmQUALITY_ZOOM, 1, 21, "20"),

    VersionCopy(kPlain, 41229, 61503),
    Number(kPlain, 61503, cmMD_DEVICE, 0, 1, "0"),
    Text(kPlain, 61503, cmMD_MATRIX, "FFFFFFFF"),
    Number(kPlain, 61503, cmMD_LEVEL_THRESH, 2, 31, "4"),
    Number(kPlain, 61503, cmMD_COUNT_SENSITIVITY, 0, 64, "2"),
    Number(kPlain, 61503, cmMD_ZONE_SIZE, 8, 15, "8"),
    Number(kPlain, 61503, cmMD_TOP_SENSITIVITY, 0, 64, "25"),

    VersionCopy(kPlain, 61503, 61708),
    ShareFromQv0410(kPlain, 61708, kRepeatTimeout),
    ShareFromQv0410(kPlain, 61708, kRepeatPackets),

    MiniCopy(),
};

// QV0860, four sensors of 1600 x 1200: quality 1..21 from version 0; the mini variant equals the plain one.
constexpr CapabilityStep kModel8[] = {
    ModelCopy(0),
    // Replaces the generic cell with an equal descriptor of its own.
    Number(kPlain, 0, cmWRITE_SENSOR_GEOMETRY, 0, 1, "0"),
    LineSize(kPlain, 0, cmIMAGE_WIDTH_SIZE, 0, 1600, 0, 320, 1600, 1600),
    LineSize(kPlain, 0, cmIMAGE_HEIGHT_SIZE, 0, 1200, 0, 240, 1200, 1200),
    Number(kPlain, 0, cmLOW_LIGHT, 0, 4, "2"),
    Number(kPlain, 0, cmMD_DEVICE, 0, 0, "0"),
    Number(kPlain, 0, cmQUALITY_FULL, 1, 21, "15"),
    Number(kPlain, 0, cmQUALITY_HALF, 1, 21, "15"),
    Number(kPlain, 0, cmQUALITY_ZOOM, 1, 21, "20"),

    VersionCopy(kPlain, 0, 61708),
    ShareFromQv0410(kPlain, 61708, kRepeatTimeout),
    ShareFromQv0410(kPlain, 61708, kRepeatPackets),

    MiniCopy(),
};

// QV0880: the finished QV0860 entry, descriptors shared.
constexpr CapabilityStep kModel9[] = {
    ModelCopy(8),
};

// The order follows the dependencies, not the numbers. Kind 0 comes first because kinds 1 to 8
// copy it, kind 2 precedes those that share its repeat cells, and kind 8 precedes kind 9, which
// copies it. Kind 7 stands before kind 6, so a position is not a kind. The size is written out: an
// added list needs both its entry and a larger count, and a count raised without an entry would
// leave an empty element at the end.
constexpr std::array<CapabilityModelRows, 10> kRows = {{
    {CAMERA_MODEL{0}, kModel0},
    {CAMERA_MODEL{1}, kModel1},
    {CAMERA_MODEL{2}, kModel2},
    {CAMERA_MODEL{3}, kModel3},
    {CAMERA_MODEL{4}, kModel4},
    {CAMERA_MODEL{5}, kModel5},
    {CAMERA_MODEL{7}, kModel7},
    {CAMERA_MODEL{6}, kModel6},
    {CAMERA_MODEL{8}, kModel8},
    {CAMERA_MODEL{9}, kModel9},
}};

}  // namespace

// The span refers to constants with static storage, so it stays valid for the whole run and may be
// kept without a copy. Walk it from front to back to meet sources before their users, and find a
// kind by its model field: index 6 holds kind 7.
std::span<const CapabilityModelRows> CapabilityRows() { return kRows; }

// Builds a new map on each call, owned by the caller. Kinds 0 and 1 have no entry, so a lookup
// must be ready to find nothing. For kinds 8 and 9 the size is that of one of the four sensors.
std::map<CAMERA_MODEL, SensorSize> CapabilitySensorSizes() {
  // These sizes are written separately from the LineSize cells above, so a change to one needs the
  // other looked at. They need not agree with the length limit: kind 3 has height 1120 here, while
  // its cell lets the length run to 1136.
  return {
      {CAMERA_MODEL{2}, {1280, 1024}}, {CAMERA_MODEL{3}, {1520, 1120}}, {CAMERA_MODEL{4}, {1600, 1200}},
      {CAMERA_MODEL{5}, {2048, 1536}}, {CAMERA_MODEL{6}, {2048, 1536}}, {CAMERA_MODEL{7}, {2592, 1944}},
      {CAMERA_MODEL{8}, {1600, 1200}}, {CAMERA_MODEL{9}, {1600, 1200}},
  };
}

}  // namespace kd
