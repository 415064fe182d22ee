#pragma once

#include <cstdint>
#include <string>

namespace kd {

// One byte naming a camera setting; keys the per-camera settings, the capability table and the
// loaders' setters. 48 and 63 to 68 are used as numbers without a name of their own.
enum CAMERA_PROPERTY : std::uint8_t {
  cmNONE = 0,
  cmDEFAULT = 1,
  cmALL = 2,
  cmENABLED = 3,
  cmIP = 4,
  cmPORT = 5,
  cmMAC = 6,
  cmMODEL = 7,
  cmVERSION = 8,
  cmNAME = 9,
  cmSAVE_INTERVAL = 10,
  cmSAVE_MODE = 11,
  cmBRIGHTNESS = 12,
  cmAUTO_EXPOSITION = 13,
  cmSHARPNESS = 14,
  cmSATURATION = 15,
  cmBLUE = 16,
  cmRED = 17,
  cmSPEED = 18,
  cmILLUMINATION = 19,
  cmLIGHTING = 20,
  cmLIGHTFIX = 21,
  cmQUALITY_FULL = 22,
  cmQUALITY_HALF = 23,
  cmQUALITY_ZOOM = 24,
  cmIMAGE_WIDTH_SIZE = 25,
  cmIMAGE_HEIGHT_SIZE = 26,
  cmWRITE_SENSOR_GEOMETRY = 27,
  cmLOW_LIGHT = 28,
  cmDISK = 29,
  cmMATRIX = 30,
  cmROLL = 31,
  cmDOUBLESCAN = 32,
  cmARCH_QUALITY = 33,
  cmARCH_FRAME_RATE = 34,
  cmARCH_SPEED = 35,
  cmARCH_VIEW_MODE = 36,
  cmIRIS_ENABLED = 37,
  cmIRIS_SPEED = 38,
  cmIRIS_GAIN = 39,
  cmIRIS_PEROSITION_ENABLED = 40,
  cmIRIS_REPOSITION_F_STOPS = 41,
  cmIRIS_REPOSITION_F_STOPS_MIN = 42,
  cmIRIS_REPOSITION_PERIOD = 43,
  cmIRIS_REPOSITION_STABLE_PERIOD = 44,
  cmLENS = 45,
  cmIRIS = 46,
  cmIRIS_STATUS = 47,
  cmDAY_NIGHT_MODE = 49,
  cmDAY_NIGHT_TRIGGER_NIGHT = 50,
  cmDAY_NIGHT_TRIGGER_DAY = 51,
  cmVIDEO_ALL_PLACE = 52,
  cmSAVE_ENABLED = 53,
  cmMD_DEVICE = 54,
  cmMD_LEVEL_THRESH = 55,
  cmMD_COUNT_SENSITIVITY = 56,
  cmMD_ZONE_SIZE = 57,
  cmMD_TOP_SENSITIVITY = 58,
  cmMD_MATRIX = 59,
  cmAFTER_MD_TIME_CONTINUE = 60,
  cmAFTER_MD_STEP = 61,
  cmMOTION_TRIGGER = 62,
  cmDESCRIPTION = 69,
  cmSAVE_TIMES = 70,
  cmSAVE_TIMES_EN = 71,
  cmEND = 72,
};

// The member's name ("cmNONE" ... "cmEND"); "unknown property" for 48, 63 to 68 and anything above 72.
std::string CameraPropertyName(CAMERA_PROPERTY property);

}  // namespace kd
