/*
 * Runs one clip export from the user's choices to a finished file. MakeAvi checks the period and
 * starts a worker on Run, which fills selection_ through CollectMinutes, asks the window for a
 * file, and hands over to WriteClip for AVI or WriteMp4 for MP4; afterwards it closes the AVI and
 * removes an empty or failed file. Both writers walk the selected minutes frame by frame, look at
 * stopped_ between frames and report through the window. The functions before the class read
 * camera items, dates and times and build the stamp text.
 */
#include "clipexport/clip_exporter.h"

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "adapters/media/media_error.h"
#include "adapters/media/mp4_writer.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/desktop_folder.h"
#include "foundation/file_views.h"
#include "platform/fd/open_beneath.h"
#include "settings/archive_index/stream_format.h"
#include "settings/archive_index/stream_minute.h"
#include "settings/setup2.h"

namespace kd {
namespace {

// Bytes between two time estimates in WriteClip and between two looks at the free space in
// WriteMp4: 1 MiB.
constexpr std::uint32_t kEstimateStep = 0x100000;
constexpr std::uint64_t kUncompressedSpaceFactor = 25;
constexpr std::uint64_t kCompressedSpaceFactor = 10;
constexpr int kDefaultRangeMinutes = 30;
// An MP4 clip's index and headers beside the frames copied: some 50 bytes a frame, and a margin.
constexpr std::uint64_t kMp4IndexBytesPerFrame = 64;
constexpr std::uint64_t kMp4SpaceMargin = 1 << 20;

QString Text(const std::string& text) { return QString::fromStdString(text); }

// $HOME, else the account's home in the user database; only a folder that exists.
std::optional<std::filesystem::path> HomeFolder() {
  std::filesystem::path home;
  // A relative or empty HOME is passed over in favour of the user database.
  if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
    home = variable;
  } else {
    // getpwuid_r puts the strings of the entry into this buffer, so the path is copied out of
    // pw_dir before the buffer goes.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  std::error_code error;
  if (home.empty() || !std::filesystem::is_directory(home, error)) return std::nullopt;
  return home;
}

}  // namespace

bool IsXvidInstalled() { return EncoderCatalogue::Find(kFourCCXvid) != nullptr; }

std::vector<std::string> CameraItems(Setup2& settings) {
  std::vector<std::string> items;
  for (const std::string& name : settings.GetSectionsInFileOrder()) {
    // "camera12" gives 12. A name of six characters or fewer, or one without a number after them,
    // gives 0 and is left out.
    const int number = StrToIntDef(name.size() > 6 ? std::string_view(name).substr(6) : std::string_view(), 0);
    if (number != 0) items.push_back(std::to_string(number));
  }
  return items;
}

std::optional<QDate> ReadDate(const QString& text, const QLocale& locale) {
  const QString short_format = locale.dateFormat(QLocale::ShortFormat);
  std::vector<std::pair<QString, bool>> formats = {{short_format, false}, {"yyyy-MM-dd", false}};
  // A format that already has yyyy is left alone, since replacing each yy in it would double the
  // year field.
  if (short_format.contains("yy") && !short_format.contains("yyyy")) {
    formats[0].second = true;  // a two-digit year is 2000 + yy
    formats.emplace_back(QString(short_format).replace("yy", "yyyy"), false);
  }
  for (const auto& [format, two_digit_year] : formats) {
    // Qt reads a two-digit year as 19yy, so 24 becomes 1924 and the hundred years added make it
    // 2024. The formats are tried in order and the first valid date wins.
    const QDate date = QDate::fromString(text, format);
    if (date.isValid()) return two_digit_year ? date.addYears(100) : date;
  }
  return std::nullopt;
}

std::optional<QTime> ReadTime(const QString& text, const QLocale& locale) {
  // The fixed formats come before the locale's: "7:05" fails H:mm:ss and is taken by H:mm.
  for (const QString& format : {QString("H:mm:ss"), QString("H:mm"), locale.timeFormat(QLocale::ShortFormat),
                                locale.timeFormat(QLocale::LongFormat)}) {
    const QTime time = locale.toTime(text, format);
    if (time.isValid()) return time;
  }
  return std::nullopt;
}

CommandLineRange ReadCommandLine(const std::vector<std::string>& args, const std::vector<std::string>& items,
                                 const QLocale& locale, const Clock& clock) {
  CommandLineRange range;
  // Arguments after the fifth are ignored.
  if (args.size() >= 5) {
    const auto item = std::find_if(items.begin(), items.end(), [&](const std::string& text) {
      return Text(text).compare(Text(args[0]), Qt::CaseInsensitive) == 0;
    });
    // An unknown camera gives -1 but does not spoil the dates; the range is still taken from the
    // arguments.
    range.camera_item = item == items.end() ? -1 : static_cast<int>(item - items.begin());
    const auto begin_date = ReadDate(Text(args[1]), locale);
    const auto begin_time = ReadTime(Text(args[2]), locale);
    const auto end_date = ReadDate(Text(args[3]), locale);
    const auto end_time = ReadTime(Text(args[4]), locale);
    // One unreadable field discards all the arguments: the code below sets the default camera item
    // too, over the one just found.
    if (begin_date && begin_time && end_date && end_time) {
      range.begin = QDateTime(*begin_date, *begin_time);
      range.end = QDateTime(*end_date, *end_time);
      return range;
    }
  }
  range.camera_item = items.empty() ? -1 : 0;
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.WallNow().time_since_epoch()).count();
  range.end = QDateTime::fromMSecsSinceEpoch(now_ms);
  range.begin = range.end.addSecs(-60 * kDefaultRangeMinutes);
  return range;
}

