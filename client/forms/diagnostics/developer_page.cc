/*
 * Shows live figures of the running program and turns the page's controls into test events and
 * direct commands. RefreshTick rewrites the figures once the interval has passed, and the rates
 * and changes among them come from readings kept since the previous refresh. Handlers that command
 * the system ask MayAct before they change anything; choosing the interval and stepping a number
 * don't. Answers return through ProcessEvent, which finds the handler by event name. Some text
 * fields are written by both paths, so the later write is what the operator sees.
 */
#include "client/forms/diagnostics/developer_page.h"

#include <charconv>
#include <cmath>

#include "client/core/current.h"
#include "client/core/kd_event_queue.h"
#include "client/core/kd_statistic.h"
#include "client/core/window_helpers.h"
#include "client/forms/diagnostics/diagnostic_input.h"
#include "foundation/conversions.h"
#include "foundation/fatal_exit.h"
#include "foundation/frame_buffers.h"
#include "foundation/imcodec_import.h"
#include "foundation/kd_system.h"
#include "platform/sysinfo/process_memory.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

constexpr const char* kForm = "MForm";
constexpr int kFirstFirmwareWithCommands = 50412;
// Measured in clock ticks and picked by the item index of ComboBox3, so the order here must follow
// that list.
constexpr std::int64_t kIntervals[] = {1000, 2000, 3000, 5000, 10000};
constexpr int kReadLineFactors = 32;

// kNone shows the count alone, kTenths adds a rate per 1000 ticks with one decimal, and kWhole
// adds one rounded to a whole number.
enum class Rate { kNone, kTenths, kWhole };

// The eight figure columns after "cam": the counter each reads and how its rate is shown.
struct FigureColumn {
  const char* caption;
  int width;
  bool total64;  // a 64-bit kilobyte total (STATISTIC_EX) rather than a 32-bit counter
  // Cast to STATISTIC_EX when total64 is set and to STATISTIC otherwise, so the same number names
  // different counters: the first two columns both use 0.
  int kind;
  Rate rate;
};
// A column's position here also indexes the totals, the cells and previousReadings_. A list
// shorter than kFigureColumns would still compile and leave null captions at the end.
constexpr FigureColumn kColumns[DeveloperPage::kFigureColumns] = {
    {"received", -1, false, 0, Rate::kTenths},    {"received kbytes", -1, true, 0, Rate::kWhole},
    {"nerrs", -1, false, 2, Rate::kNone},         {"showing", -1, false, 4, Rate::kTenths},
    {"show arch", -1, false, 5, Rate::kTenths},   {"saved", 96, false, 6, Rate::kTenths},
    {"saved kbytes", 136, true, 1, Rate::kWhole}, {"sent", 64, false, 7, Rate::kTenths},
};

std::string Grouped(std::uint64_t value) { return GroupText(std::to_string(value), 3, '.'); }

// The change since the previous value, ungrouped, with "-" when it went down.
std::string Change(std::uint64_t value, std::uint64_t previous) {
  // The smaller value is always subtracted from the larger, because an unsigned difference would
  // wrap: 90 after 100 gives "-10".
  return value >= previous ? std::to_string(value - previous) : "-" + std::to_string(previous - value);
}

}  // namespace

