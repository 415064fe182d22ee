#include "adapters/media/fragmented_mp4.h"

#include <algorithm>
#include <utility>

#include "adapters/media/av_handles.h"
#include "adapters/media/media_error.h"
#include "adapters/media/mp4_track.h"

namespace kd::media {

namespace {

// Big-endian box fields appended to a buffer; a box's size is set when it is closed.
class BoxBytes {
 public:
  explicit BoxBytes(std::vector<std::uint8_t>& out) : out_(out) {}
  void U8(std::uint32_t value) { out_.push_back(static_cast<std::uint8_t>(value)); }
  void U32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  void U64(std::uint64_t value) {
    U32(static_cast<std::uint32_t>(value >> 32));
    U32(static_cast<std::uint32_t>(value));
  }
  // Opens a box of `type` (version and flags follow for a full box): its start, for Close.
  std::size_t Open(const char (&type)[5]) {
    const std::size_t start = out_.size();
    U32(0);
    out_.insert(out_.end(), type, type + 4);
    return start;
  }
  void Close(std::size_t start) { Put32(start, static_cast<std::uint32_t>(out_.size() - start)); }
  void Put32(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
  std::size_t Size() const { return out_.size(); }

 private:
  std::vector<std::uint8_t>& out_;
};

// A sample in MP4's form: each NAL unit but the parameter sets with a 4-byte length in front.
void AppendLengthPrefixed(Codec codec, std::span<const std::uint8_t> unit, std::vector<std::uint8_t>& out) {
  BoxBytes bytes(out);
  for (const std::span<const std::uint8_t> nal : NalUnitsOf(unit)) {
    if (IsParameterSet(codec, nal)) continue;
    bytes.U32(static_cast<std::uint32_t>(nal.size()));
    out.insert(out.end(), nal.begin(), nal.end());
  }
}

}  // namespace

FragmentedMp4::FragmentedMp4(const StreamFormat& format, std::uint32_t sequence_before)
    : codec_(format.codec), sequence_(sequence_before) {
  AVIOContext* io = nullptr;
  ThrowIfFailed(avio_open_dyn_buf(&io), "making the init segment's buffer");
  // The buffer's owner: closing it gives its bytes, which are then freed.
  struct DynamicBuffer {
    AVIOContext* io;
    std::vector<std::uint8_t> Take() {
      std::uint8_t* data = nullptr;
      const int size = avio_close_dyn_buf(std::exchange(io, nullptr), &data);
      std::vector<std::uint8_t> bytes(data, data + std::max(size, 0));
      av_free(data);
      return bytes;
    }
    ~DynamicBuffer() {
      if (io != nullptr) Take();
    }
  } buffer{io};
  {
    OutputContext muxer = NewMp4Muxer(format, io);
    // The moov at once and without samples; fragments follow, each based at its own moof.
    Mp4HeaderOptions options("empty_moov+default_base_moof+frag_custom+skip_trailer");
    ThrowIfFailed(avformat_write_header(muxer.get(), &options.options), "writing the init segment");
    avio_flush(io);
  }
  init_ = buffer.Take();
  if (init_.empty()) throw MediaError(Failure::kOther, "an empty init segment");
}

std::vector<std::uint8_t> FragmentedMp4::Fragment(std::span<const Sample> samples, std::int64_t end_ms) {
  if (samples.empty() || samples.size() > kMostSamples)
    throw MediaError(Failure::kOther, "a fragment of no samples or of too many");
  std::size_t payload = 0;
  bool reordered = false;
  for (const Sample& sample : samples) {
    if (sample.ms < 0 || sample.ms > kMostMs) throw MediaError(Failure::kOther, "a fragment's time out of range");
    if (sample.presentation_ms < 0 || sample.presentation_ms > kMostPresentationMs)
      throw MediaError(Failure::kOther, "a sample's presentation delay out of range");
    reordered = reordered || sample.presentation_ms != 0;
    payload += sample.access_unit.size();
    if (payload > kMostBytes) throw MediaError(Failure::kOther, "a fragment larger than it may be");
  }
  if (end_ms < 0 || end_ms > kMostMs) end_ms = samples.back().ms;

  // The samples' bytes first, to know their sizes.
  std::vector<std::uint8_t> data;
  data.reserve(payload + 4 * samples.size());
  std::vector<std::uint32_t> sizes;
  std::vector<std::int64_t> ticks;
  sizes.reserve(samples.size());
  ticks.reserve(samples.size());
  for (const Sample& sample : samples) {
    const std::size_t before = data.size();
    AppendLengthPrefixed(codec_, sample.access_unit, data);
    if (data.size() == before) throw MediaError(Failure::kOther, "a frame without a picture");
    sizes.push_back(static_cast<std::uint32_t>(data.size() - before));
    last_tick_ = NextTick(sample.ms, last_tick_, last_tick_ < 0);
    ticks.push_back(last_tick_);
  }
  const std::int64_t end_tick = std::max(end_ms * (kMp4Timescale / 1000), ticks.back() + 1);

  std::vector<std::uint8_t> out;
  out.reserve(data.size() + 128 + 12 * samples.size());
  BoxBytes box(out);
  const std::size_t moof = box.Open("moof");
  const std::size_t mfhd = box.Open("mfhd");
  box.U32(0);
  box.U32(++sequence_);
  box.Close(mfhd);
  const std::size_t traf = box.Open("traf");
  const std::size_t tfhd = box.Open("tfhd");
  box.U32(0x020000);  // default-base-is-moof
  box.U32(kTrackId);
  box.Close(tfhd);
  const std::size_t tfdt = box.Open("tfdt");
  box.U32(0x01000000);  // version 1: a 64-bit time
  box.U64(static_cast<std::uint64_t>(ticks.front()));
  box.Close(tfdt);
  const std::size_t trun = box.Open("trun");
  // Data offset; each sample's duration, size and flags; and for B-frames its composition offset (version 0:
  // unsigned, each frame shown at or after its decoding).
  box.U32(reordered ? 0x000F01 : 0x000701);
  box.U32(static_cast<std::uint32_t>(samples.size()));
  const std::size_t data_offset = box.Size();
  box.U32(0);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::int64_t next = i + 1 < samples.size() ? ticks[i + 1] : end_tick;
    box.U32(static_cast<std::uint32_t>(std::min<std::int64_t>(next - ticks[i], UINT32_MAX)));
    box.U32(sizes[i]);
    box.U32(samples[i].key ? kKeySampleFlags : kOtherSampleFlags);
    if (reordered) box.U32(static_cast<std::uint32_t>(samples[i].presentation_ms * (kMp4Timescale / 1000)));
  }
  box.Close(trun);
  box.Close(traf);
  box.Close(moof);
  // The samples start past the mdat's header, counted from the moof's first byte.
  box.Put32(data_offset, static_cast<std::uint32_t>(out.size() - moof + 8));
  box.U32(static_cast<std::uint32_t>(data.size() + 8));
  out.insert(out.end(), {'m', 'd', 'a', 't'});
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace kd::media
