/*
 * Drives the developer window's logic through a recording view, a rig with settings, counters and
 * queues, and a clock that the tests move by hand. A test calls a control handler or sends an
 * event, then compares the texts, ticks and enabled states the view recorded with the events the
 * rig saw posted. Reading the posted events also empties them, so each comparison covers what
 * happened since the one before. The page is built on first use, which leaves a test time to
 * prepare rights and input. Pools, exit state and system power are process-wide, so the tests that
 * use them set them up and reset them themselves.
 */
#include "client/forms/diagnostics/developer_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "adapters/paint/tests/gui_application.h"
#include "client/core/kd_statistic.h"
#include "client/core/window_helpers.h"
#include "client/forms/diagnostics/tests/diagnostics_rig.h"
#include "foundation/conversions.h"
#include "foundation/fatal_exit.h"
#include "foundation/frame_buffers.h"
#include "foundation/real_system.h"
#include "foundation/tests/fake_power.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::DiagnosticsRig;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordingDeveloperView;
using Control = DeveloperPage::Control;
using std::chrono::milliseconds;

class DeveloperPageTest : public GuiTest {
 protected:
  // The second text is the content of the [test] settings section, and the third gives one drive
  // letter for each camera.
  explicit DeveloperPageTest(int cameras = 3, const std::string& test = "", const std::string& disks = "")
      : rig_(cameras, test, disks) {}

  // Builds the window on the first call and returns the same one afterwards. admin_ is handed over
  // at that moment, so a test that restricts rights must set it before the first call, while
  // stored_ is looked up on each request and may change later.
  DeveloperPage& Page() {
    if (!page_) {
      page_ = std::make_unique<DeveloperPage>(
          view_,
          DeveloperPage::Services{&rig_.GetCurrent(), &rig_.GetClock(),
                                  [this](IMAGE_SOURCE source) { return stored_[source]; }, folder_ / "status", admin_});
      page_->FormCreate();
    }
    return *page_;
  }
  void Send(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
    Event event = DiagnosticsRig::MakeEvent(name, std::move(parameters));
    Page().ProcessEvent(event);
  }
  void Advance(int ms) { rig_.GetClock().Advance(milliseconds(ms)); }
  KDStatistic& Statistic() { return *rig_.GetCurrent().statistic; }
  // Rows count from 0: row 0 is camera 1, and with three cameras row 3 is the total. at() throws
  // for a row that was not recorded.
  const std::vector<std::string>& Row(int row) { return view_.cells.at(static_cast<std::size_t>(row)); }
  // Writes the two lines the memory display needs, in kilobytes as /proc/self/status gives them.
  // The page reads the file when it refreshes, so call this before ShowPoolsAndMemory.
  void WriteStatus(std::uint64_t peak_kb, std::uint64_t data_kb) {
    WriteBytes(folder_ / "status",
               "VmHWM:\t" + std::to_string(peak_kb) + " kB\nVmData:\t" + std::to_string(data_kb) + " kB\n");
  }

  TempFolder folder_;
  AdminCheck admin_;  // empty: everybody may
  DiagnosticsRig rig_;
  RecordingDeveloperView view_;
  std::map<IMAGE_SOURCE, std::size_t> stored_;
  // Declared last so that it is destroyed first, while the view and the rig it holds references to
  // still exist.
  std::unique_ptr<DeveloperPage> page_;
};

