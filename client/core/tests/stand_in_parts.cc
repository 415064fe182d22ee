#include "client/core/tests/stand_in_parts.h"

#include <chrono>
#include <filesystem>
#include <new>
#include <thread>

#include "adapters/display/ddraw_api.h"
#include "adapters/display/gddraw.h"
#include "adapters/paint/painter_font.h"
#include "adapters/print/t_printer.h"
#include "foundation/class_library.h"

namespace kd::testing {

std::unique_ptr<Font> StandInParts::MakeFont(std::string_view face, int pixel_height, int weight) {
  return std::make_unique<PainterFont>(face, pixel_height, weight);
}

// Notes the key and returns no store, so the caller has to manage without one.
OwnedPart<KDUsers> StandInParts::MakeUserStore(const std::string& key, GLog*) {
  user_keys.push_back(key);
  return nullptr;
}

OwnedPart<GDDraw> StandInParts::MakeDisplayWrapper() {
  return ToOwnedPart(std::make_unique<GDDraw>(MakeNoDirectDraw()));
}

OwnedPart<TPrinter> StandInParts::MakePrinter(bool& has_handle) {
  // Three outcomes: kUsable gives a printer with a handle, kNone gives no printer, and any other
  // value gives a printer whose handle is reported as missing.
  has_handle = printer == Printer::kUsable;
  if (printer == Printer::kNone) return nullptr;
  return ToOwnedPart(TPrinter::PdfFolder(std::filesystem::temp_directory_path() / "kd-stand-in-prints"));
}

// The short interval makes the heartbeat move quickly, which keeps AwaitBeat brief.
StandInWorker::StandInWorker(bool ignore_stop, GLog* log) : KDBaseThread(log, nullptr), ignore_stop_(ignore_stop) {
  SetInterval(1);
}

// Lifts a hold that a test left on; a worker that ignores stop requests would otherwise stay in
// Step.
StandInWorker::~StandInWorker() { Release(); }

// Returns at once: the hold takes effect when the thread next enters Step, so a test that needs
// the thread to be stuck calls AwaitHeld afterwards.
void StandInWorker::Hold() {
  std::lock_guard lock(mutex_);
  hold_ = true;
}

void StandInWorker::Release() {
  {
    std::lock_guard lock(mutex_);
    hold_ = false;
  }
  // Notified after the lock is let go, so that the woken thread does not run straight into a mutex
  // still held here.
  changed_.notify_all();
}

// Returns true once the heartbeat differs from the value at the call. After 10000 sleeps of a
// millisecond without a change it gives up and returns false.
bool StandInWorker::AwaitBeat() {
  const std::uint64_t seen = GetHeartbeat();
  for (int i = 0; i < 10'000 && GetHeartbeat() == seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return GetHeartbeat() != seen;
}

// Waits on holding_, which Step sets, and not on hold_, which says only that a hold was asked for.
// Returns false after ten seconds.
bool StandInWorker::AwaitHeld() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return holding_; });
}

// Without a hold this returns at once. With one it announces itself through holding_ and waits,
// and the wait gives up the mutex so that AwaitHeld and Release can get in. It ends on Release or,
// unless ignore_stop_ is set, on a stop request.
void StandInWorker::Step() {
  std::unique_lock lock(mutex_);
  holding_ = hold_;
  changed_.notify_all();
  // A stop request does not notify this wait; it is looked at every few milliseconds.
  while (hold_ && (ignore_stop_ || !IsTerminated())) changed_.wait_for(lock, std::chrono::milliseconds(5));
  holding_ = false;
}

// Every call leaves a line with the mode in it, such as "make 1" or "active 1 0", so a test can
// check the order of calls across several servers.
StandInServer::StandInServer(int mode, std::vector<std::string>& journal, bool fail_probe,
                             std::function<void(int)> on_destroyed)
    : mode_(mode), journal_(journal), fail_probe_(fail_probe), on_destroyed_(std::move(on_destroyed)) {
  journal_.push_back("make " + std::to_string(mode_));
}

StandInServer::~StandInServer() {
  journal_.push_back("destroy " + std::to_string(mode_));
  if (on_destroyed_) on_destroyed_(mode_);
}

void StandInServer::SetActive(bool active) {
  active_ = active;
  journal_.push_back("active " + std::to_string(mode_) + " " + (active ? "1" : "0"));
}

void StandInServer::ProbePort() {
  // Written before the throw, so a failed probe is in the journal too.
  journal_.push_back("probe " + std::to_string(mode_));
  if (fail_probe_) throw Exception("cannot bind port: Permission denied");
}

