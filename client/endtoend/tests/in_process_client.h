#pragma once

#include <QPoint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/ui/tests/artefacts.h"
#include "camsim/camera_emulator.h"
#include "client/core/gui/tests/gui_fixture.h"
#include "foundation/event.h"
#include "foundation/mop.h"
#include "programs/kaleidan/kaleidan_parts.h"
#include "settings/tests/settings_test_root.h"

namespace kd {

class GImgFrmWindow;
class KDCreateInfo;
class TFPreview;

namespace testing {

// Every event the dispatcher hands its mailboxes, as a mailbox that sees them all and takes none (so no
// request waits for an answer from it).
class EventRecorder : public QueueOperations {
 public:
  void ProcessEvents() override {}
  void Send(Event&) override {}
  void SendAndWait(Event&) override {}
  void Print(const std::string&) override {}
  bool Put(const Event& event) override;
  void SetEnabled(bool) override {}
  int Count() override { return 0; }

  // The events of that name seen so far.
  std::vector<Event> Seen(const std::string& name) const;

 private:
  mutable std::mutex mutex_;  // guards events_: the dispatcher's thread writes, the test reads
  std::vector<Event> events_;
};

// The operator's client as the program makes it (its parts and its windows), run in this test process over
// a temporary system root, with camsim's cameras emulated in this process on the process's own loopback
// addresses. The screen is one 2560 x 1600 monitor of the offscreen platform, so QTest drives the real main
// window, no resolution warning comes up and the whole tool bar (NetworkPanel too) fits on it.
class InProcessClient {
 public:
  // Camera k of `models` is "TestAddress(k)=SPEC" in the emulator (a camsim spec such as "430") and the
  // client's camera of the client's model number `models[k - 1].second`, numbered as the client numbers
  // them (a four-sensor model takes four numbers, as in the run script's set-up); `ini` is added to
  // Kaleidan.ini (with a [storage] section of no reserve unless it has its own), `camera_keys` to every camera
  // section (by default recording off). `more_cameras` sections that `ini` holds after those (standard
  // cameras') count in the file's camera count.
  InProcessClient(const std::vector<std::pair<std::string, int>>& models, const std::string& ini = {},
                  const std::string& camera_keys = "save_enabled=0\r\n", int more_cameras = 0);
  ~InProcessClient();
  InProcessClient(const InProcessClient&) = delete;
  InProcessClient& operator=(const InProcessClient&) = delete;

  // Starts the client; once its main window shows, runs `body` inside its event loop, then shuts the
  // client down as the program does. Returns when the shut-down is over. Called again, it starts the client
  // again on the same root, as a restart does.
  void Run(const std::function<void(GImgFrmWindow&)>& body);
  // The same from the start window on, before any login: with an account the main window shows only
  // after one.
  void RunFromStartWindow(const std::function<void(TFPreview&)>& body);

  camsim::CameraEmulator& Cameras() { return *emulator_; }
  // The image requests ("image?…") camera k got, in order.
  std::vector<camsim::TranscriptEntry> ImageReads(int k) const;
  // Camera k's pictures that camsim served from `since` to `until`, per second.
  double ServedPerSecond(int k, std::chrono::system_clock::time_point since,
                         std::chrono::system_clock::time_point until) const;
  const EventRecorder& Events() const { return recorder_; }
  std::string ClientLog() const;
  SettingsTestRoot& Root() { return root_; }

 private:
  // Starts the client and runs `body` once `ready` holds for the start-up object.
  void RunWhen(const char* what, const std::function<bool(KDCreateInfo&)>& ready,
               const std::function<void(KDCreateInfo&)>& body);

  SettingsTestRoot root_;
  std::unique_ptr<camsim::CameraEmulator> emulator_;
  std::shared_ptr<LoginGuard> logins_ = std::make_shared<LoginGuard>(RealClock::Instance());
  KaleidanParts parts_;
  ClientFormFactory factory_{logins_};
  RecordingNotifier notifier_;
  EventRecorder recorder_;
  int process_ends_ = 0;
};

// The register writes ("reg_set": register, value high byte, low byte) that camera k got.
std::vector<int> RegisterWrites(InProcessClient& client, int k);

// Every attach dips the brightness (register 2) twice: down to 25, up to 175 a second later and back a
// second after that. A value written there before the second dip is over does not stay.
bool PastTheAttachDips(InProcessClient& client, int k);

// Waits, running the event loop, until `condition` holds or `limit` passes; its last value.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60));
// The operator's right click on camera `camera`'s tile, then the pop-up menu's item `item` (its object
// name); false when the tile never showed.
bool ChooseOverTile(GImgFrmWindow& window, int camera, const char* item);
// The stream minute folders (those with a streamdesc.dat) of camera `camera` below `root`
// (camera/year/month/day/hour/minute), by their time, "YYYYMMDDhhmm".
std::map<std::string, std::filesystem::path> StreamMinutesOf(const std::filesystem::path& root, int camera);
// Runs the event loop for that long.
void Pump(std::chrono::milliseconds period);
// The operator's left-button band from `from` to `to` over the video widget, held until the band shows;
// false when it never did.
bool DragZoomBand(GImgFrmWindow& window, QPoint from, QPoint to);
// Ctrl+Break opens the developer panel; `password` and "Log in". True once logged in, false when refused.
bool LogInAsDeveloper(GImgFrmWindow& window, const char* password = "qevo");

}  // namespace testing
}  // namespace kd
