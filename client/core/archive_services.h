#pragma once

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

// The earliest first and the latest last recorded minute (GetFirstValid / GetLastValid) over the cameras from
// `first_camera` (0 counts as 1) to the camera count and over all their drives with an index; each record is
// empty (year -1) when nothing was found. Each index is locked for its own query only, so the range is a
// snapshot of moments that may differ by drive.
std::pair<tm, tm> ArchiveTimeRange(const KDSetup& setup, int first_camera);

}  // namespace kd
