#include "client/server/web_archive.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <memory>

#include "client/archive/stream_pictures.h"
#include "foundation/file_views.h"
#include "foundation/imcodec_import.h"
#include "platform/fd/unique_fd.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/archive_index/stream_minute.h"

namespace kd::web_archive {

namespace {

namespace chr = std::chrono;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 86'400'000;
// GetNext and GetPrevious may give a path that ends at an empty level; that many of them are passed over.
constexpr int kMostEmptyLevels = 64;

bool Complete(const tm& t) { return t.year >= 0 && t.month >= 1 && t.day >= 1 && t.hour >= 0 && t.minute >= 0; }

std::int64_t MinuteOf(std::int64_t millis) { return millis - (((millis % kMinute) + kMinute) % kMinute); }

tm MinuteTm(std::int64_t millis) {
  tm t = TimeOf(MinuteOf(millis));
  t.second = 0;
  t.millisecond = 0;
  return t;
}

bool Contains(const Stores& stores, int camera, const tm& minute) {
  return std::any_of(stores.begin(), stores.end(),
                     [&](ArchiveServiceThreadSafety* store) { return store->Contains(camera, minute); });
}

// The store's neighbour minute, passing over paths that end at an empty level.
std::optional<std::int64_t> Neighbour(ArchiveServiceThreadSafety& store, int camera, std::int64_t minute,
                                      bool forward) {
  tm from = MinuteTm(minute);
  for (int i = 0; i < kMostEmptyLevels; ++i) {
    tm found = forward ? store.GetNext(camera, from) : store.GetPrevious(camera, from);
    if (found.year < 0) return std::nullopt;
    if (Complete(found)) return MillisOf(found);
    // An empty level: go on from its last (first) minute.
    if (found.month < 1) found.month = forward ? 12 : 1;
    if (found.day < 1) {
      found.day = forward
                      ? static_cast<int>(static_cast<unsigned>(
                            (chr::year(found.year) / chr::month(static_cast<unsigned>(found.month)) / chr::last).day()))
                      : 1;
    }
    if (found.hour < 0) found.hour = forward ? 23 : 0;
    found.minute = forward ? 59 : 0;
    found.second = 0;
    found.millisecond = 0;
    const std::int64_t next = MillisOf(found);
    if (forward ? next <= minute : next >= minute) return std::nullopt;
    from = found;
    minute = next;
  }
  return std::nullopt;
}

// The nearest recorded minute strictly after (before) `minute` over every store, or the drive of a store still
// being read that may hold one before it.
struct NeighbourMinute {
  std::optional<std::int64_t> minute;
  char reading = 0;
};
NeighbourMinute NeighbourOver(const Stores& stores, int camera, std::int64_t minute, bool forward) {
  NeighbourMinute best;
  for (ArchiveServiceThreadSafety* store : stores) {
    const std::optional<std::int64_t> found = Neighbour(*store, camera, minute, forward);
    if (found && (!best.minute || (forward ? *found < *best.minute : *found > *best.minute))) best.minute = found;
  }
  for (ArchiveServiceThreadSafety* store : stores) {
    const ScanFrontier frontier = store->Frontier(camera);
    // The unread part may hold a minute between `minute` and the one found (or beyond it, where none was).
    const tm at = MinuteTm(minute);
    const std::optional<tm> found = best.minute ? std::optional(MinuteTm(*best.minute)) : std::nullopt;
    const bool sure = forward ? frontier.HoldsFrom(at) || (found && frontier.Holds(*found))
                              : frontier.HoldsBefore(at) || (found && frontier.HoldsFrom(*found));
    if (!sure) best.reading = store->GetDrive();
  }
  return best;
}

// The frames of one recorded minute in time order, read through the first store that holds it: a maker's camera's
// JPEG minute, or a standard camera's (its file's order is its time order).
struct Minute {
  FileDescriptorRead file;
  StreamMinuteRead stream;
  bool coded = false;
  std::vector<unsigned> order;