std::string StampText(const QDateTime& time, const QLocale& locale) {
  QString text = locale.toString(time.date(), QLocale::ShortFormat);
  if (time.time() != QTime(0, 0)) {
    // The long time without its zone name.
    QString format = locale.timeFormat(QLocale::LongFormat);
    // In Qt's time formats t stands for the zone; trimmed() takes off the blank it leaves at the
    // end.
    format.remove('t');
    text += ' ' + locale.toString(time.time(), format.trimmed());
  }
  return text.toStdString();
}

ClipExporter::ClipExporter(ClipWindow& window, DriveTable& drives, std::filesystem::path settings_file,
                           const Clock& clock, QLocale locale, std::filesystem::path settings_anchor)
    : window_(window),
      drives_(drives),
      settings_file_(std::move(settings_file)),
      settings_anchor_(std::move(settings_anchor)),
      clock_(clock),
      locale_(std::move(locale)),
      avi_([this](const std::vector<EncoderCatalogue::Choice>& choices) { return window_.ChooseCompressor(choices); }) {
}

// Setting stopped_ makes a writer leave its loop at the next frame; Join then waits, because the
// worker uses the members that are about to be destroyed.
ClipExporter::~ClipExporter() {
  stopped_ = true;
  Join();
}

// Negative numbers are refused like 0, while a text such as "abc" falls back to 1000.
std::optional<int> ClipExporter::PeriodOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const int period = StrToIntDef(text, 1000);
  // A zero period would be a zero time scale, which no player can use.
  if (period <= 0) return std::nullopt;
  return period;
}

bool ClipExporter::MakeAvi(const std::string& period_text, ClipChoices choices) {
  const auto period = PeriodOf(period_text);
  if (!period) {
    window_.ShowStatus({"Enter frame period", ""});
    return false;
  }
  // The previous worker must be joined first: assigning to a std::thread that is still joinable
  // ends the program.
  Join();
  choices.period = *period;
  // The choices are captured by value, so the worker does not depend on the caller's copy.
  worker_ = std::thread([this, choices] {
    pthread_setname_np(pthread_self(), "reelsmith-run");
    Run(choices);
    window_.RunFinished();
  });
  return true;
}

