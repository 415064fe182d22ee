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

// The first drive whose minute folder holds both its files. A folder on the way that another account could
// have made is passed over, named once in `passed_over`.
const Drive* FindMinute(const std::vector<Drive>& drives, const std::string& relative, RefusedFolders& refused,
                        std::vector<std::string>& passed_over) {
  for (const Drive& drive : drives) {
    FolderRefusal refusal;
    const UniqueFd folder = OpenFoldersToRead(drive.opened->get(), relative, &refusal);
    if (folder.get() < 0 && errno == EPERM && refused.First(refusal)) {
      passed_over.push_back(PassedOverText(drive.letter, refusal));
    }
    if (folder.get() >= 0 && IsRegularFile(folder.get(), kDescriptorFileName) &&
        IsRegularFile(folder.get(), kImageFileName)) {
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

int ArchiveSelection::CountFrames() const {
  int count = 0;
  for (std::size_t i = 0; i < minuteFolders.size(); ++i) {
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

CollectResult CollectMinutes(DriveTable& drives, const std::string& disk, int camera, QDateTime begin, QDateTime end) {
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
  s.beginMinuteFound = FindMinute(folders, MinuteBelow(camera, begin), refused, result.passedOver) != nullptr;
  s.endMinuteFound = FindMinute(folders, MinuteBelow(camera, end), refused, result.passedOver) != nullptr;
  for (QDateTime t = begin; t <= end; t = t.addSecs(60)) {
    const std::string below = MinuteBelow(camera, t);
    if (const Drive* found = FindMinute(folders, below, refused, result.passedOver)) {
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
