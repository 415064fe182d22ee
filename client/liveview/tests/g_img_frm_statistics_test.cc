/*
 * Checks the traffic and processor statistics of the live-view window. Data-activity events add to
 * the counters of a camera and of the network; once a refresh finds more than a second gone on the
 * rig's clock, the counters become rates, bar positions and hints, and start again. The tests move
 * that clock and write the processor file themselves, so the expected figures are fixed. Slot 0 is
 * the processor, slot 2 the network, and camera n has slot n + 3.
 */
#include <gtest/gtest.h>

#include "adapters/paint/tests/gui_application.h"
#include "client/core/window_helpers.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"
#include "settings/camera_types/camera_property.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::LiveviewRig;

class StatisticsTest : public GuiTest {
 protected:
  // File and path are in place before Make, so the window starts on the test's figures and not on
  // /proc/stat.
  StatisticsTest() {
    WriteBytes(stat_ / "stat", "cpu 0 0 0 0 0 0 0 0\n");
    TGImgFrm::SetProcessorStatFileForTesting(stat_ / "stat");
    rig_.Make();
  }
  // The path is set through a static function and outlasts this window, so without the reset later
  // tests would read from this test's folder.
  ~StatisticsTest() override { TGImgFrm::SetProcessorStatFileForTesting("/proc/stat"); }

  void Activity(const std::string& camera, const std::string& bytes) {
    Event event("kdm_data_activity", Event::kDefaultPriority);
    event.Set("cam", camera);
    event.Set("value", bytes);
    rig_.Window().ProcessEvent(event);
  }
  std::vector<int> Slots() {
    std::vector<int> found;
    for (const auto& [slot, bar] : rig_.Window().TrafficPanel().bars) found.push_back(slot);
    return found;
  }
  // Ends a period `ms` after the last one.
  void EndPeriodAfter(std::chrono::milliseconds ms) {
    // A refresh too early does not end the period, and the elapsed time carries over to the next
    // call.
    rig_.clock.Advance(ms);
    rig_.Window().RefreshStatistics();
  }
  std::string Hint(int slot) { return ToUtf8(rig_.Window().TrafficPanel().bars.at(slot).hint); }

  TempFolder stat_;
  LiveviewRig rig_{64};
};

TEST_F(StatisticsTest, FirstActivityMakesTheBarsAndWidensThePanel) {
  Activity("5", "1000");
  EXPECT_EQ(Slots(), (std::vector<int>{0, 2, 8}));
  // The width is 14 per slot plus 2, with unused slots counted: slots 0 to 8 give 9 * 14 + 2 =
  // 128.
  EXPECT_EQ(rig_.Window().TrafficPanel().width, 128);
  EXPECT_EQ(rig_.Window().TrafficPanel().bars.at(8).left, 112);
  EXPECT_EQ(rig_.Window().TrafficPanel().bars.at(8).breakPos, 0);
  EXPECT_EQ(rig_.Window().TrafficPanel().bars.at(2).breakPos, 10);
  Activity("61", "1000");  // beyond the old fixed tables
  EXPECT_EQ(Slots(), (std::vector<int>{0, 2, 8, 64}));
  EXPECT_EQ(rig_.Window().TrafficPanel().width, 65 * 14 + 2);
}

TEST_F(StatisticsTest, CameraZeroCountsOnlyTheNetworkAndBadCamerasAreRefused) {
  Activity("0", "1000");
  EXPECT_EQ(Slots(), (std::vector<int>{0, 2}));
  EXPECT_EQ(rig_.Window().TrafficPanel().width, 3 * 14 + 2);
  rig_.Prints();
  // 4294967297 is 2^32 + 1 and would wrap to camera 1 in 32 bits; 65 is one past the last camera.
  // 2147483648 is one above the signed 32-bit maximum. Six cameras and five sizes make the eleven
  // refusals.
  for (const char* camera : {"-1", "65", "x", "1 ", "+-1", "4294967297"}) Activity(camera, "10");
  for (const char* bytes : {"lots", "-1", "2147483648", "1e10", ""}) Activity("3", bytes);
  EXPECT_EQ(rig_.Prints().size(), 11u);
  EXPECT_EQ(Slots(), (std::vector<int>{0, 2}));
}

