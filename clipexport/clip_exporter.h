#pragma once

#include <QDateTime>
#include <QLocale>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/avifile/video_encoder.h"
#include "clipexport/archive_selection.h"
#include "clipexport/avi_file.h"
#include "foundation/clock.h"

namespace kd {

class DriveTable;
class Setup2;

// A status line text: the English text is translated when shown, the suffix is added as it is. Error texts
// of the writer and the codec are shown untranslated.
struct StatusText {
  std::string english;
  std::string suffix;
  bool translate = true;

  friend bool operator==(const StatusText&, const StatusText&) = default;
};

// What the run needs of the window. The run may call it from its worker thread; the window carries the
// calls to its own thread (the two choosers wait for the answer there).
class ClipWindow {
 public:
  virtual ~ClipWindow() = default;
  virtual void ShowStatus(const StatusText& text) = 0;
  // The remaining time after the translation of "Estimated time" and ": ".
  virtual void ShowEstimate(const std::string& time) = 0;
  virtual void SetProgress(int percent) = 0;
  // The save dialog for a clip of `form` (its file type); nothing when cancelled.
  virtual std::optional<std::filesystem::path> ChooseOutputFile(const std::filesystem::path& initial_folder,
                                                                ClipForm form) = 0;
  // The compression dialog; nothing when cancelled.
  virtual std::optional<FourCC> ChooseCompressor(const std::vector<EncoderCatalogue::Choice>& choices) = 0;
  // The exception box.
  virtual void ShowError(const std::string& text) = 0;
  // A fault no step handles: the window shows the fatal box and ends the program with a failure's status.
  virtual void Fatal() = 0;
  // The worker has ended; the window joins it (ClipExporter::Join) on its own thread.
  virtual void RunFinished() = 0;
};

enum class CodecChoice { kMsvc, kXvid, kCodecsList };

// The window's choices, copied when a run starts.
struct ClipChoices {
  std::string camera;  // the chosen camera item's text
  QDateTime begin;
  QDateTime end;
  int scale = 1;
  int period = 1000;
  CodecChoice codec = CodecChoice::kMsvc;
  // Only minutes of this kind; nothing: the kind of the first minute found (a standard camera's give MP4).
  std::optional<ClipForm> form;
};

// The camera items of a settings file: for each section in file order the number after its sixth character
// (any base), when not 0.
std::vector<std::string> CameraItems(Setup2& settings);

// The five-argument command line: camera, begin date, begin time, end date, end time.
struct CommandLineRange {
  int camera_item = -1;  // -1: no item
  QDateTime begin;
  QDateTime end;
};
// Dates in the locale's short format (a four-digit year also where it has two) or yyyy-MM-dd; times as
// H:mm:ss, H:mm or the locale's formats. Any failure, or fewer than five arguments, gives the first item and
// the last 30 minutes of the clock's wall time.
CommandLineRange ReadCommandLine(const std::vector<std::string>& args, const std::vector<std::string>& items,
                                 const QLocale& locale, const Clock& clock);
std::optional<QDate> ReadDate(const QString& text, const QLocale& locale);
std::optional<QTime> ReadTime(const QString& text, const QLocale& locale);

// The stamp text of a frame: the locale's short date, a blank and its long time without the zone; the date
// alone at exactly midnight.
std::string StampText(const QDateTime& time, const QLocale& locale);

// The MPEG-4 encoder behind the "XviD" choice is there.
bool IsXvidInstalled();

// The clip export run without windows: the search, the count and the writing of one clip.
class ClipExporter {
 public:
  using FreeSpaceQuery = std::function<std::int64_t(const std::filesystem::path& file)>;

  // `settings_file` is read afresh at each run for the camera's "disk", from `settings_anchor` (the system
  // root; empty: none, see Setup2).
  ClipExporter(ClipWindow& window, DriveTable& drives, std::filesystem::path settings_file, const Clock& clock,
               QLocale locale = QLocale::system(), std::filesystem::path settings_anchor = {});
  ~ClipExporter();
  ClipExporter(const ClipExporter&) = delete;
  ClipExporter& operator=(const ClipExporter&) = delete;

  // "Make AVI": checks the period text on the caller's thread; with a good one starts the worker
  // ("reelsmith-run") over the choices and gives true.
  bool MakeAvi(const std::string& period_text, ClipChoices choices);
  // The run itself, on the calling thread: search, output file, writing, closing.
  void Run(const ClipChoices& choices);
  void Join();
  bool Running() const { return !stopped_.load(); }

  void Stop() {
    stop_asked_ = true;
    stopped_ = true;
  }
  void SetStamp(bool on) { stamp_ = on; }
  bool Stamp() const { return stamp_; }
  // The frame period of the text: an integer of any base, 1000 when it is none; nothing when it is empty or 0.
  static std::optional<int> PeriodOf(const std::string& text);

  // Steps of the run, public for the tests.
  bool CollectMinutes(const ClipChoices& choices);
  bool WriteClip(const ClipChoices& choices);
  // The MP4 clip of a standard camera's selection into the open, empty file: its frames copied as recorded
  // (no scale, stamp or period), from the key frame at or before the begin; the file's comment names the first
  // frame's time. A change of the camera's stream (its parameter sets or size) ends the clip before it, said.
  bool WriteMp4(int file);
  void UpdateEstimate(double estimate, double interval);
  bool CheckFreeSpace(FourCC fourcc);
  bool CheckFreeSpaceFor(std::uint64_t wanted);
  std::uint64_t ArchiveBytes() const;
  // The free space a clip of the selection in `fourcc` is sure to fit in (none for no compressor yet).
  std::uint64_t SpaceWanted(FourCC fourcc) const;
  // The free space an MP4 clip of the selection is sure to fit in: the minutes' bytes and its index.
  std::uint64_t Mp4SpaceWanted() const;
  std::int64_t OutputDriveFree() const;
  std::uint64_t OutputFileSize() const;
  void ApplyCodecChoice(CodecChoice codec);
  // Where the save dialog opens: the folder of the clip chosen last in this run while it is a folder, else the
  // user's video folder, else the home folder; empty (the dialog's own choice) without any. Never the
  // program's folder, which an operator cannot write.
  std::filesystem::path SaveDialogFolder() const;

  const ArchiveSelection& Selection() const { return selection_; }
  const std::filesystem::path& OutputFileName() const { return output_file_; }
  AVIFile& Avi() { return avi_; }
  // Called after each counted frame of the writing (tests stop or move the clock from here).
  void SetFrameHook(std::function<void(std::uint32_t processed)> hook) { frame_hook_ = std::move(hook); }
  void SetFreeSpaceQuery(FreeSpaceQuery query) { free_space_ = std::move(query); }

 private:
  ClipWindow& window_;
  DriveTable& drives_;
  std::filesystem::path settings_file_;
  std::filesystem::path settings_anchor_;
  // The folder of the clip chosen last; the runs' worker alone uses it, one run at a time.
  std::filesystem::path last_folder_;
  const Clock& clock_;
  QLocale locale_;
  AVIFile avi_;
  ArchiveSelection selection_;
  std::filesystem::path output_file_;
  std::vector<double> estimates_;
  std::vector<double> intervals_;
  std::atomic<bool> stopped_{true};
  // A Stop since the run began: a file chosen afterwards starts no writing (a signal as the choice returns).
  std::atomic<bool> stop_asked_{false};
  std::atomic<bool> stamp_{true};
  FreeSpaceQuery free_space_;
  std::function<void(std::uint32_t)> frame_hook_;
  std::thread worker_;
};

}  // namespace kd
