/*
 * Sets up and runs the real client inside a test, and gives tests the operator's gestures and the
 * emulated cameras' records to check. The constructor prepares what the client reads at its start:
 * pictures, port offset, running emulator and ini. Each run then blocks in StartClient, while a
 * timer polls from within the client's event loop, calls the test body once the awaited window
 * shows, and asks for the shut-down. The free functions are meant for such a body, since most of
 * them wait by running the event loop.
 */
#include "client/endtoend/tests/in_process_client.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "adapters/ui/tests/widget_application.h"
#include "camsim/tests/emulator_fixture.h"
#include "client/core/current.h"
#include "client/core/gui/kd_create_info.h"
#include "client/core/gui/start_client.h"
#include "client/core/gui/tests/program_fixture.h"
#include "client/forms/t_f_preview.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/fatal_exit.h"
#include "foundation/kd_system.h"
#include "platform/camproto/camera_protocol.h"
#include "settings/archive_index/stream_minute.h"
#include "settings/camera_types/camera_model.h"

namespace kd::testing {
namespace {

// Far above the numbers the client gives its own mailboxes.
constexpr int kRecorderMailbox = 1'000'000;
// The client's start, from its stages to the main window on screen, on a loaded machine.
constexpr std::chrono::seconds kStartPatience{90};

// One monitor above the live view's wish (1600 x 1200): QApplication reads the platform's
// configuration once, so the first client of the process sets it. The application lives to the end of the
// process.
void MakeApplication() { EnsureWidgetApplicationOnScreen(2560, 1600); }

}  // namespace

bool EventRecorder::Put(const Event& event) {
  std::lock_guard hold(mutex_);
  events_.push_back(event);
  return false;
}

// Returns copies made under the lock, so a test can walk them while further events arrive.
std::vector<Event> EventRecorder::Seen(const std::string& name) const {
  std::lock_guard hold(mutex_);
  std::vector<Event> seen;
  for (const Event& event : events_) {
    if (event.GetName() == name) seen.push_back(event);
  }
  return seen;
}

// No client runs yet when this returns; Run or RunFromStartWindow starts it. root_ and logins_ are
// declared before parts_, which is built from them, and that order must stay.
InProcessClient::InProcessClient(const std::vector<std::pair<std::string, int>>& models, const std::string& ini,
                                 const std::string& camera_keys, int more_cameras)
    : parts_(root_.Root().Registry(), root_.Drives(), logins_) {
  MakeApplication();
  // Has to follow MakeApplication, because QApplication takes the locale from the environment on
  // Unix, and a decimal comma would then change how C functions read and print numbers.
  std::setlocale(LC_NUMERIC, "C");
  ResetFatalExitForTesting();
  SetProcessEndForTesting([this] { ++process_ends_; });
  EnableRestartSystem(false);
  // The camera tree's pictures, from the application folder (the current folder) as the program has them.
  const std::filesystem::path images = std::filesystem::current_path() / "images";
  std::filesystem::create_directories(images);
  for (const char* name : {"cam_tree_node.bmp", "cam_tree_node_disabled.bmp"}) {
    std::filesystem::copy_file(std::filesystem::path(KD_TREE_IMAGES) / name, images / name,
                               std::filesystem::copy_options::overwrite_existing);
  }

  ::setenv("KALEIDAN_CAMERA_PORT_OFFSET", std::to_string(camsim::TestPortOffset()).c_str(), 1);
  camsim::CameraEmulator::Options options;
  // The same offset as in the environment variable above, so that client and emulator meet on the
  // same ports.
  options.port_offset = camsim::TestPortOffset();
  options.render_threads = 2;
  emulator_ = std::make_unique<camsim::CameraEmulator>(options);
  std::string sections;
  // The next free camera number, counted in sensors and not in models. A four-sensor model
  // followed by a single-sensor one gives camera1 to camera4 and camera5; number ends at 6, and
  // the ini gets cameras=5 plus more_cameras.
  int number = 1;
  for (std::size_t k = 1; k <= models.size(); ++k) {
    const std::string address = camsim::TestAddress(static_cast<int>(k));
    const auto config = camsim::ParseCameraConfig(address + "=" + models[k - 1].first);
    if (!config) throw std::invalid_argument("bad camera spec " + models[k - 1].first);
    emulator_->AddCamera(*config);
    const int model = models[k - 1].second;
    const int sensors = SensorCount(CAMERA_MODEL{static_cast<std::uint8_t>(model)});
    for (int sensor = 0; sensor < sensors; ++sensor) {
      sections += "[camera" + std::to_string(number + sensor) + "]\r\n";
      // Only the first sensor's section names the address and the model; the others of the same
      // camera hold just camera_keys.
      if (sensor == 0) sections += "ip=" + address + "\r\nmodel=" + std::to_string(model) + "\r\n";
      sections += camera_keys;
    }
    number += sensors;
  }
  // The emulator stays up until the destructor, so a second Run on this object meets the same
  // cameras.
  emulator_->Start();
  // Without a reserve of its own a test gets none.
  const std::string storage =
      ini.find("[storage]") == std::string::npos ? std::string("[storage]\r\n") + kNoReserveStorage : "";
  root_.WriteIni("[common]\r\ncameras=" + std::to_string(number - 1 + more_cameras) + "\r\n" + sections + ini +
                 storage);
}

InProcessClient::~InProcessClient() {
  emulator_->Stop();
  ResetFatalExitForTesting();
  EnableRestartSystem(false);
}

void InProcessClient::Run(const std::function<void(GImgFrmWindow&)>& body) {
  // The cast gives null while the form is missing or of another type. The body may dereference the
  // result because RunWhen calls it straight after ready held.
  const auto main_window = [](KDCreateInfo& info) { return dynamic_cast<GImgFrmWindow*>(info.Form(FormId::kGImgFrm)); };
  RunWhen(
      "the main window",
      [&](KDCreateInfo& info) {
        GImgFrmWindow* window = main_window(info);
        return window != nullptr && window->isVisible();
      },
      [&](KDCreateInfo& info) { body(*main_window(info)); });
}

// The body itself must take the client further, through a login for instance, since RunWhen ends
// the client as soon as the body returns.
void InProcessClient::RunFromStartWindow(const std::function<void(TFPreview&)>& body) {
  const auto start_window = [](KDCreateInfo& info) { return dynamic_cast<TFPreview*>(info.Form(FormId::kFPreview)); };
  RunWhen(
      "the start window",
      [&](KDCreateInfo& info) {
        TFPreview* window = start_window(info);
        return window != nullptr && window->isVisible();
      },
      [&](KDCreateInfo& info) { body(*start_window(info)); });
}

void InProcessClient::RunWhen(const char* what, const std::function<bool(KDCreateInfo&)>& ready,
                              const std::function<void(KDCreateInfo&)>& body) {
  // A client started again in the same test starts as the program does after a restart: no end asked yet.
  ResetFatalExitForTesting();
  SetProcessEndForTesting([this] { ++process_ends_; });
  bool ran = false;
  // The deadline is set before StartClient is called, so the start-up stages count towards it.
  const auto until = std::chrono::steady_clock::now() + kStartPatience;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* info = dynamic_cast<KDCreateInfo*>(CreateInfo);
    if (info == nullptr || !ready(*info)) {
      if (std::chrono::steady_clock::now() > until) {
        poll.stop();
        ADD_FAILURE() << what << " did not show within " << kStartPatience.count() << " s";
        // Asks for the shut-down so that StartClient returns; ran is still false then, and the
        // check below adds the client's log to the failure.
        FatalExit(0);
      }
      return;
    }
    // Must come before the body: the body runs event loops of its own, in which a live timer would
    // fire again and start the body a second time.
    poll.stop();
    ran = true;
    MailboxRegistry& mailboxes = info->GetCurrent()->mailboxes;
    // Events are recorded only while the body runs. The recorder is never emptied, so a second Run
    // adds to the events of the first.
    mailboxes.Enter(kRecorderMailbox, recorder_);
    // An exception must not pass through Qt's event loop. Catching it here also lets the mailbox
    // be removed and the client shut down.
    try {
      body(*info);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the test body threw: " << e.what();
    }
    mailboxes.Remove(kRecorderMailbox);
    FatalExit(0);
  });
  // Started ahead of StartClient, which does not return before the client has ended; the ticks
  // arrive once its event loop runs.
  poll.start();

  StartEnvironment environment;
  environment.places = &root_.Places();
  environment.parts = &parts_;
  environment.factory = &factory_;
  environment.program = root_.AppFolder() / "Kaleidan";
  EXPECT_EQ(StartClient(root_.Root(), std::move(environment), notifier_, 1), 0);
  EXPECT_TRUE(ran) << ClientLog();
  // The streamed front() is evaluated only when the check fails, that is, when there is a box to
  // show.
  EXPECT_TRUE(notifier_.boxes.empty()) << notifier_.boxes.front();
  EXPECT_EQ(process_ends_, 0) << "the shut-down did not end every thread";
}

