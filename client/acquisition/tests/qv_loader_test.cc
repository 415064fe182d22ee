#include "client/acquisition/qv_loader.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "adapters/camlib/camera_library.h"
#include "adapters/net/gid_exception.h"
#include "client/acquisition/lighting_coefs.h"
#include "client/acquisition/lighting_conformity.h"
#include "client/acquisition/qv_loader_tables.h"
#include "client/acquisition/tests/camera_traffic.h"
#include "client/acquisition/tests/loader_rig.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"

namespace kd::testing {
namespace {

using camsim::WaitUntil;

class QVLoaderTest : public LoaderTest {};

const std::uint8_t* Bytes(const LoaderInfo& frame) {
  return reinterpret_cast<const std::uint8_t*>(frame.stream.GetStream()->GetStream()->GetBuffer());
}

std::uint32_t Size(const LoaderInfo& frame) { return frame.stream.GetStream()->GetStream()->GetSize(); }

// The picture's width and height as its JPEG header gives them; 0 × 0 when TurboJPEG cannot read it.
std::pair<int, int> JpegSize(const LoaderInfo& frame) {
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  int width = 0, height = 0, subsampling = 0, colours = 0;
  if (tjDecompressHeader3(handle.get(), Bytes(frame), Size(frame), &width, &height, &subsampling, &colours) != 0) {
    return {0, 0};
  }
  return {width, height};
}

bool StartsAsJpeg(const LoaderInfo& frame) {
  if (frame.stream.IsEmpty()) return false;
  const GMemoryStream& stream = *frame.stream.GetStream()->GetStream();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.GetBuffer());
  return stream.GetSize() >= 1024 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

TEST_F(QVLoaderTest, AttachesTheCameraAndHandsOffNumberedRecordedFrames) {
  camsim::EmulatedCamera& camera = AddCamera(1, "410/61705");
  Configure(1, "save_interval=0\r\nsave_enabled=1\r\n");
  Owned loader = StartLoader(1);

  std::vector<LoaderInfo> frames;
  ASSERT_TRUE(AwaitFrames(1, 3, frames));
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_detected") == 1; }));
  const Event detected = EventsNamed("kdm_camera_detected").front();
  EXPECT_EQ(detected.Get("cam"), "1");
  EXPECT_EQ(detected.Get("model"), "2");
  EXPECT_EQ(detected.Get("version"), "61705");
  EXPECT_EQ(detected.Get("string"), settings_->GetCamera(1).ToString());
  const camproto::Mac mac = camera.Mac();
  Ethernet expected_mac;
  for (int i = 0; i < 6; ++i) expected_mac[i + 1] = mac[static_cast<std::size_t>(i)];
  EXPECT_EQ(detected.Get("mac"), expected_mac.ToString());
  EXPECT_EQ(CountInLog("[Loader] dll client 1 attached to camera "), 1) << LogText();
  EXPECT_EQ(CountInLog("/61705, MAC " + expected_mac.ToString() + ", IP " + camsim::TestAddress(1) + "."), 1);
  EXPECT_EQ(settings_->GetCameraProperty(1, cmMODEL), "2");
  EXPECT_EQ(camera.With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 14); }), 0);
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") == 1; }));

  for (std::size_t i = 0; i < frames.size(); ++i) {
    const LoaderInfo& frame = frames[i];
    EXPECT_EQ(frame.camera, 1);
    EXPECT_EQ(frame.sequence, static_cast<int>(i + 1));
    EXPECT_EQ(frame.status, kFrameHasPicture);
    EXPECT_EQ(frame.regime, 1);
    EXPECT_NE(frame.flags & kFrameForRecording, 0);
    EXPECT_TRUE(StartsAsJpeg(frame));
    if (i > 0) {
      EXPECT_GE(frame.time, frames[i - 1].time);
    }
  }
  EXPECT_GE(statistic_->Get(STATISTIC{0}, 1), 3);
  EXPECT_GE(CountEvents("kdm_data_activity"), 3);
  const Event activity = EventsNamed("kdm_data_activity").front();
  EXPECT_EQ(activity.Get("cam"), "1");
  EXPECT_EQ(activity.Get("value"), std::to_string(frames.front().stream.GetStream()->GetStream()->GetSize()));
}

