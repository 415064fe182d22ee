#pragma once

#include <string_view>

#include "platform/drives/drive_table.h"

namespace kd {

// The named mutex a client holds on each drive folder it records on (platform/namedmutex's lock, on that
// folder): two clients whose roots name one folder, by any path or link, never both record there.
inline constexpr std::string_view kDriveGuardName = "Global\\Kaleidan_drive";

// The drive table's guard taker for a client (DriveTable::GuardFolders): kDriveGuardName on the letter's folder
// as the table opened it. A folder another program holds it on is refused with one line naming the folder and
// the holder: "drive D: FOLDER is recorded on by another client (pid ...)" where the holder runs one of the
// suite's programs, else "drive D: FOLDER is refused: named mutex ...: drive D: FOLDER is locked by HOLDER".
DriveTable::GuardTaker DriveGuards();

}  // namespace kd
