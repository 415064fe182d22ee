#pragma once

// What the loader tests stand on: emulated cameras, the camera library bound as the client binds it,
// settings over a temporary root whose camera sections point at the emulated cameras, the real mailbox
// services and message list, the client core's queues, and a clock the test can move forward.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/camlib/camera_library.h"
#include "adapters/camlib/qv0400f.h"
#include "camsim/tests/emulator_fixture.h"
#include "client/acquisition/qv_loader.h"
#include "client/core/frame_queues.h"
#include "client/core/kd_statistic.h"
#include "client/core/snd_message.h"
#include "foundation/clock.h"
#include "foundation/mailbox_services.h"
#include "foundation/unique_number.h"
#include "settings/lens_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd::testing {

// The machine's clocks moved forward by an offset the test sets; sleeps are real. Held, its reading moves only
// when the test advances it, so what the loader times (its tasks, its timers, the rates it keeps) waits for the
// test however slowly the machine runs, while the loader's pauses between steps still pass on the machine's
// time (plus the offset) and its events are handled.
class ShiftedClock final : public Clock {
 public:
  WallTime WallNow() const override;
  Ticks TickNow() const override;
  Ticks PaceNow() const override;
  void SleepFor(Ticks duration) override;
  void Advance(std::chrono::milliseconds duration);
  // Stops the reading where it is now.
  void Hold();

 private:
  mutable std::mutex mutex_;
  std::int64_t offset_ = 0;
  bool held_ = false;
  WallTime heldWall_;
  Ticks heldTicks_{0};
};

// The camera library's bounds the loader tests set: register packets short, images kPatience.
camlib::TimeBounds PatientImageBounds();
// The same, save that an image is given up after 2 s without a block or 5 s in all: for tests of a time-out.
camlib::TimeBounds ShortImageBounds();

class LoaderTest : public camsim::EmulatorTest {
 protected:
  using Owned = KDBaseThread::Owned<QVLoader>;

  LoaderTest();
  ~LoaderTest() override;

  // Writes Kaleidan.ini with `cameras` camera sections (ip = TestAddress(n), then `camera_keys`) and
  // `common` keys, and builds the settings and queues.
  void Configure(int cameras, const std::string& camera_keys = "", const std::string& common = "");
  // A loader of camera `first` with `sensors` sensors, suspended.
  Owned MakeLoader(int first, int sensors = 1, std::vector<QVReg> presets = {});
  Owned StartLoader(int first, int sensors = 1, std::vector<QVReg> presets = {});

  // Offers the event to every mailbox, as the dispatcher does.
  void Offer(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters);
  // Moves the message list's events into events_ (print lines into prints_); call under no lock.
  void Collect();
  int CountEvents(const std::string& name);
  std::vector<Event> EventsNamed(const std::string& name);
  bool PrintsContain(const std::string& text);
  std::string LogText() { return root_.LogText(); }
  int CountInLog(const std::string& text);

  // The frames waiting in the camera's queue, taken out.
  std::vector<LoaderInfo> Drain(int camera);
  std::size_t QueueSize(int camera);
  // Waits until `count` frames of the camera have been drained, keeping them in order.
  bool AwaitFrames(int camera, std::size_t count, std::vector<LoaderInfo>& frames);

  SettingsTestRoot root_;
  std::unique_ptr<KDSetup> settings_;
  std::unique_ptr<LensSetup> lenses_;
  ShiftedClock loaderClock_;
  UniqueNumber numbering_{1};
  MailboxRegistry registry_;
  SndMessage messages_;
  std::unique_ptr<ScopedMailboxServices> services_;
  std::unique_ptr<KDStatistic> statistic_;
  QV0400F library_;
  FrameFifos fifos_;
  GSysCriticalSection fifosLock_;
  PrimaryQueueZoom zoom_;
  PrintQueue print_;
  std::mutex collectedLock_;
  std::vector<Event> events_;
  std::vector<std::string> prints_;
};

}  // namespace kd::testing