// The parameter is moved into services_, so current_ has to be taken from the member and
// initialised after it. The camera count is read once here and fixes the table's rows for the life
// of the page.
DeveloperPage::DeveloperPage(View& view, Services services)
    : view_(view),
      services_(std::move(services)),
      current_(*services_.current),
      handlers_{
          {"kdm_camera_accessible", &DeveloperPage::OnCameraAccessible},
          {"kdm_request_to_camera", &DeveloperPage::OnRequestToCamera},
          {"kdm_size_img_cam", &DeveloperPage::OnSizeImgCam},
          {"on_kdm_test_factory_defaults_answer", &DeveloperPage::OnFactoryDefaultsAnswer},
          {"on_kdm_test_save_to_flash_answer", &DeveloperPage::OnSaveToFlashAnswer},
          {"kdm_lost_packets_updated", &DeveloperPage::OnLostPacketsUpdated},
          {"kdm_test_info", &DeveloperPage::OnTestInfo},
      },
      processor_(this, &handlers_),
      cameras_(current_.settings->GetCameraCount()) {
  KDSetup& settings = *current_.settings;
  view_.SetChecked(Control::kCheckBox5, ReadTestNumber(settings, "direct_write_page", kForm) != 0);
  view_.SetChecked(Control::kCheckBox6, ReadTestNumber(settings, "no_init_camera", kForm) != 0);
}

// The controls' handlers are connected only after this, so setting them posts nothing: the event queue
// stays on for every other thread.
void DeveloperPage::FormCreate() {
  view_.MoveTo(0, 0);
  view_.SetCaption("Kaleidan  Run Time: " + DateTimeToStr(current_.startTime));
  view_.SetText(Control::kLabel21, "");
  const bool ipp = ImcodecImport().IntelIppAvailable();
  // The box is ticked and usable only where the library is available, so it can't be switched on
  // without it.
  view_.SetChecked(Control::kCheckBox3, ipp);
  view_.SetEnabled(Control::kCheckBox3, ipp);
  view_.SetText(Control::kEdit6, current_.settings->Put("test", "lost_packets", "", false));
  std::vector<std::string> factors;
  for (int i = 1; i <= kReadLineFactors; ++i) factors.push_back(std::to_string(i));
  view_.SetReadLineItems(factors);
  std::vector<Column> columns{{"cam", 32}};
  for (const FigureColumn& column : kColumns) columns.push_back({column.caption, column.width});
  std::vector<std::string> rows;
  for (int camera = 1; camera <= cameras_; ++camera) rows.push_back(std::to_string(camera));
  // The totals row follows the cameras at index cameras_, where FillStatisticsTable writes it.
  rows.emplace_back("total");
  view_.SetTable(columns, rows);
}

void DeveloperPage::ProcessEvent(Event& event) {
  RefuseBadInput(kForm, event.GetName(), [&] { processor_.Process(event); });
}

void DeveloperPage::RefreshTick() {
  const Clock::Ticks now = services_.clock->TickNow();
  // The first call only starts the interval, so the first refresh comes a full interval later.
  // While the page is hidden the time stands still, so a page shown after a long pause refreshes
  // on its next tick.
  if (!lastRefreshTime_) lastRefreshTime_ = now;
  if (!view_.IsShown()) return;
  if ((now - *lastRefreshTime_).count() < refreshInterval_) return;
  RefreshStatistics();
  // The clock is read again so that the interval runs from the end of a refresh: with 1000 ticks
  // between and 200 spent refreshing, refreshes start at least 1200 apart.
  lastRefreshTime_ = services_.clock->TickNow();
}

void DeveloperPage::RefreshStatistics() {
  ShowQueueSizes();
  ShowPoolsAndMemory();
  FillStatisticsTable();
  ShowServerConnections();
}

void DeveloperPage::ShowQueueSizes() {
  const QueueFigures figures = current_.ReadQueueFigures();
  view_.SetText(Control::kEdit23, std::to_string(figures.waiting_for_decoding));
  view_.SetText(Control::kEdit2, std::to_string(figures.waiting_for_analysis));
  view_.SetText(Control::kEdit1, std::to_string(figures.waiting_for_display));
  // One count for each drive, separated by blanks and without the drive's name: 3 and 5 frames
  // give "3 5", and no drives give an empty text.
  std::string save;
  for (const auto& [drive, frames] : figures.waiting_for_recording) {
    if (!save.empty()) save += ' ';
    save += std::to_string(frames);
  }
  view_.SetText(Control::kEdit13, save);
  view_.SetText(Control::kEdit4, std::to_string(figures.alarms));
  view_.SetText(Control::kEdit5, std::to_string(figures.message_list) + "   " + std::to_string(figures.mailboxes));
  view_.SetText(Control::kEdit27, std::to_string(figures.input_queue));
  view_.SetText(Control::kEdit28, std::to_string(figures.gui_queue));
}

