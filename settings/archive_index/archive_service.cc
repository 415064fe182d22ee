#include "settings/archive_index/archive_service.h"

#include <bit>
#include <iterator>
#include <type_traits>
#include <utility>

#include "foundation/conversions.h"
#include "foundation/date_time.h"
#include "platform/drives/drive_table.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd {

namespace {

// The validity test of a recorded minute: a date of the calendar and a time of day, or exactly 24:00.
bool IsValidMinute(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  if (!DateTime::IsValidDate(year, month, day)) return false;
  if (hour == 24) return minute == 0 && second == 0 && millisecond == 0;
  return DateTime::IsValidTime(hour, minute, second, millisecond);
}

using MinuteBits = ArchiveService::MinuteBits;

// The lowest minute of `bits` at or after `from`; -1 for none.
int FirstMinuteFrom(MinuteBits bits, int from) {
  if (from > ArchiveService::kLastMinuteBit) return -1;
  if (from > 0) bits &= ~MinuteBits{0} << from;
  return bits == 0 ? -1 : std::countr_zero(bits);
}

// The highest minute of `bits` at or before `to`; -1 for none.
int LastMinuteTo(MinuteBits bits, int to) {
  if (to < 0) return -1;
  if (to < ArchiveService::kLastMinuteBit) bits &= ~(~MinuteBits{0} << (to + 1));
  return bits == 0 ? -1 : std::bit_width(bits) - 1;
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

  // The same over an hour's minutes, where a position is a minute and -1 the end.
  static int From(MinuteBits bits, int key) { return kForward ? FirstMinuteFrom(bits, key) : LastMinuteTo(bits, key); }
  static int After(MinuteBits bits, int key) {
    return kForward ? FirstMinuteFrom(bits, key + 1) : LastMinuteTo(bits, key - 1);
  }
  static int First(MinuteBits bits) { return From(bits, kForward ? 0 : ArchiveService::kLastMinuteBit); }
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
  int Key() const { return it->first; }
  const auto& Below() const { return it->second; }
};

// The minute level's position: a minute of the hour, or -1 at the end.
template <bool kForward>
struct Position<kForward, MinuteBits> {
  int minute = -1;

  void Set(MinuteBits, int at) { minute = at; }
  bool AtEnd() const { return minute < 0; }
  int Key() const { return minute; }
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
  Position<kForward, MinuteBits> mi;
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
  if (h->second == 0) return result;
  result.minute = kFirst ? std::countr_zero(h->second) : std::bit_width(h->second) - 1;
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
          for (MinuteBits left = h.second; left != 0;) {
            const int mi = kAscending ? std::countr_zero(left) : std::bit_width(left) - 1;
            left &= ~ArchiveService::MinuteBit(mi);
            if (visit(y.first, mo.first, d.first, h.first, mi)) return true;
          }
          return false;
        });
      });
    });
  });
}

}  // namespace

ArchiveService::ArchiveService(std::string base_folder, char drive, DriveTable& drives, GLog* log, IndexScan scan)
    : base_folder_(std::move(base_folder)), drive_(drive), drives_(drives), log_(log) {
  if (scan == IndexScan::kBeside) {
    scan_state_ = ScanState::kReading;
    return;
  }
  Scan();
}

FolderBelowDrive ArchiveService::OpenBelowBase(std::string_view below, FolderRefusal* refusal, DriveUse use) const {
  return OpenBelowDrive(drives_, drive_, JoinFolderNames(SplitFolderNames(base_folder_)) + std::string(below), refusal,
                        use);
}

FolderBelowDrive ArchiveService::OpenRootFolder(FolderRefusal* refusal, DriveUse use) const {
  return OpenBelowBase("", refusal, use);
}

UniqueFd ArchiveService::OpenMinute(int camera, const tm& minute, FolderRefusal* refusal, DriveUse use) const {
  FolderBelowDrive opened = OpenBelowBase(CameraMinutePath(camera, minute, '/'), refusal, use);
  return std::move(opened.folder);
}

void ArchiveService::Scan() {
  // Nobody reads before it ends: oldest first alone.
  ArchiveScan scan(drives_, drive_, base_folder_, log_, std::nullopt, 0);
  for (;;) {
    const ScanStep step = scan.Next();
    TakeScanned(step);
    if (step.kind == ScanStep::Kind::kEnd) return;
  }
}

void ArchiveService::TakeScanned(const ScanStep& step) {
  passed_over_ += step.passed_over;
  switch (step.kind) {
    case ScanStep::Kind::kSetAside:
      if (step.left && scan_left_.size() < kMostScanLeft) scan_left_.push_back(*step.left);
      return;
    case ScanStep::Kind::kCameras:
      cameras_listed_ = true;
      for (const int camera : step.cameras) unread_.try_emplace(camera);
      return;
    case ScanStep::Kind::kEnd:
      cameras_listed_ = true;
      unread_.clear();
      from_.clear();
      if (scan_state_ == ScanState::kReading) scan_state_ = ScanState::kEnded;
      return;
    case ScanStep::Kind::kCamera:
      if (step.taken) cameras_.try_emplace(step.camera);
      break;
    case ScanStep::Kind::kNewest:
    case ScanStep::Kind::kLevel:
      if (step.taken && step.path.year != -1) {
        // Each key down to the level read, then the hour's minutes; a level without them is an empty level.
        const tm& p = step.path;
        MonthMap& months = cameras_[step.camera][static_cast<std::uint16_t>(p.year)];
        if (p.month == -1) break;
        DayMap& days = months[static_cast<std::uint8_t>(p.month)];
        if (p.day == -1) break;
        HourMap& hours = days[static_cast<std::uint8_t>(p.day)];
        if (p.hour == -1) break;
        static_assert(decltype(ScanStep::minutes){}.size() <= kLastMinuteBit + 1);
        hours[static_cast<std::uint8_t>(p.hour)] |= step.minutes.to_ullong();
      }
      if (step.from) from_[step.camera] = *step.from;
      break;
  }
  if (step.unread) {
    unread_[step.camera] = *step.unread;
  } else {
    unread_.erase(step.camera);
    from_.erase(step.camera);
  }
}

ScanFrontier ArchiveService::CameraFrontier(int camera) const {
  if (scan_state_ != ScanState::kReading) return {};
  if (!cameras_listed_) return {false, MakeEmptyTm(), std::nullopt};
  const auto unread = unread_.find(camera);
  if (unread == unread_.end()) return {};
  ScanFrontier read{false, unread->second, std::nullopt};
  if (const auto from = from_.find(camera); from != from_.end()) read.from = from->second;
  return read;
}

ScanFrontier ArchiveService::DriveFrontier() const {
  if (scan_state_ != ScanState::kReading) return {};
  if (!cameras_listed_) return {false, MakeEmptyTm(), std::nullopt};
  ScanFrontier oldest;
  for (const auto& [camera, unread] : unread_) {
    if (oldest.all || CompareTmMinute(unread, oldest.unread) < 0) oldest = {false, unread, std::nullopt};
  }
  return oldest;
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
  return (h->second & MinuteBit(k.minute)) != 0;
}

std::vector<int> ArchiveService::GetCameras() const {
  std::vector<int> cameras;
  cameras.reserve(cameras_.size());
  for (const auto& entry : cameras_) cameras.push_back(entry.first);
  return cameras;
}

}  // namespace kd