TEST_F(DeveloperPageTest, CreationBuildsCaptionTableAndSwitches) {
  Page();
  EXPECT_EQ(view_.caption, "Kaleidan  Run Time: " + DateTimeToStr(DateTime::Now(rig_.GetClock())));
  EXPECT_EQ(view_.left, 0);
  EXPECT_EQ(view_.top, 0);
  // The camera column comes first and the eight figure columns follow, so cell n of a row stands
  // under column n + 1.
  EXPECT_THAT(view_.columns,
              ElementsAre(DeveloperPage::Column{"cam", 32}, DeveloperPage::Column{"received", -1},
                          DeveloperPage::Column{"received kbytes", -1}, DeveloperPage::Column{"nerrs", -1},
                          DeveloperPage::Column{"showing", -1}, DeveloperPage::Column{"show arch", -1},
                          DeveloperPage::Column{"saved", 96}, DeveloperPage::Column{"saved kbytes", 136},
                          DeveloperPage::Column{"sent", 64}));
  EXPECT_THAT(view_.rows, ElementsAre("1", "2", "3", "total"));
  ASSERT_EQ(view_.readLineItems.size(), 32u);
  EXPECT_EQ(view_.readLineItems.front(), "1");
  EXPECT_EQ(view_.readLineItems.back(), "32");
  EXPECT_FALSE(view_.checked[Control::kCheckBox3]);
  EXPECT_FALSE(view_.enabled[Control::kCheckBox3]);
  EXPECT_EQ(view_.texts[Control::kEdit6], "") << "lost_packets missing: created empty";
  EXPECT_EQ(rig_.Settings().Get("test", "lost_packets"), "");
  EXPECT_EQ(rig_.Settings().Get("test", "direct_write_page"), "0");
  EXPECT_FALSE(view_.checked[Control::kCheckBox5]);
  EXPECT_THAT(rig_.Posted(), ::testing::IsEmpty()) << "building the window posts nothing";
}

// Kept apart from DeveloperPageTest because each case needs a rig and a page of its own, built on
// different settings.
class DeveloperPageSettingsTest : public GuiTest {};

TEST_F(DeveloperPageSettingsTest, TestKeysAreReadAsNumbersAndABadOneIsRepaired) {
  struct Case {
    const char* text;
    bool checked;
    const char* stored;
    bool message;
  };
  // Text is truncated before it is tested: "2.7" becomes 2 and ticks the box, "0.5" becomes 0 and
  // does not, and both stay stored as written. "abc" is no number, so it counts as 0, is stored as
  // "0" and is reported.
  const Case cases[] = {{"2.7", true, "2.7", false}, {"0.5", false, "0.5", false}, {"abc", false, "0", true}};
  for (const Case& c : cases) {
    DiagnosticsRig rig(1, std::string("direct_write_page=") + c.text + "\r\nlost_packets=7\r\n");
    RecordingDeveloperView view;
    DeveloperPage page(view, {&rig.GetCurrent(), &rig.GetClock(), {}, "/nonexistent"});
    page.FormCreate();
    EXPECT_EQ(view.checked[Control::kCheckBox5], c.checked) << c.text;
    EXPECT_EQ(rig.Settings().Get("test", "direct_write_page"), c.stored) << c.text;
    EXPECT_EQ(view.texts[Control::kEdit6], "7");
    const auto posted = rig.Posted();
    if (c.message) {
      EXPECT_THAT(posted, ElementsAre(HasSubstr("[MForm] [test] direct_write_page: 'abc'"))) << c.text;
    } else {
      EXPECT_THAT(posted, ::testing::IsEmpty()) << c.text;
    }
  }
}

TEST_F(DeveloperPageTest, BuildingTheWindowDropsNoEventOfAnotherThread) {
  std::atomic<bool> started{false};
  std::thread poster([&] {
    started = true;
    for (int i = 0; i < 1000; ++i) PostEvent(Event("kdm_other", Event::kDefaultPriority));
  });
  while (!started) std::this_thread::yield();
  // The wait above ends once the other thread is running, so the window can be built while events
  // are still coming in. The count is taken after the join, when the posting is over, and a window
  // that emptied the queue would leave fewer than 1000.
  Page();
  poster.join();
  EXPECT_EQ(rig_.GetCurrent().inputQueue.Size(), 1000);
}

