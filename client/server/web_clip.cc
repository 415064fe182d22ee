#include "client/server/web_clip.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <algorithm>
#include <limits>

#include "client/server/web_archive.h"
#include "clipexport/clip_exporter.h"
#include "foundation/clock.h"
#include "platform/process/thread_priority.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

// The exporter's window for a run without one: the output file is given, the first compressor offered is
// taken, and the last status is kept.
class ClipToFile final : public ClipWindow {
 public:
  explicit ClipToFile(std::filesystem::path file) : file_(std::move(file)) {}

  void ShowStatus(const StatusText& text) override {
    if (!text.english.empty()) status_ = text.english + text.suffix;
    if (text.english == "Processed frames") written_ = true;
  }
  void ShowEstimate(const std::string&) override {}
  void SetProgress(int) override {}
  std::optional<std::filesystem::path> ChooseOutputFile(const std::filesystem::path&, ClipForm) override {
    return file_;
  }
  std::optional<FourCC> ChooseCompressor(const std::vector<EncoderCatalogue::Choice>& choices) override {
    if (choices.empty()) return std::nullopt;
    return choices.front().handler;
  }
  void ShowError(const std::string& text) override { status_ = text; }
  void Fatal() override { fatal_ = true; }
  void RunFinished() override {}

  const std::string& Status() const { return status_; }
  bool Written() const { return written_ && !fatal_; }

 private:
  std::filesystem::path file_;
  std::string status_;
  bool written_ = false;
  bool fatal_ = false;
};

QDateTime QtTime(std::int64_t millis) {
  const tm t = web_archive::TimeOf(millis);
  return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
}

}  // namespace

WebClipSlots::Slot::~Slot() {
  const std::lock_guard lock(slots_.lock_);
  slots_.running_.erase(key_);
}

std::int64_t WebClipSlots::Slot::FreeBeside(std::int64_t free, std::uint64_t wanted) {
  const std::lock_guard lock(slots_.lock_);
  std::uint64_t others = 0;
  for (auto& [key, running] : slots_.running_) {
    if (key == key_) {
      running.held = wanted;
    } else {
      others += running.held;
    }
  }
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return free - static_cast<std::int64_t>(std::min(others, limit));
}

void WebClipSlots::Slot::FrameDone(const std::filesystem::path& file) {
  std::function<void(const std::filesystem::path&)> hook;
  {
    const std::lock_guard lock(slots_.lock_);
    hook = slots_.frameHook_;
  }
  if (hook) hook(file);
}

std::unique_ptr<WebClipSlots::Slot> WebClipSlots::Take(std::string_view account, bool administrator) {
  const std::lock_guard lock(lock_);
  if (running_.size() >= kMostAtOnce) return nullptr;
  std::size_t lower = 0;
  for (const auto& [key, running] : running_) {
    if (running.account == account) return nullptr;
    if (!running.administrator) ++lower;
  }
  if (!administrator && lower >= kMostAtOnce - kKeptForAdministrators) return nullptr;
  const std::uint64_t key = next_++;
  running_[key] = Running{std::string(account), administrator, 0};
  return std::make_unique<Slot>(*this, key);
}

void WebClipSlots::SetFrameHookForTesting(std::function<void(const std::filesystem::path&)> hook) {
  const std::lock_guard lock(lock_);
  frameHook_ = std::move(hook);
}

WebClip::Result WebClip::Write(KDSetup& setup, DriveTable& drives, int camera, std::int64_t from, std::int64_t to,
                               bool stamp, ClipForm form, const std::filesystem::path& file, WebClipSlots::Slot& slot,
                               const std::function<bool()>& gone, std::string& why) {
  ClipToFile window(file);
  ClipExporter exporter(window, drives, setup.GetFileName(), RealClock::Instance(), QLocale::c(),
                        setup.GetSystemRootFolder());
  // The stamp's text needs fonts, which only a Qt GUI application has; without one the clip goes unstamped.
  exporter.SetStamp(stamp && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr);
  // What this clip may still write is held back from the others; what it wrote is gone from the free space.
  exporter.SetFreeSpaceQuery([&](const std::filesystem::path& out) {
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(out.parent_path(), error);
    const std::int64_t free = error ? 0 : static_cast<std::int64_t>(space.available);
    const std::uintmax_t written = std::filesystem::file_size(out, error);
    const std::uint64_t wanted = form == ClipForm::kMp4 ? exporter.Mp4SpaceWanted() : exporter.SpaceWanted(kFourCCMsvc);
    return slot.FreeBeside(free, error ? wanted : wanted - std::min<std::uint64_t>(wanted, written));
  });
  bool stopped = false;
  exporter.SetFrameHook([&](std::uint32_t) {
    slot.FrameDone(file);
    if (!stopped && gone()) {
      stopped = true;
      exporter.Stop();
    }
  });
  ClipChoices choices;
  choices.camera = std::to_string(camera);
  choices.begin = QtTime(from);
  choices.end = QtTime(to - 1);
  choices.form = form;
  // The clip waits for the recording on a busy machine: it is written on a thread of its own, named for it, at the
  // servers' lowered priority (lower still, a busy test machine left a 20 s clip unwritten after minutes).
  RunLowered(WaitingWork::kServing, "kd-web-clip", [&] { exporter.Run(choices); });
  why = window.Status();
  if (stopped) return Result::kStopped;
  std::error_code error;
  if (!std::filesystem::exists(file, error))
    return window.Written() || exporter.Selection().totalFrames == 0 ? Result::kNone : Result::kFailed;
  return window.Written() ? Result::kWritten : Result::kFailed;
}

}  // namespace kd
