#pragma once

#include <string_view>

#include "platform/drives/drive_table.h"

namespace kd {

// The named mutex a client holds on each drive folder it records on (platform/namedmutex's writers' form, on
// that folder): two clients whose roots name one folder, by any path or link, never both record there, and only
// an account that may write the folder can take or hold it.
inline constexpr std::string_view kDriveGuardName = "Global\\Kaleidan_drive";

// The archive's top folder on every drive ("Video Storage"), below the drive's folder.
inline constexpr std::string_view kArchiveTopFolder = "Video Storage";

// The drive table's guard taker for a client (DriveTable::GuardFolders): kDriveGuardName, taken at once or refused,
// never waited for, on the highest folder on the recorder's way that this account may write: the letter's folder
// as the table opened it, else its kArchiveTopFolder (opened without following a link), so that a drive whose root
// is root's (0755) with its archive given to the account is guarded too. A client of another account may guard the
// drive in the other of the two places: so the guard is taken in both where this account may write both, and one
// that the system's lock table shows held in the place this account may not write refuses the drive ("drive D:
// FOLDER is recorded on by another client (its guard FILE is held)"). Where this account may write neither, no
// guard could keep another client out and the drive is refused to recording, not to reading: "drive D: FOLDER lies
// on a read-only file system: ..." (EROFS), else "drive D: FOLDER is refused: this account may write neither it
// nor FOLDER/Video Storage (REASON), ..." (an empty mount folder of root's while its drive is away is judged again
// until the drive is there). Letters of this table that name one folder share its one guard. A folder
// another program holds it on is refused with one line naming the folder and the holder: "drive D: FOLDER is
// recorded on by another client (pid ...)" where the holder runs one of the suite's programs, else "drive D: FOLDER
// is refused: named mutex ...: drive D: FOLDER is locked by HOLDER"; the table judges it again while it lasts.
// A held guard is judged again as the table asks (NamedMutex::JudgeAgainForWriters): one a member of the folder's
// group removed or replaced is put back (said: "drive D: FOLDER: its guard FILE was removed or replaced ...; it is
// put back"), or, where another program took it meanwhile, the drive is refused ("... is refused: its guard FILE
// was removed or replaced, and ...").
DriveTable::GuardTaker DriveGuards();

}  // namespace kd
