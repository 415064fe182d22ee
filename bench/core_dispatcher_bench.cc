// The Dispatcher's routing of the message list against the raw hop it is made of: receiving from the list,
// the copy into the GUI queue and the offer to every mailbox. The Dispatcher adds its bookkeeping (the
// command lookup, the flag tests, the pending answers, the watchdog's clock reads), never a copy.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/core/current.h"
#include "client/core/dispatcher.h"
#include "foundation/data_folder.h"
#include "foundation/gdi_objects.h"
#include "foundation/glog.h"
#include "foundation/mop.h"
#include "foundation/unique_number.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"
#include "settings/machine_places.h"

namespace kd {
namespace {

// Measures how fast batches of property events get from the message list to the GUI queue and the
// mailboxes, once through Dispatcher::Turn() and once through a hand-written loop. TheCore()
// builds one client core on first use, with settings, log and root in a temporary folder, and both
// benchmarks share it. RouteBatches() fills the list, lets the given hop carry the events on and
// empties the GUI queue, so nothing piles up between iterations. The mailboxes must be made after
// the core, because they rely on the mailbox services it installs.
constexpr int kBatch = 100;

// A typical property event: five parameters.
Event FiveParameters() {
  Event e("kdm_set_camera_property_x", 5);
  e.Set("cam", "12").Set("property", "7").Set("value", "1024").Set("version", "3").Set("msg", "from settings");
  return e;
}

// The program makes none of the higher parts here: no workers, no servers, no font.
class NoParts : public ClientParts {
 public:
  std::unique_ptr<Font> MakeFont(std::string_view, int, int) override { return nullptr; }
  OwnedPart<KDUsers> MakeUserStore(const std::string&, GLog*) override { return nullptr; }
  OwnedPart<GDDraw> MakeDisplayWrapper() override { return nullptr; }
  OwnedPart<TPrinter> MakePrinter(bool& has_handle) override {
    // The flag is an output parameter, so it is written even though no printer is returned.
    has_handle = false;
    return nullptr;
  }
  Worker MakeLoader(QV0400F&, GLog*, KDSetup*, LensSetup*, KDStatistic*, int, int, FrameFifo&, GSysCriticalSection&,
                    int, PrimaryQueueZoom&, PrintQueue*, std::vector<QVReg>) override {
    return nullptr;
  }
  Worker MakeDecoder(GLog*, KDSetup*, KDStatistic*, FrameFifos&, GSysCriticalSection&, int, PrimaryQueueZoom&,
                     AnalysisQueue&, GSysCriticalSection&, DisplayQueues&, GSysCriticalSection&) override {
    return nullptr;
  }
  Worker MakeAnalyzer(GLog*, KDSetup*, KDStatistic*, Spool&, AnalysisQueue&, GSysCriticalSection&, AlarmQueue&,
                      GSysCriticalSection&, RecordingQueues&, GSysCriticalSection&, GSysCriticalSection&, MotionQueues&,
                      LatestFrameStores&, ZoomVector&, GHSTMemoryStream*, PrintQueue*) override {
    return nullptr;
  }
  Worker MakeFreeSpaceKeeper(GLog*, KDSetup*, ArchiveServiceThreadSafety*, bool, SndMessage&) override {
    return nullptr;
  }
  Worker MakeRecorder(GLog*, KDSetup*, KDStatistic*, RecordingQueue&, GSysCriticalSection&, char,
                      SndMessage&) override {
    return nullptr;
  }
  Worker MakeArchiveView(GLog*, KDSetup*, DisplayQueues&, GSysCriticalSection&) override { return nullptr; }
  Worker MakePrintThread(GLog*, KDSetup*, TPrinter*, PrintQueue*) override { return nullptr; }
  OwnedPart<ServerControl> MakeServer(int, GLog*, KDSetup*, KDStatistic*, KDUsers*, SndMessage&, LatestFrameStores&,
                                      ZoomVector&, GHSTMemoryStream*) override {
    return nullptr;
  }
};

// A mailbox whose owner has no handler for the routed name: it refuses every request, as most do.
class Owner {
 public:
  void On(Event&) {}
  MOP<Owner>::HandlerTable table{{"something_else", &Owner::On}};
  // Takes the addresses of its owner and of the table, so the table is declared first and an Owner
  // must not move; RouteBatches() therefore holds each one by unique_ptr.
  MOP<Owner> mailbox{this, &table};
};

// One client core over a system root in the temporary folder, removed at the end.
class Core {
 public:
  Core()
      : folder_(std::filesystem::temp_directory_path() / ("kd_bench_core_" + std::to_string(::getpid()))),
        root_(Prepare(folder_)),
        drives_(root_.Registry()),
        places_(root_, drives_),
        log_(folder_ / "kdlog.dat") {
    const std::filesystem::path data = ForceDataFolder(root_);
    std::filesystem::create_directories(data);
    // The settings file has to be in place before Current is built over these places.
    WriteIni(data / "Kaleidan.ini");
    current_ = std::make_unique<Current>(&log_, places_, parts_);
    // The services refer to the mailboxes and the message list inside Current, so they come after
    // it and, in the destructor, go before it.
    services_ = std::make_unique<ScopedMailboxServices>(
        MailboxServices{numbering_, current_->mailboxes, current_->messages, MailboxTiming{}});
    dispatcher_ = std::make_unique<Dispatcher>(*current_, parts_);
    // One turn and a drain before any measurement, so that events left from starting up are not
    // counted with the first batch.
    dispatcher_->Turn();
    Drain();
  }
  // Takes the parts down in the reverse of the order they were built, since the dispatcher and the
  // services both refer to Current. The folder is deleted after them.
  ~Core() {
    dispatcher_.reset();
    services_.reset();
    current_.reset();
    std::filesystem::remove_all(folder_);
  }

