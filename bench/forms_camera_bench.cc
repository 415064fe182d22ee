// What a showing of the camera settings editor costs: BM_ShowCamera, one showing of a QV0450 that supports
// every row of the window, against BM_ShowingReads, the settings reads of that showing (values, ranges,
// supports, the camera's record) made straight on the same KDSetup. Goal: at most 2 x: the editor adds its
// control records, not work of its own. BM_ConfirmationBurst/40: the forty kdm_camera_property_updated
// that one attach announces for the shown camera, then the showing they ask for. Goal: at most 1.5 x one
// BM_ShowCamera, since the confirmations of one tick make one showing. BM_IrisLoadCamera, one load of the
// iris window on a QV0420 that has every iris row, against BM_IrisLoadReads, the same settings reads made
// straight. Goal: at most 2 x, since a lens choice makes it load four times within a few ticks.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "client/forms/camera/camera_settings_editor.h"
#include "client/forms/camera/iris_settings_page.h"
#include "settings/kd_setup.h"
#include "settings/lens_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

class NullView : public CameraSettingsEditor::View {
 public:
  void ApplyControl(std::string_view, const ControlState& state) override { benchmark::DoNotOptimize(&state); }
  void SetVisible(bool) override {}
  void SetTitle(const std::u16string&) override {}
  void FlashPanel(std::string_view) override {}
  void ScheduleShowing() override {}
  void StartMessageTimer(std::string_view) override {}
};

// A QV0450 mini from 62304 on: every row of the window has its setting.
struct Fixture {
  Fixture() {
    root.MapDrive('D');
    root.WriteIni("[common]\r\ncameras=1\r\n[camera1]\r\ndisk=D\r\n");
    settings = root.Build();
    settings->SetCamera(1, KDSetup::Camera(CAMERA_MODEL{7}, true, 62304, 1));
    lenses = std::make_unique<LensSetup>(root.LensFile());
    editor = std::make_unique<CameraSettingsEditor>(
        view, CameraSettingsEditor::Services{settings.get(), lenses.get(), nullptr, {}});
    Event accessible("kdm_camera_accessible", "cam", "1", 5);
    editor->ProcessEvent(accessible);
    editor->FormShow();
    editor->SelectCameraEntry(1);
    if (!editor->ControlsReady) std::abort();
  }

  testing::SettingsTestRoot root;
  std::unique_ptr<KDSetup> settings;
  std::unique_ptr<LensSetup> lenses;
  NullView view;
  std::unique_ptr<CameraSettingsEditor> editor;
};

void BM_ShowCamera(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) f.editor->ShowCamera();
}
BENCHMARK(BM_ShowCamera);

// The reads of one showing, in its order.
void BM_ShowingReads(benchmark::State& state) {
  Fixture f;
  KDSetup& s = *f.settings;
  const std::vector<int> values = {3,  12, 14, 15, 16, 17, 18, 10, 10, 53, 10, 53, 70, 19, 20,
                                   21, 11, 28, 66, 28, 31, 13, 22, 23, 24, 25, 26, 25, 26, 27,
                                   37, 39, 49, 50, 51, 64, 65, 60, 61, 45, 37, 48, 67, 68};
  const std::vector<int> ranges = {12, 50, 51, 17, 16, 22, 23, 24, 50, 51};
  for (auto _ : state) {
    const KDSetup::Camera kind = s.GetCamera(1);
    for (const int property : values) benchmark::DoNotOptimize(s.GetCameraProperty(1, CAMERA_PROPERTY(property)));
    for (const int property : ranges) benchmark::DoNotOptimize(s.GetPropertyRange(CAMERA_PROPERTY(property), kind));
    for (const auto& [property, control] : f.editor->PropertyControls)
      benchmark::DoNotOptimize(s.IsSupported(property, 1));
    benchmark::DoNotOptimize(s.IsSupported(cmIRIS_ENABLED, kind));
    benchmark::DoNotOptimize(s.IsSupported(cmIRIS_STATUS, kind));
    benchmark::DoNotOptimize(s.GetStorage(stFREE_SPACE_DISK));
    benchmark::DoNotOptimize(s.GetCamera(1));
  }
}
BENCHMARK(BM_ShowingReads);

