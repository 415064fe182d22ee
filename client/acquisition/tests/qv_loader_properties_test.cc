/*
 * Runs a loader against simulated cameras and checks what a property change does on each side: the
 * register writes that reach the camera, the value kept in the settings and the announcement sent
 * out. A test attaches a loader, takes a mark in the recorded traffic, offers events and then
 * compares the traffic or announcements that came after the mark. Two clocks matter: delayed work
 * such as brightness dips runs on loaderClock_, which a test may hold and advance by hand, while
 * WaitUntil gives the loader's side real time to catch up. A mark or count must therefore be taken
 * after the attach has done its own writing.
 */
#include <gtest/gtest.h>

#include "client/acquisition/qv_loader.h"
#include "client/acquisition/tests/camera_traffic.h"
#include "client/acquisition/tests/loader_rig.h"
#include "client/acquisition/tests/property_rig.h"

namespace kd::testing {
namespace {

using camsim::WaitUntil;

// Register 127 selects the page that later register accesses refer to. The page in force is read
// first and put back at the end, so preparing a value on page 3 does not leave the camera on a
// page the loader did not choose.
void OnPage3(camsim::CameraState& s, std::uint8_t reg, std::uint16_t value) {
  const int page = s.Page();
  s.WriteRegister(127, 3);
  s.WriteRegister(reg, value);
  s.WriteRegister(127, static_cast<std::uint16_t>(page));
}

// One case: attach with these stored values, set the properties in order, and expect these writes.
// The spec gives model and firmware, which decide the register: sharpness 3 goes to page 3
// register 16 on 50412, but to page 1 register 2 on 50411.
struct SetterRow {
  const char* name;
  const char* spec;
  int sensors;
  const char* keys;                                 // the camera sections' stored values before the attach
  int camera;                                       // offset from the first camera
  std::vector<std::pair<int, std::string>> values;  // property, value, in order
  // Each entry is page, register, value; {3, 2, 100} is 100 written to register 2 of page 3.
  std::vector<RegisterAccess> writes;               // in this order among the camera's writes
  // Handed to Attach to prepare the camera's registers, for setters whose result depends on what a
  // register already holds. Rows that need no preparation leave it null.
  std::function<void(camsim::CameraState&)> before = nullptr;
};

TEST_F(PropertyTest, SettersWriteTheCameraRegistersOfTheirModelAndFirmware) {
  // Several values are shifted or packed. Brightness is written as 100 plus the value, so -75
  // gives 25; the colours are centred on 128, so -20 gives 108. The repeat settings share one
  // register as packets * 4096 + timeout / 10: 1 and 250 give 4096 + 25, then 3 packets give
  // 12313. Top sensitivity replaces the high byte and keeps the low one: 0x0307 becomes 0x0A07 for
  // 10.
  const std::vector<SetterRow> rows = {
      {"brightness",
       "410/61705",
       1,
       "brightness=10\r\n",
       0,
       {{12, "0"}, {12, "75"}, {12, "-75"}},
       {{3, 2, 100}, {3, 2, 175}, {3, 2, 25}}},
      {"brightness after roll", "880/61708", 4, "roll=180\r\n", 0, {{12, "10"}}, {{3, 134, 110}}},
      {"brightness without roll", "880/61708", 4, "roll=0\r\n", 0, {{12, "10"}}, {{3, 132, 110}}},
      {"sharpness new", "410/50412", 1, "sharpness=1\r\n", 0, {{14, "3"}}, {{3, 16, 3}}},
      {"sharpness old", "410/50411", 1, "sharpness=1\r\n", 0, {{14, "3"}}, {{1, 2, 115}}},
      {"saturation old", "410/50411", 1, "saturation=3\r\n", 0, {{15, "1"}}, {{2, 15, 117}}},
      {"saturation new", "410/50412", 1, "saturation=3\r\n", 0, {{15, "1"}}, {{3, 15, 0}}},
      {"colours of a second sensor", "860/61708", 4, "", 1, {{16, "-20"}, {17, "20"}}, {{3, 82, 108}, {3, 78, 148}}},
      {"low light of a second sensor",
       "860/61708",
       4,
       "low_light_mode=1\r\n",
       1,
       {{28, "3"}},
       {{3, 18, 20}, {3, 30, 4}, {3, 38, 5}}},
      {"low light of the QV0431",
       "431",
       1,
       "low_light_mode=0\r\n",
       0,
       {{28, "2"}},
       {{3, 7, 8}, {3, 90, 8}, {3, 11, 4}, {3, 89, 2}}},
      {"low light then lighting and dip",
       "410/61705",
       1,
       "low_light_mode=1\r\n",
       0,
       {{28, "4"}},
       {{3, 7, 50}, {3, 11, 4}, {3, 13, 5}, {3, 127, 3}}},
      {"roll of the QV0880", "880/61708", 4, "roll=0\r\n", 0, {{31, "180"}}, {{3, 236, 12}, {3, 86, 1}}},
      {"roll of old firmware", "410/50411", 1, "roll=0\r\n", 0, {{31, "180"}}, {{4, 32, 49152}, {1, 1, 0}}},
      {"roll of a QV0420 with a new sensor",
       "420/51718",
       1,
       "roll=0\r\n",
       0,
       {{31, "180"}},
       {{3, 17, 1}, {1, 1, 0}, {4, 30, 32832}, {4, 5, 35}, {2, 24, 16}, {4, 32, 53509}},
       [](camsim::CameraState& s) { OnPage3(s, 120, 50614); }},
      {"day and night of the QV0431",
       "431",
       1,
       "day_night_trigger_night=2\r\nday_night_trigger_day=2\r\n",
       0,
       {{50, "3"}, {51, "4"}},
       {{3, 85, 23}, {3, 96, 32}}},
      {"day and night of others",
       "410/62304,mini",
       1,
       "day_night_mode=0\r\nday_night_trigger_night=192\r\nday_night_trigger_day=2\r\n",
       0,
       {{49, "1"}, {50, "300"}, {51, "4"}},
       {{3, 64, 1}, {3, 62, 300}, {3, 63, 4}}},
      {"motion matrix",
       "410/61705",
       1,
       "md_device=0\r\nmd_matrix=0001000000000000\r\n",
       0,
       {{54, "1"}},
       {{3, 33, 0x8000}, {3, 34, 0}, {3, 35, 0}, {3, 36, 0}}},
      {"top sensitivity",
       "410/61705",
       1,
       "md_top_sensitivity=2\r\n",
       0,
       {{58, "10"}},
       {{3, 111, 0x0A07}},
       [](camsim::CameraState& s) { OnPage3(s, 111, 0x0307); }},
      {"repeat settings",
       "410/61705",
       1,
       "repeat_timeout=100\r\nrepeat_packets=1\r\n",
       0,
       {{64, "250"}, {65, "3"}},
       {{3, 79, 4096 + 25}, {3, 79, 12313}}},
      {"repeat settings of four sensors",
       "860/61708",
       4,
       "repeat_timeout=100\r\nrepeat_packets=1\r\n",
       0,
       {{64, "250"}, {65, "3"}},
       {{3, 96, 12313}}},
      {"quality of four sensors", "860/61708", 4, "quality_full=1\r\n", 0, {{22, "5"}}, {{3, 237, 5}}},
      {"auto exposure",
       "410/61705",
       1,
       "auto_exposition=0\r\nbrightness=30\r\n",
       0,
       {{13, "1"}},
       {{3, 1, 0x00F9}},
       [](camsim::CameraState& s) { OnPage3(s, 1, 0x00F0); }},
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const SetterRow& row = rows[r];
    SCOPED_TRACE(row.name);
    // Each row gets its own block of four camera numbers, enough for a four-sensor camera, so
    // settings and events of one row cannot be taken for another's. Rows 0, 1 and 2 start at
    // cameras 1, 5 and 9.
    const int first = static_cast<int>(r) * 4 + 1;
    Owned loader = Attach(first, row.spec, row.sensors, row.keys, row.before);
    // Marked after the attach, because the attach writes stored settings to the camera too and
    // those writes could satisfy a row by themselves.
    const std::size_t mark = Mark();
    // The offset picks the sensor of a four-sensor camera: row 7, the colours of a second sensor,
    // starts at camera 29 and sets the properties on camera 30.
    for (const auto& [property, value] : row.values) Set(first + row.camera, property, value);
    const CameraTraffic traffic = Since(mark);
    EXPECT_TRUE(ContainsInOrder(traffic.Writes(), row.writes)) << ::testing::PrintToString(traffic.Writes());
  }
}

// Reduces the announcements from index from onwards to property and camera pairs, in the order
// they were sent. Comparing the whole list therefore catches a wrong order and a surplus
// announcement as well as a lacking one.
std::vector<std::pair<std::string, std::string>> AnnouncedSince(const std::vector<Event>& events, std::size_t from) {
  std::vector<std::pair<std::string, std::string>> seen;
  for (std::size_t i = from; i < events.size(); ++i) seen.emplace_back(events[i].Get("property"), events[i].Get("cam"));
  return seen;
}

TEST_F(PropertyTest, TheTableHolds47SettersAndThePropertyPathFollowsItsRules) {
  Owned loader = Attach(1, "410/61705", 1, "save_enabled=0\r\nsave_interval=1000\r\n");
  // The attach's brightness dips and lighting refresh come due on the loader's clock: held, they stay out of the
  // writes and announcements counted below however slowly the machine runs.
  loaderClock_.Hold();
  EXPECT_EQ(loader->SetterCount(), 47u);
  // The matrix has no setter of its own; the "motion matrix" row above sees its stored value
  // written to registers 33 to 36 when property 54 is set.
  EXPECT_FALSE(loader->HasSetter(cmMD_MATRIX));
  EXPECT_TRUE(loader->HasSetter(CAMERA_PROPERTY{68}));

  // Property 9 has no setter: nothing stored, nothing announced; the sensor-size answer that follows shows
  // the event was handled.
  const std::string name = Stored(1, cmNAME);
  Offer("kdm_set_camera_property", {{"cam", "1"}, {"property", "9"}, {"value", "x"}, {"version", "1"}});
  Offer("kdm_request_sensor_size", {{"cam", "1"}});
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_ack_sensor_property") == 1; }));
  EXPECT_EQ(Stored(1, cmNAME), name);
  const std::size_t before = EventsNamed("kdm_camera_property_updated").size();

  // A save interval with saving off switches saving on first; a decimal comma is a point.
  Set(1, cmSAVE_INTERVAL, "1500,5");
  EXPECT_EQ(Stored(1, cmSAVE_INTERVAL), "1500");
  EXPECT_EQ(Stored(1, cmSAVE_ENABLED), "1");
  // 53 is the saving switch and 10 the interval, so the order of the pairs shows that saving was
  // switched on before the interval was announced.
  const std::vector<std::pair<std::string, std::string>> expected = {{"53", "1"}, {"10", "1"}};
  EXPECT_EQ(AnnouncedSince(EventsNamed("kdm_camera_property_updated"), before), expected);

  // "default" stores the table's default.
  Set(1, cmBRIGHTNESS, "40");
  // With 40 stored just before, a "default" that did nothing would leave 40 behind and not the
  // table's value.
  Set(1, cmBRIGHTNESS, "default");
  EXPECT_EQ(Stored(1, cmBRIGHTNESS), settings_->GetPropertyDefault(cmBRIGHTNESS, settings_->GetCamera(1)));

  // A refused value reaches no setter and is still announced.
  const std::size_t mark = Mark();
  Set(1, cmBRIGHTNESS, "500");
  EXPECT_TRUE(WaitUntil([&] { return PrintsContain("Value of property out of range"); }));
  EXPECT_TRUE(Since(mark).WritesOf(3, 2).empty());

  // Texts that are no numbers are refused by the mailbox; the loader goes on.
  Offer("kdm_set_camera_property", {{"cam", "1"}, {"property", "x"}, {"value", "1"}, {"version", "1"}});
  Offer("kdm_set_camera_property", {{"cam", "1"}, {"property", "12"}, {"value", "bright"}, {"version", "1"}});
  Set(1, cmBRIGHTNESS, "20");
  EXPECT_EQ(Stored(1, cmBRIGHTNESS), "20");
  // 100 + 20: the valid change behind the two refused ones has reached the camera's brightness
  // register.
  EXPECT_EQ(camera_->With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 2); }), 120);
  // No wait is needed here, since the later brightness change has already taken effect and the
  // refusal came before it.
  EXPECT_TRUE(PrintsContain("'x' is not a valid"));
}

