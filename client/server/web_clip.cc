#include "client/server/web_clip.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>

#include "client/server/web_archive.h"
#include "clipexport/clip_exporter.h"
#include "foundation/clock.h"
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
  std::optional<std::filesystem::path> ChooseOutputFile(const std::filesystem::path&) override { return file_; }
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

WebClip::Result WebClip::Write(KDSetup& setup, DriveTable& drives, int camera, std::int64_t from, std::int64_t to,
                               bool stamp, const std::filesystem::path& file, std::string& why) {
  ClipToFile window(file);
  ClipExporter exporter(window, drives, setup.GetFileName(), RealClock::Instance(), QLocale::c(),
                        setup.GetSystemRootFolder());
  // The stamp's text needs fonts, which only a Qt GUI application has; without one the clip goes unstamped.
  exporter.SetStamp(stamp && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr);
  ClipChoices choices;
  choices.camera = std::to_string(camera);
  choices.begin = QtTime(from);
  choices.end = QtTime(to - 1);
  exporter.Run(choices);
  why = window.Status();
  std::error_code error;
  if (!std::filesystem::exists(file, error))
    return window.Written() || exporter.Selection().totalFrames == 0 ? Result::kNone : Result::kFailed;
  return window.Written() ? Result::kWritten : Result::kFailed;
}

}  // namespace kd
