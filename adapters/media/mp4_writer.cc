#include "adapters/media/mp4_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "adapters/media/av_handles.h"
#include "adapters/media/media_error.h"
#include "adapters/media/mp4_track.h"
#include "platform/fd/unique_fd.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace kd::media {

namespace {

constexpr int kMp4IoBufferBytes = 1 << 16;
constexpr std::int64_t kOneFrameClipMs = 40;
// A reorder of up to a second, as the archive keeps it.
constexpr std::int64_t kMostPresentationMs = 1000;

}  // namespace

// A position in the file that reads and writes go to with pread and pwrite; the muxer's writing context and,
// for +faststart, the reading context it opens to move the samples behind the index.
struct Mp4FilePosition {
  int fd = -1;
  std::int64_t at = 0;
  bool failed = false;  // a read or write failed: the muxer does not always say so

  static int Write(void* opaque, std::uint8_t* data, int size) {
    auto& file = *static_cast<Mp4FilePosition*>(opaque);
    int done = 0;
    while (done < size) {
      const ssize_t wrote = ::pwrite(file.fd, data + done, static_cast<std::size_t>(size - done), file.at);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        file.failed = true;
        return AVERROR(wrote < 0 ? errno : EIO);
      }
      done += static_cast<int>(wrote);
      file.at += wrote;
    }
    return size;
  }
  static int Read(void* opaque, std::uint8_t* data, int size) {
    auto& file = *static_cast<Mp4FilePosition*>(opaque);
    for (;;) {
      const ssize_t got = ::pread(file.fd, data, static_cast<std::size_t>(size), file.at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        file.failed = true;
        return AVERROR(errno);
      }
      if (got == 0) return AVERROR_EOF;
      file.at += got;
      return static_cast<int>(got);
    }
  }
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto& file = *static_cast<Mp4FilePosition*>(opaque);
    struct stat status {};
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return ::fstat(file.fd, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : AVERROR(errno);
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += file.at;
        break;
      case SEEK_END:
        if (::fstat(file.fd, &status) != 0) return AVERROR(errno);
        offset += status.st_size;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    file.at = offset;
    return offset;
  }
};

namespace {

IoContext NewFileIo(Mp4FilePosition& position, bool write) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kMp4IoBufferBytes));
  if (buffer == nullptr) ThrowMediaError("allocating the clip's buffer", AVERROR(ENOMEM));
  IoContext io(avio_alloc_context(buffer, kMp4IoBufferBytes, write ? 1 : 0, &position,
                                  write ? nullptr : &Mp4FilePosition::Read, write ? &Mp4FilePosition::Write : nullptr,
                                  &Mp4FilePosition::Seek));
  if (!io) {
    av_free(buffer);
    ThrowMediaError("making the clip's output", AVERROR(ENOMEM));
  }
  return io;
}

}  // namespace

struct Mp4Writer::Muxer {
  UniqueFd file;
  UniqueFd readable;  // the same file opened to read, where `file` was opened to write only
  Mp4FilePosition writing;
  Mp4FilePosition reading;
  IoContext io;
  IoContext reader;  // while +faststart moves the samples
  OutputContext context;
  PacketPtr packet;
  std::vector<std::uint8_t> pending;  // the last frame, written once its duration is known
  bool pending_key = false;
  std::int64_t pending_tick = 0;
  std::int64_t pending_offset = 0;  // its presentation after its decoding, in ticks
  std::int64_t first_ms = 0;
  std::int64_t last_duration = 0;

