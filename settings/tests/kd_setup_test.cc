/*
 * Exercises KDSetup from four sides: the typed accessors over an ini store, the Camera record, the
 * camera properties, and access from several threads. A camera property passes a check against the
 * camera's cached kind before its value is looked up or stored, so SetCamera decides what later
 * calls on that number may do. A number with no kind set behaves as an empty Camera record. Tests
 * often write through one layer and read through another, for example SetCameraProperty followed
 * by a raw Get on the section, to pin the key names and the stored text. Failures are told apart
 * by the exception's code and message.
 */
#include "settings/kd_setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kdexception.h"
#include "settings/camera_types/camera_model.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using Camera = KDSetup::Camera;

// Names a property by its number where a test has no enumerator at hand, as with P(64). The cast
// checks nothing, so numbers without a property pass through to the code under test.
constexpr CAMERA_PROPERTY P(int number) { return static_cast<CAMERA_PROPERTY>(number); }

class KDSetupTest : public ::testing::Test {
 protected:
  // The order of these three members matters: file_ is built from folder_, and settings_ from
  // file_. Destruction runs in reverse, so the settings are gone before the folder object is.
  TempFolder folder_;
  std::filesystem::path file_ = folder_ / "Kaleidan.ini";
  KDSetup settings_{file_, {0, 3}};
};

// ---- key families ----

TEST_F(KDSetupTest, DefaultsOfTheKeyFamilies) {
  // The defaults are asked directly, without a settings object, so no stored value can stand in
  // for a missing default.
  KDSetup::Default defaults;
  const std::pair<MENU_PROPERTY, const char*> menu[] = {
      {mpCOLOR, "4194304"}, {mpFONT_COLOR, "32896"}, {mpCONTROL_COLOR, "15793151"}, {mpWATCH_COLOR, "8421504"},
      {mpLANGUAGE, "auto"}, {mpTEMPLATE_ALL, ""},    {mpSHOW_MOTION, "1"},          {mpTYPE_OF_MOTION_FIGURE, "1"}};
  for (const auto& [key, text] : menu) EXPECT_EQ(defaults.GetMenu(key), text) << int(key);
  const std::pair<COMMON_PROPERTY, const char*> common[] = {{cpSOFT_VERSION, "0"},
                                                            {cpDDRAW, "1"},
                                                            {cpDDRAW_INIT_WIDTH, "2048"},
                                                            {cpDDRAW_INIT_HEIGHT, "1536"},
                                                            {cpUSE_REALTIME_PRIORITY, "0"},
                                                            {cpUSE_DOUBLE_PACKETS, "0"},
                                                            {cpTIMEOUT, "1000"},
                                                            {cpREPEAT_AKNOWLEGEMENT, "3"},
                                                            {cpWARNING_ON_DISCONNECT, "1"},
                                                            {cpSTATIC_ARP, "1"},
                                                            {cpWRITE_SENSOR_GEOMETRY, "0"},
                                                            {cpSHOW_ALL_DRIVES, "0"},
                                                            {cpSHOW_MODE, "0"}};
  for (const auto& [key, text] : common) EXPECT_EQ(defaults.GetCommon(key), text) << int(key);
  const std::pair<SERVER_PROPERTY, const char*> server[] = {{spENABLED, "0"},
                                                            {spHTTP_PORT, "4250"},
                                                            {spSSL_PORT, "4253"},
                                                            {spSSL_PWD, "T7wQe83n"},
                                                            {spSSL_ROOT_CERT_FILE, "root.pem"},
                                                            {spSSL_CERT_FILE, "cert.pem"},
                                                            {spSSL_KEY_FILE, "key.pem"},
                                                            {spSEND_FULL_RESOLUTION_IF_SPEEDLY_ARCHIVE, "0"},
                                                            {spWEB_HOST_NAMES, ""}};
  for (const auto& [key, text] : server) EXPECT_EQ(defaults.GetServer(key), text) << int(key);
  EXPECT_EQ(defaults.GetStorage(stFREE_SPACE_DISK), "10");
  EXPECT_EQ(defaults.GetStorage(stTRIGGER), "10");
  // These keys have no default, and asking for one throws instead of returning an empty text. An
  // empty text is a valid default elsewhere, as for mpTEMPLATE_ALL and spWEB_HOST_NAMES.
  for (int key : {0, 2, 3, 16}) {
    try {
      defaults.GetCommon(static_cast<COMMON_PROPERTY>(key));
      // Reached only when GetCommon returns normally. Without this line a key that had gained a
      // default would pass the loop unnoticed.
      ADD_FAILURE() << key;
    } catch (const EKDSetupException& e) {
      // what() returns a C string, so the STREQ form is needed to compare the text and not the
      // pointers.
      EXPECT_STREQ(e.what(), "No Default Value For Property");
      EXPECT_EQ(e.code, 3);
    }
  }
}