void ClipExporter::Join() {
  // A thread cannot join itself, so a call from the worker returns at once.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void ClipExporter::Run(const ClipChoices& choices) {
  // stopped_ stays true through the search and the file dialog, so Running() is false until a file
  // is chosen.
  stop_asked_ = false;
  bool good = true;
  bool fatal = false;
  try {
    if (CollectMinutes(choices)) {
      if (const auto chosen = window_.ChooseOutputFile(SaveDialogFolder(), selection_.form)) {
        stopped_ = false;
        // Clearing stopped_ may have wiped out a Stop made during the search or the dialog. Stop
        // sets stop_asked_ first, so reading it after the clearing brings that request back.
        if (stop_asked_) stopped_ = true;
        output_file_ = *chosen;
        last_folder_ = output_file_.parent_path();
        // Emptied or made at once, as the clip will be: a link in its place is replaced, never followed.
        const UniqueFd output = CreateOrEmpty(output_file_, 0644);
        try {
          if (selection_.form == ClipForm::kMp4) {
            if (output.get() < 0) throw std::system_error(errno, std::generic_category(), output_file_.string());
            good = WriteMp4(output.get());
          } else {
            avi_.Open(output_file_, choices.period);
            // Open does not touch the compressor choice, and the AVI writer reads it at the first
            // frame, so setting it here is early enough.
            ApplyCodecChoice(choices.codec);
            good = WriteClip(choices);
          }
        } catch (const std::system_error& e) {
          good = false;
          window_.ShowStatus({e.what(), "", false});
        } catch (const media::MediaError& e) {
          // An MP4 clip without its index is no clip.
          good = false;
          window_.ShowStatus({e.what(), "", false});
        } catch (const GException& e) {
          // Unlike the two handlers above, this one and the next leave good true, so what was
          // written before the fault is kept unless the file is empty.
          window_.ShowStatus({e.what(), "", false});
        } catch (const Exception& e) {
          window_.ShowStatus({e.what(), "", false});
        } catch (...) {
          // Noted rather than reported at once, so that the AVI is closed and the file looked at
          // before Fatal is called.
          fatal = true;
        }
        // A clip whose index cannot be finished is no success, whatever the count said.
        if (selection_.form == ClipForm::kAvi) {
          // Closed before the size is taken below, so the check sees the file as the output layer
          // leaves it.
          const MovieResult closed = avi_.Close();
          if (closed != kMovieDone) window_.ShowStatus({std::string(MovieErrorText(closed)), "", false});
        }
        stopped_ = true;
      }
    }
    // After a cancelled dialog or an empty search output_file_ still names the previous run's
    // clip. good is true in that case, so a clip with content stays.
    if (!output_file_.empty() && (OutputFileSize() == 0 || !good)) {
      std::error_code ignored;
      std::filesystem::remove(output_file_, ignored);
    }
  } catch (const EConvertError& e) {
    window_.ShowError(e.what());
  } catch (...) {
    fatal = true;
  }
  // Set before Fatal and on the paths that skipped the writing, so Running() is false by the time
  // the window hears of the end.
  stopped_ = true;
  if (fatal) window_.Fatal();
}

std::filesystem::path ClipExporter::SaveDialogFolder() const {
  std::error_code error;
  if (!last_folder_.empty() && std::filesystem::is_directory(last_folder_, error)) return last_folder_;
  if (const auto videos = GetMyVideosFolder()) return *videos;
  return HomeFolder().value_or(std::filesystem::path());
}

bool ClipExporter::CollectMinutes(const ClipChoices& choices) {
  const int camera = StrToInt(choices.camera);
  std::string disk;
  try {
    Setup2 settings(settings_file_, settings_anchor_);
    // The section name is built from the item's text as chosen, not from the parsed number.
    disk = settings.Get("camera" + choices.camera, "disk");
  } catch (const EIniFileRefused& e) {
    std::cerr << "Reelsmith: " << e.what() << '\n';
    disk.clear();
  } catch (const std::exception&) {
    // A file or section that cannot be read names no drive: nothing is found.
    disk.clear();
  }
  // The kd:: is needed: without it the name would find this member function instead of the free
  // one.
  auto result = kd::CollectMinutes(drives_, disk, camera, choices.begin, choices.end, choices.form);
  for (const std::string& line : result.passedOver) std::cerr << "Reelsmith: " << line << '\n';
  if (!result.selection) {
    // On failure selection_ keeps its former content, so the writers must not run after a false
    // result; Run skips them.
    window_.ShowStatus({result.failure, ""});
    return false;
  }
  selection_ = std::move(*result.selection);
  return true;
}

