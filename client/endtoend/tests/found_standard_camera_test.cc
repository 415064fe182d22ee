// A standard camera found in the set-up tool's window (camsim's ONVIF camera, probed at its loopback address) and
// added there with its user and password: the client started on the Kaleidan.ini the window wrote records it, and
// the minutes it wrote decode.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>

#include "adapters/media/media_error.h"
#include "adapters/media/video_decoder.h"
#include "camsim/standard_camera.h"
#include "camsim/tests/emulator_fixture.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "settings/archive_index/stream_format.h"
#include "settings/archive_index/stream_minute.h"
#include "settings/setup2.h"
#include "setuptool/gui/main_form.h"
#include "setuptool/gui/standard_panel.h"
#include "setuptool/gui/tests/loopback_engine_setup.h"
#include "setuptool/gui/tests/scripted_questions.h"
#include "setuptool/tests/fake_host_network.h"
#include "setuptool/tests/fake_pinger.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using camsim::TestAddress;
using testing::InProcessClient;
using testing::Pump;
using testing::PumpUntil;

constexpr int kFoundNumber = 2;  // after the maker's 430
constexpr int kFoundWidth = 640;
// The ':' and '@' are separators in the user part of a URL, so a password holding them would break
// any URL it was pasted into unescaped.
constexpr const char* kFoundPassword = "Fo:und@7e1";

// The window on the client's root in the emulator mode: the camera at `address` found, chosen and added with
// its user and password. Says the window's last status.
std::string AddThroughTheWindow(InProcessClient& client, const std::string& address) {
  // Locals are destroyed in reverse order, so the form goes before the network, pinger and
  // questions it is built with.
  FakeHostNetwork network;
  network.AddAdapter(1, "lo", {{TestAddress(100), "255.255.255.128"}});
  FakePinger pinger;
  ScriptedQuestions questions;
  TForm1 form(client.Root().Root(), questions, testing::LoopbackEngineSetup(network, pinger, 5ms), nullptr,
              "Quovant Optics");
  form.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.Idle(); }, 60000));
  const auto type = [&](const char* name, const std::string& text) {
    QLineEdit* edit = form.findChild<QLineEdit*>(name);
    if (edit != nullptr) QTest::keyClicks(edit, QString::fromStdString(text));
  };
  // False means the standard camera panel was still busy 60 seconds after the click.
  const auto click_and_wait = [&](const char* name) {
    QTest::mouseClick(form.findChild<QPushButton*>(name), Qt::LeftButton);
    return QTest::qWaitFor([&] { return form.StandardCameras().Idle(); }, 60000);
  };
  type("StandardProbeEdit", address);
  type("StandardUserEdit", "viewer");
  type("StandardPasswordEdit", kFoundPassword);
  // From here on a failure comes back as text in place of the status, so the caller's one
  // comparison fails and prints the step that went wrong.
  if (!click_and_wait("ButtonFindStandard")) return "the search never ended";
  auto* list = form.findChild<QListWidget*>("StandardList");
  // Row 0 is chosen unseen below, so exactly one entry must be listed.
  if (list->count() != 1) return "found " + std::to_string(list->count()) + " standard cameras";
  list->setCurrentRow(0);
  if (!click_and_wait("ButtonAddStandard")) return "the add never ended";
  // An empty log means the window asked nothing during the search and the add.
  EXPECT_EQ(questions.log, std::vector<std::string>{});
  return form.findChild<QLabel*>("StandardStatus")->text().toStdString();
}