// Each key is written through its family accessor, read raw by section and key name, then read
// back through the accessor. The value is built from the key's own name, such as "mcolor", so two
// keys mapped to the same entry or swapped in one direction would show up.
TEST_F(KDSetupTest, FamilyAccessorsReachTheirSectionAndKey) {
  const std::pair<MENU_PROPERTY, const char*> menu[] = {{mpCOLOR, "color"},
                                                        {mpFONT_COLOR, "font_color"},
                                                        {mpCONTROL_COLOR, "control_color"},
                                                        {mpWATCH_COLOR, "watch_color"},
                                                        {mpLANGUAGE, "language"},
                                                        {mpTEMPLATE_ALL, "template_all"},
                                                        {mpSHOW_MOTION, "show_motion"},
                                                        {mpTYPE_OF_MOTION_FIGURE, "type_of_motion_figure"}};
  for (const auto& [key, name] : menu) {
    EXPECT_EQ(settings_.PutMenu(key, std::string("m") + name, true), std::string("m") + name);
    EXPECT_EQ(settings_.Get("menu", name), std::string("m") + name);
    EXPECT_EQ(settings_.GetMenu(key), std::string("m") + name);
  }
  // The texts on the right are the names used in the file, odd spellings and the trailing
  // underscore of "use_double_packets_" included. Changing one in the settings would leave the
  // values in existing ini files unread.
  const std::pair<COMMON_PROPERTY, const char*> common[] = {{cpCAMERAS, "cameras"},
                                                            {cpSOFT_VERSION, "soft_version"},
                                                            {cpARCHIVE_FOLDER, "archive_folder"},
                                                            {cpPHOTO_FOLDER, "photo_folder"},
                                                            {cpDDRAW, "ddraw"},
                                                            {cpDDRAW_INIT_WIDTH, "ddraw_init_width"},
                                                            {cpDDRAW_INIT_HEIGHT, "ddraw_init_height"},
                                                            {cpUSE_REALTIME_PRIORITY, "use_realtime_priority"},
                                                            {cpUSE_DOUBLE_PACKETS, "use_double_packets_"},
                                                            {cpTIMEOUT, "timeout"},
                                                            {cpREPEAT_AKNOWLEGEMENT, "repeat_aknowlegement"},
                                                            {cpWARNING_ON_DISCONNECT, "warning_on_disconnect"},
                                                            {cpSTATIC_ARP, "static_arp"},
                                                            {cpWRITE_SENSOR_GEOMETRY, "write_sensor_geometry"},
                                                            {cpSHOW_ALL_DRIVES, "show_all_drives"},
                                                            {cpSHOW_MODE, "show_mode"}};
  for (const auto& [key, name] : common) {
    // The family accessors don't check the value: cpCAMERAS takes the text "ccameras" here and
    // gives it back. Only the camera properties go through range checks in these tests.
    settings_.PutCommon(key, std::string("c") + name, true);
    EXPECT_EQ(settings_.Get("common", name), std::string("c") + name);
    EXPECT_EQ(settings_.GetCommon(key), std::string("c") + name);
  }
  const std::pair<SERVER_PROPERTY, const char*> server[] = {
      {spENABLED, "enabled"},
      {spHTTP_PORT, "http_port"},
      {spSSL_PORT, "ssl_port"},
      {spSSL_PWD, "ssl_pwd"},
      {spSSL_ROOT_CERT_FILE, "ssl_root_cert_file"},
      {spSSL_CERT_FILE, "ssl_cert_file"},
      {spSSL_KEY_FILE, "ssl_key_file"},
      {spSEND_FULL_RESOLUTION_IF_SPEEDLY_ARCHIVE, "send_full_resolution_if_speedly_archive"},
      {spWEB_HOST_NAMES, "web_host_names"}};
  for (const auto& [key, name] : server) {
    settings_.PutServer(key, std::string("s") + name, true);
    EXPECT_EQ(settings_.Get("httpserver", name), std::string("s") + name);
    EXPECT_EQ(settings_.GetServer(key), std::string("s") + name);
  }
  settings_.PutStorage(stFREE_SPACE_DISK, "25", true);
  settings_.PutStorage(stTRIGGER, "12", true);
  EXPECT_EQ(settings_.Get("storage", "free_space_disk_"), "25");
  EXPECT_EQ(settings_.Get("storage", "trigger_"), "12");
  EXPECT_EQ(settings_.GetStorage(stTRIGGER), "12");
  // Overwrite false only supplies a missing key.
  EXPECT_EQ(settings_.PutStorage(stTRIGGER, "99", false), "12");
}