// Follows one window through showing, hiding and a change of interval. The refresh is due when the
// full interval has passed: 999 ms is too early and 1000 ms is enough.
TEST_F(DeveloperPageTest, RefreshTickFollowsVisibilityAndTheInterval) {
  Page();
  const auto refreshes = [this] { return view_.cellWrites / 4; };  // four rows a refresh
  Page().RefreshTick();                                            // hidden: sets the start only
  EXPECT_EQ(refreshes(), 0);
  view_.shown = true;
  Advance(999);
  Page().RefreshTick();
  EXPECT_EQ(refreshes(), 0);
  Advance(1);
  Page().RefreshTick();
  EXPECT_EQ(refreshes(), 1);
  Advance(999);
  Page().RefreshTick();
  EXPECT_EQ(refreshes(), 1);
  Advance(1);
  Page().RefreshTick();
  EXPECT_EQ(refreshes(), 2);
  view_.shown = false;
  // Hidden ticks do not restart the interval. After these ten seconds the first tick with the
  // window shown is overdue and refreshes at once.
  for (int i = 0; i < 10; ++i) {
    Advance(1000);
    Page().RefreshTick();
  }
  EXPECT_EQ(refreshes(), 2);
  view_.shown = true;
  Page().RefreshTick();
  EXPECT_EQ(refreshes(), 3);
  Advance(3000);
  // The new interval is measured from the last refresh and not from the selection: 3000 ms have
  // passed, which is too short for 5000, and 2000 more make it due.
  Page().ComboBox3Select(3);
  EXPECT_EQ(Page().RefreshInterval(), 5000);
  Page().RefreshTick();
  EXPECT_EQ(refreshes(), 3);
  Advance(2000);
  Page().RefreshTick();
  EXPECT_EQ(refreshes(), 4);
  rig_.GetClock().SetWall(rig_.GetClock().WallNow() + std::chrono::hours(1));
  Page().RefreshTick();
  EXPECT_EQ(refreshes(), 4) << "a wall-clock jump forces nothing";
}

TEST_F(DeveloperPageTest, StatisticsTable) {
  Page();
  // These are counter numbers and not columns: counter 6 shows up in cell 5 of a row. Frames and
  // kilobytes are kept in separate sets, so both can use number 0.
  const STATISTIC received{0};
  const STATISTIC saved{6};
  const STATISTIC_EX received_kb{0};
  // elapsed 0: the readings alone, totals with rate 0
  Statistic().Add(received, 1, 100);
  Page().FillStatisticsTable();
  EXPECT_EQ(Row(0)[0], "100");
  EXPECT_EQ(Row(0)[2], "0");
  EXPECT_THAT(Row(3), ElementsAre("100 / 0", "0 / 0", "0 / 0", "0 / 0", "0 / 0", "0 / 0", "0 / 0", "0 / 0"));

  // Between the two fills 1000 + 3000 = 4000 ms pass. Twelve more frames give 12 / 4 = 3.0 a
  // second, and 2500 kilobytes give 625. The total row shows the frame rate without a decimal.
  Statistic().Add(received, 1, 12);
  Statistic().AddEx(received_kb, 1, 2500);
  Advance(1000);
  Statistic().Add(saved, 2, 1);
  Advance(3000);
  Page().FillStatisticsTable();
  EXPECT_EQ(Row(0)[0], "112 / 3.0");
  EXPECT_EQ(Row(0)[1], "2500 / 625");
  EXPECT_EQ(Row(0)[2], "0") << "nerrs has no rate";
  EXPECT_EQ(Row(1)[5], "1 / 0.3") << "1 frame in 4000 ms rounds to 0.3";
  EXPECT_EQ(Row(3)[0], "112 / 3");
  EXPECT_EQ(Row(3)[1], "2500 / 625");
  EXPECT_EQ(Row(3)[2], "0 / 0");

  // Clearing makes the next readings smaller than the stored ones, here 0 after 112. The rate has
  // to come out as 0 and not as a negative number.
  Page().Button6Click();  // "Clear statistic"
  Advance(1000);
  Page().FillStatisticsTable();
  EXPECT_EQ(Row(0)[0], "0 / 0.0");
  EXPECT_EQ(Row(0)[1], "0 / 0");
  EXPECT_EQ(Row(3)[0], "0 / 0") << "a drop adds nothing to the totals";

  // A kilobyte total past 2^32: the rate comes from the full readings.
  Statistic().AddEx(received_kb, 2, (std::int64_t{1} << 32) + 10);
  Advance(1000);
  Page().FillStatisticsTable();
  // The fill before this stored 2^32 + 10 as the previous reading, so 1000 more in one second is a
  // rate of 1000. Readings cut to 32 bits would show a total of 1010 instead of 4294968306.
  Statistic().AddEx(received_kb, 2, 1000);
  Advance(1000);
  Page().FillStatisticsTable();
  EXPECT_EQ(Row(1)[1], "4294968306 / 1000");
}

