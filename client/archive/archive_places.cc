#include "client/archive/archive_places.h"

#include "foundation/conversions.h"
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

}  // namespace kd