// Each row is an emulated camera and what the attach must read, store, post and write for it.
TEST_F(QVLoaderTest, TheAttachReadsEachKindOfCamera) {
  struct Row {
    std::string spec;
    std::string common;
    int model;
    bool reads_versions;  // registers 120 and 121
    std::string text_end;
    bool reads_day_night;  // register 66 (camsim's cameras all answer 222: day and night)
    int auto_iris;         // -1: not read
    bool five_mp;
    std::int32_t packet;
    int reinit_register;
  };
  const Row rows[] = {
      {"410/51616", "", 2, false, "/51616", true, -1, false, 1450, 14},
      {"410/51617/7/9", "", 2, true, "/51617/7/9", true, -1, false, 1450, 14},
      {"860", "", 8, true, "", true, -1, false, 1450, 85},
      {"880", "", 9, true, "", true, -1, false, 1450, 85},
      {"431", "", 6, true, "", false, -1, false, 1450, 14},
      {"420,autoiris", "", 4, true, "", true, 1, false, 1450, 14},
      {"420", "", 4, true, "", true, 0, false, 1450, 14},
      {"450", "", 7, true, "", true, 0, true, 1450, 14},
      {"410/52108", "use_double_packets_=1\r\n", 2, true, "", true, -1, false, 1450, 14},
      {"410/52109", "use_double_packets_=1\r\n", 2, true, "", true, -1, false, 2904, 14},
  };
  int n = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.spec + " " + row.common);
    ++n;
    camsim::EmulatedCamera& camera = AddCamera(n, row.spec);
    const int sensors = SensorCount(CAMERA_MODEL{static_cast<std::uint8_t>(row.model)});
    std::string ini = "[common]\r\ncameras=4\r\n" + row.common;
    for (int c = 1; c <= 4; ++c) ini += "[camera" + std::to_string(c) + "]\r\nip=" + camsim::TestAddress(n) + "\r\n";
    root_.WriteIni(ini);
    settings_ = root_.Build();
    lenses_ = std::make_unique<LensSetup>(root_.LensFile());
    statistic_ = std::make_unique<KDStatistic>(4);
    fifos_ = FrameFifos(4);
    const int five_mp_before = CountInLog("[Loader] dll client 1 new model 5MP sensor");
    Owned loader = StartLoader(1, sensors);
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") == sensors; })) << LogText();

    const std::vector<Event> detected = EventsNamed("kdm_camera_detected");
    ASSERT_EQ(detected.size(), static_cast<std::size_t>(sensors));
    for (int s = 0; s < sensors; ++s) {
      EXPECT_EQ(detected[static_cast<std::size_t>(s)].Get("cam"), std::to_string(s + 1));
      EXPECT_EQ(detected[static_cast<std::size_t>(s)].Get("model"), std::to_string(row.model));
      EXPECT_EQ(settings_->GetCameraProperty(s + 1, cmMODEL), std::to_string(row.model));
    }
    const std::string text = detected.front().Get("string");
    EXPECT_TRUE(text.ends_with(row.text_end)) << text;
    const CameraTraffic traffic(emulator_->GetTranscript(), camsim::TestAddress(n));
    const std::vector<RegisterAccess> reads = traffic.Reads();
    const auto reads_register = [&](int reg) {
      return std::any_of(reads.begin(), reads.end(), [reg](const RegisterAccess& r) { return r.reg == reg; });
    };
    EXPECT_EQ(reads_register(120) && reads_register(121), row.reads_versions) << ::testing::PrintToString(reads);
    EXPECT_EQ(reads_register(66), row.reads_day_night);
    EXPECT_EQ(settings_->GetCameraProperty(1, CAMERA_PROPERTY{48}), "1");
    EXPECT_EQ(reads_register(80), row.auto_iris >= 0);
    if (row.auto_iris >= 0) {
      EXPECT_EQ(settings_->GetCamera(1).auto_iris, row.auto_iris);
    }
    EXPECT_EQ(CountInLog("[Loader] dll client 1 new model 5MP sensor") - five_mp_before, row.five_mp ? 1 : 0);
    EXPECT_EQ(camera.With([](camsim::CameraState& s) { return s.Parameter(44); }),
              std::optional<std::int32_t>(row.packet));
    // The restart flag is cleared on page 3.
    EXPECT_TRUE(ContainsInOrder(traffic.Writes(), {RegisterAccess{3, row.reinit_register, 0}}))
        << ::testing::PrintToString(traffic.Writes());
    EXPECT_FALSE(camera.With([](camsim::CameraState& s) { return s.ReinitFlag(); }));

    loader.reset();
    std::lock_guard hold(collectedLock_);
    events_.clear();
  }
}

TEST_F(QVLoaderTest, ALoaderIdleAndWithoutDueTimersFetchesNothing) {
  AddCamera(1, "410/61705");
  Configure(1, "save_enabled=0\r\n");
  Owned loader = StartLoader(1);
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") == 1; }));
  EXPECT_EQ(QueueSize(1), 0u);
  EXPECT_EQ(CountEvents("kdm_data_activity"), 0);

  // The live view wants pictures of camera 1 in the half regime.
  Offer("kdm_idle", {{"value", "0"}});
  Offer("kdm_camera_change_visible", {{"cam1", "1"}, {"cam2", "x"}});
  Offer("show_change", {{"regime", "all"}});
  std::vector<LoaderInfo> frames;
  ASSERT_TRUE(AwaitFrames(1, 1, frames));
  EXPECT_EQ(frames.front().regime, 2);
  EXPECT_EQ(frames.front().flags & kFrameForRecording, 0);

  // The archive view takes the live view's place: live fetching stops.
  Offer("kdm_archive_enabled", {{"cam", "0"}, {"enabled", "1"}});
  ASSERT_TRUE(WaitUntil([&] {
    const int before = CountEvents("kdm_data_activity");
    loaderClock_.Advance(std::chrono::milliseconds(1500));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return CountEvents("kdm_data_activity") == before;
  }));
}