class DeveloperPageDrivesTest : public DeveloperPageTest {
 protected:
  // Camera 2 gets the letter Z, which the window shows as a dash for no current drive.
  DeveloperPageDrivesTest() : DeveloperPageTest(3, "", "DZD") {}
};

TEST_F(DeveloperPageDrivesTest, ACameraWithoutACurrentDriveShowsADash) {
  Page().FillStatisticsTable();
  EXPECT_EQ(view_.texts[Control::kEdit3], "1: D, 2: -, 3: D");
}

TEST_F(DeveloperPageTest, PoolsMemoryQueuesAndConnections) {
  // The pools are shared by the whole process, so buffers left by earlier tests would otherwise be
  // counted below.
  KdStream::ClearPool();
  KdBitmap::ClearPool();
  std::vector<KdStream> streams;
  for (int capacity : {1000, 2000, 3000, 4000, 5000}) streams.emplace_back(capacity);
  streams.resize(2);  // three back in the pool
  // Two by two pixels of 24 bits take 2 * 2 * 3 = 12 bytes, the size expected in the bitmap part
  // of the text.
  KdBitmap bitmap(2, 2, 24);
  // The text shows one sum over the image sources, 2 + 1 = 3.
  stored_[IMAGE_SOURCE(2)] = 2;
  stored_[IMAGE_SOURCE(1)] = 1;
  for (int camera = 1; camera <= 5; ++camera) {
    LoaderInfo frame;
    frame.camera = camera;
    rig_.GetCurrent().zoomFrames.Set(frame);
  }
  Page();
  // The expected byte count is taken from the pool itself, because the streams round their
  // capacities up and the five requested sizes do not add up to it.
  const PoolInfo info = KdStream::GetPoolInfo();
  ASSERT_EQ(info.free_buffers, 3);
  ASSERT_GT(info.total_bytes, 999) << "the reserved capacities, rounded up by the stream";
  // The window shows bytes: 3000 * 1024 = 3072000. The figure in brackets is the change since the
  // previous reading, and the first reading is compared with 0.
  WriteStatus(3000, 2000);
  Page().ShowPoolsAndMemory();
  EXPECT_EQ(view_.texts[Control::kEdit19],
            "strms: 3 2 5 * " + GroupText(std::to_string(info.total_bytes), 3, '.') + " / bmps: 0 1 * 12 / 3 / zm: 5");
  EXPECT_EQ(view_.texts[Control::kEdit20], "memory used: 3.072.000 (3072000), virtual memory: 2.048.000 (2048000)");
  WriteStatus(2023, 2004);  // down by 1,000,448 bytes, up by 4096
  Page().ShowPoolsAndMemory();
  EXPECT_EQ(view_.texts[Control::kEdit20], "memory used: 2.071.552 (-1000448), virtual memory: 2.052.096 (4096)");
  // Without the file the display says so and does not keep showing old figures.
  std::filesystem::remove(folder_ / "status");
  Page().ShowPoolsAndMemory();
  EXPECT_EQ(view_.texts[Control::kEdit20], "not available");
  WriteStatus(2023, 2004);
  Page().ShowPoolsAndMemory();
  EXPECT_EQ(view_.texts[Control::kEdit20], "memory used: 2.071.552 (0), virtual memory: 2.052.096 (0)")
      << "a failed read keeps the stored values";

  Current& current = rig_.GetCurrent();
  // Two frames wait for drive D and none in the other recording queue, hence "2 0" below.
  current.recordingQueues.at('D').push(LoaderInfo{});
  current.recordingQueues.at('D').push(LoaderInfo{});
  current.frameQueues.at(0).push(LoaderInfo{});
  Page().ShowQueueSizes();
  EXPECT_EQ(view_.texts[Control::kEdit13], "2 0");
  EXPECT_EQ(view_.texts[Control::kEdit23], "1");
  EXPECT_EQ(view_.texts[Control::kEdit27], "0");

  Statistic().AddCommon(STATISTIC_COMMON(0), 2);
  Page().ShowServerConnections();
  EXPECT_EQ(view_.texts[Control::kEdit15], "2");
  Page().Button6Click();
  Page().ShowServerConnections();
  EXPECT_EQ(view_.texts[Control::kEdit15], "2") << "Clear statistic keeps the common counter";
}

