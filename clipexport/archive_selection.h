#pragma once

#include <QDateTime>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/fd/unique_fd.h"
#include "settings/archive_index/file_descriptor_read.h"

namespace kd {

class DriveTable;

// What a clip is written as: AVI of the JPEG minutes of a maker's camera, or MP4 of a standard camera's
// minutes (their stream as recorded, copied).
enum class ClipForm { kAvi, kMp4 };

// One camera's recorded minutes between two times, and which of their records a clip takes.
struct ArchiveSelection {
  std::vector<std::filesystem::path> minuteFolders;  // in time order; each holds both files (its path, for texts)
  // The drive's folder each minute folder lies below, opened once by the search, and the minute folder's
  // names below it: a name changed on the drive's path meanwhile leads nowhere else.
  std::vector<std::shared_ptr<const UniqueFd>> minuteDrives;
  std::vector<std::string> minuteBelow;
  std::vector<QDateTime> minuteTimes;  // the begin time plus whole minutes that found each
  int beginSecond = 0;
  int endSecond = 0;
  bool beginMinuteFound = false;
  bool endMinuteFound = false;
  int totalFrames = 0;
  // kMp4: the minutes are a standard camera's (streamdesc.dat); the first found decides, the others' kind is
  // passed over. Their frames are taken by their times, from the key frame at or before beginMs to before endMs
  // (milliseconds of the wall clock's fields, as MinuteStartMs); the minute before the begin's is searched too,
  // for the frames past its end that it keeps until its camera's next key frame.
  ClipForm form = ClipForm::kAvi;
  std::int64_t beginMs = 0;
  std::int64_t endMs = 0;

  // The records of folder `index` the clip takes, in time order, by the rule: from second beginSecond of the
  // begin minute to the end of second endSecond of the end minute (when those minutes were found), all
  // others whole.
  std::vector<unsigned> Select(std::size_t index, std::span<const FileDescriptorRead::Record> records) const;
  // For kMp4: the records of folder `index` whose times (MinuteStartMs + ms, never going back within a minute)
  // lie in [beginMs, endMs), in order, and before them back to the key frame at or before the first of them
  // (a minute's first record is one) where that first is the range's first.
  std::vector<unsigned> SelectStream(std::size_t index, std::span<const FileDescriptorRead::Record> records) const;
  // The start of folder `index`'s minute in milliseconds of the wall clock's fields taken as UTC.
  std::int64_t MinuteStartMs(std::size_t index) const;
  // Opens minute folder `index` as every reader of the archive does: below its drive's folder, never through
  // a link, every folder judged against the drive's folder (OpenFoldersToRead). -1 with errno set.
  UniqueFd OpenMinute(std::size_t index) const;
  // Selected records of every folder, read from their indexes now.
  int CountFrames() const;
  // The sizes of the folders' img.dat files; a file that cannot be read adds nothing.
  std::uint64_t ArchiveBytes() const;
};

// The archive root below a drive's folder: "Video Storage", the product id without dashes, "camera".
std::filesystem::path ArchiveBase();

// The outcome of a search: the selection, or the English status text of why there is none.
struct CollectResult {
  std::optional<ArchiveSelection> selection;
  std::string failure;
  // A line for each folder passed over because another account could have made it (PassedOverText).
  std::vector<std::string> passedOver;
};
// Searches the minutes of camera from begin to end over the letters of `disk` (the first letter whose minute
// folder holds both files wins each minute) and counts the frames. `form`: only minutes of that kind; nothing:
// the kind of the first minute found. Each drive's folder is opened once, as
// the drive table opens it (DriveTable::OpenRoot), and a minute is taken only as every reader takes it
// (OpenFoldersToRead against the drive's folder, as OpenBelowDrive does): one below a folder that another
// account could have made is passed over.
CollectResult CollectMinutes(DriveTable& drives, const std::string& disk, int camera, QDateTime begin, QDateTime end,
                             std::optional<ClipForm> form = std::nullopt);

}  // namespace kd