  const std::vector<FileDescriptorRead::Record>& Records() const { return coded ? stream.Records() : file.Records(); }
};
bool OpenMinute(const Stores& stores, int camera, std::int64_t minute, Minute& into, bool only_coded = false) {
  const tm t = MinuteTm(minute);
  for (ArchiveServiceThreadSafety* store : stores) {
    if (!store->Contains(camera, t)) continue;
    const UniqueFd folder = store->OpenMinute(camera, t);
    if (folder.get() < 0) continue;
    into.coded = StreamMinuteRead::IsStreamMinuteAt(folder.get());
    if (into.coded) {
      if (!into.stream.OpenAt(folder.get(), true)) continue;
      into.order.resize(static_cast<std::size_t>(into.stream.Count()));
      for (std::size_t i = 0; i < into.order.size(); ++i) into.order[i] = static_cast<unsigned>(i);
      return true;
    }
    if (only_coded || !into.file.OpenAt(folder.get(), true)) continue;
    FileDescriptorRead::TimeOrder(into.file.Records(), into.order);
    return true;
  }
  return false;
}

bool ReadFrame(Minute& minute, unsigned index, std::string& bytes) {
  if (minute.coded) {
    const std::vector<std::uint8_t> frame = minute.stream.Read(index);
    bytes.assign(frame.begin(), frame.end());
    return !frame.empty();
  }
  FileDescriptorRead::Record record;
  GSpecialPartFileStream part;
  if (!minute.file.Extract(index, record, part)) return false;
  bytes.resize(record.size);
  return part.Read(bytes.data(), record.size) == record.size;
}

// A standard camera's frame as a JPEG of its picture, decoded from its key frame under a slot of `decode_slots`.
Found::Kind WebStreamPicture(Minute& minute, unsigned index, StreamDecodeSlots* decode_slots, std::string& jpeg) {
  if (decode_slots == nullptr) return Found::Kind::kFrame;
  const std::unique_ptr<StreamDecodeSlots::Slot> slot = decode_slots->Take();
  if (!slot) return Found::Kind::kBusy;
  StreamPictures pictures;
  const StreamPicture* picture = pictures.At(minute.stream, index);
  if (picture == nullptr) return Found::Kind::kNone;
  try {
    ImcodecImport codec;
    jpeg = picture->Jpeg(codec, 85);
  } catch (const EIMCODEC&) {
    return Found::Kind::kNone;
  }
  return Found::Kind::kFrame;
}

}  // namespace

std::int64_t MillisOf(const tm& time) {
  const chr::sys_days days{chr::year(time.year) / chr::month(static_cast<unsigned>(time.month)) /
                           chr::day(static_cast<unsigned>(time.day))};
  return static_cast<std::int64_t>(days.time_since_epoch().count()) * kDay +
         ((time.hour * 60LL + time.minute) * 60 + std::max(time.second, 0)) * 1000 + std::max(time.millisecond, 0);
}

tm TimeOf(std::int64_t millis) {
  const std::int64_t day = (millis >= 0 ? millis : millis - kDay + 1) / kDay;
  const std::int64_t in_day = millis - day * kDay;
  const chr::year_month_day date{chr::sys_days{chr::days{day}}};
  tm t;
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  t.hour = static_cast<int>(in_day / 3'600'000);
  t.minute = static_cast<int>(in_day / kMinute % 60);
  t.second = static_cast<int>(in_day / 1000 % 60);
  t.millisecond = static_cast<int>(in_day % 1000);
  return t;
}

std::string FrameText(std::int64_t millis) {
  const tm t = TimeOf(millis);
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond);
  return text.data();
}

Day DayOf(const Stores& stores, int camera, chr::year_month_day date) {
  Day day;
  const std::int64_t start = static_cast<std::int64_t>(chr::sys_days{date}.time_since_epoch().count()) * kDay;
  std::array<bool, 1440> recorded{};
  for (ArchiveServiceThreadSafety* store : stores) {
    std::int64_t minute = start;
    std::optional<std::int64_t> at =
        store->Contains(camera, MinuteTm(minute)) ? std::optional(minute) : Neighbour(*store, camera, minute, true);
    // One step per recorded minute: at most the day's 1440.
    for (int i = 0; at && *at < start + kDay && i < 1440; ++i) {
      recorded[static_cast<std::size_t>((*at - start) / kMinute)] = true;
      at = Neighbour(*store, camera, *at, true);
    }
    const ScanFrontier frontier = store->Frontier(camera);
    if (!frontier.HoldsRange(MinuteTm(start), MinuteTm(start + kDay - kMinute)) && day.reading == 0) {
      day.reading = store->GetDrive();
    }
  }
  for (int m = 0; m < 1440;) {
    if (!recorded[static_cast<std::size_t>(m)]) {
      ++m;
      continue;
    }
    int end = m;
    while (end < 1440 && recorded[static_cast<std::size_t>(end)]) ++end;
    day.ranges.emplace_back(m, end);
    m = end;
  }
  return day;
}

