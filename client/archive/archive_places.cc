/*
 * Answers free-space queries for a drive letter, through the injected query when one is set and
 * otherwise from the drive table, and passes the drive table's pending notices on to a log.
 */
#include "client/archive/archive_places.h"

#include <optional>
#include <string>

#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "platform/drives/drive_table.h"

namespace kd {

std::int64_t ArchivePlaces::FreeSpace(char letter) const {
  return free_space ? free_space(letter) : DefaultFreeSpace(letter);
}

std::int64_t ArchivePlaces::DefaultFreeSpace(char letter) const {
  try {
    return drives.DiskFree(DriveNumber(letter));
  } catch (const std::exception&) {
    return -1;  // the drive table itself cannot be read now
  }
}

void ArchivePlaces::TellRegistryHeld(GLog* log, std::string_view who) const {
  // Notices are taken from the table even when log is null; only the writing is skipped.
  std::optional<std::string> notice = drives.TakeRegistryNotice();
  if (notice && log != nullptr) log->Write(std::string(who) + ": " + *notice);
  for (const std::string& guard : drives.TakeGuardNotices()) {
    if (log != nullptr) log->Write(std::string(who) + ": " + guard);
  }
}

}  // namespace kd