std::vector<camsim::TranscriptEntry> InProcessClient::ImageReads(int k) const {
  std::vector<camsim::TranscriptEntry> reads;
  for (camsim::TranscriptEntry& entry : emulator_->GetTranscript().EntriesOf(camsim::TestAddress(k))) {
    if (entry.kind == "RRQ" && entry.file.rfind("image?", 0) == 0) reads.push_back(std::move(entry));
  }
  return reads;
}

double InProcessClient::ServedPerSecond(int k, std::chrono::system_clock::time_point since,
                                        std::chrono::system_clock::time_point until) const {
  int served = 0;
  for (const camsim::TranscriptEntry& read : ImageReads(k)) {
    // The span is half open, so a picture on the border of two adjoining spans counts once.
    // Answers no longer than a status record carry no picture and are left out.
    if (read.time >= since && read.time < until && read.result == "ok" && read.length > camproto::kStatusRecordSize) {
      ++served;
    }
  }
  // until must be later than since. Fractions of a second count: 10 pictures in 500 ms give 20.
  return served / std::chrono::duration<double>(until - since).count();
}

std::string InProcessClient::ClientLog() const { return ReadFile(root_.DataFolder() / "kdlog.dat"); }

std::vector<int> RegisterWrites(InProcessClient& client, int k) {
  std::vector<int> registers;
  for (const camsim::TranscriptEntry& entry : client.Cameras().GetTranscript().EntriesOf(camsim::TestAddress(k))) {
    if (entry.kind == "WRQ" && entry.file == "reg_set" && entry.payload.size() == 3) {
      // Packs the register above its 16-bit value: register 2 with value 25 arrives as bytes 2, 0,
      // 25 and becomes 0x020019.
      registers.push_back(entry.payload[0] << 16 | entry.payload[1] << 8 | entry.payload[2]);
    }
  }
  return registers;
}