// Runs the switches one after another on a single window, so state carries over from case to case.
// That is why ShowRequest posts 1 and then 0, and why the user warnings count from 1 to 2.
TEST_F(DeveloperPageTest, TestSwitches) {
  Page();
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> posted;
  };
  // Changes the recorded tick without running a handler, so each case calls the click handler
  // itself afterwards.
  auto set = [this](Control control, bool on) { view_.checked[control] = on; };
  const Case cases[] = {
      {"Video Accept unticked",
       [&] { set(Control::kCheckBox1, false), Page().CheckBox1Click(); },
       {"kdm_test_video_accept value=0"}},
      {"decompress quality", [&] { Page().ComboBox1Select(2); }, {"kdm_test_decompress_mode value=2"}},
      {"ShowRequest twice",
       [&] { Page().Button9Click(), Page().Button9Click(); },
       {"kdm_show_request_to_camera cam=1&value=1", "kdm_show_request_to_camera cam=1&value=0"}},
      {"Photo as half",
       [&] { set(Control::kPhotoAsHalfBox, true), Page().PhotoAsHalfBoxClick(); },
       {"test_photo_as_half half=1"}},
      {"VBlank", [&] { set(Control::kVBlankBox, true), Page().VBlankBoxClick(); }, {"kdm_test_vblank value=1"}},
      {"Button5 twice",
       [&] { Page().Button5Click(), Page().Button5Click(); },
       {"kdm_user_warning msg=1", "kdm_user_warning msg=2"}},
      {"Button15", [&] { Page().Button15Click(); }, {"kdm_photo cam=1&mode=1"}},
      {"read line 32", [&] { Page().ComboBox2Select("32"); }, {"kdm_test_read_line_factor value=32"}},
      {"Update abc",
       [&] { view_.texts[Control::kEdit6] = "abc", Page().Button16Click(); },
       {"kdm_test_lost_packets value=abc"}},
      {"Archive Priority unticked",
       [&] { set(Control::kCheckBox7, false), Page().CheckBox7Click(); },
       {"kdm_test_use_primary_queue_size use=0"}},
      {"Error test", [&] { Page().Button1Click(); }, {"kdm_test_error "}},
      {"Factory Defaults", [&] { Page().Button8Click(); }, {"on_kdm_test_factory_defaults cam=1"}},
      {"Save To Flash", [&] { Page().Button14Click(); }, {"on_kdm_test_save_to_flash cam=1"}},
  };
  // Posted hands over the events gathered since its last call, so a case is compared with its own
  // events alone.
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(rig_.Posted(), c.posted) << c.name;
  }
  // The vertical blank switch is also stored in the settings, besides the event it posts.
  EXPECT_EQ(rig_.Settings().Get("test", "vblank_regulation"), "1");
  // Left by the last case: a camera command shows "processing" and keeps its button disabled until
  // the answer event arrives.
  EXPECT_EQ(view_.texts[Control::kLabel28], "processing");
  EXPECT_FALSE(view_.enabled[Control::kButton14]);

  set(Control::kBlackWhiteBox, true);
  Page().BlackWhiteBoxClick();
  EXPECT_TRUE(view_.enabled[Control::kBlackWhiteStretchBox]);
  set(Control::kBlackWhiteBox, false);
  Page().BlackWhiteBoxClick();
  EXPECT_FALSE(view_.enabled[Control::kBlackWhiteStretchBox]);
  EXPECT_EQ(rig_.Posted(),
            (std::vector<std::string>{"kdm_test_black_and_white1 value=1", "kdm_test_black_and_white1 value=0"}));

  Page().ComboBox3Select(3);
  EXPECT_EQ(Page().RefreshInterval(), 5000);
  // Index 7 belongs to no interval, so the 5000 ms chosen before stay in force.
  Page().ComboBox3Select(7);
  EXPECT_EQ(Page().RefreshInterval(), 5000);

  // One step is 0.01 in either direction. Text that is no number stays as it was typed, and the
  // reason appears in kEdit3.
  view_.texts[Control::kEdit32] = "1.0";
  Page().UpDown1Click(true);
  EXPECT_EQ(view_.texts[Control::kEdit32], "1.01");
  view_.texts[Control::kEdit32] = "1.0";
  Page().UpDown1Click(false);
  EXPECT_EQ(view_.texts[Control::kEdit32], "0.99");
  view_.texts[Control::kEdit32] = "x";
  Page().UpDown1Click(true);
  EXPECT_EQ(view_.texts[Control::kEdit32], "x");
  EXPECT_THAT(view_.texts[Control::kEdit3], HasSubstr("'x' is not a valid floating point value"));
}

