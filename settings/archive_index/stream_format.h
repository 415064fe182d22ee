#pragma once

#include "adapters/media/media_types.h"
#include "settings/archive_index/stream_minute.h"

namespace kd {

// What the media layer's decoders and writers need of a recorded stretch.
inline media::StreamFormat MediaFormatOf(const StreamStretch& stretch) {
  media::StreamFormat format;
  format.codec = stretch.codec == StreamCodec::kH265 ? media::Codec::kH265 : media::Codec::kH264;
  format.width = stretch.width;
  format.height = stretch.height;
  format.parameter_sets = stretch.parameter_sets;
  return format;
}

}  // namespace kd
