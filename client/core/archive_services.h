#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/archive_time.h"

namespace kd {

class ArchiveServiceThreadSafety;
class KDSetup;

// The indexes of the camera's archive drives (not owned; they live as long as the settings), in the order
// of its drive letters. Drives without an index (their free-space query failed at start) are left out; each
// index knows its letter (GetDrive). A camera without an entry raises the settings' "Camera<n> have no arch
// disk".
std::vector<ArchiveServiceThreadSafety*> ArchiveServicesOfCamera(const KDSetup& setup, int camera);

// What a player shows at a part of a drive's archive that is still being read (ArchiveScanner), before its
// translation; "%s" stands for the drive's letter.
inline constexpr std::u16string_view kArchiveBeingRead = u"The archive of drive %s is still being read";
// The text, translated, with the drive's letter in place of "%s".
std::u16string ArchiveBeingReadText(std::u16string text, char drive);

// The earliest first and the latest last recorded minute (GetFirstValid / GetLastValid) over the cameras from
// `first_camera` (0 counts as 1) to the camera count and over all their drives with an index; each record is
// empty (year -1) when nothing was found. Each index is locked for its own query only, so the range is a
// snapshot of moments that may differ by drive.
std::pair<tm, tm> ArchiveTimeRange(const KDSetup& setup, int first_camera);

}  // namespace kd