TEST_F(DeveloperPageTest, EndingRestartingAndTheMachineSwitches) {
  ResetFatalExitForTesting();
  std::vector<int> codes;
  SetFatalExitHook([&codes](int code) { codes.push_back(code); });
  Page().Button2Click();
  // The exit state is reset and the hook set again before the second command, so that both exits
  // are recorded: 0 for Terminate, then 1 for Restart.
  ResetFatalExitForTesting();
  SetFatalExitHook([&codes](int code) { codes.push_back(code); });
  Page().Button3Click();
  ResetFatalExitForTesting();
  EXPECT_EQ(codes, (std::vector<int>{0, 1}));

  testing::FakePower power;
  GSystem::SetSystemPowerForTesting(&power);
  Page().Button7Click();
  // The fake is a local variable, so it has to be withdrawn before the test returns.
  GSystem::SetSystemPowerForTesting(nullptr);
  EXPECT_EQ(power.cancels, 1);

  KdStream::ClearPool();
  std::vector<KdStream> streams;
  for (int i = 0; i < 3; ++i) streams.emplace_back(1000);
  // Two of the three buffers go back to the pool and one stays in use. "Clear memory" must free
  // the two and leave the used one counted.
  streams.resize(1);
  LoaderInfo frame;
  frame.camera = 1;
  rig_.GetCurrent().zoomFrames.Set(frame);
  Page().Button4Click();
  EXPECT_EQ(rig_.GetCurrent().zoomFrames.Size(), 0);
  EXPECT_EQ(KdStream::GetPoolInfo().free_buffers, 0);
  EXPECT_EQ(KdStream::GetPoolInfo().used_buffers, 1);
  EXPECT_EQ(KdBitmap::GetPoolInfo().free_buffers, 0);
  EXPECT_TRUE(view_.enabled[Control::kButton4]);

  // "Clear statistic" resets the counters kept for each camera but not the common one, which holds
  // the server connections.
  Statistic().Add(STATISTIC(0), 1, 5);
  Statistic().AddCommon(STATISTIC_COMMON(0), 1);
  Page().Button6Click();
  EXPECT_EQ(Statistic().Get(STATISTIC(0), 1), 0);
  EXPECT_EQ(Statistic().GetCommon(STATISTIC_COMMON(0)), 1);
}

