/*
 * Turns a property number into its name by indexing a constant table laid out in the order of the
 * CAMERA_PROPERTY values. The empty entries at 48 and 63 to 68 hold the places of numbers without
 * a name; taking one out would still compile but shift the later names, so that 69 would read
 * "cmSAVE_TIMES".
 */
#include "settings/camera_types/camera_property.h"

#include <array>
#include <string_view>

namespace kd {

namespace {

// Indexed by property number; empty entries have no name of their own.
constexpr std::array<std::string_view, cmEND + 1> kNames = {
    "cmNONE",
    "cmDEFAULT",
    "cmALL",
    "cmENABLED",
    "cmIP",
    "cmPORT",
    "cmMAC",
    "cmMODEL",
    "cmVERSION",
    "cmNAME",
    "cmSAVE_INTERVAL",
    "cmSAVE_MODE",
    "cmBRIGHTNESS",
    "cmAUTO_EXPOSITION",
    "cmSHARPNESS",
    "cmSATURATION",
    "cmBLUE",
    "cmRED",
    "cmSPEED",
    "cmILLUMINATION",
    "cmLIGHTING",
    "cmLIGHTFIX",
    "cmQUALITY_FULL",
    "cmQUALITY_HALF",
    "cmQUALITY_ZOOM",
    "cmIMAGE_WIDTH_SIZE",
    "cmIMAGE_HEIGHT_SIZE",
    "cmWRITE_SENSOR_GEOMETRY",
    "cmLOW_LIGHT",
    "cmDISK",
    "cmMATRIX",
    "cmROLL",
    "cmDOUBLESCAN",
    "cmARCH_QUALITY",
    "cmARCH_FRAME_RATE",
    "cmARCH_SPEED",
    "cmARCH_VIEW_MODE",
    "cmIRIS_ENABLED",
    "cmIRIS_SPEED",
    "cmIRIS_GAIN",
    "cmIRIS_PEROSITION_ENABLED",
    "cmIRIS_REPOSITION_F_STOPS",
    "cmIRIS_REPOSITION_F_STOPS_MIN",
    "cmIRIS_REPOSITION_PERIOD",
    "cmIRIS_REPOSITION_STABLE_PERIOD",
    "cmLENS",
    "cmIRIS",
    "cmIRIS_STATUS",
    "",
    "cmDAY_NIGHT_MODE",
    "cmDAY_NIGHT_TRIGGER_NIGHT",
    "cmDAY_NIGHT_TRIGGER_DAY",
    "cmVIDEO_ALL_PLACE",
    "cmSAVE_ENABLED",
    "cmMD_DEVICE",
    "cmMD_LEVEL_THRESH",
    "cmMD_COUNT_SENSITIVITY",
    "cmMD_ZONE_SIZE",
    "cmMD_TOP_SENSITIVITY",
    "cmMD_MATRIX",
    "cmAFTER_MD_TIME_CONTINUE",
    "cmAFTER_MD_STEP",
    "cmMOTION_TRIGGER",
    "",
    "",
    "",
    "",
    "",
    "",
    "cmDESCRIPTION",
    "cmSAVE_TIMES",
    "cmSAVE_TIMES_EN",
    "cmEND",
};

}  // namespace

std::string CameraPropertyName(CAMERA_PROPERTY property) {
  // The number is read as a signed byte, so 128..255 are unknown as well.
  const auto number = static_cast<signed char>(property);
  // The range is checked before the table is indexed, because the array's operator[] does not
  // check it. 200 arrives as -56 and stops at the first test, 73 at the second, and 48 at its
  // empty entry; 72 still gives "cmEND".
  if (number < 0 || number > cmEND || kNames[number].empty()) return "unknown property";
  return std::string(kNames[number]);
}

}  // namespace kd