void ClipExporter::ApplyCodecChoice(CodecChoice codec) {
  switch (codec) {
    case CodecChoice::kMsvc:
      avi_.SetCompressor(kFourCCMsvc, false);
      break;
    case CodecChoice::kXvid:
      avi_.SetCompressor(kFourCCXvid, false);
      break;
    case CodecChoice::kCodecsList:
      avi_.SetCompressor(0, true);
      break;
  }
}

std::uint64_t ClipExporter::ArchiveBytes() const { return selection_.ArchiveBytes(); }

// Free bytes for the clip's folder, from the injected query if one is set. An error counts as 0,
// so a clip that wants any space is then refused.
std::int64_t ClipExporter::OutputDriveFree() const {
  if (free_space_) return free_space_(output_file_);
  std::error_code error;
  // The folder is asked rather than the file; available is the space open to an unprivileged
  // process.
  const auto space = std::filesystem::space(output_file_.parent_path(), error);
  return error ? 0 : static_cast<std::int64_t>(space.available);
}

std::uint64_t ClipExporter::OutputFileSize() const {
  std::error_code error;
  const auto size = std::filesystem::file_size(output_file_, error);
  // On an error file_size gives the largest value, not 0. Turned into 0, a missing file looks
  // empty to Run.
  return error ? 0 : size;
}

std::uint64_t ClipExporter::SpaceWanted(FourCC fourcc) const {
  if (fourcc == 0) return 0;
  // A selection of 2 GB wants 50 GB uncompressed and 20 GB with any other compressor.
  return ArchiveBytes() * (fourcc == kFourCCUncompressed ? kUncompressedSpaceFactor : kCompressedSpaceFactor);
}

std::uint64_t ClipExporter::Mp4SpaceWanted() const {
  // For 100,000,000 archive bytes and 10,000 frames this is 100,000,000 + 640,000 + 1,048,576 =
  // 101,688,576. The max keeps a negative frame count from becoming a huge unsigned number.
  return ArchiveBytes() + kMp4IndexBytesPerFrame * static_cast<std::uint64_t>(std::max(selection_.totalFrames, 0)) +
         kMp4SpaceMargin;
}

bool ClipExporter::CheckFreeSpace(FourCC fourcc) { return CheckFreeSpaceFor(SpaceWanted(fourcc)); }

// Gives true when space is short, so callers give up on true. Exactly enough space passes.
bool ClipExporter::CheckFreeSpaceFor(std::uint64_t wanted) {
  // A negative answer is raised to 0 before the cast, which would otherwise make it an enormous
  // amount of free space.
  const auto free = static_cast<std::uint64_t>(std::max<std::int64_t>(OutputDriveFree(), 0));
  const bool short_of_space = wanted > free;
  if (short_of_space) window_.ShowStatus({"Not enough free space on selected drive", ""});
  return short_of_space;
}

// Takes a guess at the whole duration and the seconds the last stretch took. The time left is the
// mean of the guesses minus all the time spent: guesses of 100 and 120 with intervals of 2 and 3
// leave 110 - 5 = 105, shown as 00:01:45.
void ClipExporter::UpdateEstimate(double estimate, double interval) {
  estimates_.push_back(estimate);
  intervals_.push_back(interval);
  double sum_estimates = 0;
  double sum_intervals = 0;
  for (const double e : estimates_) sum_estimates += e;
  for (const double i : intervals_) sum_intervals += i;
  const double left = sum_estimates / static_cast<double>(estimates_.size()) - sum_intervals;
  // When the run takes longer than guessed, the last estimate shown stays.
  if (left < 0) return;
  const int hours = static_cast<int>(left / 3600);
  const int rest = static_cast<int>(std::fmod(left, 3600));
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, rest / 60, rest % 60);
  window_.ShowEstimate(text);
}