TEST_F(PropertyTest, AnUndetectedCameraTakesNoProperty) {
  camera_ = &AddCamera(1, "410/61705");
  camsim::FaultPlan silent;
  silent.silence = true;
  // The silence is in place before the loader starts, so the very first attach fails.
  camera_->SetFaults(silent);
  Configure(1, "brightness=10\r\n");
  Owned loader = StartLoader(1);
  Offer("kdm_set_camera_property", {{"cam", "1"}, {"property", "12"}, {"value", "30"}, {"version", "1"}});
  Offer("kdm_request_sensor_size", {{"cam", "1"}});
  // The failed attach waits on the loader's clock before it gives up.
  ASSERT_TRUE(WaitUntil([&] {
    // Every poll moves the loader's clock on by a second. Without that the attach would stay in
    // its wait and the two events queued behind it would not be handled.
    loaderClock_.Advance(std::chrono::seconds(1));
    return CountEvents("kdm_ack_sensor_property") == 1;
  }));
  // The sensor-size answer comes after the property event in the queue, so by now the change has
  // been dealt with: it was neither announced nor stored, and the 10 from the settings is still
  // there.
  EXPECT_EQ(CountEvents("kdm_camera_property_updated"), 0);
  EXPECT_EQ(Stored(1, cmBRIGHTNESS), "10");
}

