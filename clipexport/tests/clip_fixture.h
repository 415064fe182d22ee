#pragma once

// A recorded archive and a recording window for the clip export tests.

#include <QDateTime>
#include <QLocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "adapters/paint/tests/gui_application.h"
#include "clipexport/clip_exporter.h"
#include "foundation/clock.h"
#include "settings/archive_index/tests/archive_test_root.h"
#include "testing/temp_folder.h"

namespace kd {
inline void PrintTo(const StatusText& text, std::ostream* out) {
  *out << '"' << text.english << '"' << text.suffix << (text.translate ? "" : " (untranslated)");
}
}  // namespace kd

namespace kd::clip_test {

// A real JPEG of a marked frame picture (see PaintFrame); grey pictures are 8-bit.
std::vector<std::uint8_t> MarkedJpeg(int width, int height, int frame, bool grey = false, int marker = 16);

struct RecordedFrame {
  int second = 0;
  int millisecond = 0;
  std::vector<std::uint8_t> bytes;
};

class RecordingWindow : public ClipWindow {
 public:
  void ShowStatus(const StatusText& text) override;
  void ShowEstimate(const std::string& time) override;
  void SetProgress(int percent) override;
  std::optional<std::filesystem::path> ChooseOutputFile(const std::filesystem::path& initial_folder,
                                                        ClipForm form) override;
  std::optional<FourCC> ChooseCompressor(const std::vector<EncoderCatalogue::Choice>& choices) override;
  void ShowError(const std::string& text) override;
  void Fatal() override;
  void RunFinished() override;

  StatusText LastStatus() const;
  std::mutex lock;
  std::vector<StatusText> statuses;
  std::vector<std::string> estimates;
  std::vector<int> progress;
  std::vector<std::string> errors;
  std::vector<std::vector<EncoderCatalogue::Choice>> offered;
  std::optional<std::filesystem::path> output;
  // The folder the save dialog was to open in, at each choice.
  std::vector<std::filesystem::path> opened_in;
  // The form of the clip at each choice.
  std::vector<ClipForm> forms;
  std::optional<FourCC> compressor;
  bool fatal = false;
  int finished = 0;
  // Called as the output file is chosen, outside the lock.
  std::function<void()> on_choose;
};

// An environment variable set for the scope, then as it was.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A system root with drive D, Kaleidan.ini naming camera 1 on `disk`, and a window and exporter over them.
class ClipTest : public GuiTest {
 protected:
  ClipTest();

  void WriteSettings(const std::string& text);
  // Records the frames as the minute `minute` (10:mm of 2007-12-05) of camera 1 on the root's drive D.
  void RecordMinute(int minute, const std::vector<RecordedFrame>& frames,
                    ::kd::testing::ArchiveTestRoot* root = nullptr);
  static QDateTime At(int minute, int second) { return QDateTime(QDate(2007, 12, 5), QTime(10, minute, second)); }
  ClipChoices Choices(QDateTime begin, QDateTime end, int period = 40) const;
  std::filesystem::path Clip() const { return folder_ / "clip.avi"; }

  TempFolder folder_;
  ::kd::testing::ArchiveTestRoot root_;
  std::filesystem::path settings_file_;
  SettableClock clock_;
  RecordingWindow window_;
  std::unique_ptr<ClipExporter> exporter_;
};

}  // namespace kd::clip_test