bool PastTheAttachDips(InProcessClient& client, int k) {
  std::vector<int> brightness;
  for (const int write : RegisterWrites(client, k)) {
    if (write >> 16 == 2) brightness.push_back(write & 0xffff);
  }
  // Searching from the back finds the latest 25, and the distance is the number of writes after
  // it. With 25, 175, 100, 25, 175 it is 1 and the dip is still going on; one more write makes it
  // 2.
  const auto last_down = std::find(brightness.rbegin(), brightness.rend(), 25);
  return std::count(brightness.begin(), brightness.end(), 25) >= 2 &&
         std::distance(brightness.rbegin(), last_down) >= 2;
}

bool ChooseOverTile(GImgFrmWindow& window, int camera, const char* item) {
  TGImgFrm& core = window.Core();
  if (!PumpUntil([&] { return core.CameraTiles().count(camera) != 0; })) return false;
  const TRect tile = core.CameraTiles().at(camera).pictureRect;
  const QPoint centre((tile.left + tile.right) / 2, (tile.top + tile.bottom) / 2);
  QTest::mousePress(&window.Video(), Qt::RightButton, Qt::NoModifier, centre);
  QTest::mouseRelease(&window.Video(), Qt::RightButton, Qt::NoModifier, centre);
  if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
  // The right click only picks the camera; the action is triggered directly, so item must name an
  // existing one. True does not tell whether the action had an effect.
  window.Item(item)->trigger();
  return true;
}

