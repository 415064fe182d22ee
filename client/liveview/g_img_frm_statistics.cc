// The traffic display: counting each camera's pictures and bytes, the once-a-second figures in the LED
// bars of NetworkPanel and their hints, the processor load and the tile hint.

#include <locale.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "client/core/kd_event_queue.h"
#include "client/core/window_helpers.h"
#include "client/liveview/g_img_frm.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "localisation/kd_language.h"
#include "platform/sysinfo/processor_times.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

constexpr int kProcessorSlot = 0;
constexpr int kNetworkSlot = 2;
constexpr int kFirstCameraSlot = 4;
// One step of the network bar's full scale, in bits per second: 100 Mbps.
constexpr std::int64_t kScaleStep = 100000000;
constexpr std::int64_t kPeriodMs = 1000;

// printf in the C locale, whatever locale the program runs in: the hints always use a decimal point.
std::string FormatC(const char* format, ...) {
  // Created once and kept for the life of the program, since every call reuses it.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // uselocale switches the calling thread only, so other threads keep their locale. The previous
  // one must be put back before returning.
  const locale_t previous = uselocale(c_locale);
  char buffer[256];
  va_list arguments;
  va_start(arguments, format);
  // Longer text is cut to 255 characters plus the terminator.
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  uselocale(previous);
  return buffer;
}

// Camera 1 goes to slot 4 and camera 2 to slot 5. RefreshStatistics turns a slot back into its
// camera with s - 3, so the two must change together.
int SlotOf(int camera) { return camera == 0 ? kNetworkSlot : camera + 3; }

// StrToTruncatedInt's rules. The loaders write plain decimal numbers: up to nine digits cannot leave int, so
// they are summed inline; every other text takes the foundation's conversion, out of this path.
[[gnu::noinline]] int NumberByFullRules(const std::string& text) { return StrToTruncatedInt(text); }

inline int NumberOf(const std::string& text) {
  if (text.empty() || text.size() > 9) return NumberByFullRules(text);
  int value = 0;
  for (const char c : text) {
    // Unsigned arithmetic lets one comparison catch everything that is not a digit: a minus sign
    // lies below '0' and wraps to a huge value, so "-5" takes the full rules.
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return NumberByFullRules(text);
    value = value * 10 + static_cast<int>(digit);
  }
  return value;
}

// Kept out of line so that building the message adds no code to the path taken for each picture.
[[noreturn, gnu::noinline]] void RefuseNumber(const char* before, long long number, const char* after) {
  throw EConvertError(before + std::to_string(number) + after);
}

std::filesystem::path& ProcessorStatFile() {
  static std::filesystem::path file = "/proc/stat";
  return file;
}

}  // namespace

void TGImgFrm::SetProcessorStatFileForTesting(const std::filesystem::path& file) { ProcessorStatFile() = file; }

std::u16string TGImgFrm::Tr(std::u16string_view text) {
  const std::u16string key(text);
  return language_ != nullptr ? language_->Translate(key) : key;
}

// Counts one picture. Both numbers are checked before any counter moves, so a refused event leaves
// the statistics unchanged.
void TGImgFrm::OnDataActivity(Event& event) {
  // Both values in one walk over the event's few pairs; a key that is absent is refused by Get as before.
  const std::string* camera_text = nullptr;
  const std::string* value_text = nullptr;
  event.ForEachPair([&](const std::string& key, const std::string& text) {
    if (SameText(key, "cam")) {
      camera_text = &text;
    } else if (SameText(key, "value")) {
      value_text = &text;
    }
  });
  const int camera = NumberOf(camera_text != nullptr ? *camera_text : event.Get("cam"));
  const int value = NumberOf(value_text != nullptr ? *value_text : event.Get("value"));
  if (camera < 0 || camera > settings_->GetCameraCount()) RefuseNumber("camera ", camera, " out of range");
  if (value < 0) RefuseNumber("negative size ", value, "");
  const int slot = SlotOf(static_cast<int>(camera));
  // Slots grow on demand: a first picture from camera 5 needs slot 8 and makes the size 9. Indexes
  // below it become valid too, which AddTrafficBar relies on.
  if (static_cast<std::size_t>(slot) >= slots_.size()) slots_.resize(static_cast<std::size_t>(slot) + 1);
  SlotCounters& counters = slots_[static_cast<std::size_t>(slot)];
  counters.bytes += static_cast<std::uint64_t>(value);
  counters.pictures += 1;
  totalBytes_ += static_cast<std::uint64_t>(value);
  if (!counters.hasBar) AddTrafficBar(slot);
}

// The slot's first picture: its bar, and the network's and the processor's with the first of all. The slots
// below a camera's are there since the counters grow to the highest slot.
void TGImgFrm::AddTrafficBar(int slot) {
  const auto make_bar = [&](int s, int break_pos) {
    LedBarModel& bar = traffic_.bars[s];
    // The position follows from the slot number, so a camera that has sent nothing yet leaves a
    // gap.
    bar.left = TrafficPanelModel::kBarWidth * s;
    bar.breakPos = break_pos;
    slots_[static_cast<std::size_t>(s)].hasBar = true;
  };
  make_bar(slot, slot == kNetworkSlot ? 10 : 0);
  highestSlot_ = std::max(highestSlot_, slot);
  traffic_.width = (highestSlot_ + 1) * TrafficPanelModel::kBarWidth + 2;
  if (!slots_[kNetworkSlot].hasBar) make_bar(kNetworkSlot, 10);
  if (!slots_[kProcessorSlot].hasBar) make_bar(kProcessorSlot, 10);
  view_.TrafficPanelChanged();
}

