#pragma once

#include <string_view>

#include "platform/drives/drive_table.h"

namespace kd {

// The named mutex a client holds on each drive folder it records on (platform/namedmutex's writers' form, on
// that folder): two clients whose roots name one folder, by any path or link, never both record there, and only
// an account that may write the folder can take or hold it.
inline constexpr std::string_view kDriveGuardName = "Global\\Kaleidan_drive";

// The drive table's guard taker for a client (DriveTable::GuardFolders): kDriveGuardName on the letter's folder
// as the table opened it, taken at once or refused, never waited for. Letters of this table that name one folder
// share its one guard. A folder this account may not write is not guarded (nor refused): root's empty mount
// folder of a drive not mounted yet. A folder another program holds it on is refused with one line naming the
// folder and the holder: "drive D: FOLDER is recorded on by another client (pid ...)" where the holder runs one
// of the suite's programs, else "drive D: FOLDER is refused: named mutex ...: drive D: FOLDER is locked by
// HOLDER"; the table judges it again while it lasts.
DriveTable::GuardTaker DriveGuards();

}  // namespace kd
