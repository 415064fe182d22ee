/*
 * Drives one Analyzer from a test without starting its thread. The settings come from an ini text,
 * and the queues, locks and stores the analyzer works on are the rig's own public members. Run
 * pushes a frame and makes one step, Offer delivers an event, and Recorded, Sent and SentEvents
 * take out what came of it. Build must come before any call that reaches the analyzer. Time moves
 * only when a test or Frame advances the clock.
 */
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/core/snd_message.h"
#include "client/core/spool.h"
#include "client/motion/analyzer.h"
#include "foundation/mailbox_services.h"
#include "foundation/unique_number.h"
#include "foundation/win_bitmap.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd::testing {

constexpr IMAGE_REGIME kFull{1};
constexpr IMAGE_REGIME kHalf{2};
constexpr IMAGE_REGIME kZoom{5};

// Gives levels 100 to 119 that depend on the point alone: x = 3, y = 2 gives 100 + 47 % 20 = 107.
// Two frames of it are equal and show no motion.
inline int Texture(int x, int y) { return 100 + (x * 7 + y * 13) % 20; }

// Three cameras: 1 and 2 record to D, 3 to E; both drives have a recorder queue. `ini` adds lines.
class AnalyzerRig {
 public:
  explicit AnalyzerRig(const std::string& ini = "") {
    root_.MapDrive('D');
    root_.MapDrive('E');
    // The extra text follows the [camera3] section, so without a section header of its own its
    // keys would fall to camera 3.
    root_.WriteIni(
        "[common]\r\ncameras=3\r\n[camera1]\r\ndisk=D\r\nmotion_trigger=10\r\n[camera2]\r\ndisk=D\r\n"
        "motion_trigger=10\r\n[camera3]\r\ndisk=E\r\nmotion_trigger=10\r\n" +
        ini);
    settings_ = root_.Build();
    // Indexing creates the empty queue; Recorded uses at, which throws for a drive that has none.
    recording['D'];
    recording['E'];
    for (int i = 0; i < 3; ++i) latest.push_back(std::make_unique<VideoVector>());
  }

  // Separate from the constructor so that a test can first change settings or erase a queue. Until
  // it has run, analyzer_ is null.
  void Build() {
    analyzer_ = KDBaseThread::Create<Analyzer>(&root_.Log(), settings_.get(), nullptr, &spool, &analysis,
                                               &analysis_lock, &alarms, &alarms_lock, &recording, &recording_lock,
                                               &motion_lock, &motion, &latest, &zoom, nullptr, clock_);
  }

  // The camera as the loader records it after an attach; the model decides what the camera can do.
  void AttachedAs(int camera, int model) {
    settings_->SetCamera(camera, KDSetup::Camera(static_cast<CAMERA_MODEL>(model), false, 61705, camera));
  }

  Analyzer& Thread() { return *analyzer_; }
  KDSetup& Settings() { return *settings_; }
  SettableClock& Clock() { return clock_; }
  // The drives and the message list, for a recorder of the rig's queues.
  DriveTable& Drives() { return root_.Drives(); }
  GLog& Log() { return root_.Log(); }
  SndMessage& Messages() { return messages_; }
  std::string LogText() { return root_.LogText(); }
  const std::filesystem::path& Folder() const { return root_.Folder(); }

  // Offers the event as the dispatcher does; a suspended thread handles it at once here.
  void Offer(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters,
             bool handle_now = true) {
    Event event(name, Event::kDefaultPriority);
    for (auto& [key, value] : parameters) event.Set(key, std::move(value));
    registry_.PutToAll(event);
    // An activated thread handles its own mailbox, so handle_now must be false then, or the events
    // would be processed on the test's thread.
    if (handle_now) analyzer_->Mailbox().ProcessEvents();
  }

  // Pushes the frame and runs one step.
  void Run(const LCommonInfo& frame) {
    {
      // The lock is released before Step, which works on the same queue.
      std::lock_guard hold(analysis_lock);
      analysis.push(frame);
    }
    analyzer_->Step();
  }

  // Names and cameras of the events the thread sent.
  std::vector<std::string> Sent() {
    std::vector<std::string> sent;
    // Empties the whole list and drops events of other names, so SentEvents finds nothing
    // afterwards.
    while (!messages_.Empty()) {
      Event event = messages_.Receive();
      if (event.GetName() == "kdm_motion_detect") sent.push_back("motion " + event.Get("cam"));
    }
    return sent;
  }

  // Every event the thread sent, print lines included, in order.
  std::vector<Event> SentEvents() {
    std::vector<Event> sent;
    while (!messages_.Empty()) sent.push_back(messages_.Receive());
    return sent;
  }

  std::vector<LoaderInfo> Recorded(char drive) {
    std::vector<LoaderInfo> frames;
    std::lock_guard hold(recording_lock);
    auto& queue = recording.at(drive);
    while (!queue.empty()) {
      frames.push_back(queue.top());
      queue.pop();
    }
    return frames;
  }

  LCommonInfo Frame(int camera, std::uint16_t flags, const std::function<int(int, int)>& level = Texture,
                    IMAGE_REGIME regime = kHalf) {
    LCommonInfo frame;
    frame.camera = camera;
    frame.flags = flags;
    frame.regime = regime;
    frame.time = DateTime::FromWallTime(clock_.WallNow());
    frame.stream = KdStream(64);
    frame.stream.GetStream()->Write("jpeg", 4);
    frame.bitmap = KdBitmap(320, 240, 24);
    WinBitmap& bitmap = *frame.bitmap.GetBitmap();
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        for (int b = 0; b < 3; ++b) bitmap.ScanLine(y)[x * 3 + b] = static_cast<std::uint8_t>(level(x, y));
    // Moving one tick after each stamp gives frames made in turn different, rising times.
    clock_.Advance(Clock::Ticks{1});
    return frame;
  }

  // A 40 x 40 square of level 240 on rows 60 to 99. Block(40) covers columns 40 to 79 and
  // Block(200) 200 to 239, so going from one to the other is motion.
  static std::function<int(int, int)> Block(int bx) {
    return [bx](int x, int y) { return x >= bx && x < bx + 40 && y >= 60 && y < 100 ? 240 : Texture(x, y); };
  }

  AnalysisQueue analysis;
  GSysCriticalSection analysis_lock;
  AlarmQueue alarms;
  GSysCriticalSection alarms_lock;
  RecordingQueues recording;
  GSysCriticalSection recording_lock;
  MotionQueues motion{1};
  GSysCriticalSection motion_lock;
  LatestFrameStores latest;
  ZoomVector zoom;
  Spool spool{0};

 private:
  testing::SettingsTestRoot root_;
  std::unique_ptr<KDSetup> settings_;
  SettableClock clock_{Clock::WallTime(std::chrono::milliseconds(1'765'000'000'000))};
  UniqueNumber numbering_{1};
  MailboxRegistry registry_;
  SndMessage messages_{clock_};
  ScopedMailboxServices services_{{numbering_, registry_, messages_, MailboxTiming{&clock_}}};
  // Declared last to be destroyed first, while the settings, clock and queues it points to still
  // exist.
  KDBaseThread::Owned<Analyzer> analyzer_;
};

}  // namespace kd::testing
