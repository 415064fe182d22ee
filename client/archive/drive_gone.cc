#include "client/archive/drive_gone.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

#include "platform/drives/drive_table.h"
#include "platform/fd/unique_fd.h"

namespace kd {

int LetGoIfDriveGone(DriveTable& drives, char drive, const std::function<void(int)>& own,
                     std::filesystem::path* folder) {
  int error = 0;
  try {
    const UniqueFd root = drives.OpenRoot(drive, folder);
    struct statvfs info {};
    if (root.get() < 0) {
      error = errno;
    } else if (::fstatvfs(root.get(), &info) != 0) {
      error = errno;
    }
  } catch (const std::system_error&) {
    return 0;  // the drive table cannot be read now: no word on the drive
  }
  // A refusal (root's rule, another client's guard) has its own line; EAGAIN: the folder kept changing meanwhile.
  if (error == 0 || error == EPERM || error == EBUSY || error == ELOOP || error == EAGAIN) return 0;
  if (own) own(error);
  drives.LetGo(drive);
  return error;
}

}  // namespace kd
