#pragma once

#include <filesystem>
#include <functional>

namespace kd {

class DriveTable;

// Where a read or a write on a drive failed as a gone drive's does (FileDescriptorReadSave::MayBeDriveGone), the
// drive's own folder is asked: where it cannot be opened or examined (not there, its connection or device gone),
// `own` lets go of what the caller holds on it (given the error), then the drive table lets go of the letter (its guard
// and a held folder), so nothing of this program keeps a dead mount alive and the next use judges the drive afresh.
// Returns that error; 0 where the folder answers, is refused (another client's guard, root's rule, a link) or kept
// changing, or the drive table cannot be read now: nothing is let go then. `folder`, when given, gets the table's
// folder of the letter for texts.
int LetGoIfDriveGone(DriveTable& drives, char drive, const std::function<void(int error)>& own = nullptr,
                     std::filesystem::path* folder = nullptr);

}  // namespace kd
