#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/archive_time.h"
#include "foundation/pool.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd {

class DriveTable;
class GLog;

// How far a scan has read one camera's minutes (or a drive's, for every camera): every minute before `unread`
// (CompareTmMinute; all -1: none) that was on the drive when the scan began is in the index, but those deleted
// since; with `all` every one is. Minutes added to the index since (the recorder's) are there wherever they lie.
// For a reader also `from`: the scan read the camera newest first down to there, so every minute from it on is
// in the index too, and those play at once while the part between is read.
struct ScanFrontier {
  bool all = true;
  tm unread;
  std::optional<tm> from;

  // Whether the index's answer about the minute itself is the whole truth, and about every minute before it.
  bool Holds(const tm& minute) const { return all || CompareTmMinute(minute, unread) < 0; }
  // Whether it is about every minute before t's minute.
  bool HoldsBefore(const tm& t) const { return all || CompareTmMinute(t, unread) <= 0; }
  // Whether it is about every minute from t's minute on.
  bool HoldsFrom(const tm& t) const { return all || (from && CompareTmMinute(t, *from) >= 0); }
  // Whether it is about every minute of [first, last]: read from below, or from above.
  bool HoldsRange(const tm& first, const tm& last) const { return Holds(last) || HoldsFrom(first); }
};

// The in-memory index of the recorded minutes of one archive drive: camera -> year -> month -> day -> hour ->
// minutes, built from the folder names alone by one scan of the drive's archive tree (ArchiveScan, which first
// removes the set-aside folders of minutes whose deletion an earlier run left unfinished), in the constructor
// or beside the index's users. Afterwards it reads no file; ArchiveServiceThreadSafety adds and removes minutes
// and wraps every call in its lock. This class has no lock: one thread at a time.
//
// An hour's minutes are the bits of one 64-bit word (bit m: minute m), so a recorded minute costs one bit and
// its hour's share of a pooled map node: under 1 byte a minute for whole hours, where a node a minute cost 40.
// Nodes of every level come from the process-wide pool of their node type, so a large archive costs no general
// heap allocation per hour. Scan ranges: cameras 1..1024, years 1970..9999,
// then the calendar's months, days, hours and minutes, so no minute the recorder can write is left out.
// A folder counts only under the writer's own name for its number (ArchiveLevelName) and only as a real
// folder on the archive's file system (see ArchiveScan), so no other name or link can make the index (and the
// removal that trusts it, which opens every level again with the same checks) reach outside the archive.
class ArchiveService {
 public:
  template <class Key, class Value>
  using PooledMap = std::map<Key, Value, std::less<Key>, gallocator_static<std::pair<const Key, Value>>>;
  // Bit m set: minute m recorded; 0 is an hour without minutes.
  using MinuteBits = std::uint64_t;
  using HourMap = PooledMap<std::uint8_t, MinuteBits>;
  using DayMap = PooledMap<std::uint8_t, HourMap>;
  using MonthMap = PooledMap<std::uint8_t, DayMap>;
  using YearMap = PooledMap<std::uint16_t, MonthMap>;
  using CameraMap = PooledMap<std::int32_t, YearMap>;

  static constexpr int kFirstCamera = 1;
  static constexpr int kLastCamera = 1024;
  static constexpr int kFirstYear = 1970;
  static constexpr int kLastYear = 9999;
  // Minutes past this one (no clock gives them) have no bit: their hour is held, they are not.
  static constexpr int kLastMinuteBit = 63;

  // The bit of `minute` in its hour's word; 0 for a minute that has none.
  static constexpr MinuteBits MinuteBit(int minute) {
    return minute >= 0 && minute <= kLastMinuteBit ? MinuteBits{1} << minute : 0;
  }

