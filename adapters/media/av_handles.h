#pragma once

// The owners of libavformat's and libavcodec's objects; private to this folder.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "adapters/media/media_types.h"

namespace kd::media {

struct AvFree {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
  void operator()(AVFrame* p) const { av_frame_free(&p); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
  void operator()(SwsContext* p) const { sws_freeContext(p); }
  void operator()(AVIOContext* p) const {
    if (p != nullptr) av_freep(&p->buffer);
    avio_context_free(&p);
  }
  // An output context (an input one is closed by InputContext below).
  void operator()(AVFormatContext* p) const { avformat_free_context(p); }
};

using CodecContext = std::unique_ptr<AVCodecContext, AvFree>;
using FramePtr = std::unique_ptr<AVFrame, AvFree>;
using PacketPtr = std::unique_ptr<AVPacket, AvFree>;
using ScalerPtr = std::unique_ptr<SwsContext, AvFree>;
using IoContext = std::unique_ptr<AVIOContext, AvFree>;
using OutputContext = std::unique_ptr<AVFormatContext, AvFree>;

struct InputClose {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
using InputContext = std::unique_ptr<AVFormatContext, InputClose>;

// The libraries' own log says only errors (their notes would fill a program's output); once a process.
void QuietLibraryLog();

// Allocations that fail throw MediaError.
FramePtr NewFrame();
PacketPtr NewPacket();

AVCodecID CodecIdOf(Codec codec);
// Throws MediaError (unsupported) for any other.
Codec CodecOf(AVCodecID id);

}  // namespace kd::media