TEST_F(PropertyTest, FourSensorCamerasShareTheirCommonPropertiesAndRollPerSensor) {
  // The four sensors appear as cameras 5 to 8, one number each.
  Owned loader = Attach(5, "860/61708", 4, "save_enabled=0\r\nquality_full=1\r\n");
  std::size_t before = EventsNamed("kdm_camera_property_updated").size();
  std::size_t mark = Mark();
  Set(6, cmQUALITY_FULL, "5");
  // The announcements run from camera 5 to 8 whichever of them was set, so those of 7 and 8 follow
  // camera 6's own and the wait is for the whole group.
  ASSERT_TRUE(WaitUntil([&] { return EventsNamed("kdm_camera_property_updated").size() >= before + 4; }));
  const std::vector<std::pair<std::string, std::string>> shared = {{"22", "5"}, {"22", "6"}, {"22", "7"}, {"22", "8"}};
  EXPECT_EQ(AnnouncedSince(EventsNamed("kdm_camera_property_updated"), before), shared);
  for (int camera = 5; camera <= 8; ++camera) EXPECT_EQ(Stored(camera, cmQUALITY_FULL), "5");
  // Four cameras are announced and stored, but the shared register is written once.
  EXPECT_EQ(Since(mark).WritesOf(3, 237), std::vector<int>{5});

  // The width runs once per sensor, each announcing all four cameras.
  before = EventsNamed("kdm_camera_property_updated").size();
  // The value packs two numbers: the width in the upper 16 bits and the left edge in the lower 16,
  // here 1000 pixels wide from column 200.
  Set(5, cmIMAGE_WIDTH_SIZE, std::to_string(1000 * 65536 + 200));
  // Four sensors times four announcements make 16. The settling below gives a seventeenth time to
  // show up before the exact count is checked.
  ASSERT_TRUE(WaitUntil([&] { return EventsNamed("kdm_camera_property_updated").size() >= before + 16; }));
  ASSERT_TRUE(Transcript().AwaitSettled(camsim::kSettlePatience));
  EXPECT_EQ(EventsNamed("kdm_camera_property_updated").size(), before + 16);

  // Roll on a QV0860 belongs to one sensor.
  before = EventsNamed("kdm_camera_property_updated").size();
  Set(7, cmROLL, "180");
  EXPECT_EQ(AnnouncedSince(EventsNamed("kdm_camera_property_updated"), before),
            (std::vector<std::pair<std::string, std::string>>{{"31", "7"}}));
  mark = Mark();
  // Camera 7 is the third sensor of the camera that starts at 5, and the register ends up with its
  // bit alone: 1 << 2 is 4.
  EXPECT_EQ(camera_->With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 236); }), 4);
}