TEST(FoundStandardCameraTest, TheCameraTheWindowAddedIsRecordedAndItsFramesDecode) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "the whole client is too slow to start under the thread sanitizer";
#endif
  InProcessClient client({{"430", 5}});
  camsim::StandardCameraConfig config;
  config.address = TestAddress(5);
  // Port 0 leaves the choice of a free port to the system; the expected URL below takes the real
  // one from Port().
  config.port = 0;
  config.codec = media::Codec::kH264;
  config.width = kFoundWidth;
  config.height = 360;
  config.fps = 25;
  config.key_interval = 25;
  // The second stream is half as wide as the main one, 320 against 640, so the decoded width alone
  // tells which of them was recorded.
  config.sub_width = 320;
  config.sub_height = 180;
  config.user = "viewer";
  config.password = kFoundPassword;
  camsim::StandardCamera& camera = client.Cameras().AddStandardCamera(config);

  EXPECT_EQ(AddThroughTheWindow(client, TestAddress(5)), "Added to Kaleidan.ini: Camsim SC-H264");
  // The helper's checks are non-fatal, so any failure, not just a fatal one, has to stop the test
  // before the client starts.
  if (HasFailure()) return;
  {
    Setup2 written(client.Root().IniFile());
    ASSERT_EQ(written.Get("common", "cameras"), "2");
    // The comparison is exact, so a user or password written into the URL would fail it.
    ASSERT_EQ(written.Get("camera2", "url"),
              "rtsp://" + TestAddress(5) + ":" + std::to_string(camera.Port()) + "/main");
  }

  client.Run([&](GImgFrmWindow& window) {
    TGImgFrm& core = window.Core();
    // A failed ASSERT leaves only this lambda, which is why HasFailure is asked again after Run.
    ASSERT_TRUE(PumpUntil([&] { return core.Stored(IMAGE_SOURCE{1}, kFoundNumber) != nullptr; }, 60s))
        << "the added camera never showed on its tile\n"
        << client.ClientLog();
    // Pumping keeps the client working while it records; at 25 frames per second, 8 seconds give
    // about 200 frames.
    Pump(8s);
  });
  if (HasFailure()) return;
  EXPECT_EQ(client.ClientLog().find(kFoundPassword), std::string::npos) << "the password reached the log";

  // A minute of the added camera, each of its frames decoding from the archive alone.
  const auto minutes = testing::StreamMinutesOf(client.Root().Folder(), kFoundNumber);
  // With no minutes the loop below would check nothing.
  ASSERT_FALSE(minutes.empty()) << "no minute of the added camera\n" << client.ClientLog();
  std::size_t pictures = 0;
  for (const auto& [key, folder] : minutes) {
    SCOPED_TRACE(folder.string());
    StreamMinuteRead minute;
    ASSERT_TRUE(minute.Open(folder, true));
    const StreamDescriptor& descriptor = minute.Descriptor();
    std::unique_ptr<media::VideoDecoder> decoder;
    // One past the last index matches no stretch, so the first frame makes a decoder: with one
    // stretch this starts at 1 and frame 0 lies in stretch 0. Both variables are new for each
    // minute, so no decoder state carries over from the one before.
    std::size_t stretch = descriptor.stretches.size();
    for (int i = 0; i < minute.Count(); ++i) {
      const auto& record = descriptor.records[static_cast<std::size_t>(i)];
      // A decoder is built for one stretch's format, so a change of stretch needs a new one.
      if (descriptor.StretchOf(static_cast<std::size_t>(i)) != stretch) {
        stretch = descriptor.StretchOf(static_cast<std::size_t>(i));
        decoder = std::make_unique<media::VideoDecoder>(MediaFormatOf(descriptor.stretches[stretch]));
      }
      // A frame that fails is recorded and the loop goes on, so one run names each bad frame.
      try {
        pictures += static_cast<std::size_t>(decoder->Decode(minute.Read(static_cast<unsigned>(i)),
                                                             (record.flags & StreamDescriptor::kKeyFlag) != 0, i));
      } catch (const media::MediaError& error) {
        ADD_FAILURE() << "frame " << i << " does not decode: " << error.what();
      }
      EXPECT_EQ(decoder->Width(), kFoundWidth) << "the main stream is recorded";
    }
  }
  // Decoding can succeed without yielding a picture, so the absence of errors alone would not
  // prove that the archive shows anything.
  EXPECT_GT(pictures, 0u) << client.ClientLog();
}

}  // namespace
}  // namespace kd
