/*
 * Drives camera loaders with named events against emulated cameras and checks what comes of each:
 * the events sent back, the register writes and file requests the camera saw, the camera's own
 * state and the log. A test adds cameras, configures them, starts the loaders and waits for their
 * announcements before it offers a command. The loaders work asynchronously, so results are polled
 * with WaitUntil, and a count or a transcript mark is taken before the command to separate its
 * effects from those of the attach.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "client/acquisition/qv_loader.h"
#include "client/acquisition/tests/camera_traffic.h"
#include "client/acquisition/tests/loader_rig.h"
#include "foundation/fatal_exit.h"
#include "platform/camproto/camera_protocol.h"
#include "testing/temp_folder.h"

namespace kd::testing {
namespace {

using camsim::WaitUntil;

class CommandTest : public LoaderTest {
 protected:
  // Waits until the loaders of `cameras` have announced them.
  void AwaitAccessible(int count) {
    // The count runs over all events collected so far, so a test that starts loaders in several
    // rounds has to forget the earlier announcements first. A failed assertion here leaves only
    // this helper, not the calling test.
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") >= count; })) << LogText();
    // An announced camera may still have exchanges open. Settling them keeps attach traffic out of
    // the range that a later Mark() begins.
    ASSERT_TRUE(emulator_->GetTranscript().AwaitSettled(camsim::kSettlePatience));
  }
  // `from` is an index into this one camera's transcript entries, as Mark() returns it; 0 takes
  // everything since the camera was added.
  CameraTraffic Traffic(int n, std::size_t from = 0) {
    return CameraTraffic(emulator_->GetTranscript(), camsim::TestAddress(n), from);
  }
  // The number of entries so far is also the index of the next one, so Traffic(n, Mark(n)) starts
  // empty and holds only what follows.
  std::size_t Mark(int n) { return emulator_->GetTranscript().EntriesOf(camsim::TestAddress(n)).size(); }
  // The event as a request whose sender waits for the answer.
  void Request(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
    Event event(name, Event::kDefaultPriority);
    for (auto& [key, value] : parameters) event.Set(key, std::move(value));
    event.SetFlags(Event::kToHandle | Event::kWantsAnswer);
    registry_.PutToAll(event);
  }
  // Answers to a request: the event under its own name with kToHandle cleared.
  int Answers(const std::string& name) {
    int count = 0;
    // The request travels under the same name with kToHandle still set, so counting by name alone
    // would take it for an answer.
    for (const Event& event : EventsNamed(name)) count += (event.GetFlags() & Event::kToHandle) == 0 ? 1 : 0;
    return count;
  }
  // Waits for the first event of that name, then expects no second one among those collected. When
  // none came it returns a blank event, since back() on an empty vector is undefined.
  Event Only(const std::string& name) {
    EXPECT_TRUE(WaitUntil([&] { return CountEvents(name) >= 1; })) << name;
    const std::vector<Event> events = EventsNamed(name);
    EXPECT_EQ(events.size(), 1u) << name;
    return events.empty() ? Event(name, 5) : events.back();
  }
  void ForgetEvents() {
    // Events not yet picked up are collected first, or they would turn up after the clearing and
    // be counted for the next round.
    Collect();
    std::lock_guard hold(collectedLock_);
    events_.clear();
  }
};

TEST_F(CommandTest, SingleCaptureCommandsReachOnlyCamerasThatHaveIt) {
  camsim::EmulatedCamera& first = AddCamera(1, "410/62304,mini");
  camsim::EmulatedCamera& second = AddCamera(2, "410/62304,mini");
  camsim::EmulatedCamera& plain = AddCamera(3, "410/61705");
  Configure(3, "save_interval=0\r\nsave_enabled=1\r\n");
  Owned a = StartLoader(1);
  Owned b = StartLoader(2);
  Owned c = StartLoader(3);
  AwaitAccessible(3);
  // The attach stores what the camera says; switching it on goes through the property.
  const int before = CountEvents("kdm_camera_property_updated");
  // Camera 3 is left out, so it stays as it was attached and serves as the counterexample below.
  for (const char* camera : {"1", "2"}) {
    Offer("kdm_set_camera_property", {{"cam", camera}, {"property", "67"}, {"value", "1"}, {"version", "1"}});
  }
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_property_updated") == before + 2; }));
  EXPECT_EQ(settings_->GetCameraProperty(1, CAMERA_PROPERTY{67}), "1");
  EXPECT_TRUE(first.With([](camsim::CameraState& s) { return s.SingleCapture(); }));
  EXPECT_FALSE(plain.With([](camsim::CameraState& s) { return s.SingleCapture(); }));

  // Both cameras start from calibration number 1000. Camera 1 calibrates and goes to 1001; camera
  // 3 has no single capture and must stay at 1000. The check with cam 0 names no single camera and
  // is answered for 1 and 2 only.
  Offer("kdm_sc_calibrate_flash", {{"cam", "1"}});
  Offer("kdm_sc_calibrate_flash", {{"cam", "3"}});
  Offer("kdm_sc_check_calibration", {{"cam", "0"}});
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_calibration_checked") == 2; }));
  std::map<std::string, std::string> values;
  for (const Event& event : EventsNamed("kdm_calibration_checked")) values[event.Get("cam")] = event.Get("val");
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"1", "1001"}, {"2", "1000"}}));
  EXPECT_EQ(plain.With([](camsim::CameraState& s) { return s.CalibrationNumber(); }), 1000);

  // A single-capture camera sends empty images until it is triggered: then exactly one picture.
  const auto pictures = [&](int camera) {
    // Drain takes the frames out of the queue, so each call counts only the frames that arrived
    // since the last one; the caller adds the counts up.
    int count = 0;
    for (const LoaderInfo& frame : Drain(camera)) count += frame.status == kFrameHasPicture ? 1 : 0;
    return count;
  };
  // Pictures fetched before single capture was switched on may still be queued and would spoil the
  // count of zero.
  Drain(2);
  EXPECT_TRUE(emulator_->GetTranscript().AwaitSettled(camsim::kSettlePatience));
  int taken = pictures(2);
  EXPECT_EQ(taken, 0);
  Offer("kdm_sc_test_trigger", {{"cam", "2"}});
  ASSERT_TRUE(WaitUntil([&] {
    taken += pictures(2);
    return taken >= 1;
  }));
  // The wait above ends at one or more pictures; the exact counts here show that one command made
  // one trigger request and one picture.
  const std::vector<std::string> files = Traffic(2).Files();
  EXPECT_EQ(std::count(files.begin(), files.end(), camproto::kFileSingleCaptureTrigger), 1);
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(second.With([](camsim::CameraState& s) { return s.SingleCapture(); }));
}

TEST_F(CommandTest, OnlyTheOwnerOfTheCurrentCameraResetsAndAnswers) {
  camsim::EmulatedCamera& left = AddCamera(1, "410/61705");
  camsim::EmulatedCamera& right = AddCamera(2, "410/61705");
  // Recording keeps the loaders fetching, so the reset camera's restart flag is seen.
  Configure(2, "save_interval=0\r\nsave_enabled=1\r\n");
  Owned a = StartLoader(1);
  Owned b = StartLoader(2);
  AwaitAccessible(2);
  // Taken after the attach has settled, so the unlock and reset writes looked for below can only
  // come from this reset.
  const std::size_t mark = Mark(2);
  // The first attach has already logged this line, so the new attach shows only as a count above
  // this one.
  const int attached = CountInLog("dll client 2 attached to camera");
  loaderClock_.Advance(std::chrono::seconds(6));

  // The request goes to everyone in the registry, so both loaders can see it and the one without
  // camera 2 has to leave it alone.
  Request("kdm_camera_reset", {{"cam", "2"}});
  ASSERT_TRUE(WaitUntil([&] { return right.With([](camsim::CameraState& s) { return s.Resets(); }) == 1; }));
  EXPECT_EQ(left.With([](camsim::CameraState& s) { return s.Resets(); }), 0);
  // The camera counts the reset before its transcript closes the write's exchange.
  EXPECT_TRUE(WaitUntil([&] {
    return ContainsInOrder(Traffic(2, mark).Writes(), {{3, 112, camproto::kCommandUnlockWord}, {3, 126, 1}});
  }));
  ASSERT_TRUE(WaitUntil([&] { return Answers("kdm_camera_reset") >= 1; }));
  // The reset camera comes back on page 0 with its flag set; the loader attaches it again.
  ASSERT_TRUE(WaitUntil([&] {
    Drain(1);
    Drain(2);
    return CountInLog("dll client 2 attached to camera") > attached;
  })) << LogText();
  // Counted again only after the new attach, which gives a second answer time to show up.
  EXPECT_EQ(Answers("kdm_camera_reset"), 1);
}

TEST_F(CommandTest, FlashAndFactoryDefaultCommandsAnswerWhatTheCameraConfirmed) {
  // `res` is the result expected in each answer and `saves` the number of flash saves the camera
  // itself counts, so an answer that claims more than the camera did is caught.
  struct Row {
    const char* spec;
    bool refuse_writes;
    int repeats;
    std::string res;
    int saves;
  };
  const Row rows[] = {
      {"410/50411", false, 1, "0", 0},
      {"410/50412", false, 2, "1", 2},  // a command is never swallowed by the register cache
      {"410/61705", true, 1, "0", 0},   // an unconfirmed write is no success
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.spec);
    ++n;
    // The event counts below start from zero in each row; without this the previous row's
    // announcement would satisfy AwaitAccessible(1) at once.
    ForgetEvents();
    camsim::EmulatedCamera& camera = AddCamera(n, row.spec);
    Configure(n, "save_enabled=0\r\n");
    Owned loader = StartLoader(n);
    AwaitAccessible(1);
    const std::size_t mark = Mark(n);
    if (row.refuse_writes) {
      // Writes are refused only from here on, so the attach itself goes through undisturbed.
      camsim::FaultPlan refuse;
      refuse.refuse_writes = true;
      camera.SetFaults(refuse);
    }
    // The commands go out one at a time. For the second row both carry the same write, and the
    // camera must count 2 saves, not 1.
    for (int i = 1; i <= row.repeats; ++i) {
      Offer("on_kdm_test_save_to_flash", {{"cam", std::to_string(n)}});
      ASSERT_TRUE(WaitUntil([&] { return CountEvents("on_kdm_test_save_to_flash_answer") == i; }));
    }
    for (const Event& answer : EventsNamed("on_kdm_test_save_to_flash_answer")) {
      EXPECT_EQ(answer.Get("cam"), std::to_string(n));
      EXPECT_EQ(answer.Get("res"), row.res);
    }
    EXPECT_EQ(camera.With([](camsim::CameraState& s) { return s.FlashSaves(); }), row.saves);
    // Only the first row is held to this: its camera must not be written to at all. In the refused
    // row the write may be attempted and simply fails.
    if (row.res == "0" && !row.refuse_writes) {
      EXPECT_TRUE(Traffic(n, mark).WritesOf(3, 113).empty());
    }
    if (row.saves == 0) continue;

    // The factory default after a save still carries its unlock word and reaches the camera.
    Offer("on_kdm_test_factory_defaults", {{"cam", std::to_string(n)}});
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("on_kdm_test_factory_defaults_answer") == 1; }));
    EXPECT_EQ(EventsNamed("on_kdm_test_factory_defaults_answer").front().Get("res"), "1");
    EXPECT_EQ(camera.With([](camsim::CameraState& s) { return s.Resets(); }), 1);
  }
}

TEST_F(CommandTest, MotionReportsOpenTheAfterMotionPeriodOnlyWhereOneIsSet) {
  AddCamera(1, "410/61705");
  AddCamera(2, "410/61705");
  Configure(2, "save_interval=0\r\nsave_enabled=1\r\nmd_device=0\r\nafter_md_time_continue=0\r\n");
  // Overrides the 0 configured above for camera 2 alone, so the same report has an effect on one
  // camera and none on the other.
  settings_->Put("camera2", "after_md_time_continue", "60000", true);
  Owned a = StartLoader(1);
  Owned b = StartLoader(2);
  AwaitAccessible(2);
  Offer("kdm_motion_detect", {{"cam", "1"}});
  Offer("kdm_motion_detect", {{"cam", "2"}});
  std::vector<LoaderInfo> first;
  std::vector<LoaderInfo> second;
  // Frames taken after the reports: the second camera's carry the motion mark, the first camera's never.
  Drain(1);
  Drain(2);
  // Frames already under way when the report arrives may lack the mark, so the wait looks at
  // camera 2's latest frame and not at every one. Camera 1 collects at least three frames over the
  // same time, so its check below is not made on an empty list.
  ASSERT_TRUE(WaitUntil([&] {
    for (LoaderInfo& frame : Drain(1)) first.push_back(std::move(frame));
    for (LoaderInfo& frame : Drain(2)) second.push_back(std::move(frame));
    return first.size() >= 3 && second.size() >= 3 && (second.back().flags & kFrameMotion) != 0;
  }));
  for (const LoaderInfo& frame : first) EXPECT_EQ(frame.flags & kFrameMotion, 0);
}

TEST_F(CommandTest, DiagnosticsReportWritesLogOneLineAndEndThroughTheFatalPath) {
  AddCamera(1, "410/61705");
  Configure(1, "save_enabled=0\r\n");
  Owned loader = StartLoader(1);
  AwaitAccessible(1);

  Offer("kdm_print_registers", {{"value", "1"}});
  Offer("kdm_set_camera_property", {{"cam", "1"}, {"property", "12"}, {"value", "33"}, {"version", "1"}});
  const auto reported = [&] {
    int count = 0;
    // Setting property 12 leads to a write of register 2; reports about other registers are left
    // out of the count.
    for (const Event& report : EventsNamed("kdm_test_print_set_camera_register")) {
      count += report.Get("register") == "2" && report.Get("operation") == "w" ? 1 : 0;
    }
    return count;
  };
  ASSERT_TRUE(WaitUntil([&] { return reported() == 1; }));
  // The second change must produce no report, and an absence cannot be waited for. The property
  // update shows that the change has been handled, and only then is the count compared.
  const int announced = CountEvents("kdm_camera_property_updated");
  Offer("kdm_print_registers", {{"value", "0"}});
  // The value differs from the 33 set before, so that a register write is really due while
  // reporting is off.
  Offer("kdm_set_camera_property", {{"cam", "1"}, {"property", "12"}, {"value", "34"}, {"version", "1"}});
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_property_updated") > announced; }));
  EXPECT_EQ(reported(), 1);

  // The text holds a line break; its second part must not begin a line of its own in the log.
  Offer("kdm_debug_write_log", {{"pointer", "frame file C:/x.jpg\r\nforged line"}});
  ASSERT_TRUE(WaitUntil([&] { return CountInLog("frame file C:/x.jpg") == 1; }));
  EXPECT_EQ(CountInLog("\nforged line"), 0);

  ResetFatalExitForTesting();
  // Atomic because the hook may run on another thread than the one polling here. It starts at -1
  // so that it cannot be mistaken for the expected exit code 1.
  std::atomic<int> code{-1};
  SetFatalExitHook([&](int c) { code = c; });
  Offer("kdm_test_error", {});
  ASSERT_TRUE(WaitUntil([&] { return code.load() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return CountInLog("FATAL ERROR") == 1; }));
  EXPECT_EQ(CountInLog("[Loader] test_error"), 1);
  // The hook refers to `code`, which is declared after the loader and would be destroyed before
  // it. Ending the loader here keeps it from calling the hook after that.
  loader.reset();
  ResetFatalExitForTesting();
}

TEST_F(CommandTest, RegisterAccessAnswersWhatTheCameraDid) {
  camsim::EmulatedCamera& camera = AddCamera(1, "410/61705");
  Configure(1, "save_enabled=0\r\n");
  Owned loader = StartLoader(1);
  AwaitAccessible(1);
  // Sends one register request and returns its answer. It waits for the count to rise above the
  // earlier one, so an old answer is never returned, and for the transcript to settle, so that
  // Traffic() is complete when the caller reads it.
  const auto ask = [&](std::vector<std::pair<std::string, std::string>> parameters) {
    const int before = CountEvents("kdm_register_answer");
    Offer("kdm_camera_register", std::move(parameters));
    EXPECT_TRUE(WaitUntil([&] { return CountEvents("kdm_register_answer") > before; }));
    EXPECT_TRUE(emulator_->GetTranscript().AwaitSettled(camsim::kSettlePatience));
    return EventsNamed("kdm_register_answer").back();
  };

  std::size_t mark = Mark(1);
  // `r127` names the page. Register 127 selects it, so the first access to page 4 costs one write
  // before the read, and the repeat below costs none.
  Event answer = ask({{"cam", "1"}, {"regime", "get"}, {"register", "98"}, {"r127", "4"}});
  EXPECT_EQ(answer.Get("value"), "410");
  EXPECT_EQ(answer.Get("result"), "1");
  const std::vector<RegisterAccess> selected = Traffic(1, mark).Writes();
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].reg, 127);
  EXPECT_EQ(selected[0].value, 4);
  mark = Mark(1);
  answer = ask({{"cam", "1"}, {"regime", "get"}, {"register", "98"}, {"r127", "4"}});
  EXPECT_TRUE(Traffic(1, mark).Writes().empty()) << "the page is selected already";
  EXPECT_EQ(Traffic(1, mark).Reads(), (std::vector<RegisterAccess>{{4, 98, 0}}));

  mark = Mark(1);
  // 70000 is above 65535, the most that 16 bits hold. The request fails before even the page is
  // selected.
  answer = ask({{"cam", "1"}, {"regime", "set"}, {"register", "40"}, {"r127", "4"}, {"value", "70000"}});
  EXPECT_EQ(answer.Get("result"), "0");
  EXPECT_TRUE(Traffic(1, mark).Writes().empty());

  // Writes the page register directly, which moves the camera to page 3 behind the page the loader
  // had selected.
  answer = ask({{"cam", "1"}, {"regime", "set"}, {"register", "127"}, {"value", "3"}});
  EXPECT_EQ(answer.Get("result"), "1");
  EXPECT_EQ(camera.With([](camsim::CameraState& s) { return s.Page(); }), 3);
  // The loader no longer trusts its page: the next access to page 4 selects it again.
  mark = Mark(1);
  answer = ask({{"cam", "1"}, {"regime", "set"}, {"register", "40"}, {"r127", "4"}, {"value", "77"}});
  // Each access is listed as page, register and value, with the page in force when it was made:
  // the selection of page 4 is therefore recorded on page 3.
  EXPECT_EQ(Traffic(1, mark).Writes(), (std::vector<RegisterAccess>{{3, 127, 4}, {4, 40, 77}}));
  EXPECT_EQ(camera.With([](camsim::CameraState& s) { return s.RegisterOnPage(4, 40); }), 77);

  // An unknown regime still gets an answer that repeats it, but without a result, and reading the
  // absent parameter throws.
  answer = ask({{"cam", "1"}, {"regime", "peek"}, {"register", "40"}, {"r127", "4"}});
  EXPECT_EQ(answer.Get("regime"), "peek");
  EXPECT_THROW(answer.Get("result"), EAAException);

  camsim::FaultPlan refuse;
  refuse.refuse_writes = true;
  camera.SetFaults(refuse);
  // 78 differs from the 77 stored before, so the request cannot be met without a write, and the
  // refusal has to show in the result.
  answer = ask({{"cam", "1"}, {"regime", "set"}, {"register", "40"}, {"r127", "4"}, {"value", "78"}});
  EXPECT_EQ(answer.Get("result"), "0");
}

TEST_F(CommandTest, SensorSizeIsAnsweredByItsOwnerAndLoggedVerboselyByAll) {
  AddCamera(1, "410/61705");
  // The length sits in the upper 16 bits and the start in the lower: 960 * 65536 + 160 is a width
  // of 960 from 160, and the answer must report the 960.
  Configure(
      2, "save_enabled=0\r\nwrite_sensor_geometry=1\r\nimage_width_size=" + std::to_string(960 * 65536 + 160) + "\r\n");
  TempFolder folder;
  const std::filesystem::path before = std::filesystem::current_path();
  // The file created next has to lie in the working directory when the loader starts. That
  // directory belongs to the whole process, so it is put back at the end, before the temporary
  // folder goes.
  std::filesystem::current_path(folder.path());
  { std::ofstream verbose(folder / "FullDebug.txt"); }
  Owned loader = StartLoader(1);
  AwaitAccessible(1);
  // The camera without a loader here is asked for first. Requests are handled in order, so a wrong
  // answer to it would come before the right one and be seen by Only().
  Offer("kdm_request_sensor_size", {{"cam", "2"}});
  Offer("kdm_request_sensor_size", {{"cam", "1"}});
  const Event answer = Only("kdm_ack_sensor_property");
  EXPECT_EQ(answer.Get("cam"), "1");
  EXPECT_EQ(answer.Get("width"), "960");
  EXPECT_TRUE(WaitUntil([&] {
    Collect();
    std::lock_guard hold(collectedLock_);
    // Two lines are expected from one loader: it logs the request for camera 2 as well, although
    // it answers only for camera 1.
    return std::count_if(prints_.begin(), prints_.end(), [](const std::string& line) {
             return line.rfind("[Loader] OnRequestSensorSize() width=960,height=", 0) == 0;
           }) == 2;
  }));
  loader.reset();
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace kd::testing
