// The developer diagnostics windows offscreen: one statistics refresh of a visible developer window by its
// table's size, and the message window's drain and register pages against plain appends to the same
// widgets. Goals: the 1024-camera refresh at most 20 x the 64-camera one; the drain at most 1.5 x the plain
// append; 4096 register reports at most 2 x appending their lines.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStringList>
#include <memory>

#include "adapters/ui/tests/widget_application.h"
#include "client/core/kd_statistic.h"
#include "client/core/message_lines.h"
#include "client/forms/diagnostics/tests/diagnostics_rig.h"
#include "client/forms/t_kd_message.h"
#include "client/forms/t_m_form.h"

namespace kd {
namespace {

using testing::DiagnosticsRig;

// Drives two diagnostics windows through their own entry points and, for the message window, sets
// plain widget calls beside them. The statistics benchmark feeds counters for every camera, moves
// the rig's clock and refreshes the page. The message benchmarks queue texts or prepare register
// events, then time only ProcessEvent; their counterparts put equivalent lines straight into the
// list or page. Setup that must be repeated for each iteration sits between PauseTiming and
// ResumeTiming.
void BM_RefreshStatistics(benchmark::State& state) {
  EnsureWidgetApplication();
  const int cameras = static_cast<int>(state.range(0));
  DiagnosticsRig rig(cameras);
  TMForm form(nullptr, DeveloperPage::Services{&rig.GetCurrent(), &rig.GetClock(), {}});
  form.show();
  QApplication::processEvents();
  KDStatistic& statistic = *rig.GetCurrent().statistic;
  for (auto _ : state) {
    // Feeding the counters is timed too: seven additions per camera, so 448 for 64 cameras and
    // 7168 for 1024. That work grows 16 times.
    for (int camera = 1; camera <= cameras; ++camera) {
      for (int kind : {0, 4, 5, 6, 7}) statistic.Add(STATISTIC(kind), camera, 25);
      statistic.AddEx(STATISTIC_EX(0), camera, 3000);
      statistic.AddEx(STATISTIC_EX(1), camera, 3000);
    }
    // The clock is moved by hand, so each refresh comes one second after the last however long the
    // iteration really took.
    rig.GetClock().Advance(std::chrono::milliseconds(1000));
    form.Page().RefreshStatistics();
  }
  state.counters["cameras"] = cameras;
}
BENCHMARK(BM_RefreshStatistics)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

std::vector<std::string> Texts(int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i)
    texts.push_back("[Loader] camera " + std::to_string(i % 16 + 1) + ": line " + std::to_string(i));
  return texts;
}

// rig_ is declared before form_ because the form is built from the rig's settings, folder and
// clock, and must be destroyed before them.
class MessageWindow {
 public:
  MessageWindow() : rig_(1), form_(nullptr, {&rig_.Settings(), rig_.Root().DataFolder(), &rig_.GetClock()}) {
    // MessageLines is shared by the whole process; taking its lines here keeps earlier ones out of
    // the first timed drain.
    MessageLines::TakeAll();
  }
  TKDMessage& Form() { return form_; }

 private:
  DiagnosticsRig rig_;
  TKDMessage form_;
};

void BM_FlushMessages(benchmark::State& state) {
  EnsureWidgetApplication();
  MessageWindow window;
  const std::vector<std::string> texts = Texts(static_cast<int>(state.range(0)));
  Event any("kdm_anything", Event::kDefaultPriority);
  for (auto _ : state) {
    state.PauseTiming();
    window.Form().List().clear();
    for (const std::string& text : texts) MessageLines::AddMessage(text);
    state.ResumeTiming();
    // The event's name has nothing to do with messages; handling it is the only timed step, and
    // queueing the texts is left out.
    window.Form().ProcessEvent(any);
  }
}
BENCHMARK(BM_FlushMessages)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_AppendLines(benchmark::State& state) {
  EnsureWidgetApplication();
  MessageWindow window;
  const std::vector<std::string> texts = Texts(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    window.Form().List().clear();
    state.ResumeTiming();
    QStringList items;
    // Conversion to QString is timed here, since the texts are held as std::string in both
    // benchmarks.
    for (const std::string& text : texts) items << QString::fromStdString(text);
    window.Form().List().addItems(items);
  }
}
BENCHMARK(BM_AppendLines)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_RegisterReports(benchmark::State& state) {
  EnsureWidgetApplication();
  MessageWindow window;
  window.Form().BaseBox().setCurrentIndex(1);  // Hex
  std::vector<Event> reports;
  for (int i = 0; i < state.range(0); ++i) {
    Event report("kdm_test_print_set_camera_register", Event::kDefaultPriority);
    report.Set("cam", "1");
    // Registers repeat every 128 reports while values keep rising: report 130 writes 130 to
    // register 2. With 4096 reports each register comes up 32 times.
    report.Set("register", std::to_string(i % 128));
    report.Set("value", std::to_string(i));
    report.Set("operation", "w");
    reports.push_back(report);
  }
  for (auto _ : state) {
    state.PauseTiming();
    window.Form().Page(1).clear();
    window.Form().Pages().Button3Click();
    state.ResumeTiming();
    for (Event& report : reports) window.Form().ProcessEvent(report);
  }
}
BENCHMARK(BM_RegisterReports)->Arg(4096)->Unit(benchmark::kMillisecond);

// The lines are formatted before the loop, in the same hex base and with the same registers and
// values as the reports, so only the appends are timed.
void BM_AppendPageLines(benchmark::State& state) {
  EnsureWidgetApplication();
  MessageWindow window;
  std::vector<QString> lines;
  for (int i = 0; i < state.range(0); ++i)
    lines.push_back(QString::fromStdString(MessagePages::PrintRegister(
        MessagePages::Base::kHex, "w", static_cast<unsigned>(i % 128), static_cast<unsigned>(i))));
  for (auto _ : state) {
    state.PauseTiming();
    window.Form().Page(1).clear();
    state.ResumeTiming();
    for (const QString& line : lines) window.Form().Page(1).appendPlainText(line);
  }
}
BENCHMARK(BM_AppendPageLines)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kd