void DeveloperPage::ShowPoolsAndMemory() {
  const PoolInfo streams = KdStream::GetPoolInfo();
  const PoolInfo bitmaps = KdBitmap::GetPoolInfo();
  const auto stored = [this](int source) -> std::size_t {
    // Without a storedPictures service the count is shown as 0.
    return services_.storedPictures ? services_.storedPictures(IMAGE_SOURCE(source)) : 0;
  };
  // Counts are printed as unsigned 64-bit numbers, so -1 would appear as 18446744073709551615.
  const auto unsigned_text = [](std::int64_t n) { return std::to_string(static_cast<std::uint64_t>(n)); };
  // The streams show free, used and their sum, widened to 64 bits before adding so that it can't
  // overflow a narrower type; the bitmaps show only free and used. Both byte figures include the
  // reserved part.
  view_.SetText(Control::kEdit19,
                "strms: " + unsigned_text(streams.free_buffers) + " " + unsigned_text(streams.used_buffers) + " " +
                    unsigned_text(std::int64_t{streams.free_buffers} + streams.used_buffers) + " * " +
                    Grouped(static_cast<std::uint64_t>(streams.total_bytes + streams.reserved)) +
                    " / bmps: " + unsigned_text(bitmaps.free_buffers) + " " + unsigned_text(bitmaps.used_buffers) +
                    " * " + Grouped(static_cast<std::uint64_t>(bitmaps.total_bytes + bitmaps.reserved)) + " / " +
                    std::to_string(stored(2) + stored(1)) + " / zm: " + unsigned_text(current_.zoomFrames.Size()));

  const std::optional<ProcessMemory> memory = ReadProcessMemory(services_.statusFile);
  // Returning here keeps the previous readings, so the next change shown is measured from the last
  // successful read.
  if (!memory) {
    view_.SetText(Control::kEdit20, "not available");
    return;
  }
  // The window's texts are English, whatever the interface's language.
  view_.SetText(Control::kEdit20, "memory used: " + Grouped(memory->peak_resident) + " (" +
                                      Change(memory->peak_resident, previousPeakWorkingSet_) +
                                      "), virtual memory: " + Grouped(memory->private_data) + " (" +
                                      Change(memory->private_data, previousPagefileUsage_) + ")");
  // Replaced only after the text has used the old values, since the bracketed figures are the
  // change since then.
  previousPeakWorkingSet_ = memory->peak_resident;
  previousPagefileUsage_ = memory->private_data;
}