  Current& State() { return *current_; }
  Dispatcher& Routing() { return *dispatcher_; }
  // Without this the shared queue would keep the copies of every batch, 100 more per iteration.
  void Drain() {
    while (current_->guiQueue.Size() > 0) benchmark::DoNotOptimize(current_->guiQueue.Pop());
  }

 private:
  // Clears whatever an earlier process with the same id left behind. It runs while root_ is being
  // initialized, so folder_ must stay declared before root_.
  static SystemRoot Prepare(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return SystemRoot::Open(folder / "root");
  }
  static void WriteIni(const std::filesystem::path& file) {
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fputs("[common]\r\ncameras=1\r\n", out);
    std::fclose(out);
  }

  std::filesystem::path folder_;
  SystemRoot root_;
  DriveTable drives_;
  MachinePlaces places_;
  GLog log_;
  // Current and the Dispatcher are given a reference to it, so it is declared before them and
  // outlives them.
  NoParts parts_;
  UniqueNumber numbering_{1};
  std::unique_ptr<Current> current_;
  std::unique_ptr<ScopedMailboxServices> services_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

Core& TheCore() {
  static Core core;
  return core;
}

// The hop is a template parameter, so the lambda can be inlined and adds no indirect call to
// either side. It must take the whole batch out of the list, because the next iteration sends
// another 100 events.
template <class Hop>
void RouteBatches(benchmark::State& state, Hop hop) {
  Core& core = TheCore();
  std::vector<std::unique_ptr<Owner>> owners;
  // The benchmark argument is the number of mailboxes. They live only for this call, while the
  // core stays for the next one.
  for (int i = 0; i < state.range(0); ++i) owners.push_back(std::make_unique<Owner>());
  const Event event = FiveParameters();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) core.State().messages.Send(event);
    hop(core);
    core.Drain();
  }
  // Counts events, not deliveries: with 40 mailboxes an iteration still counts 100 items, although
  // the raw hop offers each event to all 40.
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_DispatcherRoute(benchmark::State& state) {
  RouteBatches(state, [](Core& core) { core.Routing().Turn(); });
}

void BM_RawHop(benchmark::State& state) {
  RouteBatches(state, [](Core& core) {
    Current& c = core.State();
    while (!c.messages.Empty()) {
      Event e = c.messages.Receive();
      c.guiQueue.Push(e);
      // The sender id is cleared only after the push, so the GUI queue is handed the event with
      // its original sender.
      e.SetSenderId(0);
      benchmark::DoNotOptimize(c.mailboxes.PutToAll(e));
    }
  });
}

// Both sides run with the same mailbox counts, so results can be compared pair by pair. Sending
// and draining are timed in both, which leaves the hop as the difference.
BENCHMARK(BM_DispatcherRoute)->Arg(1)->Arg(8)->Arg(40);
BENCHMARK(BM_RawHop)->Arg(1)->Arg(8)->Arg(40);

}  // namespace
}  // namespace kd
