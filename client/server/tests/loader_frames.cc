/*
 * Builds the coded frames that tests publish in place of a camera's loader. A stretch made once
 * from a stream's format is shared by the frames of that stream, while each frame gets its own
 * copy of the bytes.
 */
#include "client/server/tests/loader_frames.h"

#include "foundation/memory_stream.h"
#include "foundation/stream_adaptors.h"

namespace kd::testing {

std::shared_ptr<const StreamStretch> StretchOf(const media::StreamFormat& format) {
  auto stretch = std::make_shared<StreamStretch>();
  // Any codec other than H.265 is marked as H.264.
  stretch->codec = format.codec == media::Codec::kH265 ? StreamCodec::kH265 : StreamCodec::kH264;
  stretch->width = static_cast<std::uint16_t>(format.width);
  stretch->height = static_cast<std::uint16_t>(format.height);
  stretch->parameter_sets = format.parameter_sets;
  return stretch;
}

LoaderInfo LoaderFrame(int camera, const DateTime& time, std::span<const std::uint8_t> bytes, bool key,
                       const std::shared_ptr<const StreamStretch>& stretch, bool substream) {
  LoaderInfo info;
  info.camera = camera;
  info.time = time;
  info.coded.stretch = stretch;
  info.coded.key = key;
  info.coded.substream = substream;
  info.stream = KdStream(static_cast<int>(bytes.size()));
  GMemoryStream& stream = *info.stream.GetStream()->GetStream();
  // Emptied first, so the length after the write is exactly that of the frame.
  stream.SetSize(0);
  stream.SetPosition(0);
  stream.Write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
  // Writing leaves the position at the end; a reader would find nothing without this rewind.
  stream.SetPosition(0);
  return info;
}

}  // namespace kd::testing