TEST_F(DeveloperPageTest, EventHandlers) {
  Page();
  // The group opens for camera 1 from version 50412 on. 50411 is too low, camera 2 does not count,
  // and "50412.9" is truncated to 50412 and is enough.
  view_.enabled[Control::kGroupBox6] = false;
  Send("kdm_camera_accessible", {{"cam", "1"}, {"version", "50411"}});
  EXPECT_FALSE(view_.enabled[Control::kGroupBox6]);
  Send("kdm_camera_accessible", {{"cam", "2"}, {"version", "50412"}});
  EXPECT_FALSE(view_.enabled[Control::kGroupBox6]);
  Send("kdm_camera_accessible", {{"cam", "1"}, {"version", "50412.9"}});
  EXPECT_TRUE(view_.enabled[Control::kGroupBox6]);
  Send("kdm_camera_accessible", {{"cam", "1"}, {"version", "50411"}});
  EXPECT_TRUE(view_.enabled[Control::kGroupBox6]) << "never disabled again";

  struct Answer {
    const char* event;
    const char* res;
    const char* shown;
    Control button;
  };
  // A result of 0 means failure, and -3 shows that a negative one still counts as success. In
  // either case the answer enables the button of its own command again.
  const Answer answers[] = {
      {"on_kdm_test_factory_defaults_answer", "0", "failed", Control::kButton8},
      {"on_kdm_test_factory_defaults_answer", "1", "success", Control::kButton8},
      {"on_kdm_test_save_to_flash_answer", "-3", "success", Control::kButton14},
  };
  for (const Answer& a : answers) {
    view_.enabled[a.button] = false;
    Send(a.event, {{"cam", "1"}, {"res", a.res}});
    EXPECT_EQ(view_.texts[Control::kLabel28], a.shown) << a.res;
    EXPECT_TRUE(view_.enabled[a.button]) << a.res;
  }

  // Both events write into fields that the statistics refresh also uses, so their texts last only
  // until the next refresh.
  Send("kdm_request_to_camera", {{"value", "req"}});
  Send("kdm_size_img_cam", {{"size", "640x480"}});
  EXPECT_EQ(view_.texts[Control::kEdit20], "req");
  EXPECT_EQ(view_.texts[Control::kEdit3], "640x480");
  Page().RefreshStatistics();
  EXPECT_NE(view_.texts[Control::kEdit20], "req");
  EXPECT_EQ(view_.texts[Control::kEdit3], "1: D, 2: E, 3: D");
  rig_.Settings().Put("test", "lost_packets", "12", true);
  // The event carries no number: the window reads the setting again, so the new value must be
  // stored before the event is sent.
  Send("kdm_lost_packets_updated", {});
  EXPECT_EQ(view_.texts[Control::kEdit6], "12");
  // A copy of the recorded texts, so that a write caused by the two events below would show up as
  // a difference.
  const auto before = view_.texts;
  Send("KDM_TEST_INFO", {});
  Send("kdm_test_info", {});
  EXPECT_EQ(view_.texts, before);
  EXPECT_THAT(rig_.Posted(), ::testing::IsEmpty());

  // Malformed events: one print message each, nothing changed, no exit.
  ResetFatalExitForTesting();
  view_.texts[Control::kLabel28] = "processing";
  view_.enabled[Control::kButton8] = false;
  // One answer lacks "res" and the next has one that is no number. Both stop before the label or
  // the button is touched, so the command still looks unanswered.
  Send("on_kdm_test_factory_defaults_answer", {{"cam", "1"}});
  Send("on_kdm_test_factory_defaults_answer", {{"cam", "1"}, {"res", "x"}});
  view_.enabled[Control::kGroupBox6] = false;
  Send("kdm_camera_accessible", {{"cam", "1"}});
  EXPECT_EQ(view_.texts[Control::kLabel28], "processing");
  EXPECT_FALSE(view_.enabled[Control::kButton8]);
  EXPECT_FALSE(view_.enabled[Control::kGroupBox6]);
  EXPECT_THAT(rig_.Posted(),
              ElementsAre(HasSubstr("[MForm] on_kdm_test_factory_defaults_answer: key: \"res\" not found"),
                          HasSubstr("[MForm] on_kdm_test_factory_defaults_answer: \"res\": 'x'"),
                          HasSubstr("[MForm] kdm_camera_accessible: key: \"version\" not found")));
  // -1 is the code while no exit has been requested, so the malformed events did not end the
  // program.
  EXPECT_EQ(FatalExitCode(), -1);
}