TEST_F(QVLoaderTest, AnAddressThatIsNoAddressIsRetriedLikeAnAbsentCamera) {
  for (const std::string address : {"127.0.1.256", "a.b.c.d"}) {
    SCOPED_TRACE(address);
    root_.WriteIni("[common]\r\ncameras=1\r\nwarning_on_disconnect=1\r\n[camera1]\r\nip=" + address + "\r\n");
    settings_ = root_.Build();
    statistic_ = std::make_unique<KDStatistic>(1);
    fifos_ = FrameFifos(1);
    Owned loader = StartLoader(1);
    const std::string failure = "initilization failed: camera at IP " + address + " not detected.";
    ASSERT_TRUE(WaitUntil([&] { return CountInLog(failure) >= 1; }));
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_not_available") == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return PrintsContain("[Loader] Camera 1 not available"); }));
    // The placeholder frame may be pushed just after the report.
    std::vector<LoaderInfo> placeholders;
    ASSERT_TRUE(WaitUntil([&] {
      for (LoaderInfo& frame : Drain(1)) placeholders.push_back(std::move(frame));
      return !placeholders.empty();
    }));
    ASSERT_EQ(placeholders.size(), 1u);
    EXPECT_EQ(placeholders.front().status, kFrameCameraNotAvailable);
    EXPECT_TRUE(placeholders.front().stream.IsEmpty());

    // The pause after a failed attach is on the loader's clock.
    const int failures = CountInLog(failure);
    loaderClock_.Advance(std::chrono::seconds(6));
    ASSERT_TRUE(WaitUntil([&] { return CountInLog(failure) > failures; }));
    EXPECT_EQ(CountEvents("kdm_camera_not_available"), 1) << "one report per outage";
    loader.reset();
    EXPECT_EQ(CountInLog("FATAL"), 0);
    std::lock_guard hold(collectedLock_);
    events_.clear();
  }
}

// Images that fail at once (900 bytes, too small to be one) so the loader's clock alone decides how long
// the camera has been silent.
TEST_F(QVLoaderTest, ACameraSilentForThreeSecondsIsReportedOncePerOutage) {
  camsim::EmulatedCamera& camera = AddCamera(1, "410/61705");
  Configure(1, "save_enabled=0\r\n", "warning_on_disconnect=1\r\n");
  Owned loader = StartLoader(1);
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") == 1; }));
  Offer("kdm_idle", {{"value", "0"}});
  Offer("kdm_camera_change_visible", {{"cam1", "1"}});
  Offer("show_change", {{"regime", "all"}});
  std::vector<LoaderInfo> frames;
  ASSERT_TRUE(AwaitFrames(1, 1, frames));
  camsim::FaultPlan small;
  small.small_image = true;
  camera.SetFaults(small);
  // The clock stands until a fetch has failed: an image fetched while the fault was being set would otherwise
  // count as good at the moved clock and start the three seconds later. The loader fetches one image at a
  // time, so every fetch from here on fails.
  ASSERT_TRUE(WaitUntil([&] { return statistic_->Get(STATISTIC{1}, 1) >= 1; }));
  const int activity = CountEvents("kdm_data_activity");

  // 2.5 s after the last good image: an error, no report.
  loaderClock_.Advance(std::chrono::milliseconds(2500));
  const auto before = statistic_->Get(STATISTIC{1}, 1);
  ASSERT_TRUE(WaitUntil([&] { return statistic_->Get(STATISTIC{1}, 1) > before; }));
  EXPECT_EQ(CountEvents("kdm_camera_not_available"), 0);

  // Past 3 s: one report in the log and the window, a placeholder frame for the camera.
  loaderClock_.Advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_not_available") == 1; }));
  EXPECT_GE(statistic_->Get(STATISTIC{1}, 1), 2) << "reported by a later failure than the first";
  EXPECT_TRUE(WaitUntil([&] { return PrintsContain("[Loader] Camera 1 not available"); }));
  EXPECT_EQ(CountInLog("[Loader] Camera 1 not available"), 1);
  // Frames fetched before the fault may still wait in front of it.
  std::vector<LoaderInfo> queued;
  const auto placeholder = [&] {
    return std::find_if(queued.begin(), queued.end(),
                        [](const LoaderInfo& f) { return f.status == kFrameCameraNotAvailable; });
  };
  ASSERT_TRUE(WaitUntil([&] {
    for (LoaderInfo& frame : Drain(1)) queued.push_back(std::move(frame));
    return placeholder() != queued.end();
  }));
  EXPECT_TRUE(placeholder()->stream.IsEmpty());
  EXPECT_EQ(placeholder()->camera, 1);

  // Further failures of the same outage are not reported again.
  const auto failures = statistic_->Get(STATISTIC{1}, 1);
  ASSERT_TRUE(WaitUntil([&] {
    loaderClock_.Advance(std::chrono::milliseconds(500));
    Drain(1);
    return statistic_->Get(STATISTIC{1}, 1) >= failures + 2;
  }));
  EXPECT_EQ(CountEvents("kdm_camera_not_available"), 1);
  EXPECT_EQ(CountEvents("kdm_data_activity"), activity) << "no image, no activity";

  // The first good image ends the outage without an event.
  camera.SetFaults({});
  ASSERT_TRUE(WaitUntil([&] {
    loaderClock_.Advance(std::chrono::milliseconds(500));
    return CountEvents("kdm_data_activity") > activity;
  }));
  EXPECT_EQ(CountEvents("kdm_camera_not_available"), 1);
}