void BM_ConfirmationBurst(benchmark::State& state) {
  Fixture f;
  std::vector<Event> burst;
  auto property = f.editor->PropertyControls.begin();
  for (int i = 0; i < state.range(0); ++i) {
    Event event("kdm_camera_property_updated", "cam", "1", 5);
    event.Set("property", std::to_string(static_cast<int>(property->first)));
    burst.push_back(event);
    if (++property == f.editor->PropertyControls.end()) property = f.editor->PropertyControls.begin();
  }
  for (auto _ : state) {
    for (Event& event : burst) f.editor->ProcessEvent(event);
    f.editor->ShowPendingCamera();
  }
}
BENCHMARK(BM_ConfirmationBurst)->Arg(40);

class NullIrisView : public IrisSettingsPage::View {
 public:
  void ApplyControl(std::string_view, const ControlState& state) override { benchmark::DoNotOptimize(&state); }
  void SetVisible(bool) override {}
  void SetTitle(const std::u16string&) override {}
  void FlashPanel(std::string_view) override {}
  void SetFocus(std::string_view) override {}
  void StartMessageTimer() override {}
  void ErrorBox(const std::u16string&, const std::u16string&) override {}
  bool AskYesNo(const std::u16string&, const std::u16string&) override { return false; }
};

// A QV0420 of 50217: every row of the iris window has its setting, the lens's values given by an attach.
struct IrisFixture {
  IrisFixture() {
    root.MapDrive('D');
    root.WriteIni("[common]\r\ncameras=1\r\n[camera1]\r\ndisk=D\r\n");
    settings = root.Build();
    settings->SetCamera(1, KDSetup::Camera(CAMERA_MODEL{4}, false, 50217, 1));
    for (const CAMERA_PROPERTY property : {cmIRIS_SPEED, cmIRIS_REPOSITION_F_STOPS, cmIRIS_REPOSITION_F_STOPS_MIN})
      settings->SetCameraProperty(1, property, "5");
    lenses = std::make_unique<LensSetup>(root.LensFile());
    page =
        std::make_unique<IrisSettingsPage>(view, IrisSettingsPage::Services{settings.get(), lenses.get(), nullptr, {}});
    Event accessible("kdm_camera_accessible", "cam", "1", 5);
    page->ProcessEvent(accessible);
    page->FormShow();
    if (!page->Loaded || !page->Controls()["FStopsMinBar"].enabled) std::abort();
  }

  testing::SettingsTestRoot root;
  std::unique_ptr<KDSetup> settings;
  std::unique_ptr<LensSetup> lenses;
  NullIrisView view;
  std::unique_ptr<IrisSettingsPage> page;
};

void BM_IrisLoadCamera(benchmark::State& state) {
  IrisFixture f;
  for (auto _ : state) f.page->LoadCamera();
}
BENCHMARK(BM_IrisLoadCamera);

// The reads of one load, in its order.
void BM_IrisLoadReads(benchmark::State& state) {
  IrisFixture f;
  KDSetup& s = *f.settings;
  for (auto _ : state) {
    const KDSetup::Camera kind = s.GetCamera(1);
    benchmark::DoNotOptimize(s.GetCameraProperty(1, cmIRIS_ENABLED));
    benchmark::DoNotOptimize(s.GetCameraProperty(1, cmIRIS_PEROSITION_ENABLED));
    for (const auto& [property, row] : f.page->PropertyControls) {
      if (row.Bar.empty()) continue;
      benchmark::DoNotOptimize(s.GetPropertyRange(property, kind));
      benchmark::DoNotOptimize(s.GetCameraProperty(1, property));
    }
    benchmark::DoNotOptimize(s.GetCameraProperty(1, cmLENS));
    benchmark::DoNotOptimize(s.IsSupported(cmIRIS_STATUS, kind));
  }
}
BENCHMARK(BM_IrisLoadReads);

}  // namespace
}  // namespace kd