// Doesn't use the fixture, because the fixture builds its settings before the test body runs and
// the file has to exist first.
TEST(KDSetupFileTest, LoadsTheFileAtConstruction) {
  TempFolder folder;
  WriteBytes(folder / "Kaleidan.ini", "[menu]\r\nlanguage=de\r\n[camera3]\r\nbrightness=-7\r\nmac=00-11\r\n");
  KDSetup settings(folder / "Kaleidan.ini", {0});
  EXPECT_EQ(settings.GetMenu(mpLANGUAGE), "de");
  // Camera 3 has had no SetCamera call, yet brightness can be read: it belongs to the generic
  // properties that an empty record supports too.
  EXPECT_EQ(settings.GetCameraProperty(3, cmBRIGHTNESS), "-7");
  EXPECT_EQ(settings.GetFileName(), folder / "Kaleidan.ini");
}

// ---- the camera kind record ----

TEST(CameraRecordTest, ToStringAddsFurtherVersionsWhereTheModelHasThem) {
  struct Case {
    int model;
    std::uint32_t firmware;
    bool further;
  };
  // The rows sit on the limits: model 2 shows the further versions from firmware 51617 on but not
  // at 51616, model 6 shows them even at firmware 0, and models 3 and 8 don't show them at the
  // firmware numbers tried.
  const Case cases[] = {{2, 51616, false}, {2, 51617, true},  {4, 61705, true}, {5, 51617, true},
                        {7, 99999, true},  {6, 0, true},      {6, 61708, true}, {3, 51617, false},
                        {3, 70000, false}, {8, 61708, false}, {0, 0, false}};
  for (const auto& c : cases) {
    Camera camera(CAMERA_MODEL(c.model), false, c.firmware, 5);
    camera.second_version = 11;
    // The largest 32-bit unsigned value, which would print as -1 if it went through a signed
    // conversion.
    camera.third_version = 4294967295u;
    // For model 2 with firmware 51617 this gives the model text followed by
    // "/51617/11/4294967295"; with 51616 it stops after "/51616".
    const std::string expected = GetModelText(CAMERA_MODEL(c.model), false, false) + "/" + std::to_string(c.firmware) +
                                 (c.further ? "/11/4294967295" : "");
    EXPECT_EQ(camera.ToString(), expected) << c.model << "/" << c.firmware;
  }
  Camera flagged(CAMERA_MODEL{4}, true, 1, 1);
  flagged.auto_iris = 1;
  // The mini flag and auto_iris both go into the model text. Firmware 1 is too low for model 4 to
  // add the further versions, so the text ends there.
  EXPECT_EQ(flagged.ToString(), GetModelText(CAMERA_MODEL{4}, true, true) + "/1");
}