// Register commands as the diagnostic window sends them; what reaches the camera is read from its transcript.
TEST_F(QVLoaderTest, RegisterWritesAndReadsAgainstTheCamera) {
  camsim::EmulatedCamera& camera = AddCamera(1, "410/61705");
  Configure(1, "save_enabled=0\r\n");
  Owned loader = StartLoader(1);
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") == 1; }));
  const auto command = [&](const std::string& operation, int reg, int value) {
    const std::size_t answers = EventsNamed("kdm_register_answer").size();
    Offer("kdm_camera_register", {{"cam", "1"},
                                  {"regime", operation},
                                  {"register", std::to_string(reg)},
                                  {"value", std::to_string(value)},
                                  {"r127", "3"}});
    EXPECT_TRUE(WaitUntil([&] { return EventsNamed("kdm_register_answer").size() > answers; }));
    return EventsNamed("kdm_register_answer").back();
  };
  const auto attempts = [&](int reg) {
    EXPECT_TRUE(emulator_->GetTranscript().AwaitSettled(camsim::kSettlePatience));
    int count = 0;
    for (const camsim::TranscriptEntry& entry : emulator_->GetTranscript().EntriesOf(camsim::TestAddress(1))) {
      // A refused write carries no payload; only this register is written meanwhile.
      const bool refused = entry.result.starts_with("refused");
      count += entry.kind == "WRQ" && entry.file == "reg_set" &&
               (refused || (!entry.payload.empty() && entry.payload[0] == reg));
    }
    return count;
  };
  const auto on_page_3 = [&](std::uint8_t reg) {
    return camera.With([reg](camsim::CameraState& s) { return s.RegisterOnPage(3, reg); });
  };

  struct Row {
    const char* what;
    std::string operation;
    int value;
    const char* fault;
    const char* result;
    int attempts;  // writes of the register that reached the camera, answered or not
    int on_camera;
  };
  const Row rows[] = {
      {"the largest value", "set", 65535, "", "1", 1, 65535},
      {"out of range: refused before any traffic", "set", 65536, "", "0", 0, 65535},
      {"the same value again, forced", "set", 65535, "", "1", 1, 65535},
      {"refused by the camera: five calls", "set", 7, "refuse-writes", "0", 5, 65535},
      {"accepted again", "set", 7, "", "1", 1, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    camsim::FaultPlan faults;
    if (*row.fault != 0) {
      ASSERT_TRUE(faults.Set(row.fault, ""));
    }
    camera.SetFaults(faults);
    const int before = attempts(40);
    const Event answer = command(row.operation, 40, row.value);
    EXPECT_EQ(answer.Get("result"), row.result);
    EXPECT_EQ(attempts(40) - before, row.attempts);
    EXPECT_EQ(on_page_3(40), row.on_camera);
  }
  EXPECT_EQ(CountInLog("[Loader] dll client 1 register 40 of page 3 not written: value 7"), 1);

  // A read always asks the camera; one it answers with a short file is a failed command, not a made-up value.
  camera.With([](camsim::CameraState& s) {
    s.WriteRegister(127, 3);
    s.WriteRegister(40, 1234);
    return 0;
  });
  Event answer = command("get", 40, 0);
  EXPECT_EQ(answer.Get("result"), "1");
  EXPECT_EQ(answer.Get("value"), "1234");
  camsim::FaultPlan short_read;
  short_read.short_register_read = true;
  camera.SetFaults(short_read);
  answer = command("get", 40, 0);
  EXPECT_EQ(answer.Get("result"), "0");
  camera.SetFaults({});
}

// Before its first good image the library holds no status record (all zeros): its missing MAC is not
// another camera's.
TEST_F(QVLoaderTest, FailedImagesBeforeTheFirstGoodOneAreNoRestart) {
  camsim::EmulatedCamera& camera = AddCamera(1, "410/61705");
  camsim::FaultPlan cut;
  cut.end_early_after = 1;
  camera.SetFaults(cut);
  Configure(1, "save_interval=0\r\nsave_enabled=1\r\n");
  Owned loader = StartLoader(1);
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return statistic_->Get(STATISTIC{1}, 1) >= 3; }));
  EXPECT_EQ(CountInLog("restarted"), 0) << LogText();
  EXPECT_EQ(CountInLog("attached to camera"), 1);
  camera.SetFaults({});
  std::vector<LoaderInfo> frames;
  ASSERT_TRUE(AwaitFrames(1, 2, frames));
  EXPECT_EQ(CountInLog("restarted"), 0) << LogText();
}

