#pragma once

#include <cstdint>
#include <optional>

#include "platform/drives/drive_table.h"

namespace kd {

class SystemRoot;

// The machine's places that the client's settings construction asks in place of the Windows calls: the
// system root (its registry store gives the data folder) and its drive table (present letters, drive
// types, free-space geometry, each drive's folder). Both are lent and must outlive the settings, whose
// archive indexes keep the drive table.
class MachinePlaces {
 public:
  MachinePlaces(const SystemRoot& root, DriveTable& drives) : root_(root), drives_(drives) {}
  virtual ~MachinePlaces() = default;

  const SystemRoot& Root() const { return root_; }
  DriveTable& Drives() const { return drives_; }

  // The free-space call on "X:": bytes per sector and clusters, nothing when the query fails. Virtual so
  // that a test can make one real, present letter fail its query.
  virtual std::optional<DiskSpace> DiskFreeSpace(char letter) { return drives_.DiskFreeSpace(letter); }

 private:
  const SystemRoot& root_;
  DriveTable& drives_;
};

}  // namespace kd