// Gives false if the space is short, which makes Run delete the file. A Stop gives true, so the
// clip written so far is kept.
bool ClipExporter::WriteClip(const ClipChoices& choices) {
  window_.ShowStatus({"", ""});
  std::uint32_t processed = 0;
  std::uint32_t bytes_since_estimate = 0;
  std::int64_t remaining = static_cast<std::int64_t>(ArchiveBytes());
  Clock::Ticks last_tick{0};
  window_.SetProgress(0);
  window_.ShowEstimate("??:??:??");
  estimates_.clear();
  intervals_.clear();
  std::vector<std::uint8_t> buffer;
  for (std::size_t folder = 0; folder < selection_.minuteFolders.size() && !stopped_; ++folder) {
    FileDescriptorRead reader;
    // A minute that the client's free-space keeper is deleting opens without images. An index that stops
    // at a damaged record still gives the records before it.
    const UniqueFd opened = selection_.OpenMinute(folder);
    if (opened.get() >= 0) reader.OpenAt(opened.get(), true);
    if (!reader.IsImageOpen()) continue;
    GSpecialPartFileStream part;
    for (const unsigned index : selection_.Select(folder, reader.Records())) {
      if (stopped_) break;
      FileDescriptorRead::Record record;
      // A frame that cannot be extracted or read in full is not written, but still goes through
      // the counting below.
      bool readable = reader.Extract(index, record, part);
      try {
        if (readable) {
          buffer.resize(record.size);
          readable = part.Read(reinterpret_cast<char*>(buffer.data()), record.size) == record.size;
        }
        if (readable) {
          QDateTime time = selection_.minuteTimes[folder];
          // The folder supplies the hour and minute, the record the second: 14:07 with 12345 ms
          // gives 14:07:12.
          time.setTime(QTime(time.time().hour(), time.time().minute(), static_cast<int>(record.ms / 1000)));
          const std::string text = stamp_ ? StampText(time, locale_) : std::string();
          const FourCC fourcc = avi_.AddFrame(buffer, choices.scale, text);
          // A code other than 0 comes with the frame that reports the clip's compressor. The space
          // can be judged no earlier, because the factor depends on that compressor.
          if (fourcc != 0 && CheckFreeSpace(fourcc)) return false;
        }
      } catch (const EIMCODEC&) {
        // A frame that does not decode is left out and still counted.
      } catch (const EWBitmap&) {
      }
      ++processed;
      // The first frame starts the clock and is left out of the rate, so the time spent choosing a
      // compressor does not distort the estimate.
      if (processed == 1) {
        remaining -= record.size;
        last_tick = clock_.TickNow();
      } else {
        bytes_since_estimate += record.size;
        if (bytes_since_estimate >= kEstimateStep) {
          const Clock::Ticks now = clock_.TickNow();
          const double interval = static_cast<double>((now - last_tick).count()) * 0.001;
          // Scales the time of this stretch up to the whole archive: 200 MiB at 2 s for 1 MiB
          // gives 400 s. remaining is not reduced as the run goes on, because UpdateEstimate
          // subtracts the elapsed time itself.
          UpdateEstimate(static_cast<double>(remaining) * interval / bytes_since_estimate, interval);
          bytes_since_estimate = 0;
          last_tick = now;
        }
        // Widened to 64 bits before the multiplication, which could overflow 32 bits. The clamp
        // covers a run that meets more frames than were counted beforehand.
        const int percent =
            selection_.totalFrames > 0 ? static_cast<int>(std::int64_t{processed} * 100 / selection_.totalFrames) : 100;
        window_.SetProgress(std::clamp(percent, 0, 100));
      }
      if (frame_hook_) frame_hook_(processed);
    }
  }
  window_.ShowStatus({"Processed frames", ": " + std::to_string(processed)});
  // After a Stop the bar stays where it was.
  if (!stopped_) window_.SetProgress(100);
  return true;
}

namespace {

// A frame's time as the clip's comment and status lines give it: the wall clock's date and time to the millisecond.
std::string Mp4TimeText(std::int64_t ms) {
  // The milliseconds are formatted as UTC so that Qt adds no local offset to what is already wall
  // clock time.
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString("yyyy-MM-dd hh:mm:ss.zzz").toStdString();
}

}  // namespace

