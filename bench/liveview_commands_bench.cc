// The operator commands' cost on the GUI thread. BM_DataActivity/16 (the loaders' 400 "kdm_data_activity"
// events of 16 cameras × 25 pictures through ProcessEvent) against BM_DataActivityDispatch/16 (the same
// events to an empty handler): goal at most 1.5 x. BM_StatisticsSecond/60 (one second of 60 cameras'
// events and the period end) against BM_GridShow/16 of liveview_grid_bench: goal at most 0.05 x.
// BM_PasswordCheck (one developer log-in against a stored scrypt text) against BM_RawScrypt (one
// EVP_PBE_scrypt with the same parameters): goal at most 1.1 x.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <QGuiApplication>
#include <cstdlib>
#include <map>

#include "client/liveview/tests/liveview_rig.h"
#include "client/users/password_text.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

QGuiApplication& CommandsApplication() {
  if (auto* running = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return *running;
  static int argc = 1;
  static char name[] = "bench_liveview";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication application(argc, argv);
  return application;
}

std::vector<Event> ActivityEvents(int cameras, int pictures) {
  std::vector<Event> events;
  for (int p = 0; p < pictures; ++p) {
    for (int camera = 1; camera <= cameras; ++camera) {
      Event event("kdm_data_activity", Event::kDefaultPriority);
      event.Set("cam", std::to_string(camera));
      event.Set("value", std::to_string(180000 + 17 * p + camera));
      events.push_back(event);
    }
  }
  return events;
}

void BM_DataActivity(benchmark::State& state) {
  CommandsApplication();
  const int cameras = static_cast<int>(state.range(0));
  testing::LiveviewRig rig(cameras);
  TGImgFrm& window = rig.Make();
  std::vector<Event> events = ActivityEvents(cameras, 25);
  for (auto _ : state) {
    for (Event& event : events) window.ProcessEvent(event);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}

// The same table lookup by name as the window's event table, to a handler that does nothing.
class EmptyHandler {
 public:
  void Process(Event& event) {
    using Handler = void (EmptyHandler::*)(Event&);
    static const std::map<std::string, Handler> kHandlers = {{"kdm_data_activity", &EmptyHandler::Nothing},
                                                             {"kdm_camera_warning", &EmptyHandler::Nothing},
                                                             {"kdm_register_answer", &EmptyHandler::Nothing}};
    const auto found = kHandlers.find(event.GetName());
    if (found != kHandlers.end()) (this->*found->second)(event);
  }
  void Nothing(Event& event) {
    benchmark::DoNotOptimize(&event);
    ++handled;
  }
  std::int64_t handled = 0;
};

void BM_DataActivityDispatch(benchmark::State& state) {
  std::vector<Event> events = ActivityEvents(static_cast<int>(state.range(0)), 25);
  EmptyHandler handler;
  for (auto _ : state) {
    for (Event& event : events) handler.Process(event);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}

void BM_StatisticsSecond(benchmark::State& state) {
  CommandsApplication();
  const int cameras = static_cast<int>(state.range(0));
  testing::LiveviewRig rig(cameras);
  TGImgFrm& window = rig.Make();
  std::vector<Event> events = ActivityEvents(cameras, 25);
  for (auto _ : state) {
    for (Event& event : events) window.ProcessEvent(event);
    rig.clock.Advance(1001ms);
    window.RefreshStatistics();
  }
}

void BM_PasswordCheck(benchmark::State& state) {
  CommandsApplication();
  testing::LiveviewRig rig(1);
  TGImgFrm& window = rig.Make();
  rig.settings->Put("test", "developer", MakePasswordText("qevo"), true);
  rig.clock.Advance(100ms);
  window.RefreshTick();  // the creation's attempt
  for (auto _ : state) {
    window.DeveloperPanel().password = "qevo";
    window.Button5Click();
    rig.clock.Advance(50ms);
    window.RefreshTick();  // the check
    state.PauseTiming();
    if (!window.DeveloperLoggedIn()) state.SkipWithError("log-in failed");
    rig.clock.Advance(500ms);
    window.RefreshTick();
    window.LogOffDeveloper();
    state.ResumeTiming();
  }
}

void BM_RawScrypt(benchmark::State& state) {
  const ScryptCost cost = CurrentScryptCost();
  const std::string salt(16, 's');
  unsigned char key[32];
  for (auto _ : state) {
    EVP_PBE_scrypt("qevo", 4, reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), cost.n, cost.r, cost.p,
                   128 * cost.r * (cost.n + 2 + cost.p), key, sizeof key);
    benchmark::DoNotOptimize(key);
  }
}

BENCHMARK(BM_DataActivity)->Arg(16);
BENCHMARK(BM_DataActivityDispatch)->Arg(16);
BENCHMARK(BM_StatisticsSecond)->Arg(60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PasswordCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawScrypt)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kd
