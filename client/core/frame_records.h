#pragma once

// The value records of one frame at each stage of the frame path. Image payloads are use-counted pool
// handles, so copying a record shares its bytes. Records have no lock: the container holding them does.

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/core/types/image_regime.h"
#include "foundation/date_time.h"
#include "foundation/frame_buffers.h"
#include "settings/archive_index/stream_minute.h"
#include "settings/camera_types/camera_model.h"

namespace kd {

// Bits of BaseInfo::flags.
enum FrameFlag : std::uint16_t {
  kFrameForRecording = 0x0002,  // the camera's recording interval was due; fetched in full size
  kFrameHalfScale = 0x0008,     // half size asked for, the camera delivered more
  kFrameQuarterScale = 0x0010,  // quarter size asked for, the camera delivered more
  kFrameMotion = 0x0040,        // the camera or the motion analysis found motion
  kFrameModeMark = 0x0080,      // the camera's mode mark from the image header
  kFrameFlushMarker = 0x0100,   // a record without picture telling a recorder to write out what it holds
  kFramePhoto = 0x0200,         // answers a photo request or a marked single capture
  kFramePrint = 0x0400,         // with kFramePhoto on a standard camera's frame: its decoded picture is printed too
  kFrameZoomParts = 0x0800,     // a standard camera's picture: its zoom windows got parts of their own
};

// Values of BaseInfo::status.
enum FrameStatus : std::int32_t {
  kFrameHasPicture = 0,
  kFrameCameraNotAvailable = 1,
  kFrameCameraWarning = 2,
  kFrameNoPicture = 3,
  kFrameSingleCapture = 4,
  kFrameArchiveBeingRead = 5,  // no archive picture: that part of the drive's archive is still being read
};

// A zoom window's key: zoom factor (below 2: the whole picture) and position, ordered in that order.
struct KDZoomInfo {
  std::int32_t zoom = 1;
  std::int32_t dx = 0;
  std::int32_t dy = 0;

  friend auto operator<=>(const KDZoomInfo&, const KDZoomInfo&) = default;
};

// A zoom window with the identifier its request gave (0 for none); the id is no part of the key.
struct LZoomInfo : KDZoomInfo {
  std::int32_t id = 0;
};

// Whose frame, when it was taken, in which size and window, and what happened to it.
struct BaseInfo {
  // The time is the moment of construction.
  BaseInfo() : time(DateTime::Now()) {}

  std::uint16_t flags = 0;  // FrameFlag bits
  std::int32_t camera = 0;  // from 1
  std::int32_t status = kFrameHasPicture;
  std::int32_t left = 0;  // the image's corner on the sensor, in sensor pixels
  std::int32_t top = 0;
  std::int32_t sequence = 0;  // 1 for a camera's first frame
  IMAGE_REGIME regime{};
  IMAGE_SOURCE source{};
  CAMERA_MODEL model{3};
  DateTime time;
  LZoomInfo zoom;
};

// A standard camera's frame as the camera sent it (an H.264 or H.265 access unit in Annex B form): the
// stretch it belongs to (codec, picture size, parameter sets; one object shared by the stretch's frames) and
// whether it is a key frame. No stretch for a maker's camera's JPEG frame.
// A frame of the camera's second, smaller stream serves the grid and motion and is never recorded.
struct CodedFrame {
  std::shared_ptr<const StreamStretch> stretch;
  bool key = false;
  bool substream = false;
  // A camera with B-frames sends frames in decoding order: the frame's time is its decoding time and its
  // picture is shown this many ms after it (0 without B-frames; at most about a second).
  std::uint16_t presentationMs = 0;
};

// The frame as fetched: its JPEG bytes, or a standard camera's access unit. A copy made by construction
// (every way into and out of a container) starts with an empty text and busy false; assignment makes an
// exact twin. Moves follow the rule of the copy of the same kind.
struct LoaderInfo : BaseInfo {
  LoaderInfo() = default;
  LoaderInfo(const LoaderInfo& other) : BaseInfo(other), stream(other.stream), coded(other.coded) {}
  LoaderInfo(LoaderInfo&& other) noexcept
      : BaseInfo(other), stream(std::move(other.stream)), coded(std::move(other.coded)) {}
  LoaderInfo& operator=(const LoaderInfo&) = default;
  LoaderInfo& operator=(LoaderInfo&&) = default;

  bool IsCoded() const { return coded.stretch != nullptr; }

  KdStream stream;  // empty for records without picture
  CodedFrame coded;
  std::string text;
  bool busy = false;  // the loader's mark on its working record
};

// A fetched frame with its decoded picture.
struct LCommonInfo : LoaderInfo {
  KdBitmap bitmap;
  char archiveDrive = 0;  // kFrameArchiveBeingRead: the drive whose archive is still being read
};

struct LVideoInfo : BaseInfo {
  KdBitmap bitmap;
};

// A motion cell: column and row.
struct Ordinate {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const Ordinate&) const = default;
};

// A decoded frame with the motion cells found in it.
struct LVideoMotionInfo : LVideoInfo {
  std::vector<Ordinate> points;
};

// The order of every time-ordered queue, earliest on top: true when a is at least one whole millisecond
// later than b. Times are compared rounded to whole milliseconds, so frames of one millisecond are equal
// and the order stays a strict weak order (a tolerance on the difference would not be transitive).
struct CmpBaseInfoForTime {
  // The time in whole milliseconds (ties to even). Adding and taking away 1.5 x 2^52 drops the fraction
  // without a library call; it is exact far beyond the year 9999 and never decreases as the time grows, so
  // any two times compare consistently. A time that is no number counts as the earliest.
  static double Milliseconds(const BaseInfo& info) {
    constexpr double kDropFraction = 6755399441055744.0;
    const double ms = info.time.Value() * static_cast<double>(DateTime::kMillisecondsPerDay);
    if (std::isnan(ms)) return -std::numeric_limits<double>::infinity();
    return (ms + kDropFraction) - kDropFraction;
  }
  bool operator()(const BaseInfo& a, const BaseInfo& b) const { return Milliseconds(a) > Milliseconds(b); }
};

}  // namespace kd