  // The muxer opens the file again by its name to read it back for +faststart: the same descriptor.
  static int Open(AVFormatContext* context, AVIOContext** io, const char*, int flags, AVDictionary**) {
    auto& muxer = *static_cast<Muxer*>(context->opaque);
    if ((flags & AVIO_FLAG_WRITE) != 0 || muxer.reader) return AVERROR(EPERM);
    int fd = muxer.file.get();
    const int mode = ::fcntl(fd, F_GETFL);
    if (mode < 0) return AVERROR(errno);
    if ((mode & O_ACCMODE) == O_WRONLY) {
      // The open file itself, through its descriptor's entry: no name is looked up again.
      muxer.readable = UniqueFd(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
      if (muxer.readable.get() < 0) return AVERROR(errno);
      fd = muxer.readable.get();
    }
    muxer.reading = Mp4FilePosition{fd, 0};
    try {
      muxer.reader = NewFileIo(muxer.reading, false);
    } catch (const MediaError&) {
      return AVERROR(ENOMEM);
    }
    *io = muxer.reader.get();
    return 0;
  }
  static int Close(AVFormatContext* context, AVIOContext* io) {
    auto& muxer = *static_cast<Muxer*>(context->opaque);
    if (io == muxer.reader.get()) muxer.reader.reset();
    return 0;
  }
};

Mp4Writer::Mp4Writer(int file, const StreamFormat& format, std::string_view comment)
    : format_(format), muxer_(std::make_unique<Muxer>()) {
  muxer_->file = UniqueFd(::fcntl(file, F_DUPFD_CLOEXEC, 0));
  if (muxer_->file.get() < 0) ThrowMediaError("opening the clip", AVERROR(errno));
  muxer_->writing = Mp4FilePosition{muxer_->file.get(), 0};
  muxer_->io = NewFileIo(muxer_->writing, true);
  muxer_->context = NewMp4Muxer(format, muxer_->io.get());
  AVFormatContext& context = *muxer_->context;
  context.opaque = muxer_.get();
  context.io_open = &Muxer::Open;
  context.io_close2 = &Muxer::Close;
  context.url = av_strdup("clip.mp4");
  if (context.url == nullptr) ThrowMediaError("naming the clip", AVERROR(ENOMEM));
  if (!comment.empty() && av_dict_set(&context.metadata, "comment", std::string(comment).c_str(), 0) < 0)
    ThrowMediaError("tagging the clip", AVERROR(ENOMEM));
  muxer_->packet = NewPacket();
  Mp4HeaderOptions options("+faststart");
  ThrowIfFailed(avformat_write_header(&context, &options.options), "starting the clip");
}

Mp4Writer::~Mp4Writer() {
  // The muxer's own buffers go with its context; the file stays as far as it was written.
  muxer_->context.reset();
}

bool Mp4Writer::Continues(const StreamFormat& format) const {
  return format.codec == format_.codec && format.width == format_.width && format.height == format_.height &&
         format.parameter_sets == format_.parameter_sets;
}

void Mp4Writer::Add(std::span<const std::uint8_t> unit, bool key, std::int64_t ms, std::int64_t presentation_ms) {
  if (finished_) throw MediaError(Failure::kOther, "a frame after the clip's end");
  if (presentation_ms < 0 || presentation_ms > kMostPresentationMs)
    throw MediaError(Failure::kOther, "a frame's presentation delay out of range");
  if (frames_ == 0 && !key) throw MediaError(Failure::kOther, "a clip starts at a key frame");
  if (frames_ >= kMostFrames) throw MediaError(Failure::kOther, "a clip of more frames than it may hold");
  if (unit.size() > kMostMp4SampleBytes) throw MediaError(Failure::kOther, "a frame larger than a clip takes");
  std::vector<std::uint8_t> sample = SampleOf(format_.codec, unit);
  if (sample.empty()) throw MediaError(Failure::kOther, "a frame without a picture");
  // The file's time 0 is the first frame's presentation: a key frame that B-frames follow is decoded before
  // it (a negative decoding time, which MP4 takes, the muxer's edit list starting the clip there).
  if (frames_ == 0) muxer_->first_ms = ms + presentation_ms;
  const std::int64_t tick = NextTick(ms - muxer_->first_ms, muxer_->pending_tick, frames_ == 0);
  if (frames_ > 0) WritePending(tick - muxer_->pending_tick);
  muxer_->pending = std::move(sample);
  muxer_->pending_key = key;
  muxer_->pending_tick = tick;
  muxer_->pending_offset = presentation_ms * (kMp4Timescale / 1000);
  ++frames_;
}

void Mp4Writer::WritePending(std::int64_t duration) {
  AVStream* stream = muxer_->context->streams[0];
  AVPacket& packet = *muxer_->packet;
  ThrowIfFailed(av_new_packet(&packet, static_cast<int>(muxer_->pending.size())), "allocating a packet");
  std::memcpy(packet.data, muxer_->pending.data(), muxer_->pending.size());
  const AVRational ticks{1, kMp4Timescale};
  packet.dts = av_rescale_q(muxer_->pending_tick, ticks, stream->time_base);
  packet.pts = av_rescale_q(muxer_->pending_tick + muxer_->pending_offset, ticks, stream->time_base);
  packet.duration = av_rescale_q(duration, ticks, stream->time_base);
  if (muxer_->pending_key) packet.flags |= AV_PKT_FLAG_KEY;
  packet.stream_index = 0;
  const int written = av_write_frame(muxer_->context.get(), &packet);
  av_packet_unref(&packet);
  ThrowIfFailed(written, "writing a frame of the clip");
  muxer_->last_duration = duration;
}

void Mp4Writer::Finish(std::int64_t end_ms) {
  if (finished_) return;
  if (frames_ == 0) throw MediaError(Failure::kOther, "a clip without frames");
  finished_ = true;
  std::int64_t duration = frames_ > 1 ? muxer_->last_duration : kOneFrameClipMs * (kMp4Timescale / 1000);
  if (end_ms != kNoTime) {
    const std::int64_t end = (end_ms - muxer_->first_ms) * (kMp4Timescale / 1000);
    if (end > muxer_->pending_tick) duration = end - muxer_->pending_tick;
  }
  WritePending(duration);
  ThrowIfFailed(av_write_trailer(muxer_->context.get()), "finishing the clip");
  avio_flush(muxer_->io.get());
  ThrowIfFailed(muxer_->io->error, "writing the clip");
  if (muxer_->writing.failed || muxer_->reading.failed)
    throw MediaError(Failure::kOther, "finishing the clip: the file could not be written or read back");
}

}  // namespace kd::media
