#include "clipexport/archive_selection.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "foundation/archive_time.h"
#include "foundation/conversions.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/make_folders.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/stream_minute.h"

namespace kd {
namespace {

tm ToTm(const QDateTime& time) {
  const QDate d = time.date();
  const QTime t = time.time();
  tm result;
  result.year = d.year();
  result.month = d.month();
  result.day = d.day();
  result.hour = t.hour();
  result.minute = t.minute();
  result.second = t.second();
  result.millisecond = 0;
  return result;
}

bool IsRegularFile(int folder, std::string_view name) {
  struct stat info {};
  return ::fstatat(folder, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// A drive letter with its folder: opened once for the search and the export, and its path for texts.
struct Drive {
  char letter;
  std::shared_ptr<const UniqueFd> opened;
  std::filesystem::path folder;
};

// The first drive whose minute folder holds both its files (the descriptor of `form`'s minutes). A folder on
// the way that another account could have made is passed over, named once in `passed_over`.
const Drive* FindMinute(const std::vector<Drive>& drives, const std::string& relative, RefusedFolders& refused,
                        std::vector<std::string>& passed_over, ClipForm form) {
  const std::string_view descriptor = form == ClipForm::kMp4 ? kStreamDescriptorFileName : kDescriptorFileName;
  for (const Drive& drive : drives) {
    FolderRefusal refusal;
    const UniqueFd folder = OpenFoldersToRead(drive.opened->get(), relative, &refusal);
    if (folder.get() < 0 && errno == EPERM && refused.First(refusal)) {
      passed_over.push_back(PassedOverText(drive.letter, refusal));
    }
    if (folder.get() >= 0 && IsRegularFile(folder.get(), descriptor) && IsRegularFile(folder.get(), kImageFileName)) {
      return &drive;
    }
  }
  return nullptr;
}

std::string MinuteBelow(int camera, const QDateTime& time) {
  return (ArchiveBase() / CameraMinutePath(camera, ToTm(time), '/')).generic_string();
}

}  // namespace

std::filesystem::path ArchiveBase() {
  return std::filesystem::path("Video Storage") / RemoveChar(std::string(kArchiveProductId), '-') / "camera";
}

UniqueFd ArchiveSelection::OpenMinute(std::size_t index) const {
  return OpenFoldersToRead(minuteDrives.at(index)->get(), minuteBelow.at(index));
}

std::vector<unsigned> ArchiveSelection::Select(std::size_t index,
                                               std::span<const FileDescriptorRead::Record> records) const {
  const bool first = index == 0;
  const bool last = index + 1 == minuteFolders.size();
  // By time: a frame that reached the recorder late lies after later ones in the minute's files.
  std::vector<unsigned> order;
  FileDescriptorRead::TimeOrder(records, order);
  std::vector<unsigned> selected;
  for (const unsigned i : order) {
    const int second = static_cast<int>(records[i].ms / 1000);
    if (first && beginMinuteFound && second < beginSecond) continue;
    if (last && endMinuteFound && second > endSecond) break;
    selected.push_back(i);
  }
  return selected;
}

std::vector<unsigned> ArchiveSelection::SelectStream(std::size_t index,
                                                     std::span<const FileDescriptorRead::Record> records) const {
  const std::int64_t start = MinuteStartMs(index);
  std::size_t first = records.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::int64_t time = start + records[i].ms;
    if (time < beginMs) continue;
    if (time >= endMs) break;
    if (first == records.size()) first = i;
    last = i;
  }
  std::vector<unsigned> selected;
  if (first == records.size()) return selected;
  // The frame before the first taken lies before the range: the range starts here, at the key frame before.
  while (first > 0 && !(records[first].flags & StreamDescriptor::kKeyFlag)) --first;
  for (std::size_t i = first; i <= last; ++i) selected.push_back(static_cast<unsigned>(i));
  return selected;
}

std::int64_t ArchiveSelection::MinuteStartMs(std::size_t index) const {
  const QDateTime& time = minuteTimes.at(index);
  return QDateTime(time.date(), QTime(time.time().hour(), time.time().minute()), Qt::UTC).toMSecsSinceEpoch();
}

int ArchiveSelection::CountFrames() const {
  int count = 0;
  for (std::size_t i = 0; i < minuteFolders.size(); ++i) {
    if (form == ClipForm::kMp4) {
      StreamMinuteRead reader;
      const UniqueFd folder = OpenMinute(i);
      if (folder.get() >= 0) reader.OpenAt(folder.get(), false);
      count += static_cast<int>(SelectStream(i, reader.Records()).size());
      continue;
    }
    FileDescriptorRead reader;
    // A minute whose index stops at a damaged record still counts the records before it.
    const UniqueFd folder = OpenMinute(i);
    if (folder.get() >= 0) reader.OpenAt(folder.get(), false);
    count += static_cast<int>(Select(i, reader.Records()).size());
  }
  return count;
}

std::uint64_t ArchiveSelection::ArchiveBytes() const {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < minuteFolders.size(); ++i) {
    const UniqueFd folder = OpenMinute(i);
    struct stat info {};
    if (folder.get() >= 0 &&
        ::fstatat(folder.get(), std::string(kImageFileName).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      bytes += static_cast<std::uint64_t>(info.st_size);
    }
  }
  return bytes;
}

CollectResult CollectMinutes(DriveTable& drives, const std::string& disk, int camera, QDateTime begin, QDateTime end,
                             std::optional<ClipForm> form) {
  CollectResult result;
  // The folders are named by the wall clock: the minutes are counted on the wall clock's fields alone,
  // without the zone (no minute is skipped or taken twice at a clock change, and the system's zone
  // data is never touched off the GUI thread).
  begin = QDateTime(begin.date(), begin.time(), Qt::UTC);
  end = QDateTime(end.date(), end.time(), Qt::UTC);
  if (!(begin < end)) {
    result.failure = "Begin datetime must be ealier than end datetime";
    return result;
  }
  ArchiveSelection s;
  s.beginSecond = begin.time().second();
  s.endSecond = end.time().second();
  // Whole seconds, the end's included, as the minutes' records are taken.
  const auto whole_second = [](const QDateTime& t) {
    return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second()), Qt::UTC);
  };
  s.beginMs = whole_second(begin).toMSecsSinceEpoch();
  s.endMs = whole_second(end).toMSecsSinceEpoch() + 1000;
  // The end moves to the begin's second within its minute, so the minute loop reaches the end's minute.
  if (s.endSecond < s.beginSecond) end = end.addSecs(s.beginSecond - s.endSecond);
  begin.setTime(QTime(begin.time().hour(), begin.time().minute(), begin.time().second(), 0));
  end.setTime(QTime(end.time().hour(), end.time().minute(), end.time().second(), 1));