TEST_F(StatisticsTest, PeriodsEndAfterASecondAndGiveTheRates) {
  Activity("1", "312500");
  Activity("1", "312500");
  EndPeriodAfter(900ms);
  EXPECT_EQ(rig_.Window().SlotRates(4).first, 0.0f);
  EndPeriodAfter(600ms);  // 1500 ms after the start
  // Two events in 1.5 s are 1.33 per second; 625000 bytes are 5 million bits, or 3.33 million per
  // second.
  EXPECT_NEAR(rig_.Window().SlotRates(4).first, 2 * 1000.0 / 1500, 1e-4);
  EXPECT_NEAR(rig_.Window().SlotRates(4).second, 625000 * 8 * 1000.0 / 1500 * 1e-6, 1e-4);
  EXPECT_EQ(Hint(4), "Camera1 :   1.33 fps,   3.33 Mbps");
  EXPECT_EQ(Hint(2), "Network Usage :   3.33 Mbps");
  EXPECT_EQ(Hint(0), "CPU Usage : 0%");
  // The counters start again.
  EndPeriodAfter(1001ms);
  EXPECT_EQ(rig_.Window().SlotRates(4).first, 0.0f);
}

TEST_F(StatisticsTest, TheNetworkScaleClimbsAndComesDownAStepAtATime) {
  struct Case {
    double megabits;
    std::int64_t scale;
  };
  // The scale carries over between rows: 1150 raises it to 1200 million, the first 115 lowers it
  // to 1100 million and the second keeps it there.
  const Case cases[] = {{250, 300000000},  {1150, 1200000000}, {115, 1100000000},
                        {115, 1100000000}, {99, 100000000},    {12.34, 100000000}};
  for (const Case& c : cases) {
    Activity("0", std::to_string(static_cast<long long>(c.megabits * 1e6 / 8)));
    EndPeriodAfter(1001ms);
    // A period of 1001 ms gives a little less than the bytes' figure per second.
    EXPECT_EQ(rig_.Window().NetworkScale(), c.scale) << c.megabits;
  }
  // 12.34 megabits in 1.001 s is about 12.33 percent of the 100 million scale, cut to 12.
  EXPECT_EQ(rig_.Window().TrafficPanel().bars.at(2).position, 12);
}

TEST_F(StatisticsTest, CameraBarsStandAgainstTheBusiestCamera) {
  Activity("1", "100000");
  Activity("2", "50000");
  EndPeriodAfter(1001ms);
  EXPECT_EQ(rig_.Window().TrafficPanel().bars.at(4).position, 100);
  EXPECT_EQ(rig_.Window().TrafficPanel().bars.at(5).position, 50);
}

TEST_F(StatisticsTest, NumbersReadAsTheConversionReadsThem) {
  Activity("+1", "100000.9");  // a real number is truncated
  Activity("002", "5e4");
  EndPeriodAfter(1001ms);
  EXPECT_EQ(rig_.Window().TrafficPanel().bars.at(4).position, 100);
  EXPECT_EQ(rig_.Window().TrafficPanel().bars.at(5).position, 50);
  Activity("3", "999999999");  // the longest number summed inline
  Activity("4", "2147483647");
  EndPeriodAfter(1001ms);
  // 999999999 of 2147483647 is 46.57 percent, cut to 46.
  EXPECT_EQ(rig_.Window().TrafficPanel().bars.at(6).position, 46);
  EXPECT_EQ(rig_.Window().TrafficPanel().bars.at(7).position, 100);
  EXPECT_TRUE(rig_.Prints().empty());
}

