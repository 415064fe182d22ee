#include "settings/archive_index/archive_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/date_time.h"
#include "foundation/glog.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd {

namespace {

template <class Level>
void InsertKey(Level& level, int number) {
  using Key = typename Level::key_type;
  if constexpr (std::is_same_v<Level, ArchiveService::MinuteSet>) {
    level.insert(static_cast<Key>(number));
  } else {
    level.try_emplace(static_cast<Key>(number));
  }
}

// True for a real folder; links and other entries are not.
bool IsFolder(int parent, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::fstatat(parent, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// What a scan reads every level against: the drive's folder, the archive's file system and the log.
struct ScanPlace {
  int anchor;
  struct stat anchor_info;
  uid_t self;
  dev_t device;
  char drive;
  GLog* log;
};

// The range of numbers the scan takes on a level.
struct LevelRange {
  int low;
  int high;
};

constexpr LevelRange kRanges[] = {{ArchiveService::kFirstCamera, ArchiveService::kLastCamera},
                                  {ArchiveService::kFirstYear, ArchiveService::kLastYear},
                                  {1, 12},
                                  {1, 31},
                                  {0, 23},
                                  {0, 59}};

// One level of the tree and all below it: the numbers of the sub-folders of the open folder `folder` (its
// name below the drive's folder is `path`) that are real folders under their writer's name (hidden entries,
// "." and ".." among them, have none) and that the recorder would write into; a refused one is named in the
// log. A folder that cannot be listed (-1 included) gives an empty level. Each folder above the minutes is
// opened once.
using Listing = std::unique_ptr<DIR, int (*)(DIR*)>;

// A listing of the open folder `folder` on a descriptor of its own, closed on every way out (a failed
// allocation included); null when it cannot be listed. Its position is shared with `folder`.
Listing ListFolder(int folder) {
  Listing listing(nullptr, &::closedir);
  const int listing_fd = folder < 0 ? -1 : ::dup(folder);
  if (listing_fd < 0) return listing;
  listing.reset(::fdopendir(listing_fd));
  if (!listing) ::close(listing_fd);
  return listing;
}

template <class Level>
void ScanLevel(const ScanPlace& place, int folder, const std::string& path, Level& level, ArchiveLevel kind) {
  level.clear();
  const Listing listed = ListFolder(folder);
  if (!listed) return;
  DIR* listing = listed.get();
  const LevelRange range = kRanges[static_cast<int>(kind)];
  const auto below_path = [&path](std::string_view name) {
    return path.empty() ? std::string(name) : path + "/" + std::string(name);
  };
  const auto tell = [&](FolderRefusal refusal) {
    if (place.log == nullptr) return;
    refusal.folder = below_path(refusal.folder);
    place.log->Write("Archive index of drive " + std::string(1, place.drive) + ": " +
                     PassedOverText(place.drive, refusal));
  };
  while (const dirent* entry = ::readdir(listing)) {
    const std::optional<int> number = ParseArchiveLevelName(kind, entry->d_name);
    if (!number || *number < range.low || *number > range.high) continue;
    if constexpr (std::is_same_v<Level, ArchiveService::MinuteSet>) {
      // A minute folder is judged on its status alone, never opened: a large archive holds one for every
      // camera and minute, and its readers open it through the same checks anyway.
      struct stat info {};
      if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
          info.st_dev != place.device) {
        continue;
      }
      if (!FitToRead(place.anchor_info, info, place.self)) {
        tell({entry->d_name, info.st_uid});
        continue;
      }
      InsertKey(level, *number);
    } else {
      if (!IsFolder(folder, *entry)) continue;
      FolderRefusal refusal;
      const UniqueFd below = OpenArchiveLevel(place.anchor, folder, entry->d_name, place.device, &refusal);
      if (below.get() < 0 && errno == EPERM) {
        tell(refusal);
        continue;
      }
      InsertKey(level, *number);
      auto& next = level.find(static_cast<typename Level::key_type>(*number))->second;
      ScanLevel(place, below.get(), below_path(entry->d_name), next,
                static_cast<ArchiveLevel>(static_cast<int>(kind) + 1));
    }
  }
}

// Removes the set-aside folders in the open archive base folder `base` (named `path` below the drive's
// folder): what a removal cut short by a crash or a close left (SetAsideName). Each is judged like every level;
// a refused one is named in the log and stays. The removed ones are counted in one log line, and so are
// those that stay, naming the first.
void RemoveSetAsideFolders(const ScanPlace& place, int base, const std::string& path) {
  std::vector<std::string> names;
  {
    const Listing listing = ListFolder(base);
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing.get())) {
      if (IsSetAsideName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    // The listing's position is shared with `base`, which the scan lists next.
    ::rewinddir(listing.get());
  }
  const auto below_path = [&path](const std::string& name) { return path.empty() ? name : path + "/" + name; };
  const std::string reader = "Archive index of drive " + std::string(1, place.drive) + ": ";
  int removed = 0;
  int stayed = 0;
  std::string first_stayed;
  for (const std::string& name : names) {
    FolderRefusal refusal;
    const DeleteResult result = RemoveSetAsideFolder(place.anchor, base, name, place.device, &refusal);
    if (result.outcome == DeleteResult::Outcome::kRemoved) {
      ++removed;
    } else if (result.error == ELOOP || result.error == ENOTDIR || result.error == EXDEV) {
      // A link, a file or another file system under that name: nothing a removal left, passed over.
    } else if (!result.Gone() && !refusal.folder.empty()) {
      refusal.folder = below_path(refusal.folder);
      if (place.log != nullptr) place.log->Write(reader + PassedOverText(place.drive, refusal));
    } else if (!result.Gone() && stayed++ == 0) {
      first_stayed = DriveFolderText(place.drive, below_path(name)) + ": " + std::strerror(result.error);
    }
  }
  if (place.log == nullptr) return;
  if (removed > 0) {
    place.log->Write(reader + "removed " + std::to_string(removed) +
                     " folder(s) of minutes whose deletion an earlier run left unfinished");
  }
  if (stayed > 0) {
    place.log->Write(reader + std::to_string(stayed) +
                     " folder(s) of minutes whose deletion an earlier run left unfinished cannot be removed, "
                     "the first " +
                     first_stayed);
  }
}

// The validity test of a recorded minute: a date of the calendar and a time of day, or exactly 24:00.
bool IsValidMinute(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  if (!DateTime::IsValidDate(year, month, day)) return false;
  if (hour == 24) return minute == 0 && second == 0 && millisecond == 0;
  return DateTime::IsValidTime(hour, minute, second, millisecond);
}

template <class Container>
auto KeyOf(const Container&, const auto& it) {
  if constexpr (std::is_same_v<Container, ArchiveService::MinuteSet>) {
    return *it;
  } else {
    return it->first;
  }
}

// The walk of GetNext (kForward) and of its mirror GetPrevious, with positions that run forwards or
// backwards over each level.
template <bool kForward>
struct Direction {
  template <class C>
  using Iterator = std::conditional_t<kForward, typename C::const_iterator, typename C::const_reverse_iterator>;

  // The first key not below the given one (backwards: the last not above it).
  template <class C>
  static Iterator<C> From(const C& c, typename C::key_type key) {
    if constexpr (kForward) {
      return c.lower_bound(key);
    } else {
      return Iterator<C>(c.upper_bound(key));
    }
  }
  // The first key strictly after it (backwards: strictly before).
  template <class C>
  static Iterator<C> After(const C& c, typename C::key_type key) {
    if constexpr (kForward) {
      return c.upper_bound(key);
    } else {
      return Iterator<C>(c.lower_bound(key));
    }
  }
  template <class C>
  static Iterator<C> First(const C& c) {
    if constexpr (kForward) {
      return c.begin();
    } else {
      return c.rbegin();
    }
  }
  template <class C>
  static Iterator<C> End(const C& c) {
    if constexpr (kForward) {
      return c.end();
    } else {
      return c.rend();
    }
  }
};

// One level's position: the container it runs over and where it stands.
template <bool kForward, class C>
struct Position {
  using D = Direction<kForward>;
  const C* level = nullptr;
  typename D::template Iterator<C> it{};

  void Set(const C& c, typename D::template Iterator<C> at) {
    level = &c;
    it = at;
  }
  bool AtEnd() const { return level == nullptr || it == D::End(*level); }
  int Key() const { return KeyOf(*level, it); }
  const auto& Below() const { return it->second; }
};

struct SearchKeys {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t hour;
  std::uint8_t minute;

  explicit SearchKeys(const tm& t)
      : year(static_cast<std::uint16_t>(t.year)),
        month(static_cast<std::uint8_t>(t.month)),
        day(static_cast<std::uint8_t>(t.day)),
        hour(static_cast<std::uint8_t>(t.hour)),
        minute(static_cast<std::uint8_t>(t.minute)) {}
};

// Walks down from t's keys; once it leaves t's path ("departed") it takes the first key of every level in
// its direction. A level that runs out before departing moves its parent on; the walk ends below the first
// position at which it had departed. The result is filled from the positions down to the first at its end.
template <bool kForward>
tm WalkFrom(const ArchiveService::YearMap& years, const tm& t) {
  using D = Direction<kForward>;
  const SearchKeys k(t);
  Position<kForward, ArchiveService::YearMap> y;
  Position<kForward, ArchiveService::MonthMap> mo;
  Position<kForward, ArchiveService::DayMap> d;
  Position<kForward, ArchiveService::HourMap> h;
  Position<kForward, ArchiveService::MinuteSet> mi;
  bool departed = false;
  bool finished = false;
  // Moves a position on unless the walk below it departed, which finishes the walk.
  const auto after_walk = [&](auto& position) {
    if (departed) {
      finished = true;
    } else {
      ++position.it;
    }
  };
  // Places the child position: at t's key while still on t's path, else at the level's first key.
  const auto enter = [&](auto& child, const auto& level, auto key, bool on_path, bool strict) {
    if (!departed && on_path) {
      child.Set(level, strict ? D::After(level, key) : D::From(level, key));
    } else {
      departed = true;
      child.Set(level, D::First(level));
    }
  };

  y.Set(years, D::From(years, k.year));
  while (!y.AtEnd() && !finished) {
    enter(mo, y.Below(), k.month, y.Key() == k.year, false);
    while (!mo.AtEnd() && !finished) {
      enter(d, mo.Below(), k.day, mo.Key() == k.month, false);
      while (!d.AtEnd() && !finished) {
        enter(h, d.Below(), k.hour, d.Key() == k.day, false);
        while (!h.AtEnd() && !finished) {
          enter(mi, h.Below(), k.minute, h.Key() == k.hour, true);
          if (!mi.AtEnd()) departed = true;
          after_walk(h);
        }
        if (!finished) after_walk(d);
      }
      if (!finished) after_walk(mo);
    }
    if (!finished) after_walk(y);
  }

  tm result = MakeEmptyTm();
  if (y.AtEnd()) return result;
  result.year = y.Key();
  if (mo.AtEnd()) return result;
  result.month = mo.Key();
  if (d.AtEnd()) return result;
  result.day = d.Key();
  if (h.AtEnd()) return result;
  result.hour = h.Key();
  if (mi.AtEnd()) return result;
  result.minute = mi.Key();
  return result;
}

// The first (or last) key of every level from the years down, stopping at the first empty level.
template <bool kFirst>
tm Descend(const ArchiveService::YearMap& years) {
  const auto pick = [](const auto& level) {
    if constexpr (kFirst) {
      return level.begin();
    } else {
      return std::prev(level.end());
    }
  };
  tm result = MakeEmptyTm();
  if (years.empty()) return result;
  const auto y = pick(years);
  result.year = y->first;
  if (y->second.empty()) return result;
  const auto mo = pick(y->second);
  result.month = mo->first;
  if (mo->second.empty()) return result;
  const auto d = pick(mo->second);
  result.day = d->first;
  if (d->second.empty()) return result;
  const auto h = pick(d->second);
  result.hour = h->first;
  if (h->second.empty()) return result;
  result.minute = *pick(h->second);
  return result;
}

// Visits the complete minutes in ascending (or descending) order until `visit` returns true.
template <bool kAscending, class Visit>
bool VisitMinutes(const ArchiveService::YearMap& years, Visit&& visit) {
  const auto each = [](const auto& level, auto&& body) {
    if constexpr (kAscending) {
      for (auto it = level.begin(); it != level.end(); ++it) {
        if (body(*it)) return true;
      }
    } else {
      for (auto it = level.rbegin(); it != level.rend(); ++it) {
        if (body(*it)) return true;
      }
    }
    return false;
  };
  return each(years, [&](const auto& y) {
    return each(y.second, [&](const auto& mo) {
      return each(mo.second, [&](const auto& d) {
        return each(d.second, [&](const auto& h) {
          return each(h.second, [&](std::uint8_t mi) { return visit(y.first, mo.first, d.first, h.first, mi); });
        });
      });
    });
  });
}

}  // namespace

ArchiveService::ArchiveService(std::string base_folder, char drive, DriveTable& drives, GLog* log)
    : base_folder_(std::move(base_folder)), drive_(drive), drives_(drives), log_(log) {
  Scan();
}

FolderBelowDrive ArchiveService::OpenBelowBase(std::string_view below, FolderRefusal* refusal) const {
  return OpenBelowDrive(drives_, drive_, JoinFolderNames(SplitFolderNames(base_folder_)) + std::string(below), refusal);
}

FolderBelowDrive ArchiveService::OpenRootFolder(FolderRefusal* refusal) const { return OpenBelowBase("", refusal); }

UniqueFd ArchiveService::OpenMinute(int camera, const tm& minute, FolderRefusal* refusal) const {
  FolderBelowDrive opened = OpenBelowBase(CameraMinutePath(camera, minute, '/'), refusal);
  return std::move(opened.folder);
}

void ArchiveService::Scan() {
  cameras_.clear();
  FolderRefusal refusal;
  const FolderBelowDrive root = OpenRootFolder(&refusal);
  if (root.folder.get() < 0 && errno == EPERM && log_ != nullptr) {
    log_->Write("Archive index of drive " + std::string(1, drive_) + ": " + PassedOverText(drive_, refusal));
  }
  struct stat info {};
  struct stat anchor_info {};
  if (root.folder.get() < 0 || ::fstat(root.folder.get(), &info) != 0 || ::fstat(root.drive.get(), &anchor_info) != 0) {
    return;
  }
  const ScanPlace place{root.drive.get(), anchor_info, ::geteuid(), info.st_dev, drive_, log_};
  std::string base = JoinFolderNames(SplitFolderNames(base_folder_));
  if (!base.empty()) base.pop_back();
  RemoveSetAsideFolders(place, root.folder.get(), base);
  ScanLevel(place, root.folder.get(), base, cameras_, ArchiveLevel::kCamera);
}

tm ArchiveService::GetFirst(int camera) const {
  const auto it = cameras_.find(camera);
  return it == cameras_.end() ? MakeEmptyTm() : Descend<true>(it->second);
}

tm ArchiveService::GetLast(int camera) const {
  const auto it = cameras_.find(camera);
  return it == cameras_.end() ? MakeEmptyTm() : Descend<false>(it->second);
}

tm ArchiveService::GetFirstValid(int camera) const {
  tm result = MakeEmptyTm();
  const auto it = cameras_.find(camera);
  if (it == cameras_.end()) return result;
  VisitMinutes<true>(it->second, [&](int y, int mo, int d, int h, int mi) {
    if (!IsValidMinute(y, mo, d, h, mi, 0, 0)) return false;
    result = MakeTm(y, mo, d, h, mi, 0);
    return true;
  });
  return result;
}

tm ArchiveService::GetLastValid(int camera) const {
  tm result = MakeEmptyTm();
  const auto it = cameras_.find(camera);
  if (it == cameras_.end()) return result;
  VisitMinutes<false>(it->second, [&](int y, int mo, int d, int h, int mi) {
    if (!IsValidMinute(y, mo, d, h, mi, 59, 999)) return false;
    result = MakeTm(y, mo, d, h, mi, 59);
    return true;
  });
  return result;
}

tm ArchiveService::GetNext(int camera, const tm& t) const {
  const auto it = cameras_.find(camera);
  return it == cameras_.end() ? MakeEmptyTm() : WalkFrom<true>(it->second, t);
}

tm ArchiveService::GetPrevious(int camera, const tm& t) const {
  const auto it = cameras_.find(camera);
  return it == cameras_.end() ? MakeEmptyTm() : WalkFrom<false>(it->second, t);
}

bool ArchiveService::Contains(int camera, const tm& t) const {
  const SearchKeys k(t);
  const auto c = cameras_.find(camera);
  if (c == cameras_.end()) return false;
  const auto y = c->second.find(k.year);
  if (y == c->second.end()) return false;
  const auto mo = y->second.find(k.month);
  if (mo == y->second.end()) return false;
  const auto d = mo->second.find(k.day);
  if (d == mo->second.end()) return false;
  const auto h = d->second.find(k.hour);
  if (h == d->second.end()) return false;
  return h->second.contains(k.minute);
}

std::vector<int> ArchiveService::GetCameras() const {
  std::vector<int> cameras;
  cameras.reserve(cameras_.size());
  for (const auto& entry : cameras_) cameras.push_back(entry.first);
  return cameras;
}

}  // namespace kd