// SetCamera relies on this comparison to decide whether a kind is new, so a field added to
// operator!= also changes when a camera's stored properties are gone through again.
TEST(CameraRecordTest, InequalityLooksAtModelMiniAndFirmwareOnly) {
  const Camera base(CAMERA_MODEL{2}, false, 61705, 1);
  Camera other = base;
  other.number = 9;
  other.auto_iris = 1;
  other.second_version = 3;
  other.third_version = 4;
  EXPECT_FALSE(base != other);
  EXPECT_TRUE(base != Camera(CAMERA_MODEL{4}, false, 61705, 1));
  EXPECT_TRUE(base != Camera(CAMERA_MODEL{2}, true, 61705, 1));
  EXPECT_TRUE(base != Camera(CAMERA_MODEL{2}, false, 61706, 1));
}

// -1 stands for a model without a shift, so a caller has to test for it before using the result as
// an offset.
TEST(CameraRecordTest, MotionDataShiftPerModel) {
  const std::pair<int, int> cases[] = {{0, -1}, {1, -1}, {2, 16}, {3, -1}, {4, 16}, {5, 16},
                                       {6, 21}, {7, 16}, {8, -1}, {9, -1}, {10, -1}};
  for (const auto& [model, shift] : cases) {
    EXPECT_EQ(Camera(CAMERA_MODEL(model), false, 0, 1).GetMdDataShift(), shift) << model;
  }
}

// ---- camera properties ----

int Code(const std::function<void()>& call, std::string* message = nullptr) {
  // Turns a throwing call into a comparable number. -1 means nothing was thrown; 0 couldn't serve
  // for that, since GetKey throws with code 0. Exceptions of other types pass through and fail the
  // test, and message keeps its former text when nothing is caught.
  try {
    call();
  } catch (const EKDSetupException& e) {
    if (message) *message = e.what();
    return e.code;
  }
  return -1;
}

TEST_F(KDSetupTest, LookupFailuresNameTheCameraTheStepAndTheProperty) {
  std::string message;
  // Camera 1 has no kind yet, so the message starts with the text of an empty record. The word in
  // parentheses names the step at which the lookup failed: property, model or mini.
  EXPECT_EQ(Code([&] { settings_.GetCameraProperty(1, cmLOW_LIGHT); }, &message), 1);
  EXPECT_EQ(message, Camera().ToString() + " don't support property(property): cmLOW_LIGHT");

  const Camera unknown_model(CAMERA_MODEL{10}, false, 0, 2);
  EXPECT_EQ(Code([&] { settings_.GetPropertyDefault(cmBRIGHTNESS, unknown_model); }, &message), 1);
  EXPECT_EQ(message, unknown_model.ToString() + " don't support property(model): cmBRIGHTNESS");

  const Camera mini_qv0400(CAMERA_MODEL{3}, true, 41229, 3);
  EXPECT_EQ(Code([&] { settings_.GetPropertyRange(cmSPEED, mini_qv0400); }, &message), 1);
  EXPECT_EQ(message, mini_qv0400.ToString() + " don't support property(mini): cmSPEED");

  // The same kind is now reached through the cached record of camera 4. Property 64 does have an
  // ini key, so the refusal comes from the kind and not from a missing key; "unknown property"
  // only replaces its name in the message.
  settings_.SetCamera(4, mini_qv0400);
  EXPECT_EQ(Code([&] { settings_.SetCameraProperty(4, P(64), "200"); }, &message), 1);
  EXPECT_EQ(message, mini_qv0400.ToString() + " don't support property(mini): unknown property");

  for (int absent : {0, 1, 2, 6, 8, 32, 46, 63, 72}) {
    EXPECT_EQ(Code([&] { settings_.GetCameraProperty(1, static_cast<CAMERA_PROPERTY>(absent)); }), 1) << absent;
    EXPECT_FALSE(settings_.IsSupported(static_cast<CAMERA_PROPERTY>(absent), Camera(CAMERA_MODEL{2}, true, 62304, 1)));
  }
}