// Whatever pairs an event carries, the camera is read before the size, and a missing key is refused by
// its name; pairs the handler does not know are passed over.
TEST_F(StatisticsTest, EventsWithMissingOrExtraPairs) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string print;  // empty: counted
  };
  const std::string refused = "[GImageForm] kdm_data_activity refused: ";
  // Two rows fix the order of the checks. With "x" and no value the conversion fails first, so the
  // camera is converted before the value is looked up; with 99 and no value the missing key is
  // reported, so the range is tested later.
  const Case cases[] = {
      {{{"value", "100"}}, refused + "key: \"cam\" not found"},
      {{}, refused + "key: \"cam\" not found"},
      {{{"cam", "2"}}, refused + "key: \"value\" not found"},
      {{{"cam", "x"}}, refused + "'x' is not a valid integer value"},
      {{{"cam", "99"}}, refused + "key: \"value\" not found"},
      {{{"cam", "99"}, {"value", "1"}}, refused + "camera 99 out of range"},
      {{{"Cam", "2"}, {"value", "100"}}, refused + "key: \"cam\" not found"},
      {{{"cam", "2"}, {"values", "100"}, {"valu", "1"}}, refused + "key: \"value\" not found"},
      {{{"a", "1"}, {"cam", "2"}, {"source", "1"}, {"value", "100"}, {"zz", "x"}}, ""},
      {{{"value", "50"}, {"cam", "3"}}, ""},
  };
  for (const Case& c : cases) {
    Event event("kdm_data_activity", Event::kDefaultPriority);
    for (const auto& [key, value] : c.pairs) event.Set(key, value);
    rig_.Window().ProcessEvent(event);
    const std::vector<std::string> prints = rig_.Prints();
    if (c.print.empty()) {
      EXPECT_TRUE(prints.empty()) << event.ToString();
    } else {
      EXPECT_EQ(prints, std::vector<std::string>{c.print}) << event.ToString();
    }
  }
  EndPeriodAfter(1001ms);
  EXPECT_EQ(Slots(), (std::vector<int>{0, 2, 5, 6}));
  EXPECT_EQ(rig_.Window().TrafficPanel().bars.at(5).position, 100);
  EXPECT_EQ(rig_.Window().TrafficPanel().bars.at(6).position, 50);
}

TEST_F(StatisticsTest, TheTileHintNamesTheCameraUnderThePointer) {
  rig_.settings->SetCameraProperty(1, cmDESCRIPTION, "Gate");
  rig_.Window().SetBigCamera(1);
  rig_.Window().ShowRegime().Set(SHOW_REGIME{2});
  // Ten events in 1.001 s show as 9.99 fps, and their 312500 bytes, 2.5 million bits, as 2.50
  // Mbps.
  for (int i = 0; i < 10; ++i) Activity("1", "31250");
  EndPeriodAfter(1000ms + 1ms);
  rig_.Window().SetPointerForTesting(5, 5);
  rig_.Window().ShowTileStatisticsHint();
  EXPECT_EQ(ToUtf8(rig_.view.hint), "   9.99 fps,   2.50 Mbps,  Gate");
  rig_.Window().ShowRegime().Set(SHOW_REGIME{1});
  rig_.Window().SetPointerForTesting(-50, -50);
  rig_.Window().ShowTileStatisticsHint();
  EXPECT_EQ(rig_.view.hint, u"");
}

TEST_F(StatisticsTest, ProcessorLoadComparesTwoSamples) {
  TGImgFrm& w = rig_.Window();
  WriteBytes(stat_ / "stat", "cpu 100 0 100 800 0 0 0 0\n");
  EXPECT_EQ(w.GetProcessorLoad(), 0);  // the first sample
  // User, system, idle and iowait grow by 50, 20, 200 and 30; iowait counts as idle time, which
  // makes the 230.
  WriteBytes(stat_ / "stat", "cpu 150 0 120 1000 30 0 0 0\n");
  // idle 230 of 300: 100 - 76.67 + 0.5 -> 23
  EXPECT_EQ(w.GetProcessorLoad(), 23);
  std::filesystem::remove(stat_ / "stat");
  EXPECT_EQ(w.GetProcessorLoad(), 0);
  WriteBytes(stat_ / "stat", "cpu 250 0 120 1100 30 0 0 0\n");
  // Since the second sample user and idle each grew by 100, so half the time was idle. The failed
  // read in between must not replace that sample.
  EXPECT_EQ(w.GetProcessorLoad(), 50);  // against the last good sample
}

}  // namespace
}  // namespace kd
