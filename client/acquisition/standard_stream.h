#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/media/media_error.h"
#include "adapters/media/media_types.h"
#include "client/acquisition/stream_time_anchor.h"
#include "foundation/clock.h"
#include "settings/archive_index/stream_minute.h"

namespace kd {

namespace media {
class RtspSession;
}

// What a standard camera's loader bounds and how long it waits; tests shorten them.
struct StandardLimits {
  std::chrono::milliseconds openTimeout{5000};  // the open, and the socket's own time-out
  std::chrono::milliseconds readTimeout{5000};  // a camera silent this long has stalled
  std::chrono::milliseconds firstBackoff{1000};
  std::chrono::milliseconds maxBackoff{30000};
  std::chrono::milliseconds maxKeyless{60000};  // a run of frames without a key frame
  std::size_t maxUnitBytes = 8u << 20;          // one access unit (or JPEG)
  std::size_t maxWaitingFrames = 150;           // the camera's frames waiting in its queue (6 s at 25/s)
  std::size_t maxWaitingBytes = 8u << 20;
};

// One RTSP stream of a standard camera (its main stream or its sub-stream): the session opened, read frame by
// frame on its owner's thread, closed and opened again with backoff (1, 2, 4 … 30 s) when it fails; frames
// before a session's first key frame dropped; each H.264 or H.265 frame given the stretch it belongs to (one
// object for all frames of a stretch, a new one at each session and when the parameter sets or the picture
// size change); times from the stream's clock (StreamTimeAnchor): a camera with B-frames sends its frames in
// decoding order, handed on so, each with its decoding time and its presentation time after it. Each fault is said
// once, with the camera's number and printable address, through `say`; its end is said with the gap's length.
class StandardStream {
 public:
  struct Frame {
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<const StreamStretch> stretch;  // none for MJPEG
    bool key = false;
    Clock::WallTime time;  // its decoding time: they move on in the order frames come
    // Its presentation time this long after `time`: a frame that B-frames follow and precede (0 without them).
    std::chrono::milliseconds presentation{0};
  };
  // Takes the frame on, or refuses it (false: the frames after it are dropped up to the next key frame, so
  // that what is handed on still decodes).
  using Sink = std::function<bool(Frame&&)>;
  using Say = std::function<void(const std::string&)>;
  // Told of each frame dropped (refused by a bound or the sink, lost with one refused before it, or dropped by
  // the session as damaged by lost RTP packets).
  using Count = std::function<void()>;

  struct Source {
    std::string url;        // with the credentials: opened, never shown
    std::string printable;  // "camera N (rtsp://HOST:PORT/PATH)"
    bool udp = false;
  };

  StandardStream(Source source, const StandardLimits& limits, Clock& clock, Say say, Sink sink, Count dropped);
  ~StandardStream();
  StandardStream(const StandardStream&) = delete;
  StandardStream& operator=(const StandardStream&) = delete;

  // One blocking step, at most about a second longer than the limits' time-outs: opens the session when its
  // backoff has passed (else waits up to a second of it), or reads one frame and hands on what is placed (that
  // frame, or none while a session's untimed key frame is held, then every frame held).
  void Pass();
  // From any thread: the step in progress ends at once and every later one does nothing.
  void Stop();
  bool Stopped() const { return stop_.load(); }
  // From any thread: a held stream closes its session at its next step and opens none until let go.
  void Hold(bool held) { held_ = held; }

  // Frames refused by a bound (size, a run without a key frame, the sink's refusal) and those that followed
  // them up to the next key frame, and frames the session dropped as damaged by lost RTP packets.
  std::uint64_t Dropped() const { return dropped_.load(); }

 private:
  using Ticks = Clock::Ticks;

  void Open();
  void Failed(const media::MediaError& error, bool reading);
  void Take(media::Frame& frame);
  // Hands on the frames held that `placed_` now places, oldest first; a sink's refusal drops those after it.
  // The block of bytes a sink left goes to `spare` where that is empty.
  void HandOnPlaced(std::vector<std::uint8_t>* spare);
  // Hands on every frame held, the anchor placing them as they came (a session's end, a frame dropped or a
  // key frame before their times told the held key frame's).
  void HandOnHeld();
  bool StretchFor(const media::Frame& frame);
  void Drop();
  void SayOnce(bool& said, const std::string& text);
  void Close();
  void WaitAtMost(Ticks wait);

  const Source source_;
  const StandardLimits limits_;
  Clock& clock_;
  const Say say_;
  const Sink sink_;
  const Count counted_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::mutex waitLock_;  // with woken_: the backoff's wait
  std::condition_variable woken_;
  std::atomic<std::uint64_t> dropped_{0};

  // The owner's thread alone.
  std::unique_ptr<media::RtspSession> session_;
  media::Frame reading_;  // each read's frame, its bytes' block kept from one read to the next
  media::StreamFormat format_;
  std::shared_ptr<const StreamStretch> stretch_;
  StreamTimeAnchor anchor_;
  std::vector<StreamTimeAnchor::Placed> placed_;
  std::vector<Frame> heldFrames_;  // waiting for their places: as many as the anchor holds
  bool awaitingKey_ = true;
  bool lostKey_ = false;  // awaiting a key frame because a frame was dropped: those before it count as dropped
  Ticks lastKey_{0};      // the session's open or its last key frame
  Ticks nextOpen_{0};
  std::chrono::milliseconds backoff_;
  std::optional<media::Failure> failureSaid_;  // the failure said last, until frames come again
  Ticks lastFrame_{0};                         // the last frame handed on, for the gap said at the return
  bool everFramed_ = false;
  bool oversizeSaid_ = false;
  bool keylessSaid_ = false;
  bool undecodableSaid_ = false;
  bool midStretchSaid_ = false;
  bool damagedSaid_ = false;
  std::uint64_t damagedSeen_ = 0;  // the session's damaged units counted so far
};

}  // namespace kd