  std::vector<Drive> folders;
  for (const char letter : ParseDriveLetters(disk)) {
    std::filesystem::path path;
    auto opened = std::make_shared<const UniqueFd>(drives.OpenRoot(letter, &path, DriveUse::kRead));
    if (opened->get() >= 0) folders.push_back({letter, std::move(opened), std::move(path)});
  }
  RefusedFolders refused;
  // The kind of the first minute found, where it is not asked for.
  for (QDateTime t = begin; !form && t <= end; t = t.addSecs(60)) {
    for (const ClipForm kind : {ClipForm::kAvi, ClipForm::kMp4}) {
      if (!form && FindMinute(folders, MinuteBelow(camera, t), refused, result.passedOver, kind) != nullptr)
        form = kind;
    }
  }
  s.form = form.value_or(ClipForm::kAvi);
  s.beginMinuteFound = FindMinute(folders, MinuteBelow(camera, begin), refused, result.passedOver, s.form) != nullptr;
  s.endMinuteFound = FindMinute(folders, MinuteBelow(camera, end), refused, result.passedOver, s.form) != nullptr;
  // A standard camera's minute keeps the frames past its end until the next key frame: the range may start there.
  const QDateTime first = s.form == ClipForm::kMp4 ? begin.addSecs(-60) : begin;
  for (QDateTime t = first; t <= end; t = t.addSecs(60)) {
    const std::string below = MinuteBelow(camera, t);
    if (const Drive* found = FindMinute(folders, below, refused, result.passedOver, s.form)) {
      s.minuteDrives.push_back(found->opened);
      s.minuteBelow.push_back(below);
      s.minuteFolders.push_back(found->folder / below);
      s.minuteTimes.push_back(t);
    }
  }
  s.totalFrames = s.CountFrames();
  if (s.minuteFolders.empty() || s.totalFrames == 0) {
    result.failure = "Archive for given time not found";
    return result;
  }
  result.selection = std::move(s);
  return result;
}

}  // namespace kd