void Pump(std::chrono::milliseconds period) {
  const auto until = std::chrono::steady_clock::now() + period;
  // The limit is a second longer than the period, so the clock in the condition ends the wait.
  PumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, period + std::chrono::seconds(1));
}

std::map<std::string, std::filesystem::path> StreamMinutesOf(const std::filesystem::path& root, int camera) {
  std::map<std::string, std::filesystem::path> minutes;
  // root must exist, or the iterator throws.
  for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().filename() != kStreamDescriptorFileName) continue;
    const std::filesystem::path folder = entry.path().parent_path();
    std::vector<std::string> names;
    // Climbs from the minute folder, so names runs from minute to camera: 3/2024/5/7/9/41 gives
    // names[0] "41" and names[5] "3", and the key "202405070941". The zero padding keeps the map
    // in time order.
    for (std::filesystem::path at = folder; names.size() < 6 && at.has_filename(); at = at.parent_path())
      names.push_back(at.filename().string());
    if (names.size() < 6 || names[5] != std::to_string(camera)) continue;
    char key[64];
    std::snprintf(key, sizeof key, "%04d%02d%02d%02d%02d", std::atoi(names[4].c_str()), std::atoi(names[3].c_str()),
                  std::atoi(names[2].c_str()), std::atoi(names[1].c_str()), std::atoi(names[0].c_str()));
    minutes.emplace(key, folder);
  }
  return minutes;
}

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  // The condition is checked before the first wait and then again and again, so it should be cheap
  // and bear repeating.
  return QTest::qWaitFor([&] { return condition(); }, static_cast<int>(limit.count()));
}

bool DragZoomBand(GImgFrmWindow& window, QPoint from, QPoint to) {
  QWidget& video = window.Video();
  QTest::mousePress(&video, Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(&video, to);
  // The band takes its place in the picture when the tile is next drawn, as an operator's hand allows.
  const bool shown = PumpUntil([&] { return window.Core().BandRect().Width() > 0; });
  // Released even when the band never showed, so that no button stays pressed for the next
  // gesture.
  QTest::mouseRelease(&video, Qt::LeftButton, Qt::NoModifier, to);
  return shown;
}

bool LogInAsDeveloper(GImgFrmWindow& window, const char* password) {
  TGImgFrm& core = window.Core();
  QFrame* panel = window.DeveloperEnterPanel();
  if (!panel->isVisible()) {
    // The key reaches the console only while it is the active window, not a dialog answered a moment ago.
    QApplication::setActiveWindow(&window);
    if (!PumpUntil([&] { return QApplication::activeWindow() == &window; })) return false;
    QWidget* video = &window.Video();
    video->setFocus();
    QTest::sendKeyEvent(QTest::Press, video, Qt::Key_Pause, QString(), Qt::ControlModifier);
    QTest::sendKeyEvent(QTest::Release, video, Qt::Key_Pause, QString(), Qt::ControlModifier);
    if (!panel->isVisible()) return false;
  }
  auto* box = panel->findChild<QLineEdit*>("DeveloperPwdBox");
  box->clear();
  QTest::keyClicks(box, password);
  // Taken before the click, so that a change means this attempt was refused; without it a wrong
  // password would use up the whole time limit.
  const unsigned failures = TGImgFrm::DeveloperFailures();
  QTest::mouseClick(panel->findChild<QPushButton*>("Button5"), Qt::LeftButton);
  // The password's check is slow on purpose, and slower still under a sanitizer on a loaded machine.
  PumpUntil([&] { return core.DeveloperLoggedIn() || TGImgFrm::DeveloperFailures() != failures; });
  // Asked again because the wait above also ends on a refusal.
  return core.DeveloperLoggedIn();
}

}  // namespace kd::testing