void DeveloperPage::FillStatisticsTable() {
  const Clock::Ticks now = services_.clock->TickNow();
  // Measured between two readings of the counters, not with RefreshTick's lastRefreshTime_, which
  // is set after the refresh and would make the time too short.
  const std::int64_t elapsed = (now - lastRefreshTick_).count();
  lastRefreshTick_ = now;
  const KDStatistic& statistic = *current_.statistic;
  std::array<std::pair<std::int64_t, std::int64_t>, kFigureColumns> totals{};  // count, rate
  std::vector<std::string> cells(kFigureColumns);
  for (int camera = 1; camera <= cameras_; ++camera) {
    for (int i = 0; i < kFigureColumns; ++i) {
      const FigureColumn& column = kColumns[i];
      const std::int64_t v = column.total64 ? statistic.GetEx(STATISTIC_EX(column.kind), camera)
                                            : std::int64_t{statistic.Get(STATISTIC(column.kind), camera)};
      auto& [total_count, total_rate] = totals[static_cast<std::size_t>(i)];
      total_count += v;
      std::string text = std::to_string(v);
      if (column.rate != Rate::kNone) {
        std::int64_t& previous = previousReadings_[static_cast<std::size_t>(i)][camera];
        // With no time elapsed a rate would divide by zero, so the cell shows the count alone.
        if (elapsed > 0) {
          // A reading below the previous one (cleared counters, a wrap) shows 0 and adds nothing.
          const double d = v >= previous ? static_cast<double>(v - previous) : 0.0;
          if (column.rate == Rate::kTenths) {
            // r is in tenths: 25 more in 2000 ticks gives 125, shown as "12.5". The column total
            // is rounded to a whole number after each camera, so two cameras at 12.5 make 13 and
            // then 26.
            const auto r = static_cast<std::uint64_t>(std::trunc(d * 10000.0 / static_cast<double>(elapsed) + 0.5));
            text += " / " + std::to_string(r / 10) + "." + std::to_string(r % 10);
            total_rate = static_cast<std::int64_t>(
                std::trunc(static_cast<double>(total_rate) + static_cast<double>(r) * 0.1 + 0.5));
          } else {
            // Rounds half up: 3 more in 2000 ticks is 1.5 and shows as 2.
            const auto r = static_cast<std::uint64_t>(std::trunc(d * 1000.0 / static_cast<double>(elapsed) + 0.5));
            text += " / " + std::to_string(r);
            total_rate += static_cast<std::int64_t>(r);
          }
        }
        // Stored even when no rate was shown, because lastRefreshTick_ has moved as well and the
        // next rate must cover the same span as its count.
        previous = v;
      }
      cells[static_cast<std::size_t>(i)] = std::move(text);
    }
    view_.SetRowCells(camera - 1, cells);
  }
  // Every total has the form "count / rate", so a column without rates, such as nerrs, ends in "/
  // 0".
  for (int i = 0; i < kFigureColumns; ++i) {
    const auto& [count, rate] = totals[static_cast<std::size_t>(i)];
    cells[static_cast<std::size_t>(i)] = std::to_string(count) + " / " + std::to_string(rate);
  }
  view_.SetRowCells(cameras_, cells);

  std::string drives;
  for (int camera = 1; camera <= cameras_; ++camera) {
    if (camera > 1) drives += ", ";
    // A drive of 0 means that the camera has none and is shown as a dash, as in "1: D, 2: -".
    const char drive = current_.settings->GetCurrentDisk(camera);
    drives += std::to_string(camera) + ": " + (drive == 0 ? std::string("-") : std::string(1, drive));
  }
  view_.SetText(Control::kEdit3, drives);
}

void DeveloperPage::ShowServerConnections() {
  view_.SetText(Control::kEdit15, std::to_string(current_.statistic->GetCommon(STATISTIC_COMMON(0))));
}

bool DeveloperPage::MayAct(std::string_view command) {
  // Without an admin check everyone may act. A refusal is printed with the command's name, so
  // callers just return; they must ask before touching a control, a setting or the event queue.
  if (!services_.admin || services_.admin()) return true;
  PostPrintMessage(std::string("[") + kForm + "] " + std::string(command) +
                   " refused: the operator is no administrator");
  return false;
}

void DeveloperPage::Button2Click() {
  // The argument is all that separates this from a restart: 0 here, 1 in Button3Click.
  if (MayAct("Terminate")) FatalExit(0);
}

void DeveloperPage::Button3Click() {
  if (MayAct("Restart")) FatalExit(1);
}

void DeveloperPage::Button4Click() {
  if (!MayAct("Clear memory")) return;
  view_.SetEnabled(Control::kButton4, false);
  // Empties the same zoom frames, streams and bitmaps whose sizes ShowPoolsAndMemory reports.
  current_.zoomFrames.Clear();
  KdStream::ClearPool();
  KdBitmap::ClearPool();
  view_.SetEnabled(Control::kButton4, true);
}

