/*
 * Prepares an MP4 video track and the data written to it. NewMp4Muxer checks the format and builds
 * a muxer without writing its header; the caller does that with Mp4HeaderOptions. SampleOf and
 * NextTick then shape each frame's bytes and time.
 */
#include "adapters/media/mp4_track.h"

#include <cstring>

#include "adapters/media/media_error.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace kd::media {

OutputContext NewMp4Muxer(const StreamFormat& format, AVIOContext* io) {
  QuietLibraryLog();
  if (format.codec != Codec::kH264 && format.codec != Codec::kH265)
    throw MediaError(Failure::kUnsupported, "an MP4 track of H.264 or H.265 only");
  if (format.parameter_sets.empty() || NalUnitsOf(format.parameter_sets).empty())
    throw MediaError(Failure::kUnsupported, "an MP4 track without parameter sets");
  if (format.width < 1 || format.height < 1 || format.width > 16384 || format.height > 16384)
    throw MediaError(Failure::kUnsupported, "an MP4 track's picture size out of range");
  AVFormatContext* context = nullptr;
  ThrowIfFailed(avformat_alloc_output_context2(&context, nullptr, "mp4", nullptr), "making an MP4 muxer");
  OutputContext owned(context);
  AVStream* stream = avformat_new_stream(context, nullptr);
  if (stream == nullptr) ThrowMediaError("making an MP4 track", AVERROR(ENOMEM));
  AVCodecParameters& p = *stream->codecpar;
  p.codec_type = AVMEDIA_TYPE_VIDEO;
  p.codec_id = CodecIdOf(format.codec);
  if (format.codec == Codec::kH265) p.codec_tag = MKTAG('h', 'v', 'c', '1');
  p.width = format.width;
  p.height = format.height;
  const std::size_t size = format.parameter_sets.size();
  // Allocated with libav's allocator because the stream frees it; the zeroed padding is for
  // parsers that read past the end.
  p.extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (p.extradata == nullptr) ThrowMediaError("copying the parameter sets", AVERROR(ENOMEM));
  std::memcpy(p.extradata, format.parameter_sets.data(), size);
  p.extradata_size = static_cast<int>(size);
  stream->time_base = AVRational{1, kMp4Timescale};
  context->pb = io;
  // With custom I/O the library leaves `io` for the caller to close, so it must outlive the
  // muxer's use of it.
  context->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
  return owned;
}

Mp4HeaderOptions::Mp4HeaderOptions(const char* movflags) {
  if (av_dict_set(&options, "movflags", movflags, 0) < 0 ||
      av_dict_set_int(&options, "video_track_timescale", kMp4Timescale, 0) < 0)
    ThrowMediaError("setting the muxer's options", AVERROR(ENOMEM));
}

// avformat_write_header leaves the entries it did not use in the dictionary, and they are freed
// here.
Mp4HeaderOptions::~Mp4HeaderOptions() { av_dict_free(&options); }

std::vector<std::uint8_t> SampleOf(Codec codec, std::span<const std::uint8_t> unit) {
  std::vector<std::uint8_t> sample;
  sample.reserve(unit.size());
  for (const std::span<const std::uint8_t> nal : NalUnitsOf(unit)) {
    // A unit of parameter sets alone gives an empty sample, which Mp4Writer::Add refuses.
    if (IsParameterSet(codec, nal)) continue;
    sample.insert(sample.end(), {0, 0, 0, 1});
    sample.insert(sample.end(), nal.begin(), nal.end());
  }
  return sample;
}

std::int64_t NextTick(std::int64_t ms, std::int64_t previous_tick, bool first) {
  const std::int64_t tick = ms * (kMp4Timescale / 1000);
  // After tick 3600, 40 ms again gives 3601, while 41 ms gives 3690. The first frame ignores
  // `previous_tick`, so a clip starting with an 80 ms presentation delay keeps its decoding tick
  // of -7200.
  return first || tick > previous_tick ? tick : previous_tick + 1;
}

}  // namespace kd::media