// A camera that stops answering: each failed image is logged with the loader's camera numbers and address, and
// with the request that timed out and its limits, never as a bare "timeout".
TEST_F(QVLoaderTest, AFetchThatTimesOutIsLoggedWithTheCameraItsAddressAndTheRequest) {
  struct Row {
    const char* name;
    int first;
    const char* spec;
    int sensors;
    const char* cameras;
  };
  const Row rows[] = {{"one sensor", 1, "410/61705", 1, "camera 1"},
                      {"four sensors", 2, "860/61708", 4, "cameras 2-5"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    camlib::SetTimeBoundsForTesting(PatientImageBounds());
    camsim::EmulatedCamera& camera = AddCamera(row.first, row.spec);
    Configure(row.first + row.sensors - 1, "save_interval=0\r\nsave_enabled=1\r\n");
    Owned loader = StartLoader(row.first, row.sensors);
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") >= row.sensors; })) << LogText();
    // The attach's brightness dip, the lighting refresh and its dip run on the loader's clock: run it past
    // them, a step at a time (the second frame after a move was fetched by a step begun after it), so that
    // the silence meets an image fetch and not their register writes, each tried five times.
    for (int move = 0; move < 3; ++move) {
      loaderClock_.Advance(std::chrono::seconds(3));
      Drain(row.first);
      std::vector<LoaderInfo> frames;
      ASSERT_TRUE(AwaitFrames(row.first, 2, frames)) << move;
    }
    // Short bounds for the fetches from here on; one begun before keeps its own, up to kPatience.
    const std::size_t mark = LogText().size();
    camlib::SetTimeBoundsForTesting(ShortImageBounds());
    camsim::FaultPlan silence;
    silence.silence = true;
    camera.SetFaults(silence);
    std::string line;
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::string log = LogText();
          const auto at = log.find("timed out (2000 ms", mark);
          if (at == std::string::npos) return false;
          const auto start = log.rfind('\n', at) + 1;
          line = log.substr(start, log.find('\n', at) - start);
          return true;
        },
        2 * camsim::kPatience))
        << LogText();
    const std::string address = camsim::TestAddress(row.first);
    EXPECT_NE(line.find("[Loader] dll client " + std::to_string(row.first)), std::string::npos) << line;
    EXPECT_NE(line.find("image request \"image?"), std::string::npos) << line;
    EXPECT_NE(line.find("\" with " + address + ": timed out (2000 ms a block, 5000 ms the whole image)"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("(" + std::string(row.cameras) + " at " + address + ")"), std::string::npos) << line;
    camera.SetFaults({});
    loader.reset();
    EXPECT_EQ(CountInLog(". timeout"), 0) << LogText();
  }
}

TEST_F(QVLoaderTest, StoppingDestroysTheLibraryClientAlsoWhenTheLoaderNeverRan) {
  AddCamera(1, "410/61705");
  AddCamera(2, "420/61705");
  Configure(2);
  Owned running = StartLoader(1);
  Owned never_started = MakeLoader(2);
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") == 1; }));
  running.reset();
  never_started.reset();
  for (const int client : {1, 2}) {
    const std::string n = std::to_string(client);
    EXPECT_EQ(CountInLog("[Loader] dll client " + n + " created."), 1);
    EXPECT_EQ(CountInLog("[Loader] dll client " + n + " destroyed"), 1) << LogText();
    EXPECT_EQ(CountInLog("[loader] dll client " + n + " finalization done."), 1);
    EXPECT_THROW(camlib::UpdateVersion(client), GIdException) << "client " << client << " still exists";
  }
}

TEST_F(QVLoaderTest, ConstructionReadsAndSuppliesItsSettings) {
  struct Case {
    std::string video;
    std::string camera;
    bool builds;
    std::string stored_output;
    std::string stored_zoom_freq;
  };
  const Case cases[] = {
      {"", "", true, "monitor", "16"},
      {"plasma_tv", "[camera]\r\nmax_inet_zoom_freq=0\r\n", true, "plasma_tv", "16"},
      {"", "[camera]\r\nmax_inet_zoom_freq=7.9\r\n", true, "monitor", "7.9"},
      {"tv", "", false, "tv", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video + c.camera);
    root_.WriteIni("[common]\r\ncameras=1\r\n[camera1]\r\nip=" + camsim::TestAddress(1) + "\r\n" + c.camera);
    settings_ = root_.Build();
    // Set after the settings' own start-up, which supplies the key the loader checks.
    if (!c.video.empty()) settings_->Put("video", "output_device", c.video, true);
    statistic_ = std::make_unique<KDStatistic>(1);
    fifos_ = FrameFifos(1);
    if (!c.builds) {
      try {
        MakeLoader(1);
        ADD_FAILURE() << "built";
      } catch (const ESETException& e) {
        EXPECT_EQ(e.Message(), "not known output device");
      }
      continue;
    }
    Owned loader = MakeLoader(1);
    EXPECT_EQ(settings_->Get("video", "output_device"), c.stored_output);
    EXPECT_EQ(settings_->Get("camera", "max_inet_zoom_freq"), c.stored_zoom_freq);
  }
}

TEST_F(QVLoaderTest, ARestartedCameraIsAttachedAgainOnItsOwnPage) {
  camsim::EmulatedCamera& camera = AddCamera(1, "410/61705");
  Configure(1, "save_interval=0\r\nsave_enabled=1\r\n");
  Owned loader = StartLoader(1);
  std::vector<LoaderInfo> frames;
  ASSERT_TRUE(AwaitFrames(1, 2, frames));
  // Past the hold-off of the first attach.
  loaderClock_.Advance(std::chrono::seconds(6));
  camera.PowerCycle();
  ASSERT_TRUE(WaitUntil([&] { return CountInLog("attached to camera") == 2; })) << LogText();
  EXPECT_GE(CountInLog("[Loader] Camera1 - restarted") + CountInLog("[Loader] Event: Camera1 - restarted"), 1);
  EXPECT_TRUE(PrintsContain("cam1: Restarted"));
  EXPECT_EQ(CountInLog("[Loader] dll client 1 created."), 1);
  ASSERT_TRUE(WaitUntil([&] {
    return camera.With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 14) == 0 && !s.ReinitFlag(); });
  }));
  frames.clear();
  ASSERT_TRUE(AwaitFrames(1, 2, frames)) << "frames go on after the restart";
  EXPECT_EQ(camera.With([](camsim::CameraState& s) { return s.Parameter(44); }), std::optional<std::int32_t>(1450));
}

