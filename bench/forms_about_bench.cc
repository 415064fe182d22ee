// A burst of kdm_camera_detected through the version window and its one rebuild, against filling the list
// once with the same lines. Goal: at most 2 x.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>

#include "client/core/kd_event_queue.h"
#include "client/forms/t_form_version.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

// Times how camera announcements reach the rows of ListBox1. A Rig writes an ini for the requested
// number of cameras, builds the settings and the window from it, and prepares one event per
// camera. One benchmark times handing over those events plus the event-loop pass after them; the
// other does this once untimed to collect the row texts, then times clearing and refilling the
// same widget.
void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
  // static like the application itself.
  static int argc = 1;
  static char name[] = "bench_forms";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
}

// Members are destroyed in reverse order: the window goes before the settings it points to, and
// the queue outlives its installation.
struct Rig {
  explicit Rig(int cameras) {
    EnsureApplication();
    std::string ini = "[common]\r\ncameras=" + std::to_string(cameras) + "\r\n";
    for (int camera = 1; camera <= cameras; ++camera) {
      // Camera 249 ends in 0 and 250, camera 250 in 1 and 1, so the last part stays within 1 to
      // 250.
      ini += "[camera" + std::to_string(camera) + "]\r\nip=127.0." + std::to_string(camera / 250) + "." +
             std::to_string(camera % 250 + 1) + "\r\n";
    }
    root.WriteIni(ini);
    settings = root.Build();
    window = std::make_unique<TFormVersion>(nullptr, nullptr, settings.get(), nullptr);
    for (int camera = 1; camera <= cameras; ++camera) {
      Event event("kdm_camera_detected", 5);
      event.Set("cam", std::to_string(camera));
      event.Set("string", "QV0420 v1.07");
      event.Set("mac", "00-0C-00-00-00-00");
      events.push_back(event);
    }
  }
  KdEventQueue queue;
  ScopedInputQueue installed{queue};
  kd::testing::SettingsTestRoot root;
  std::unique_ptr<KDSetup> settings;
  std::unique_ptr<TFormVersion> window;
  std::vector<Event> events;
};

void BM_DetectionBurst(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (Event& event : rig.events) rig.window->ProcessEvent(event);
    QCoreApplication::processEvents();  // the zero-time timer: the one rebuild
  }
  // Every iteration announces the same cameras again, so this also fails if repeats add rows.
  if (rig.window->ListBox1()->count() != state.range(0)) state.SkipWithError("the list is not whole");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FillList(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  for (Event& event : rig.events) rig.window->ProcessEvent(event);
  QCoreApplication::processEvents();
  QStringList lines;
  for (int i = 0; i < rig.window->ListBox1()->count(); ++i) lines << rig.window->ListBox1()->item(i)->text();
  for (auto _ : state) {
    rig.window->ListBox1()->clear();
    rig.window->ListBox1()->addItems(lines);
    QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_DetectionBurst)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillList)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kd