Span SpanOf(const Stores& stores, int camera) {
  Span span;
  std::optional<std::int64_t> first_minute, last_minute;
  for (ArchiveServiceThreadSafety* store : stores) {
    const tm first = store->GetFirstValid(camera);
    const tm last = store->GetLastValid(camera);
    if (Complete(first) && (!first_minute || MillisOf(first) < *first_minute)) first_minute = MinuteOf(MillisOf(first));
    if (Complete(last) && (!last_minute || MillisOf(last) > *last_minute)) last_minute = MinuteOf(MillisOf(last));
  }
  if (first_minute) {
    const Found found = FindFrame(stores, camera, *first_minute, Direction::kAt, 60);
    if (found.kind == Found::Kind::kFrame) span.first = found.millis;
  }
  if (last_minute) {
    const Found found = FindFrame(stores, camera, *last_minute + kMinute, Direction::kPrevious, 60);
    if (found.kind == Found::Kind::kFrame) span.last = found.millis;
  }
  return span;
}

Found FindFrame(const Stores& stores, int camera, std::int64_t t, Direction direction, int most_minutes,
                StreamDecodeSlots* decode_slots) {
  Found result;
  const bool forward = direction != Direction::kPrevious;
  std::int64_t minute = MinuteOf(t);
  bool first = true;
  // Forward, a standard camera's frames kept past the previous minute's end may come first.
  std::unique_ptr<Minute> before;
  if (forward && Contains(stores, camera, MinuteTm(minute - kMinute))) {
    before = std::make_unique<Minute>();
    if (!OpenMinute(stores, camera, minute - kMinute, *before, true)) before.reset();
  }
  for (int looked = 0; looked < most_minutes; ++looked) {
    const bool in_before = before != nullptr;
    if (in_before) minute -= kMinute;
    if (in_before || !first || Contains(stores, camera, MinuteTm(minute))) {
      const std::unique_ptr<Minute> held = in_before ? std::move(before) : std::make_unique<Minute>();
      Minute& open = *held;
      if (in_before || OpenMinute(stores, camera, minute, open)) {
        const auto& records = open.Records();
        // A frame is shown at its time and, for a camera with B-frames, its delay after it: in that order.
        const auto shown = [&](unsigned index) { return minute + records[index].ms + records[index].presentation; };
        std::vector<unsigned> order = open.order;
        if (open.coded)
          std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return shown(a) < shown(b); });
        // Every minute's frames are held to `t`: a frame past its minute's end may lie on either side of it.
        const auto pick = [&](unsigned index) {
          const std::int64_t at = shown(index);
          if (direction == Direction::kAt) return at >= t;
          return forward ? at > t : at < t;
        };
        std::optional<unsigned> chosen;
        if (forward) {
          for (const unsigned index : order) {
            if (pick(index)) {
              chosen = index;
              break;
            }
          }
        } else {
          for (auto it = order.rbegin(); it != order.rend(); ++it) {
            if (pick(*it)) {
              chosen = *it;
              break;
            }
          }
        }
        if (chosen && open.coded) {
          const Found::Kind kind = WebStreamPicture(open, *chosen, decode_slots, result.jpeg);
          if (kind != Found::Kind::kNone) {
            result.kind = kind;
            result.millis = shown(*chosen);
            return result;
          }
        } else if (chosen && ReadFrame(open, *chosen, result.jpeg)) {
          result.kind = Found::Kind::kFrame;
          result.millis = minute + records[*chosen].ms;
          return result;
        }
      }
    }
    if (in_before) {
      minute += kMinute;
      continue;
    }
    first = false;
    const NeighbourMinute next = NeighbourOver(stores, camera, minute, forward);
    if (next.reading != 0) {
      result.kind = Found::Kind::kReading;
      result.drive = next.reading;
      return result;
    }
    if (!next.minute) return result;
    minute = *next.minute;
  }
  return result;
}