  // `base_folder` is the archive folder of the settings, below the drive's folder ('\' or '/' between
  // names). The drive's folder comes from the drive table, which must outlive the index; a drive that is
  // not present gives an empty index. With IndexScan::kNow the drive is scanned here, and only an unreadable
  // drive table (std::system_error) or exhausted memory leaves the constructor; with kBeside the index starts
  // empty, holding no minute (ScanFrontier) until the scan's steps come (TakeScanned). `log` (may be null)
  // gets the scan's lines.
  ArchiveService(std::string base_folder, char drive, DriveTable& drives, GLog* log = nullptr,
                 IndexScan scan = IndexScan::kNow);
  ArchiveService(const ArchiveService&) = delete;
  ArchiveService& operator=(const ArchiveService&) = delete;

  char GetDrive() const { return drive_; }
  const std::string& GetBaseFolder() const { return base_folder_; }
  DriveTable& GetDrives() const { return drives_; }

  // Results: all fields -1 is "none"; year .. minute are set from the top down as far as the path reaches.
  // The camera's first and last path, the descent stopping at the first empty level.
  tm GetFirst(int camera) const;
  tm GetLast(int camera) const;
  // The earliest / latest complete minute that is a real date and time (second 0 / 59).
  tm GetFirstValid(int camera) const;
  tm GetLastValid(int camera) const;
  // The first recorded minute after / the last before t's minute; only t's year (16 bits) to minute (8 bits
  // each) count. A key whose descent meets an empty level gives the path down to that level.
  tm GetNext(int camera, const tm& t) const;
  tm GetPrevious(int camera, const tm& t) const;
  bool Contains(int camera, const tm& t) const;
  // Ascending, cameras without minutes included.
  std::vector<int> GetCameras() const;

  // Opens the archive base folder on the drive (OpenBelowDrive); `folder` -1 with errno set (ENOENT while
  // the drive is not present, EPERM for a refused folder: named in `refusal`). Throws std::system_error when
  // the drive table cannot be read.
  // `use`: DriveUse::kRecord to delete there, which the drive's guard decides (EBUSY).
  FolderBelowDrive OpenRootFolder(FolderRefusal* refusal = nullptr, DriveUse use = DriveUse::kRead) const;
  // Opens the camera's minute folder below it the same way, every folder on its way checked; -1 with errno
  // set (EPERM: named in `refusal`, below the drive's folder).
  UniqueFd OpenMinute(int camera, const tm& minute, FolderRefusal* refusal = nullptr,
                      DriveUse use = DriveUse::kRead) const;

 protected:
  // At most this many folders that the scan's removals left wait for the keeper's tries.
  static constexpr std::size_t kMostScanLeft = 256;

  enum class ScanState { kReading, kEnded };

  // Takes in what a step of the scan read: keys and minutes are added (a minute there already changes nothing),
  // the camera's unread part moves on, a set-aside folder that stayed waits for TakeLeftFolders.
  void TakeScanned(const ScanStep& step);
  // Readers' view: how far the camera's minutes have been read.
  ScanFrontier CameraFrontier(int camera) const;
  // The oldest of every camera's frontier. The keeper goes by each camera's own (CameraFrontier): one camera's unread
  // part holds back no other camera's deletions.
  ScanFrontier DriveFrontier() const;

  const std::string base_folder_;
  const char drive_;
  DriveTable& drives_;
  CameraMap cameras_;
  GLog* const log_;
  ScanState scan_state_ = ScanState::kEnded;
  bool cameras_listed_ = false;
  std::map<int, tm> unread_;  // the cameras listed whose reading has not ended: where their unread part starts
  std::map<int, tm> from_;    // the cameras read newest first whose reading has not ended: down to where
  std::vector<LeftFolder> scan_left_;
  PassedOver passed_over_;  // by this reading's scan

 private:
  // Opens `below` ("a/b") below the archive base folder as OpenRootFolder opens that.
  FolderBelowDrive OpenBelowBase(std::string_view below, FolderRefusal* refusal, DriveUse use) const;
  void Scan();
};

}  // namespace kd