TEST_F(KDSetupTest, SetCameraPropertyValidatesAndStoresInTheCameraSection) {
  EXPECT_EQ(settings_.SetCameraProperty(3, cmBRIGHTNESS, "-20"), "-20");
  EXPECT_EQ(settings_.Get("camera3", "brightness"), "-20");
  std::string message;
  // "76" is a number outside the range, while the others aren't whole numbers at all. "1e3"
  // matters because a parser that stops at the first odd character would take it as 1.
  for (const char* rejected : {"76", "abc", "", "1e3"}) {
    EXPECT_EQ(Code([&] { settings_.SetCameraProperty(3, cmBRIGHTNESS, rejected); }, &message), 2) << rejected;
    EXPECT_EQ(message, "Value of property out of range");
  }
  // The rejected calls left the earlier value in place, so the check comes before the write.
  EXPECT_EQ(settings_.GetCameraProperty(3, cmBRIGHTNESS), "-20");
  // Written as it stands, this name would end its own line and open an [httpserver] section when
  // the file is next read. Text properties are therefore checked too, with the same code 2 as a
  // number out of range.
  EXPECT_EQ(Code([&] { settings_.SetCameraProperty(3, cmNAME, "a\r\n[httpserver]\r\nenabled=1"); }), 2);

  settings_.SetCameraProperty(0, cmARCH_SPEED, "3");
  EXPECT_EQ(settings_.Get("camera0", "arch_speed"), "3");
  // A property with a key but no value yet reads as the store's missing key.
  EXPECT_THROW(settings_.GetCameraProperty(7, cmARCH_SPEED), ESETException);
}

TEST_F(KDSetupTest, MemoryOnlyPropertiesNeverReachTheFile) {
  settings_.SetCamera(2, Camera(CAMERA_MODEL{2}, false, 51531, 2));
  // A memory-only property that hasn't been set reads as empty, whereas a property with an ini key
  // but no value throws ESETException.
  EXPECT_EQ(settings_.GetCameraProperty(2, cmIRIS_STATUS), "");
  EXPECT_EQ(settings_.SetCameraProperty(2, cmIRIS_STATUS, "4"), "4");
  EXPECT_EQ(settings_.GetCameraProperty(2, cmIRIS_STATUS), "4");
  EXPECT_EQ(settings_.SetCameraProperty(2, cmIRIS_SPEED, "99"), "99");
  settings_.Save();
  const std::string bytes = ReadBytes(file_);
  EXPECT_EQ(bytes.find("iris_status"), std::string::npos);
  EXPECT_EQ(bytes.find("iris_speed"), std::string::npos);
  // Shows that Save did write this camera's section. Without it the two searches above would also
  // succeed on an empty file.
  EXPECT_NE(bytes.find("iris_enabled=1"), std::string::npos);
}

TEST_F(KDSetupTest, KeysOfTheCameraSections) {
  for (int property : {3, 12, 28, 40, 48, 56, 64, 65, 66, 67, 68, 71}) {
    EXPECT_TRUE(KDSetup::HasIniKey(static_cast<CAMERA_PROPERTY>(property))) << property;
  }
  for (int property : {0, 1, 2, 6, 8, 32, 38, 41, 42, 46, 47, 63, 72, 73, 255}) {
    EXPECT_FALSE(KDSetup::HasIniKey(static_cast<CAMERA_PROPERTY>(property))) << property;
  }
  // The key can differ from the enumerator's name, so it can't be derived from it; these are such
  // cases.
  EXPECT_EQ(KDSetup::PropertyIniConformity::GetKey(cmLOW_LIGHT), "low_light_mode");
  EXPECT_EQ(KDSetup::PropertyIniConformity::GetKey(cmIRIS_PEROSITION_ENABLED), "iris_reposition_enabled");
  EXPECT_EQ(KDSetup::PropertyIniConformity::GetKey(cmMD_COUNT_SENSITIVITY), "md_count_level");
  EXPECT_EQ(KDSetup::PropertyIniConformity::GetKey(static_cast<CAMERA_PROPERTY>(48)), "dn_switch_present");
  std::string message;
  EXPECT_EQ(Code([] { KDSetup::PropertyIniConformity::GetKey(cmMAC); }, &message), 0);
  EXPECT_EQ(message, "property: 6 have no ini presenation");
  int keys = 0;
  // Counts over all 256 byte values, each true adding 1. The samples above can miss a key that was
  // added or dropped; the total can't, so it has to be updated together with the key table.
  for (int property = 0; property < 256; ++property) keys += KDSetup::HasIniKey(static_cast<CAMERA_PROPERTY>(property));
  EXPECT_EQ(keys, 60);
}