// Unlike the QV0860 above, where a roll is announced for the one camera set, a single change here
// is announced for all four, in ascending order.
TEST_F(PropertyTest, RollOnAQV0880RunsForEverySensor) {
  Owned loader = Attach(1, "880/61708", 4, "roll=0\r\n");
  const std::size_t before = EventsNamed("kdm_camera_property_updated").size();
  Set(1, cmROLL, "180");
  ASSERT_TRUE(WaitUntil([&] { return EventsNamed("kdm_camera_property_updated").size() >= before + 4; }));
  const std::vector<std::pair<std::string, std::string>> each = {{"31", "1"}, {"31", "2"}, {"31", "3"}, {"31", "4"}};
  EXPECT_EQ(AnnouncedSince(EventsNamed("kdm_camera_property_updated"), before), each);
}

TEST_F(PropertyTest, DefaultsAreAppliedInAscendingPropertyOrder) {
  Owned loader = Attach(1, "410/61705", 1, "brightness=40\r\n");
  const std::size_t before = EventsNamed("kdm_camera_property_updated").size();
  Offer("kdm_set_deflt_camera_properties", {{"cam", "1"}});
  const int last_before = Announcements(1, cmSAVE_TIMES_EN);
  // The announcement of cmSAVE_TIMES_EN serves as the sign that the walk through the defaults has
  // come far enough to be judged.
  ASSERT_TRUE(WaitUntil([&] { return Announcements(1, cmSAVE_TIMES_EN) > last_before; }));
  const std::vector<Event> events = EventsNamed("kdm_camera_property_updated");
  int last = 0;
  int count = 0;
  for (std::size_t i = before; i < events.size(); ++i) {
    const int property = std::stoi(events[i].Get("property"));
    // The lens setter announces the lens's own iris values on its way.
    if (property == cmIRIS_SPEED || property == cmIRIS_REPOSITION_F_STOPS ||
        property == cmIRIS_REPOSITION_F_STOPS_MIN) {
      continue;
    }
    // Strictly greater, so a property applied twice fails as well as one applied out of order.
    EXPECT_GT(property, last);
    last = property;
    ++count;
  }
  // Keeps the loop from passing on an empty or very short list.
  EXPECT_GT(count, 20);
  EXPECT_EQ(Stored(1, cmBRIGHTNESS), settings_->GetPropertyDefault(cmBRIGHTNESS, settings_->GetCamera(1)));
}

