#include "clipexport/archive_selection.h"

#include <system_error>

#include "foundation/archive_time.h"
#include "foundation/conversions.h"
#include "platform/drives/drive_table.h"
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

bool HoldsMinute(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / kDescriptorFileName, error) &&
         std::filesystem::is_regular_file(folder / kImageFileName, error);
}

// The minute's folder on the first drive that holds both its files.
std::optional<std::filesystem::path> FindMinute(const std::vector<std::filesystem::path>& roots, int camera,
                                                const QDateTime& time) {
  const std::string relative = CameraMinutePath(camera, ToTm(time), '/');
  for (const auto& root : roots) {
    const auto folder = root / relative;
    if (HoldsMinute(folder)) return folder;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> ArchiveRoot(DriveTable& drives, char letter) {
  const auto drive = drives.RootOf(letter);
  if (!drive) return std::nullopt;
  return *drive / "Video Storage" / RemoveChar(std::string(kArchiveProductId), '-') / "camera";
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
    reader.Open(minuteFolders[i], false);
    count += static_cast<int>(Select(i, reader.Records()).size());
  }
  return count;
}

std::uint64_t ArchiveSelection::ArchiveBytes() const {
  std::uint64_t bytes = 0;
  for (const auto& folder : minuteFolders) {
    std::error_code error;
    const auto size = std::filesystem::file_size(folder / kImageFileName, error);
    if (!error) bytes += size;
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

  std::vector<std::filesystem::path> roots;
  for (const char letter : ParseDriveLetters(disk))
    if (auto root = ArchiveRoot(drives, letter)) roots.push_back(*root);
  s.beginMinuteFound = FindMinute(roots, camera, begin).has_value();
  s.endMinuteFound = FindMinute(roots, camera, end).has_value();
  for (QDateTime t = begin; t <= end; t = t.addSecs(60)) {
    if (auto folder = FindMinute(roots, camera, t)) {
      s.minuteFolders.push_back(*folder);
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