// An absent kind returns before it is recorded, so made lists only workers that were really
// created.
ClientParts::Worker StandInParts::Made(const std::string& kind) {
  if (absent.contains(kind)) return nullptr;
  made.push_back(kind);
  if (kind == "decoder" && decoders_of_their_own_class) return KDBaseThread::Create<StandInDecoder>();
  return KDBaseThread::Create<StandInWorker>();
}

ClientParts::Worker StandInParts::MakeLoader(QV0400F&, GLog*, KDSetup*, LensSetup*, KDStatistic*, int camera,
                                             int sensors, FrameFifo& frames, GSysCriticalSection&, int,
                                             PrimaryQueueZoom&, PrintQueue* print, std::vector<QVReg> presets) {
  // The address of the queue is kept to show which one the loader was given; it must not be used
  // after that queue is gone. The absence check keeps loaders in step with made.
  if (!absent.contains("loader")) loaders.push_back({camera, sensors, &frames, print, std::move(presets)});
  return Made("loader");
}

ClientParts::Worker StandInParts::MakeStandardLoader(GLog*, KDSetup*, KDStatistic*, int camera,
                                                     const StandardSource& source, FrameFifo& frames,
                                                     GSysCriticalSection&, int, PrimaryQueueZoom&, PrintQueue*) {
  if (!absent.contains("loader")) standardLoaders.push_back({camera, source.main.Printable(), &frames});
  // A sub-stream has a thread of its own, registered beside the loader's.
  if (source.sub && !absent.contains("loader")) {
    // This path does not go through Made and has to record the kind itself. An absent loader skips
    // it and gets its null from Made below.
    made.push_back("loader");
    return KDBaseThread::Create<StandInWorkerWithHelper>();
  }
  return Made("loader");
}

ClientParts::Worker StandInParts::MakeDecoder(GLog*, KDSetup*, KDStatistic*, FrameFifos&, GSysCriticalSection&, int,
                                              PrimaryQueueZoom&, AnalysisQueue&, GSysCriticalSection&, DisplayQueues&,
                                              GSysCriticalSection&) {
  if (!absent.contains("decoder")) ++decoders;
  return Made("decoder");
}

ClientParts::Worker StandInParts::MakeAnalyzer(GLog*, KDSetup*, KDStatistic*, Spool&, AnalysisQueue&,
                                               GSysCriticalSection&, AlarmQueue&, GSysCriticalSection&,
                                               RecordingQueues&, GSysCriticalSection&, GSysCriticalSection&,
                                               MotionQueues&, LatestFrameStores&, ZoomVector&, GHSTMemoryStream*,
                                               PrintQueue*) {
  return Made("analyzer");
}

ClientParts::Worker StandInParts::MakeFreeSpaceKeeper(GLog*, KDSetup*, ArchiveServiceThreadSafety* index, bool active,
                                                      SndMessage&) {
  // Keepers and recorders share one list: a keeper has drive 0 and no queue, a recorder its drive
  // letter and no index. Unlike the loaders, they are recorded even when the kind is absent.
  drives.push_back({0, index, active, nullptr});
  return Made("keeper");
}

ClientParts::Worker StandInParts::MakeRecorder(GLog*, KDSetup*, KDStatistic*, RecordingQueue& queue,
                                               GSysCriticalSection&, char drive, SndMessage&) {
  drives.push_back({drive, nullptr, false, &queue});
  return Made("recorder");
}

ClientParts::Worker StandInParts::MakeArchiveView(GLog*, KDSetup*, DisplayQueues&, GSysCriticalSection&) {
  return Made("view");
}

ClientParts::Worker StandInParts::MakePrintThread(GLog*, KDSetup*, TPrinter*, PrintQueue*) { return Made("print"); }

OwnedPart<ServerControl> StandInParts::MakeServer(int mode, GLog*, KDSetup*, KDStatistic*, KDUsers*, SndMessage&,
                                                  LatestFrameStores&, ZoomVector&, GHSTMemoryStream*) {
  // The hook runs first, so it also sees attempts that end in bad_alloc or in no server.
  if (on_make_server) on_make_server(mode);
  if (servers_throw_bad_alloc) throw std::bad_alloc();
  if (absent.contains("server")) return nullptr;
  return ToOwnedPart<ServerControl>(
      std::make_unique<StandInServer>(mode, server_journal, failing_probes.contains(mode), on_server_destroyed));
}

}  // namespace kd::testing
