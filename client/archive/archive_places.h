#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "foundation/clock.h"

namespace kd {

class DriveTable;
class GLog;
class ServiceStatus;
class SndMessage;

// What the recorder and the free-space keeper need of the machine: the drive table that resolves "D:\..."
// folder texts, the message list where the writers' failure reports go, the clock of every duration they
// measure, and the free-space query of a letter. All must outlive the threads. None of them waits for the
// registry once the drives are known: a held registry lock is said, not waited for.
struct ArchivePlaces {
  // Free bytes of the letter's drive, -1 when it cannot be queried.
  using FreeSpaceQuery = std::function<std::int64_t(char letter)>;

  DriveTable& drives;
  SndMessage& messages;
  Clock& clock;
  // Null: the drive table's DiskFree of the letter's drive number. A test may answer for some letters and
  // pass the others to DefaultFreeSpace.
  FreeSpaceQuery free_space = nullptr;
  // Where a recorder says what the service manager shows while it lasts (a camera that cannot record); null:
  // nowhere.
  ServiceStatus* status = nullptr;

  std::int64_t FreeSpace(char letter) const;
  std::int64_t DefaultFreeSpace(char letter) const;
  // The drive table's line about a registry lock that another program holds while the drives' folders are
  // read (DriveTable::TakeRegistryNotice: once per episode, for every thread), and each drive guard put back
  // (DriveTable::TakeGuardNotices), written to `log` by `who`.
  void TellRegistryHeld(GLog* log, std::string_view who) const;
};

}  // namespace kd