TEST_F(QVLoaderTest, ARestartWithinTheHoldOffIsAttachedOnceTheHoldOffEnds) {
  camsim::EmulatedCamera& camera = AddCamera(1, "410/61705");
  Configure(1, "save_interval=0\r\nsave_enabled=1\r\n");
  Owned loader = StartLoader(1);
  std::vector<LoaderInfo> frames;
  ASSERT_TRUE(AwaitFrames(1, 1, frames));
  const std::size_t mark = emulator_->GetTranscript().EntriesOf(camsim::TestAddress(1)).size();
  camera.PowerCycle();
  const std::uint16_t page0_flag = camera.With([](camsim::CameraState& s) { return s.RegisterOnPage(0, 14); });
  ASSERT_TRUE(WaitUntil([&] { return CountInLog("[Loader] Camera1 - restarted") == 1; })) << LogText();
  // The flag is cleared on page 3 at once: the page is selected again, whatever the loader last knew.
  ASSERT_TRUE(WaitUntil([&] { return !camera.With([](camsim::CameraState& s) { return s.ReinitFlag(); }); }));
  ASSERT_TRUE(emulator_->GetTranscript().AwaitSettled(camsim::kSettlePatience));
  const std::vector<RegisterAccess> writes =
      CameraTraffic(emulator_->GetTranscript(), camsim::TestAddress(1), mark).Writes();
  // The attach's brightness dip, on the loader's clock, may write its page-3 register before: the page is
  // selected again right before the flag's write all the same.
  const auto flag = std::find_if(writes.begin(), writes.end(), [](const RegisterAccess& w) { return w.reg == 14; });
  ASSERT_NE(flag, writes.end());
  ASSERT_NE(flag, writes.begin());
  EXPECT_EQ(std::make_pair(std::prev(flag)->reg, std::prev(flag)->value), std::make_pair(127, 3));
  EXPECT_EQ(flag->value, 0);
  EXPECT_EQ(camera.With([](camsim::CameraState& s) { return s.RegisterOnPage(0, 14); }), page0_flag);
  EXPECT_EQ(CountInLog("attached to camera"), 1) << "held off";

  loaderClock_.Advance(std::chrono::milliseconds(5100));
  ASSERT_TRUE(WaitUntil([&] { return CountInLog("attached to camera") == 2; })) << LogText();
  frames.clear();
  ASSERT_TRUE(AwaitFrames(1, 3, frames));
  EXPECT_EQ(CountInLog("attached to camera"), 2);
  EXPECT_EQ(CountInLog("[Loader] Camera1 - restarted"), 1);
  EXPECT_EQ(camera.With([](camsim::CameraState& s) { return s.Parameter(44); }), std::optional<std::int32_t>(1450));
}

TEST_F(QVLoaderTest, ASwappedCameraIsAttachedWithItsNewMac) {
  camsim::EmulatedCamera& camera = AddCamera(1, "410/61705");
  Configure(1, "save_interval=0\r\nsave_enabled=1\r\n");
  Owned loader = StartLoader(1);
  std::vector<LoaderInfo> frames;
  ASSERT_TRUE(AwaitFrames(1, 1, frames));
  loaderClock_.Advance(std::chrono::seconds(6));
  camera.ChangeMac(camproto::Mac{0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD});
  ASSERT_TRUE(WaitUntil([&] { return CountInLog("MAC 02-00-00-00-AB-CD, IP " + camsim::TestAddress(1)) == 1; }))
      << LogText();
  EXPECT_EQ(CountInLog("[Loader] Camera1 - restarted"), 1);
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_detected") == 2; }));
  EXPECT_EQ(EventsNamed("kdm_camera_detected").back().Get("mac"), "02-00-00-00-AB-CD");
}

TEST_F(QVLoaderTest, PresetRegistersAreWrittenInListOrderBeforeTheCameraIsAnnounced) {
  camsim::EmulatedCamera& camera = AddCamera(1, "410/61705");
  Configure(1, "save_enabled=0\r\n");
  std::vector<QVReg> presets(3);
  presets[0].page = 3, presets[0].reg = 40, presets[0].value = 1234;
  presets[1].page = 4, presets[1].reg = 40, presets[1].value = 77;
  presets[2].page = 3, presets[2].reg = 41, presets[2].value = 65535;
  Owned loader = StartLoader(1, 1, presets);
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") == 1; }));
  const Event accessible = EventsNamed("kdm_camera_accessible").front();
  EXPECT_EQ(accessible.Get("cam"), "1");
  EXPECT_EQ(accessible.Get("model"), "2");
  EXPECT_EQ(accessible.Get("version"), "61705");
  camera.With([](camsim::CameraState& s) {
    EXPECT_EQ(s.RegisterOnPage(3, 40), 1234);
    EXPECT_EQ(s.RegisterOnPage(4, 40), 77);
    EXPECT_EQ(s.RegisterOnPage(3, 41), 65535);
    return 0;
  });
}