// The window's commands need administrator rights: without them each is refused with one print message
// and nothing else happens; the statistics and the refresh interval stay the operator's.
TEST_F(DeveloperPageTest, CommandsNeedAdministratorRights) {
  bool administrator = false;
  // Captures the flag by reference, so the same window can be refused first and allowed later
  // without being built again.
  admin_ = [&administrator] { return administrator; };
  ResetFatalExitForTesting();
  std::vector<int> codes;
  SetFatalExitHook([&codes](int code) { codes.push_back(code); });
  testing::FakePower power;
  GSystem::SetSystemPowerForTesting(&power);
  Page();
  rig_.Posted();
  Statistic().Add(STATISTIC(0), 1, 1);
  // Set before the commands run, so that a refused "Factory Defaults" that still disabled its
  // button would be noticed.
  view_.enabled[Control::kButton8] = true;
  // Each name has to match the one in the refusal message, as the expected text is put together
  // from it.
  const std::pair<const char*, std::function<void()>> commands[] = {
      {"Terminate", [&] { Page().Button2Click(); }},
      {"Restart", [&] { Page().Button3Click(); }},
      {"Stop system shutdown", [&] { Page().Button7Click(); }},
      {"Clear statistic", [&] { Page().Button6Click(); }},
      {"Error test", [&] { Page().Button1Click(); }},
      {"Factory Defaults", [&] { Page().Button8Click(); }},
      {"Save To Flash", [&] { Page().Button14Click(); }},
      {"Video Accept", [&] { Page().CheckBox1Click(); }},
      {"Update", [&] { Page().Button16Click(); }},
  };
  for (const auto& [name, run] : commands) {
    run();
    EXPECT_EQ(rig_.Posted(), std::vector<std::string>{"print [MForm] " + std::string(name) +
                                                      " refused: the operator is no administrator"});
  }
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(power.cancels, 0);
  EXPECT_EQ(Statistic().Get(STATISTIC(0), 1), 1) << "the statistics were cleared";
  EXPECT_TRUE(view_.enabled[Control::kButton8]) << "a refused command left its button waiting";

  // The rights are asked for at each command, so the change takes effect on the existing window at
  // once.
  administrator = true;
  Page().Button2Click();
  Page().Button7Click();
  Page().Button6Click();
  Page().Button8Click();
  EXPECT_EQ(codes, std::vector<int>{0});
  EXPECT_EQ(power.cancels, 1);
  EXPECT_EQ(Statistic().Get(STATISTIC(0), 1), 0);
  // Of the four commands just allowed, "Factory Defaults" is the one that posts an event, and no
  // refusal may appear beside it.
  EXPECT_EQ(rig_.Posted(), std::vector<std::string>{"on_kdm_test_factory_defaults cam=1"});
  GSystem::SetSystemPowerForTesting(nullptr);
  ResetFatalExitForTesting();
}

}  // namespace
}  // namespace kd
