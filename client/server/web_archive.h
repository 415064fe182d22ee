#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "foundation/archive_time.h"
#include "settings/archive_index/stream_minute.h"

namespace kd {

class ArchiveServiceThreadSafety;
class StreamDecodeSlots;

// The web interface's questions to the archive index of one camera over its drives. Times are local
// milliseconds: milliseconds since 1970-01-01 00:00 of the client's local wall clock, taken as if it were UTC.
namespace web_archive {

using Stores = std::vector<ArchiveServiceThreadSafety*>;

std::int64_t MillisOf(const tm& time);  // unset second and millisecond count as 0
tm TimeOf(std::int64_t millis);
// "YYYY-MM-DD hh:mm:ss.mmm"
std::string FrameText(std::int64_t millis);

struct Day {
  std::vector<std::pair<int, int>> ranges;  // recorded minutes of the day [m0, m1)
  char reading = 0;  // a drive of which some of the day may lie in the part not read yet; 0: none
};
Day DayOf(const Stores& stores, int camera, std::chrono::year_month_day date);

// The first and the last recorded frame's time; nothing when the camera has none.
struct Span {
  std::optional<std::int64_t> first, last;
};
Span SpanOf(const Stores& stores, int camera);

enum class Direction { kAt, kNext, kPrevious };
struct Found {
  // kBusy: the frame is a standard camera's and no decode slot was free.
  enum class Kind { kFrame, kNone, kReading, kBusy } kind = Kind::kNone;
  char drive = 0;  // kReading: the drive still being read
  std::int64_t millis = 0;
  std::string jpeg;
};
// kAt: the frame at or after t; kNext: the first strictly after t; kPrevious: the last strictly before t.
// At most `most_minutes` minutes are looked into. A standard camera's frames count at their own time, those kept
// past their minute's end too; its frame's picture is a JPEG of the frame decoded from its key frame, under a slot
// of `decode_slots` held for the decode (kBusy where none is free); without slots only its time is found.
Found FindFrame(const Stores& stores, int camera, std::int64_t t, Direction direction, int most_minutes = 1440,
                StreamDecodeSlots* decode_slots = nullptr);

// Each frame of [from, to) in time order, its bytes (a standard camera's as coded) and time; false from `each` stops.
// kReading when part of the range may lie in the part of a drive not read yet (nothing is then given).
Found::Kind ForEachFrame(const Stores& stores, int camera, std::int64_t from, std::int64_t to,
                         const std::function<bool(std::int64_t millis, const std::string& jpeg)>& each,
                         char* reading_drive = nullptr);

// A standard camera's frame as recorded, for a stream of them; what it points at lasts during the call.
struct CodedFrame {
  std::int64_t millis = 0;
  bool key = false;
  std::span<const std::uint8_t> bytes;  // Annex B, as the camera sent it
  const StreamStretch* stretch = nullptr;
  std::uint16_t presentation = 0;  // a camera with B-frames: shown this many ms after `millis`, its decoding time
};
// A standard camera's frames from the key frame at or before `from` (where there is none, the first key frame
// after it) to the last before `to`, in time order, a minute read at a time as it is reached; false from `each`
// stops. kReading when the minutes of `from` and the one before are not read yet (nothing is then given); a later
// minute not read yet ends the frames there. A maker's camera's minutes give none. One minute before `from` and
// each up to `to` are looked into: the caller bounds the range.
Found::Kind ForEachCodedFrame(const Stores& stores, int camera, std::int64_t from, std::int64_t to,
                              const std::function<bool(const CodedFrame& frame)>& each, char* reading_drive = nullptr);

}  // namespace web_archive
}  // namespace kd