TEST_F(QVLoaderTest, TheLightingRegistersAreRefreshedFourSecondsAfterTheAttach) {
  camsim::EmulatedCamera& camera = AddCamera(1, "410/61705");
  Configure(1, "save_enabled=0\r\nlighting=1\r\nlow_light_mode=1\r\nlightfix=0\r\n");
  Owned loader = StartLoader(1);
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") == 1; }));

  // The attach applied level 1; level 0 is stored meanwhile, and the refresh applies it.
  settings_->SetCameraProperty(1, cmLIGHTING, "0");
  // What the tables give the QV0410 at lighting level 0 for the window the camera reads out.
  const int width = camera.With([](camsim::CameraState& s) { return s.ReadoutWindow().width; });
  std::vector<RegisterAccess> expected;
  const QVLoader::StaticTables& tables = QVLoader::Tables();
  if (const auto* coefs = tables.lighting_coefs.Registers(0, CAMERA_MODEL{2})) {
    for (const auto& [reg, pair] : *coefs) expected.push_back({3, reg, QVLoader::LightingCoefs::Coef(pair, width, 0)});
  } else if (const auto* fixed = tables.lighting_conformity.Registers(0, CAMERA_MODEL{2})) {
    for (const auto& [reg, value] : *fixed) expected.push_back({3, reg, static_cast<int>(value)});
  }
  ASSERT_FALSE(expected.empty());
  const auto written = [&] {
    const std::vector<RegisterAccess> writes =
        CameraTraffic(emulator_->GetTranscript(), camsim::TestAddress(1)).Writes();
    std::size_t found = 0;
    for (const RegisterAccess& write : expected) found += std::count(writes.begin(), writes.end(), write) > 0;
    return found;
  };
  EXPECT_EQ(written(), 0u);

  // Two seconds to read the level, two more to apply it; the loader's steps run every 25 ms meanwhile.
  loaderClock_.Advance(std::chrono::milliseconds(2100));
  ASSERT_TRUE(WaitUntil([&] {
    loaderClock_.Advance(std::chrono::milliseconds(100));
    return written() == expected.size();
  }));
  EXPECT_EQ(settings_->GetCameraProperty(1, cmLIGHTING), "0");
  for (const RegisterAccess& write : expected) {
    EXPECT_EQ(
        camera.With([&](camsim::CameraState& s) { return s.RegisterOnPage(3, static_cast<std::uint8_t>(write.reg)); }),
        write.value)
        << write;
  }
}

// Twelve cameras of single-sensor kinds and a four-sensor one on camera numbers 13 to 16, recording
// without pause, each frame taken out as the decoders take them.
TEST_F(QVLoaderTest, SixteenCamerasOfMixedKindsFillTheirQueuesWithNumberedFrames) {
  // Sixteen cameras rendering large frames in this process take their time under the sanitizers; an image
  // given up before it comes is asked for again and never arrives. Time-outs are not what this test is about.
  camlib::TimeBounds patient;
  patient.packet = patient.mac = std::chrono::milliseconds(2000);
  patient.image_packet = patient.image_transfer = camsim::kPatience;
  camlib::SetTimeBoundsForTesting(patient);
  const std::string kinds[] = {"410", "420", "430", "431", "450", "410/51617/7/9"};
  for (int n = 1; n <= 12; ++n) AddCamera(n, kinds[(n - 1) % 6]);
  camsim::EmulatedCamera& four = AddCamera(13, "860");
  Configure(16, "save_interval=0\r\nsave_enabled=1\r\n");
  std::vector<Owned> loaders;
  for (int n = 1; n <= 12; ++n) loaders.push_back(StartLoader(n));
  loaders.push_back(StartLoader(13, 4));

  constexpr std::size_t kFrames = 2;
  std::vector<std::vector<LoaderInfo>> frames(13);
  ASSERT_TRUE(WaitUntil(
      [&] {
        bool all = true;
        for (int n = 1; n <= 13; ++n) {
          for (LoaderInfo& frame : Drain(n)) frames[static_cast<std::size_t>(n - 1)].push_back(std::move(frame));
          all = all && frames[static_cast<std::size_t>(n - 1)].size() >= (n == 13 ? 4 * kFrames : kFrames);
        }
        return all;
        // Sixteen cameras rendering large frames in this process are slow under the sanitizers.
      },
      4 * camsim::kPatience))
      << [&] {
           std::string counts;
           for (const std::vector<LoaderInfo>& got : frames) counts += std::to_string(got.size()) + " ";
           return counts + LogText();
         }();
  loaders.clear();

  std::map<int, int> last_sequence;
  std::map<int, std::uint64_t> bytes;
  for (int n = 1; n <= 13; ++n) {
    SCOPED_TRACE(n);
    const std::vector<LoaderInfo>& got = frames[static_cast<std::size_t>(n - 1)];
    for (std::size_t i = 0; i < got.size(); ++i) {
      const LoaderInfo& frame = got[i];
      ASSERT_EQ(frame.status, kFrameHasPicture);
      if (n < 13) {
        EXPECT_EQ(frame.camera, n);
        if (i > 0) {
          EXPECT_GE(frame.time, got[i - 1].time);
        }
      } else {
        EXPECT_GE(frame.camera, 13);
        EXPECT_LE(frame.camera, 16);
      }
      // Each camera number is numbered on its own.
      EXPECT_EQ(frame.sequence, ++last_sequence[frame.camera]);
      EXPECT_EQ(frame.regime, 1);
      EXPECT_NE(frame.flags & kFrameForRecording, 0);
      ASSERT_TRUE(StartsAsJpeg(frame));
      // The 92 status bytes lie behind the picture in the same buffer.
      EXPECT_EQ(Bytes(frame)[Size(frame) - 2], 0xFF);
      EXPECT_EQ(Bytes(frame)[Size(frame) - 1], 0xD9);
      bytes[frame.camera] += Size(frame);
      const std::pair<int, int> size = JpegSize(frame);
      EXPECT_GT(size.first, 0);
      EXPECT_GT(size.second, 0);
    }
  }
  for (int camera = 13; camera <= 16; ++camera) EXPECT_GE(last_sequence[camera], 1) << camera;
  EXPECT_EQ(CountInLog("restarted"), 0) << "no camera restarted: " << LogText();
  EXPECT_EQ(four.With([](camsim::CameraState& s) { return s.IsFourSensor(); }), true);
  // Statistics: one image of kind 0 per frame at least, and the kilobytes.
  for (int camera = 1; camera <= 16; ++camera) {
    EXPECT_GE(statistic_->Get(STATISTIC{0}, camera), last_sequence[camera]) << camera;
  }
  const std::vector<Event> activity = EventsNamed("kdm_data_activity");
  EXPECT_GE(activity.size(), 12 * kFrames + 4 * kFrames);
}