Found::Kind ForEachFrame(const Stores& stores, int camera, std::int64_t from, std::int64_t to,
                         const std::function<bool(std::int64_t, const std::string&)>& each, char* reading_drive) {
  for (ArchiveServiceThreadSafety* store : stores) {
    const ScanFrontier frontier = store->Frontier(camera);
    if (!frontier.HoldsRange(MinuteTm(from), MinuteTm(to - 1))) {
      if (reading_drive != nullptr) *reading_drive = store->GetDrive();
      return Found::Kind::kReading;
    }
  }
  bool any = false;
  std::string jpeg;
  for (std::int64_t minute = MinuteOf(from); minute < to; minute += kMinute) {
    Minute open;
    if (!Contains(stores, camera, MinuteTm(minute)) || !OpenMinute(stores, camera, minute, open)) continue;
    for (const unsigned index : open.order) {
      const std::int64_t at = minute + open.Records()[index].ms;
      if (at < from || at >= to || !ReadFrame(open, index, jpeg)) continue;
      any = true;
      if (!each(at, jpeg)) return Found::Kind::kFrame;
    }
  }
  return any ? Found::Kind::kFrame : Found::Kind::kNone;
}

Found::Kind ForEachCodedFrame(const Stores& stores, int camera, std::int64_t from, std::int64_t to,
                              const std::function<bool(const CodedFrame&)>& each, char* reading_drive) {
  // The minute before `from` may hold its key frame: that minute's frames run on to the next key frame.
  const std::int64_t first_minute = MinuteOf(from) - kMinute;
  // Whether every store's index is the whole truth about the minute; else the drive still being read.
  const auto unread_drive = [&](std::int64_t minute) -> char {
    for (ArchiveServiceThreadSafety* store : stores) {
      const ScanFrontier frontier = store->Frontier(camera);
      if (!frontier.HoldsRange(MinuteTm(minute), MinuteTm(minute))) return store->GetDrive();
    }
    return 0;
  };
  // Where the start is not read yet, nothing is said; a later minute not read yet ends the stream there (a range
  // may reach past the present, which a drive being read does not hold yet).
  for (const std::int64_t minute : {first_minute, first_minute + kMinute}) {
    const char drive = unread_drive(minute);
    if (drive != 0) {
      if (reading_drive != nullptr) *reading_drive = drive;
      return Found::Kind::kReading;
    }
  }
  std::optional<std::int64_t> start;
  for (const std::int64_t minute : {first_minute, first_minute + kMinute}) {
    Minute open;
    if (!Contains(stores, camera, MinuteTm(minute)) || !OpenMinute(stores, camera, minute, open, true)) continue;
    for (const unsigned index : open.order) {
      const FileDescriptorRead::Record& record = open.Records()[index];
      if (minute + record.ms > from) break;
      if ((record.flags & StreamDescriptor::kKeyFlag) != 0) start = minute + record.ms;
    }
  }
  const std::int64_t begin = start.value_or(from);
  bool wait_for_key = !start;
  bool any = false;
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (std::int64_t minute = first_minute; minute < to; minute += kMinute) {
    if (unread_drive(minute) != 0) break;
    Minute open;
    if (!Contains(stores, camera, MinuteTm(minute)) || !OpenMinute(stores, camera, minute, open, true)) continue;
    const StreamDescriptor& descriptor = open.stream.Descriptor();
    const std::int64_t before = last;
    for (const unsigned index : open.order) {
      const FileDescriptorRead::Record& record = open.Records()[index];
      const std::int64_t at = minute + record.ms;
      if (at >= to) break;
      // A frame the minute before gave already (none should be) is not given twice.
      if (at < begin || at <= before) continue;
      const bool key = (record.flags & StreamDescriptor::kKeyFlag) != 0;
      if (wait_for_key && !key) continue;
      const std::vector<std::uint8_t> bytes = open.stream.Read(index);
      // A frame that cannot be read breaks what depends on it: the stream goes on from the next key frame.
      if (bytes.empty()) {
        wait_for_key = true;
        continue;
      }
      wait_for_key = false;
      any = true;
      last = at;
      const CodedFrame frame{at, key, bytes, &descriptor.stretches[descriptor.StretchOf(index)], record.presentation};
      if (!each(frame)) return Found::Kind::kFrame;
    }
  }
  return any ? Found::Kind::kFrame : Found::Kind::kNone;
}

}  // namespace kd::web_archive
