#pragma once

namespace kd {

// What a letter's folder is opened for (DriveTable::OpenRoot): recording and deleting, which its guard decides, or
// reading, which it does not (a drive another client records on, or that this account may not write, is still read
// and played).
enum class DriveUse { kRecord, kRead };

}  // namespace kd