// May be called at any rate: it returns until more than a second has passed, then turns the counts
// into figures and starts a new period.
void TGImgFrm::RefreshStatistics() {
  const std::int64_t now = NowMs();
  const std::int64_t elapsed = now - periodEnd_;
  if (elapsed <= kPeriodMs) return;
  periodEnd_ = now;
  // Scales counts to one second by the time really elapsed: after 1250 ms the rate is 0.8, so 50
  // pictures give 40 fps.
  const double rate = 1000.0 / static_cast<double>(elapsed);
  const double total_bits = static_cast<double>(totalBytes_) * rate * 8;

  while (static_cast<double>(totalScale_) < total_bits) totalScale_ += kScaleStep;
  // The scale grows at once but shrinks one step per period, when the traffic is under a tenth of
  // it: at 1500 Mbps with 120 Mbps of traffic it goes to 1400. Below 100 Mbps the next line resets
  // it to one step, so the division further down never meets zero.
  if (totalScale_ >= 2 * kScaleStep && static_cast<double>(totalScale_) / 10 > total_bits) totalScale_ -= kScaleStep;
  if (total_bits < static_cast<double>(kScaleStep)) totalScale_ = kScaleStep;

  if (auto bar = traffic_.bars.find(kNetworkSlot); bar != traffic_.bars.end()) {
    bar->second.position = static_cast<int>(total_bits / static_cast<double>(totalScale_) * 100);
    bar->second.hint = Tr(u"Network Usage") + ToWideChar(FormatC(" : %6.2f Mbps", total_bits * 0.000001));
  }
  // Starts at 1 so that a period without camera traffic does not divide by zero.
  std::uint64_t busiest = 1;
  for (int s = kFirstCameraSlot; s <= highestSlot_; ++s) {
    busiest = std::max(busiest, slots_[static_cast<std::size_t>(s)].bytes);
  }
  for (int s = kFirstCameraSlot; s <= highestSlot_; ++s) {
    auto bar = traffic_.bars.find(s);
    if (bar == traffic_.bars.end()) continue;
    SlotCounters& counters = slots_[static_cast<std::size_t>(s)];
    counters.fps = static_cast<float>(static_cast<double>(counters.pictures) * rate);
    counters.mbps = static_cast<float>(static_cast<double>(counters.bytes * 8) * rate * 0.000001);
    // Relative to the busiest camera, not to the network scale: 1,200,000 bytes against 3,000,000
    // gives 40.
    bar->second.position = static_cast<int>(counters.bytes * 100 / busiest);
    bar->second.hint = Tr(u"Camera") + ToWideChar(std::to_string(s - 3)) +
                       ToWideChar(FormatC(" : %6.2f fps, %6.2f Mbps", counters.fps, counters.mbps));
    // Takes Mbps before fps, the reverse of the pair SlotRates returns.
    SetRates(s - 3, counters.mbps, counters.fps);
  }
  // Only the counts are cleared. The computed fps and mbps stay, so SlotRates can serve them until
  // the next period.
  for (std::size_t s = kFirstCameraSlot; s < slots_.size(); ++s) {
    slots_[s].bytes = 0;
    slots_[s].pictures = 0;
  }
  totalBytes_ = 0;
  if (auto bar = traffic_.bars.find(kProcessorSlot); bar != traffic_.bars.end()) {
    bar->second.position = GetProcessorLoad();
    bar->second.hint = Tr(u"CPU Usage") + u" : " + ToWideChar(std::to_string(bar->second.position)) + u"%";
  }
  view_.TrafficPanelChanged();
}

std::pair<float, float> TGImgFrm::SlotRates(int slot) const {
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size()) return {0, 0};
  const SlotCounters& counters = slots_[static_cast<std::size_t>(slot)];
  return {counters.fps, counters.mbps};
}

void TGImgFrm::ShowTileStatisticsHint() {
  const int camera = CameraUnderPointer();
  if (camera < 1) {
    view_.SetWindowHint({});
    return;
  }
  const auto [fps, mbps] = SlotRates(SlotOf(camera));
  // The rates are written first, so a description that cannot be read still leaves them in the
  // hint.
  std::string hint = FormatC(" %6.2f fps, %6.2f Mbps", fps, mbps);
  try {
    hint += ",  " + settings_->GetCameraProperty(camera, cmDESCRIPTION);
  } catch (const std::exception& e) {
    LogOnce(camera, "description", e.what());
  }
  view_.SetWindowHint(ToWideChar(hint));
}

// Gives the load since the previous successful reading, so the first call returns 0. An unreadable
// file also gives 0 but keeps the old sample, and the next result then covers the longer span.
int TGImgFrm::GetProcessorLoad() {
  const std::optional<ProcessorTimes> times = ReadProcessorTimes(ProcessorStatFile());
  if (!times) return 0;
  int load = 0;
  // The counters are unsigned: a total that stands still or runs backwards would divide by zero or
  // wrap, so it yields 0.
  if (lastProcessorSample_ && times->total > lastProcessorSample_->second) {
    // The min keeps the difference at zero if the idle counter went backwards.
    const double idle = static_cast<double>(times->idle - std::min(times->idle, lastProcessorSample_->first));
    const double total = static_cast<double>(times->total - lastProcessorSample_->second);
    // Adding 0.5 rounds to the nearest percent: 297 idle of 400 gives 25.75, shown as 26.
    load = static_cast<int>(100 - idle * 100 / total + 0.5);
  }
  lastProcessorSample_ = std::pair{times->idle, times->total};
  return load;
}

}  // namespace kd