TEST_F(PropertyTest, AnExposureChangeDipsTheBrightnessAndRestoresItOnTheLoadersClock) {
  Owned loader = Attach(1, "410/61705", 1, "brightness=30\r\nauto_exposition=0\r\n");
  // Held, the loader's clock moves only as the test moves it: the three changes below fall within one second of
  // it however long the machine takes over them.
  loaderClock_.Hold();
  // The attach causes brightness dips of its own. They have to be over before the mark, or their
  // writes to the same register would mix with the ones counted here.
  ASSERT_TRUE(PastTheAttachDips());
  const std::size_t mark = Mark();
  Set(1, cmAUTO_EXPOSITION, "1");
  Set(1, cmAUTO_EXPOSITION, "0");
  Set(1, cmAUTO_EXPOSITION, "1");  // a second dip within the second moves the tasks and adds none
  EXPECT_EQ(Since(mark).WritesOf(3, 2), std::vector<int>{25});
  // Just over a second of loader time brings the second write and another such step the third.
  // Each step waits for its write, as the loader does the work on its own side after the clock has
  // moved.
  loaderClock_.Advance(std::chrono::milliseconds(1100));
  ASSERT_TRUE(WaitUntil([&] { return Since(mark).WritesOf(3, 2).size() == 2; }));
  loaderClock_.Advance(std::chrono::milliseconds(1100));
  ASSERT_TRUE(WaitUntil([&] { return Since(mark).WritesOf(3, 2).size() == 3; }));
  // Three more seconds, then a quiet line: a task left over from the first two changes would come
  // due now and add a fourth value.
  loaderClock_.Advance(std::chrono::seconds(3));
  ASSERT_TRUE(Transcript().AwaitSettled(camsim::kSettlePatience));
  // The register holds 100 plus the brightness: 25 is the dip to -75, 175 the swing to 75, and 130
  // the stored 30 put back.
  EXPECT_EQ(Since(mark).WritesOf(3, 2), (std::vector<int>{25, 175, 130}));
}

