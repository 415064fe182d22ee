#include "clipexport/tests/clip_fixture.h"

#include "adapters/avifile/tests/clip_check.h"
#include "client/archive/tests/minute_fixture.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"

namespace kd::clip_test {

std::vector<std::uint8_t> MarkedJpeg(int width, int height, int frame, bool grey, int marker) {
  WinBitmap picture(nullptr, width, height, grey ? 8 : 24);
  PaintFrame(picture, frame, marker);
  GMemoryStream stream;
  ImcodecImport codec;
  codec.Compress(picture, stream, 90, 1);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.GetBuffer());
  // Copies the bytes out, because the buffer belongs to the local stream and ends with it.
  return {bytes, bytes + stream.GetSize()};
}

void RecordingWindow::ShowStatus(const StatusText& text) {
  std::lock_guard hold(lock);
  statuses.push_back(text);
}
void RecordingWindow::ShowEstimate(const std::string& time) {
  std::lock_guard hold(lock);
  estimates.push_back(time);
}
void RecordingWindow::SetProgress(int percent) {
  std::lock_guard hold(lock);
  progress.push_back(percent);
}
std::optional<std::filesystem::path> RecordingWindow::ChooseOutputFile(const std::filesystem::path& initial_folder,
                                                                       ClipForm form) {
  // Runs before the lock is taken: the mutex is not recursive, so a callback that locks it to read
  // the lists would otherwise deadlock.
  if (on_choose) on_choose();
  std::lock_guard hold(lock);
  opened_in.push_back(initial_folder);
  forms.push_back(form);
  return output;
}
std::optional<FourCC> RecordingWindow::ChooseCompressor(const std::vector<EncoderCatalogue::Choice>& choices) {
  std::lock_guard hold(lock);
  offered.push_back(choices);
  return compressor;
}
void RecordingWindow::ShowError(const std::string& text) {
  std::lock_guard hold(lock);
  errors.push_back(text);
}
void RecordingWindow::Fatal() {
  std::lock_guard hold(lock);
  fatal = true;
}
void RecordingWindow::RunFinished() {
  std::lock_guard hold(lock);
  ++finished;
}
// Gives a default StatusText when nothing was shown, since back() on an empty vector is undefined.
StatusText RecordingWindow::LastStatus() const { return statuses.empty() ? StatusText{} : statuses.back(); }

ClipTest::ClipTest() : root_(folder_.path()), settings_file_(folder_ / "Kaleidan.ini") {
  // The settings are on disk before the exporter is constructed with their path.
  WriteSettings("[camera1]\r\ndisk=D\r\n");
  window_.output = Clip();
  exporter_ = std::make_unique<ClipExporter>(window_, root_.Drives(), settings_file_, clock_, QLocale::c());
}

void ClipTest::WriteSettings(const std::string& text) { ::kd::testing::WriteFile(settings_file_, text); }

void ClipTest::RecordMinute(int minute, const std::vector<RecordedFrame>& frames,
                            ::kd::testing::ArchiveTestRoot* root) {
  tm time;
  time.year = 2007;
  time.month = 12;
  time.day = 5;
  time.hour = 10;
  time.minute = minute;
  time.second = 0;
  time.millisecond = 0;
  std::vector<::kd::testing::TestFrame> recorded;
  // Frame times are offsets within the minute: minute 3 with second 1, millisecond 0 becomes
  // 10:03:01.000.
  for (const auto& f : frames)
    recorded.push_back({DateTime::Encode(2007, 12, 5, 10, minute, f.second, f.millisecond), 0, f.bytes});
  // A null root selects the fixture's own; a failed write throws, so the test does not go on
  // without its minute.
  if (!::kd::testing::WriteMinute(root != nullptr ? *root : root_, 1, time, recorded, 4096))
    throw std::runtime_error("minute not written");
}

// Camera "1" matches the settings section and the camera RecordMinute writes.
ClipChoices ClipTest::Choices(QDateTime begin, QDateTime end, int period) const {
  return ClipChoices{std::string("1"), std::move(begin), std::move(end), 1, period, CodecChoice::kMsvc, std::nullopt};
}

}  // namespace kd::clip_test