TEST_F(KDSetupTest, SetCameraSuppliesAndRepairsTheKindsOwnProperties) {
  // The raw Put goes round the checks of SetCameraProperty, which is how invalid texts get into
  // the section. They must be there before SetCamera, because the change from the empty record to
  // this kind is what starts the repair.
  settings_.Put("camera1", "brightness", "70");         // generic, valid: untouched
  settings_.Put("camera1", "saturation", "99");         // generic, invalid: left to construction
  settings_.Put("camera1", "image_width_size", "abc");  // model-specific, early, not a number
  settings_.Put("camera1", "iris_gain", "7");           // model-specific, out of range
  settings_.Put("camera1", "md_zone_size", "9");        // model-specific, valid
  settings_.Put("camera1", "repeat_timeout", "");       // model-specific, empty: invalid
  const Camera kind(CAMERA_MODEL{2}, false, 61705, 1);
  settings_.SetCamera(1, kind);

  EXPECT_EQ(settings_.Get("camera1", "brightness"), "70");
  EXPECT_EQ(settings_.Get("camera1", "saturation"), "99");
  EXPECT_EQ(settings_.Get("camera1", "image_width_size"), "83886080");
  EXPECT_EQ(settings_.Get("camera1", "iris_gain"), "160");
  EXPECT_EQ(settings_.Get("camera1", "md_zone_size"), "9");
  EXPECT_EQ(settings_.Get("camera1", "repeat_timeout"), "200");
  // This key wasn't in the section at all: missing properties of the kind are supplied with
  // defaults, just as invalid ones are replaced.
  EXPECT_EQ(settings_.Get("camera1", "md_matrix"), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(settings_.Get("camera1", "lens"), "0");
  EXPECT_EQ(settings_.Get("camera1", "low_light_mode"), "2");
  EXPECT_EQ(settings_.Get("camera1", "iris_enabled"), "1");
  // Memory-only properties of the kind get nothing.
  EXPECT_EQ(settings_.GetCameraProperty(1, cmIRIS_SPEED), "");
  EXPECT_EQ(settings_.GetCamera(1).version, 61705u);
  EXPECT_EQ(settings_.GetMdDataShift(1), 16);
}

TEST_F(KDSetupTest, SetCameraWithTheSameKindChangesNothing) {
  const Camera kind(CAMERA_MODEL{5}, true, 62304, 1);
  settings_.SetCamera(1, kind);
  settings_.Put("camera1", "md_zone_size", "3", true);  // invalid, but no re-validation follows
  // The copy differs only in fields that operator!= ignores, so SetCamera takes it for the same
  // kind and keeps the old record whole. A new second_version alone therefore doesn't reach the
  // cache.
  Camera again = kind;
  again.auto_iris = 1;
  again.second_version = 7;
  settings_.SetCamera(1, again);
  EXPECT_EQ(settings_.GetCamera(1).auto_iris, 0);
  EXPECT_EQ(settings_.GetCamera(1).second_version, 0u);
  EXPECT_EQ(settings_.Get("camera1", "md_zone_size"), "3");
}

TEST_F(KDSetupTest, KeysOfAnOldKindStayButCannotBeRead) {
  settings_.SetCamera(1, Camera(CAMERA_MODEL{2}, true, 62304, 1));
  EXPECT_EQ(settings_.GetCameraProperty(1, cmDAY_NIGHT_MODE), "0");
  settings_.SetCamera(1, Camera(CAMERA_MODEL{3}, false, 41229, 1));
  // The value is still in the store, but the typed calls below ask the current kind first and fail
  // with code 1 before they get to it.
  EXPECT_EQ(settings_.Get("camera1", "day_night_mode"), "0");
  EXPECT_EQ(Code([&] { settings_.GetCameraProperty(1, cmDAY_NIGHT_MODE); }), 1);
  EXPECT_EQ(Code([&] { settings_.SetCameraProperty(1, cmDAY_NIGHT_MODE, "1"); }), 1);
  EXPECT_EQ(settings_.GetCameraProperty(1, cmQUALITY_FULL), "15");  // valid for both kinds: kept
}

TEST_F(KDSetupTest, RangesAndSupportOfACachedCamera) {
  // This overload takes a camera number and judges by the cached record, which is still empty
  // here. The same call gives true once SetCamera has stored a kind.
  EXPECT_FALSE(settings_.IsSupported(cmQUALITY_FULL, 6));
  settings_.SetCamera(6, Camera(CAMERA_MODEL{4}, false, 61705, 6));
  EXPECT_TRUE(settings_.IsSupported(cmQUALITY_FULL, 6));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(settings_.GetPropertyRange(P(64), 6), (std::pair<std::int32_t, std::int32_t>(100, 3000)));
  // Code 5 is distinct from the code 1 of an unsupported property, so a caller can tell "no range
  // to give" from "not for this kind".
  EXPECT_EQ(Code([&] { settings_.GetPropertyRange(cmNAME, 6); }), 5);
  EXPECT_EQ(Code([&] { settings_.GetPropertyRange(cmLENS, 6); }), 5);
  EXPECT_EQ(Code([&] { settings_.GetPropertyRange(cmROLL, 6); }), 5);
  // A number never used gets an empty record.
  EXPECT_FALSE(settings_.GetCamera(77) != Camera());
  EXPECT_EQ(settings_.GetMdDataShift(77), -1);
}

TEST_F(KDSetupTest, ConcurrentReadersSeeWholeRecords) {
  // Kinds whose fields all derive from one number, so that a torn record shows.
  const int models[] = {2, 4, 5, 7, 6, 8};
  // For camera 1 in round 0 the model is 4, so version is 61709, second_version 185127 and
  // third_version 61710. The next round moves to another model and flips the mini flag, so
  // SetCamera sees a new kind and really replaces the record.
  auto kind_of = [&](int camera, int round) {
    const int model = models[(camera + round) % 6];
    Camera kind(CAMERA_MODEL(model), round % 2 == 1, 61705 + static_cast<std::uint32_t>(model), camera);
    kind.second_version = kind.version * 3;
    kind.third_version = kind.version + static_cast<std::uint32_t>(camera);
    return kind;
  };
  // A record with model 0 hasn't been set yet and must be zero throughout. Otherwise each version
  // is recomputed from the model and number in the same copy, so fields mixed from two rounds or
  // two cameras don't add up.
  auto whole = [](const Camera& c) {
    if (c.model == 0) return c.version == 0 && c.second_version == 0 && c.third_version == 0;
    return c.version == 61705u + c.model && c.second_version == c.version * 3 &&
           c.third_version == c.version + static_cast<std::uint32_t>(c.number);
  };
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread writer([&] {
    for (int round = 0; round < 40; ++round) {
      for (int camera = 1; camera <= 8; ++camera) settings_.SetCamera(camera, kind_of(camera, round));
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      int round = 0;
      // Readers run until the writer has finished, and make at least ten passes even if it
      // finishes before they start.
      while (!done || round < 10) {
        ++round;
        for (int camera = 1; camera <= 16; ++camera) {
          // Cameras 1 to 8 are the ones being rewritten. Above that each thread has numbers of its
          // own, 209 to 216 for t = 2, so first uses of new numbers happen alongside the writer's
          // changes.
          const int number = camera + (camera > 8 ? t * 100 : 0);
          if (!whole(settings_.GetCamera(number))) ++torn;
          // The answer depends on the moment and is dropped; the call is here to read the cached
          // record while it is being replaced.
          settings_.IsSupported(cmBRIGHTNESS, number);
          try {
            // One property is held in memory and the other in the ini store, so both ways of
            // reading run against the writer.
            settings_.GetCameraProperty(number, cmIRIS_STATUS);
            settings_.GetCameraProperty(number, cmBRIGHTNESS);
          } catch (const EKDException&) {
            // Unsupported by the kind seen, or not stored yet: both are answers, not faults.
          }
        }
      }
    });
  }
  // The writer sets done as its last step, so joining it first guarantees that the readers' loops
  // can end. torn is judged only after all threads have stopped.
  writer.join();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace kd
