#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "adapters/media/media_types.h"
#include "client/core/frame_records.h"
#include "foundation/date_time.h"
#include "settings/archive_index/stream_minute.h"

namespace kd::testing {

// The stretch a standard camera's loader gives the frames of a stream of `format`.
std::shared_ptr<const StreamStretch> StretchOf(const media::StreamFormat& format);

// One coded frame as camera `camera`'s loader publishes it: its bytes in a pooled stream of their own, read from
// the start.
LoaderInfo LoaderFrame(int camera, const DateTime& time, std::span<const std::uint8_t> bytes, bool key,
                       const std::shared_ptr<const StreamStretch>& stretch, bool substream = false);

}  // namespace kd::testing
