/*
 * Sets the library's log level, allocates frames and packets into owning pointers, and maps codecs
 * between the program's enum and the library's ids.
 */
#include "adapters/media/av_handles.h"

#include <mutex>

#include "adapters/media/media_error.h"

extern "C" {
#include <libavutil/log.h>
}

namespace kd::media {

void QuietLibraryLog() {
  // Makes repeated calls harmless, also from several threads at once.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

FramePtr NewFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) ThrowMediaError("allocating a picture", AVERROR(ENOMEM));
  return frame;
}

PacketPtr NewPacket() {
  PacketPtr packet(av_packet_alloc());
  if (!packet) ThrowMediaError("allocating a packet", AVERROR(ENOMEM));
  return packet;
}

AVCodecID CodecIdOf(Codec codec) {
  switch (codec) {
    case Codec::kH264:
      return AV_CODEC_ID_H264;
    case Codec::kH265:
      return AV_CODEC_ID_HEVC;
    case Codec::kMjpeg:
      return AV_CODEC_ID_MJPEG;
  }
  // Reached only by a value outside the enum, since the switch covers the named codecs.
  return AV_CODEC_ID_NONE;
}

Codec CodecOf(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264:
      return Codec::kH264;
    case AV_CODEC_ID_HEVC:
      return Codec::kH265;
    case AV_CODEC_ID_MJPEG:
      return Codec::kMjpeg;
    default:
      // The library's name for the id goes into the message, so the rejected codec can be
      // identified.
      throw MediaError(Failure::kUnsupported, std::string("a codec not recorded: ") + avcodec_get_name(id));
  }
}

}  // namespace kd::media
