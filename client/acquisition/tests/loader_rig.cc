/*
 * Builds the surroundings a QVLoader test runs in and lets the test steer and observe them.
 * Configure creates the settings and queues that MakeLoader and StartLoader pass to a loader, so
 * it has to come first. The loader's events gather in the message list until Collect sorts them
 * into events and prints under collectedLock_, while frames wait in per-camera queues under
 * fifosLock_. ShiftedClock times the loader apart from the mailboxes, which stay on the real
 * clock.
 */
#include "client/acquisition/tests/loader_rig.h"

#include <thread>

#include "adapters/camlib/camera_library.h"

namespace kd::testing {
namespace {

// Where the library's re-initialised callback sends its event, as the client core's does through the
// dispatcher.
std::atomic<MailboxRegistry*> reinited_target{nullptr};

// The library gets a plain function, so the registry is reached through the atomic pointer. One
// load serves both the null check and the call; with no fixture alive the event is dropped.
void OnReinited(int client) {
  MailboxRegistry* registry = reinited_target.load();
  if (registry == nullptr) return;
  registry->PutToAll(Event("kdm_camera_restarted", "cam", std::to_string(client), Event::kDefaultPriority));
}

}  // namespace

camlib::TimeBounds PatientImageBounds() {
  // Register packets: long enough for a loaded machine to answer, short enough that a silent camera costs
  // little. Images: an emulated camera renders each one in this process, which under the sanitizers on a
  // loaded machine may take longer than any camera would; an image given up is asked for again and rendered
  // again behind the one given up, so short bounds there can leave the loader without a frame at all.
  camlib::TimeBounds bounds;
  bounds.packet = std::chrono::milliseconds(400);
  bounds.mac = std::chrono::milliseconds(400);
  bounds.image_packet = camsim::kPatience;
  bounds.image_transfer = camsim::kPatience;
  return bounds;
}

camlib::TimeBounds ShortImageBounds() {
  camlib::TimeBounds bounds = PatientImageBounds();
  bounds.image_packet = std::chrono::milliseconds(2000);
  bounds.image_transfer = std::chrono::milliseconds(5000);
  return bounds;
}

Clock::WallTime ShiftedClock::WallNow() const {
  std::lock_guard hold(mutex_);
  return held_ ? heldWall_ : RealClock::Instance().WallNow() + std::chrono::milliseconds(offset_);
}

Clock::Ticks ShiftedClock::TickNow() const {
  std::lock_guard hold(mutex_);
  return held_ ? heldTicks_ : RealClock::Instance().TickNow() + Ticks(offset_);
}

Clock::Ticks ShiftedClock::PaceNow() const {
  std::lock_guard hold(mutex_);
  return RealClock::Instance().TickNow() + Ticks(offset_);
}

void ShiftedClock::SleepFor(Ticks duration) { RealClock::Instance().SleepFor(duration); }

// Moves the offset and the held readings together, so it works in either state. Held at tick 1000
// with offset 0, Advance(200) makes TickNow 1200 and puts PaceNow 200 ahead of the machine. While
// not held, the held values go unread and Hold overwrites them.
void ShiftedClock::Advance(std::chrono::milliseconds duration) {
  std::lock_guard hold(mutex_);
  offset_ += duration.count();
  heldWall_ += duration;
  heldTicks_ += duration;
}

void ShiftedClock::Hold() {
  std::lock_guard hold(mutex_);
  // A second Hold keeps the first reading; a new one would jump ahead by the real time passed
  // since.
  if (held_) return;
  heldWall_ = RealClock::Instance().WallNow() + std::chrono::milliseconds(offset_);
  heldTicks_ = RealClock::Instance().TickNow() + Ticks(offset_);
  held_ = true;
}

LoaderTest::LoaderTest() {
  camlib::SetTimeBoundsForTesting(PatientImageBounds());
  library_.Load(CamlibResolve);
  // Set before the callback is registered, so the first call already finds the registry.
  reinited_target = &registry_;
  library_.SetReinitedFunction(&OnReinited);
  services_ = std::make_unique<ScopedMailboxServices>(
      MailboxServices{numbering_, registry_, messages_, MailboxTiming{&RealClock::Instance()}});
}

LoaderTest::~LoaderTest() {
  // Cleared while the members still exist, so a later callback drops its event instead of reaching
  // a destroyed registry.
  reinited_target = nullptr;
  camlib::SetTimeBoundsForTesting({});
}

// Replaces the objects whose raw pointers MakeLoader hands out, so an earlier loader must be gone
// before a second call. Both key strings are pasted in unchanged and need a line end after each
// key, or the next section header would join the last line.
void LoaderTest::Configure(int cameras, const std::string& camera_keys, const std::string& common) {
  std::string ini = "[common]\r\ncameras=" + std::to_string(cameras) + "\r\n" + common;
  for (int n = 1; n <= cameras; ++n) {
    ini += "[camera" + std::to_string(n) + "]\r\nip=" + camsim::TestAddress(n) + "\r\n" + camera_keys;
  }
  root_.WriteIni(ini);
  settings_ = root_.Build();
  lenses_ = std::make_unique<LensSetup>(root_.LensFile());
  statistic_ = std::make_unique<KDStatistic>(cameras);
  fifos_ = FrameFifos(static_cast<std::size_t>(cameras));
}

LoaderTest::Owned LoaderTest::MakeLoader(int first, int sensors, std::vector<QVReg> presets) {
  return KDBaseThread::Create<QVLoader>(library_, &root_.Log(), settings_.get(), lenses_.get(), statistic_.get(), first,
                                        sensors, fifos_[static_cast<std::size_t>(first - 1)], fifosLock_, 4u, zoom_,
                                        &print_, std::move(presets), loaderClock_);
}

LoaderTest::Owned LoaderTest::StartLoader(int first, int sensors, std::vector<QVReg> presets) {
  Owned loader = MakeLoader(first, sensors, std::move(presets));
  loader->Activate();
  return loader;
}

void LoaderTest::Offer(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
  Event event(name, Event::kDefaultPriority);
  for (auto& [key, value] : parameters) event.Set(key, std::move(value));
  registry_.PutToAll(event);
}

void LoaderTest::Collect() {
  // Held across both Empty and Receive, so another Collect cannot take the event in between.
  std::lock_guard hold(collectedLock_);
  while (!messages_.Empty()) {
    Event event = messages_.Receive();
    if (event.GetName() == "print") {
      prints_.push_back(event.Get("message"));
    } else {
      events_.push_back(std::move(event));
    }
  }
}

int LoaderTest::CountEvents(const std::string& name) { return static_cast<int>(EventsNamed(name).size()); }

std::vector<Event> LoaderTest::EventsNamed(const std::string& name) {
  // Collect locks the same non-recursive mutex, so it has to finish before the lock is taken here.
  // Found events stay in events_, so counts add up from call to call.
  Collect();
  std::lock_guard hold(collectedLock_);
  std::vector<Event> found;
  for (const Event& event : events_) {
    if (event.GetName() == name) found.push_back(event);
  }
  return found;
}

bool LoaderTest::PrintsContain(const std::string& text) {
  Collect();
  std::lock_guard hold(collectedLock_);
  for (const std::string& line : prints_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

int LoaderTest::CountInLog(const std::string& text) {
  const std::string log = LogText();
  int count = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

std::vector<LoaderInfo> LoaderTest::Drain(int camera) {
  std::vector<LoaderInfo> frames;
  std::lock_guard hold(fifosLock_);
  FrameFifo& fifo = fifos_[static_cast<std::size_t>(camera - 1)];
  while (!fifo.empty()) {
    frames.push_back(fifo.front());
    fifo.pop();
  }
  return frames;
}

std::size_t LoaderTest::QueueSize(int camera) {
  std::lock_guard hold(fifosLock_);
  return fifos_[static_cast<std::size_t>(camera - 1)].size();
}

bool LoaderTest::AwaitFrames(int camera, std::size_t count, std::vector<LoaderInfo>& frames) {
  return camsim::WaitUntil([&] {
    // Frames already in the vector count too: with 2 in it and count 3, one more is enough. A
    // drain may bring more than asked for, and a time-out keeps what was gathered.
    for (LoaderInfo& frame : Drain(camera)) frames.push_back(std::move(frame));
    return frames.size() >= count;
  });
}

}  // namespace kd::testing