TEST_F(QVLoaderTest, TheQV0431ModeMarkAndItsPaddedHeight) {
  camsim::EmulatedCamera& camera = AddCamera(1, "431");
  // A stored window 1088 rows high from row 0 (length in the high half, start in the low one).
  Configure(1, "save_interval=0\r\nsave_enabled=1\r\nimage_height_size=" + std::to_string(1088 << 16) + "\r\n");
  Owned loader = StartLoader(1);
  std::vector<LoaderInfo> frames;
  ASSERT_TRUE(AwaitFrames(1, 2, frames));
  EXPECT_EQ(JpegSize(frames.back()).second, 1080);
  EXPECT_EQ(frames.back().flags & kFrameModeMark, 0);

  // Each change of the camera's mode drops the frame that shows it; the frames after it carry its mark.
  camera.With([](camsim::CameraState& s) {
    s.ToggleMode();
    return 0;
  });
  ASSERT_TRUE(WaitUntil([&] {
    for (LoaderInfo& frame : Drain(1)) frames.push_back(std::move(frame));
    return (frames.back().flags & kFrameModeMark) != 0;
  }));
  const std::size_t marked = frames.size();
  ASSERT_TRUE(AwaitFrames(1, marked + 2, frames));
  camera.With([](camsim::CameraState& s) {
    s.ToggleMode();
    return 0;
  });
  ASSERT_TRUE(WaitUntil([&] {
    for (LoaderInfo& frame : Drain(1)) frames.push_back(std::move(frame));
    return (frames.back().flags & kFrameModeMark) == 0;
  }));
  loader.reset();
  for (LoaderInfo& frame : Drain(1)) frames.push_back(std::move(frame));
  std::size_t changes = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    changes += (frames[i].flags & kFrameModeMark) != (frames[i - 1].flags & kFrameModeMark);
    EXPECT_EQ(frames[i].sequence, frames[i - 1].sequence + 1);
  }
  EXPECT_EQ(changes, 2u);
  // Every good image is announced; the two that showed a change never reached the queue.
  EXPECT_EQ(EventsNamed("kdm_data_activity").size(), frames.size() + 2);
}

TEST_F(QVLoaderTest, APhotoRequestMarksTheNextFullFrameAndPrintsIt) {
  AddCamera(1, "410/61705");
  Configure(1, "save_enabled=0\r\n");
  Owned loader = StartLoader(1);
  ASSERT_TRUE(WaitUntil([&] { return CountEvents("kdm_camera_accessible") == 1; }));
  Offer("kdm_idle", {{"value", "0"}});
  Offer("kdm_camera_change_visible", {{"cam1", "1"}});
  Offer("show_change", {{"regime", "all"}});
  std::vector<LoaderInfo> frames;
  ASSERT_TRUE(AwaitFrames(1, 1, frames));
  ASSERT_EQ(frames.back().regime, 2);

  Offer("kdm_photo", {{"cam", "1"}, {"mode", "2"}});
  ASSERT_TRUE(WaitUntil([&] {
    for (LoaderInfo& frame : Drain(1)) frames.push_back(std::move(frame));
    loaderClock_.Advance(std::chrono::milliseconds(100));
    return std::any_of(frames.begin(), frames.end(), [](const LoaderInfo& f) { return f.regime == 1; });
  }));
  const auto photo = std::find_if(frames.begin(), frames.end(), [](const LoaderInfo& f) { return f.regime == 1; });
  for (const LoaderInfo& frame : frames) EXPECT_EQ((frame.flags & kFramePhoto) != 0, frame.regime == 1);
  const LoaderInfo printed = print_.Pop();
  EXPECT_EQ(printed.time, photo->time);
  EXPECT_EQ(Size(printed), Size(*photo));
  EXPECT_NE(printed.flags & kFramePhoto, 0);
  EXPECT_TRUE(print_.Empty());

  // The request is answered: the live frames after it are half again and unmarked.
  const auto answered = photo - frames.begin() + 1;
  ASSERT_TRUE(WaitUntil([&] {
    for (LoaderInfo& frame : Drain(1)) frames.push_back(std::move(frame));
    loaderClock_.Advance(std::chrono::milliseconds(100));
    return static_cast<std::ptrdiff_t>(frames.size()) > answered + 1;
  }));
  for (auto after = frames.begin() + answered; after != frames.end(); ++after) {
    EXPECT_EQ(after->regime, 2);
    EXPECT_EQ(after->flags & kFramePhoto, 0);
  }
  EXPECT_TRUE(print_.Empty());
}

}  // namespace
}  // namespace kd::testing