void DeveloperPage::Button7Click() {
  if (MayAct("Stop system shutdown")) AbortRestartSystem();
}

void DeveloperPage::Button1Click() {
  if (MayAct("Error test")) PostTestEvent("kdm_test_error", {});
}

void DeveloperPage::Button6Click() {
  // The kept readings aren't cleared with the counters. Until a counter passes its old reading at
  // the next refresh, its rate shows 0 instead of a huge jump.
  if (MayAct("Clear statistic")) current_.statistic->Reset();
}

void DeveloperPage::ComboBox3Select(int index) {
  // An index outside the list, such as -1 for no selection, leaves the interval as it was.
  if (index >= 0 && index < static_cast<int>(std::size(kIntervals)))
    refreshInterval_ = kIntervals[static_cast<std::size_t>(index)];
}

void DeveloperPage::CheckBox1Click() {
  if (MayAct("Video Accept")) PostTestEvent("kdm_test_video_accept", {{"value", Box(Control::kCheckBox1)}});
}

void DeveloperPage::CheckBox2Click() {
  if (!MayAct("Test Decompress")) return;
  PostTestEvent("kdm_test_decompress_accept", {{"value", Box(Control::kCheckBox2)}});
}

void DeveloperPage::ComboBox1Select(int index) {
  if (!MayAct("decompress Mode")) return;
  PostTestEvent("kdm_test_decompress_mode", {{"value", std::to_string(index)}});
}

void DeveloperPage::Button9Click() {
  if (!MayAct("ShowRequest")) return;
  // Flipped only after permission is given, so a refused click doesn't reverse the meaning of the
  // next one.
  showRequestOn_ = !showRequestOn_;
  PostTestEvent("kdm_show_request_to_camera", {{"cam", "1"}, {"value", showRequestOn_ ? "1" : "0"}});
}

void DeveloperPage::UpDown1Click(bool up) {
  double value = 0;
  try {
    value = StrToFloat(view_.Text(Control::kEdit32));
  } catch (const EConvertError& e) {
    // A text that is no number stays in Edit32 for the operator to correct, and the reason appears
    // in Edit3.
    view_.SetText(Control::kEdit3, e.what());
    return;
  }
  value += up ? 0.01 : -0.01;
  // %.15g in the C locale whatever the process locale is.
  char text[32];
  // Fifteen significant digits hide the binary remainder of adding 0.01, so 0.30000000000000004 is
  // written as 0.3. They fit the buffer with sign and exponent; no terminator is written, so the
  // end pointer marks the length.
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15).ptr;
  view_.SetText(Control::kEdit32, std::string(text, end));
}

void DeveloperPage::BlackWhiteBoxClick() {
  if (!MayAct("BlackWhite")) return;
  // The stretch box is usable only while black and white is ticked.
  view_.SetEnabled(Control::kBlackWhiteStretchBox, view_.IsChecked(Control::kBlackWhiteBox));
  PostTestEvent("kdm_test_black_and_white1", {{"value", Box(Control::kBlackWhiteBox)}});
}

void DeveloperPage::PhotoAsHalfBoxClick() {
  if (!MayAct("Photo as half")) return;
  PostTestEvent("test_photo_as_half", {{"half", Box(Control::kPhotoAsHalfBox)}});
}

void DeveloperPage::VBlankBoxClick() {
  if (!MayAct("VBlank")) return;
  // The event carries what Put returns, so listeners get the value as the settings hold it.
  const std::string stored = current_.settings->Put("test", "vblank_regulation", Box(Control::kVBlankBox), true);
  PostTestEvent("kdm_test_vblank", {{"value", stored}});
}

void DeveloperPage::Button5Click() {
  if (!MayAct("Button5")) return;
  // The growing number makes each warning's text differ from the one before.
  ++userWarningCount_;
  PostTestEvent("kdm_user_warning", {{"msg", std::to_string(userWarningCount_)}});
}