TEST_F(PropertyTest, ABrightnessSetDuringTheDipIsTheOneItRestores) {
  Owned loader = Attach(1, "410/61705", 1, "brightness=30\r\nauto_exposition=0\r\n");
  // The brightness is set within the dip's first second of the loader's clock, which only the test moves.
  loaderClock_.Hold();
  ASSERT_TRUE(PastTheAttachDips());
  const std::size_t mark = Mark();
  Set(1, cmAUTO_EXPOSITION, "1");
  // Written at once as 60, although the dip is still running.
  Set(1, cmBRIGHTNESS, "-40");
  loaderClock_.Advance(std::chrono::milliseconds(1100));
  ASSERT_TRUE(WaitUntil([&] { return Since(mark).WritesOf(3, 2).size() == 3; }));
  loaderClock_.Advance(std::chrono::milliseconds(1100));
  ASSERT_TRUE(WaitUntil([&] { return Since(mark).WritesOf(3, 2).size() == 4; }));
  loaderClock_.Advance(std::chrono::seconds(3));
  ASSERT_TRUE(Transcript().AwaitSettled(camsim::kSettlePatience));
  // 25 starts the dip, 60 is the new brightness, 175 the second half of the dip, and 60 comes back
  // at the end. A last value of 130 would mean that the brightness from before the dip had been
  // remembered instead of the current one.
  EXPECT_EQ(Since(mark).WritesOf(3, 2), (std::vector<int>{25, 60, 175, 60}));
  EXPECT_EQ(camera_->With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 2); }), 60);
}

