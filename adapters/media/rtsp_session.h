#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "adapters/media/media_types.h"
#include "platform/fd/unique_fd.h"

namespace kd::media {

class RtspInterleavedReader;

// A client's RTSP session: DESCRIBE, SETUP and PLAY on open, frames on read, TEARDOWN on close. Over TCP an
// H.264 or H.265 stream is read by the client's own reader (RtspInterleavedReader); UDP, MJPEG and any other
// stream go through libavformat's rtsp demuxer, whose reads never time out on their own, so they get its socket
// timeout and an interrupt callback. Either way open, each read and the close each end within `timeout`, or
// throw MediaError with Failure::kTimeout. Refusals are said as what they are (401, 404, 5xx). A redirect is
// followed by the own reader's rules whatever the transport (RtspInterleavedReader): libavformat is handed the
// address it ended at, and a redirect libavformat meets itself is refused, not followed.
// One thread, apart from Cancel.
class RtspSession {
 public:
  struct Options {
    std::string url;   // rtsp://[user:password@]host[:port]/path
    bool udp = false;  // TCP (interleaved) unless set
    std::chrono::milliseconds timeout{5000};
    // When given and set (from any thread), every call ends at once as by Cancel, the open included: the
    // owner's stop reaches a session that is still being opened.
    const std::atomic<bool>* stop = nullptr;
    // How often the own reader sends the camera an RTCP receiver report (RFC 3550: about every 5 s).
    std::chrono::milliseconds report_interval{5000};
  };

  // Opens the session; throws MediaError.
  explicit RtspSession(const Options& options);
  RtspSession(const RtspSession&) = delete;
  RtspSession& operator=(const RtspSession&) = delete;
  // Closes within the timeout whatever the server does.
  ~RtspSession();

  // The first video stream's codec and parameter sets as the SDP gave them.
  StreamFormat Format() const { return format_; }
  // The next frame of the video stream (pts on the 90 kHz clock); throws MediaError on failure, a deadline
  // passed, or the end of the session.
  Frame Read();
  // The same into `frame`, whose bytes keep their capacity: a reader that keeps one frame allocates nothing
  // per frame once it has seen the largest.
  void Read(Frame& frame);
  // The deadline of the calls from now on (reads, the close); the one given at the open stays the socket's.
  void SetTimeout(std::chrono::milliseconds timeout) { options_.timeout = timeout; }
  // Ends the call in progress (from any thread): it throws kTimeout.
  void Cancel();
  // Access units the client's own reader dropped as damaged (a gap in the RTP sequence, a bound passed).
  std::uint64_t Damaged() const;
  // The source the own reader's receiver reports name (its random SSRC and CNAME); none where libavformat reads.
  struct ReportSource {
    std::uint32_t ssrc = 0;
    std::string cname;
  };
  std::optional<ReportSource> OwnReportSource() const;

 private:
  static int Interrupted(void* opaque);
  // Whether libavformat, opening, has taken another address than it was given (a redirect of its own).
  bool RedirectedWhileOpening();
  bool Stopped() const { return cancelled_ || (options_.stop != nullptr && options_.stop->load()); }
  void Arm();
  // One packet of the video stream from libavformat.
  void ReadPacket(Frame& frame);

  struct Input;
  Options options_;
  UniqueFd cancel_;  // an eventfd, readable once cancelled: wakes the own reader's poll
  std::atomic<bool> cancelled_{false};
  std::atomic<std::int64_t> deadline_ns_{0};
  StreamFormat format_;
  int stream_index_ = -1;
  std::unique_ptr<Input> input_;
  std::unique_ptr<RtspInterleavedReader> reader_;
  // While libavformat opens: its context, the address it was given, and the one it went on to, if any.
  const void* opening_ = nullptr;
  std::string opening_address_;
  std::optional<std::string> redirected_to_;
};

}  // namespace kd::media