void DeveloperPage::Button15Click() {
  if (MayAct("Button15")) PostTestEvent("kdm_photo", {{"cam", "1"}, {"mode", "1"}});
}

void DeveloperPage::CheckBox3Click() {
  if (MayAct("Use intel ipp")) PostTestEvent("kdm_test_use_intel_ipp", {{"value", Box(Control::kCheckBox3)}});
}

void DeveloperPage::ComboBox2Select(const std::string& text) {
  if (!MayAct("read line factor")) return;
  // Posts the chosen number itself, unlike ComboBox1Select, which posts the item's index.
  // Converting it first keeps a text that is no number from being posted.
  PostTestEvent("kdm_test_read_line_factor", {{"value", std::to_string(StrToInt(text))}});
}

void DeveloperPage::Button16Click() {
  if (!MayAct("Update")) return;
  PostTestEvent("kdm_test_lost_packets", {{"value", view_.Text(Control::kEdit6)}});
}

void DeveloperPage::CheckBox7Click() {
  if (!MayAct("Archive Priority")) return;
  PostTestEvent("kdm_test_use_primary_queue_size", {{"use", Box(Control::kCheckBox7)}});
}

void DeveloperPage::Button8Click() {
  if (!MayAct("Factory Defaults")) return;
  // The button stays disabled until the answer arrives and ShowAnswer enables it, so the command
  // can't be sent twice meanwhile.
  view_.SetEnabled(Control::kButton8, false);
  view_.SetText(Control::kLabel28, "processing");
  PostTestEvent("on_kdm_test_factory_defaults", {{"cam", "1"}});
}

void DeveloperPage::Button14Click() {
  if (!MayAct("Save To Flash")) return;
  view_.SetEnabled(Control::kButton14, false);
  // Label28 is shared with the factory defaults command; if both are under way, it shows whichever
  // answer came last.
  view_.SetText(Control::kLabel28, "processing");
  PostTestEvent("on_kdm_test_save_to_flash", {{"cam", "1"}});
}

void DeveloperPage::OnCameraAccessible(Event& event) {
  const int camera = NumberParameter(event, "cam");
  const int version = NumberParameter(event, "version");
  // Only camera 1 counts, since the two flash and defaults commands go to it. Version 50412 itself
  // is enough, and a later report with a lower version doesn't disable the group again.
  if (camera == 1 && version >= kFirstFirmwareWithCommands) view_.SetEnabled(Control::kGroupBox6, true);
}

// Edit20 also holds the memory line, so this text lasts until the next refresh.
void DeveloperPage::OnRequestToCamera(Event& event) { view_.SetText(Control::kEdit20, event.Get("value")); }

// Edit3 is shared with the list of drives, which replaces the size at the next refresh.
void DeveloperPage::OnSizeImgCam(Event& event) { view_.SetText(Control::kEdit3, event.Get("size")); }

void DeveloperPage::OnFactoryDefaultsAnswer(Event& event) { ShowAnswer(event, Control::kButton8); }

void DeveloperPage::OnSaveToFlashAnswer(Event& event) { ShowAnswer(event, Control::kButton14); }

void DeveloperPage::ShowAnswer(const Event& event, Control button) {
  // Any number other than 0 counts as success, negative ones included. The button is enabled after
  // a failure too, so the command can be tried again.
  const int res = IntegerParameter(event, "res");
  view_.SetText(Control::kLabel28, res != 0 ? "success" : "failed");
  view_.SetEnabled(button, true);
}

void DeveloperPage::OnLostPacketsUpdated(Event&) {
  // The event serves only as a signal; the value shown is read from the settings.
  view_.SetText(Control::kEdit6, current_.settings->Get("test", "lost_packets"));
}

void DeveloperPage::OnTestInfo(Event&) {}

}  // namespace kd