TEST_F(PropertyTest, StoredSettingsShapeThePictureAndComeBackAfterARestart) {
  const std::string keys =
      "brightness=60\r\nquality_full=5\r\nsave_interval=0\r\nsave_enabled=1\r\n"
      "write_sensor_geometry=1\r\nimage_width_size=" +
      std::to_string(960 * 65536 + 160) + "\r\n";
  Owned loader = Attach(1, "410/61705", 1, keys);
  // Lets the attach's brightness dips run out, so that the register can come to rest at 100 + 60.
  loaderClock_.Advance(std::chrono::seconds(3));
  const auto configured = [&] {
    return camera_->With([](camsim::CameraState& s) {
      return s.RegisterOnPage(3, 2) == 160 && s.ReadoutWindow().x == 160 && s.ReadoutWindow().width == 960;
    });
  };
  ASSERT_TRUE(WaitUntil(configured));
  std::size_t mark = Mark();
  // The first full-resolution request after the given mark decides: if it carries another quality
  // the answer is false, even when a later request has the right one.
  const auto full_request_quality = [&](std::size_t from) {
    Drain(1);
    for (const std::string& file : CameraTraffic(Transcript(), address_, from).Files()) {
      if (file.rfind("image?res=full;", 0) == 0) return file.find(";quality=5;") != std::string::npos;
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return full_request_quality(mark); }))
      << ::testing::PrintToString(CameraTraffic(Transcript(), address_, mark).Files());

  camera_->PowerCycle();
  // Proves that the restart really lost the settings; otherwise the same check further down could
  // pass without the loader having restored anything.
  EXPECT_FALSE(configured());
  loaderClock_.Advance(std::chrono::seconds(6));
  // The first attach logged this line once, so a count of two means that the loader has attached
  // again.
  ASSERT_TRUE(WaitUntil([&] { return CountInLog("attached to camera") == 2; })) << LogText();
  loaderClock_.Advance(std::chrono::seconds(3));
  ASSERT_TRUE(WaitUntil(configured));
  // A fresh mark, so that requests made before the restart cannot answer for those made after it.
  mark = Mark();
  EXPECT_TRUE(WaitUntil([&] { return full_request_quality(mark); }));
}

TEST_F(PropertyTest, AnEventThatMeetsASilentCameraIsReplayedUntilItTakesEffectOnce) {
  Owned loader = Attach(1, "410/61705", 1, "save_enabled=0\r\nwrite_sensor_geometry=1\r\n");
  // A written window leaves the window registers to be read from the camera next time.
  Set(1, cmIMAGE_WIDTH_SIZE, std::to_string(960 * 65536 + 160));
  camsim::FaultPlan silent;
  silent.silence = true;
  // Silenced only after the window above was written, so the next change fails while reading the
  // window registers.
  camera_->SetFaults(silent);
  const int announced = Announcements(1, cmIMAGE_WIDTH_SIZE);
  const std::size_t mark = Mark();

  Offer("kdm_set_camera_property",
        {{"cam", "1"}, {"property", "25"}, {"value", std::to_string(640 * 65536)}, {"version", "1"}});
  Offer("kdm_print_registers", {{"value", "1"}});
  Offer("kdm_request_sensor_size", {{"cam", "1"}});
  // The events behind the failing one take effect while the camera is still silent; every failed try
  // waits out the library's bounds five times.
  constexpr std::chrono::seconds kSilentTries{90};
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_ack_sensor_property") == 1; }, kSilentTries));
  EXPECT_EQ(Announcements(1, cmIMAGE_WIDTH_SIZE), announced);
  // No write of parameter 29 has reached the camera, so the failed tries have left no half-made
  // change behind.
  EXPECT_TRUE(Since(mark).ParameterValues(29).empty());

  camera_->SetFaults({});
  ASSERT_TRUE(WaitUntil([&] { return Announcements(1, cmIMAGE_WIDTH_SIZE) == announced + 1; }, kSilentTries));
  ASSERT_TRUE(Transcript().AwaitSettled(camsim::kSettlePatience));
  // One write in spite of several tries: the replay stops once the event has taken effect.
  EXPECT_EQ(Since(mark).ParameterValues(29), std::vector<int>{0});
  EXPECT_EQ(camera_->With([](camsim::CameraState& s) { return s.ReadoutWindow().width; }), 640);
  // The print switch, taken while the camera was silent, reports the replay's writes.
  EXPECT_GE(CountEvents("kdm_test_print_set_camera_register"), 1);
  // Checked again after the traffic has settled, when a second replay would have raised the count
  // to two.
  EXPECT_EQ(Announcements(1, cmIMAGE_WIDTH_SIZE), announced + 1);
}

}  // namespace
}  // namespace kd::testing