bool ClipExporter::WriteMp4(int file) {
  window_.ShowStatus({"", ""});
  window_.SetProgress(0);
  window_.ShowEstimate("??:??:??");
  std::unique_ptr<media::Mp4Writer> writer;
  std::uint32_t processed = 0;
  // A frame that cannot be read leaves the frames that depend on it undecodable: the clip goes on at the next
  // key frame.
  bool wait_for_key = false;
  // The free space is looked at before the first frame and after each kEstimateStep bytes copied: a look costs
  // a file system query and a look at every minute's size, a frame a copy.
  const std::uint64_t wanted = Mp4SpaceWanted();
  // Starting at the full step makes the first frame trigger a look before anything is added.
  std::uint64_t since_look = kEstimateStep;
  std::int64_t first_time = 0;
  std::optional<std::int64_t> changed_at;
  // The inner break leaves just the current minute, so changed_at is tested here to end the walk.
  for (std::size_t folder = 0; folder < selection_.minuteFolders.size() && !stopped_ && !changed_at; ++folder) {
    StreamMinuteRead reader;
    const UniqueFd opened = selection_.OpenMinute(folder);
    if (opened.get() >= 0) reader.OpenAt(opened.get(), true);
    if (!reader.IsImageOpen()) continue;
    const StreamDescriptor& descriptor = reader.Descriptor();
    const std::int64_t minute = selection_.MinuteStartMs(folder);
    for (const unsigned index : selection_.SelectStream(folder, reader.Records())) {
      if (stopped_) break;
      const StreamDescriptor::Record& record = descriptor.records[index];
      const bool key = (record.flags & StreamDescriptor::kKeyFlag) != 0;
      const std::int64_t time = minute + record.ms;
      const media::StreamFormat format = MediaFormatOf(descriptor.stretches[descriptor.StretchOf(index)]);
      // The frame that brings the new format is neither written nor counted; its time goes into
      // the final status.
      if (writer && !writer->Continues(format)) {
        changed_at = time;
        break;
      }
      std::vector<std::uint8_t> bytes = reader.Read(index);
      if (bytes.empty()) wait_for_key = true;
      // A readable key frame ends the wait and is itself written; other frames are dropped until
      // then.
      if (wait_for_key && key && !bytes.empty()) wait_for_key = false;
      if (!wait_for_key) {
        if (!writer) {
          // A key frame that B-frames follow is shown its delay after its decoding: the clip starts there.
          first_time = time + record.presentation;
          // Made at the first frame to be written, because the format comes from the stream and
          // the comment needs that frame's time.
          writer = std::make_unique<media::Mp4Writer>(file, format, "first frame " + Mp4TimeText(first_time));
        }
        if (since_look >= kEstimateStep) {
          // Giving false here leaves the file unfinished, and Run removes it.
          if (CheckFreeSpaceFor(wanted)) return false;
          since_look = 0;
        }
        writer->Add(bytes, key, time, record.presentation);
        since_look += bytes.size();
      }
      // Dropped frames count as well, so the percentage still matches totalFrames.
      ++processed;
      const int percent =
          selection_.totalFrames > 0 ? static_cast<int>(std::int64_t{processed} * 100 / selection_.totalFrames) : 100;
      window_.SetProgress(std::clamp(percent, 0, 100));
      if (frame_hook_) frame_hook_(processed);
    }
  }
  // No frame was written, so the file is still empty and the false result has it removed.
  if (!writer) {
    window_.ShowStatus({"Archive for given time not found", ""});
    return false;
  }
  // Reached after a Stop too, so the frames copied until then still get their index.
  writer->Finish();
  // The last status the run leaves: the count, as for an AVI clip, with where the clip starts (the key frame at
  // or before the begin) and where a change of the camera's stream ended it.
  std::string suffix = ": " + std::to_string(processed) + ", from " + Mp4TimeText(first_time);
  if (changed_at) suffix += "; the camera's stream changed at " + Mp4TimeText(*changed_at) + ", the clip ends there";
  window_.ShowStatus({"Processed frames", suffix});
  if (!stopped_) window_.SetProgress(100);
  return true;
}

}  // namespace kd
