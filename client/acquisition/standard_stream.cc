#include "client/acquisition/standard_stream.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "adapters/media/rtsp_session.h"
#include "adapters/media/video_decoder.h"

namespace kd {
namespace {

std::string GapText(Clock::Ticks gap) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(gap.count()) / 1000.0);
  return text;
}

// What a failure is, in the words a person reading the log needs.
std::string StandardFailureText(const media::MediaError& error, bool reading, std::chrono::milliseconds silence) {
  switch (error.What()) {
    case media::Failure::kTimeout:
      return reading ? "sent nothing for " + GapText(silence) + ": session closed, opened again with backoff"
                     : "no answer to the session's opening";
    case media::Failure::kUnauthorized:
      return "refused: wrong user or password (RTSP 401)";
    case media::Failure::kNotFound:
      return "refused: no such stream path (RTSP 404)";
    case media::Failure::kServerError:
      return "refused: the camera's server is full or failing (RTSP 5xx)";
    case media::Failure::kRefused:
      return std::string("refused: ") + error.what();
    case media::Failure::kEndOfStream:
      return "ended the session";
    case media::Failure::kUnsupported:
      return std::string("sends what this client does not record: ") + error.what();
    case media::Failure::kOther:
      break;
  }
  return std::string("failed: ") + error.what();
}

}  // namespace

StandardStream::StandardStream(Source source, const StandardLimits& limits, Clock& clock, Say say, Sink sink,
                               Count dropped)
    : source_(std::move(source)),
      limits_(limits),
      clock_(clock),
      say_(std::move(say)),
      sink_(std::move(sink)),
      counted_(std::move(dropped)),
      backoff_(limits.firstBackoff) {}

StandardStream::~StandardStream() {
  Stop();
  Close();
}

void StandardStream::Stop() {
  {
    std::lock_guard hold(waitLock_);
    stop_ = true;
  }
  woken_.notify_all();
}

void StandardStream::SayOnce(bool& said, const std::string& text) {
  if (said) return;
  said = true;
  say_(source_.printable + ": " + text);
}

void StandardStream::Drop() {
  ++dropped_;
  if (counted_) counted_();
}

void StandardStream::Close() {
  session_.reset();
  stretch_.reset();
  heldFrames_.clear();
  anchor_.NewSession();
}

void StandardStream::HandOnPlaced(std::vector<std::uint8_t>* spare) {
  const std::size_t count = std::min(placed_.size(), heldFrames_.size());
  bool refused = false;
  for (std::size_t i = 0; i < count; ++i) {
    const StreamTimeAnchor::Placed& placed = placed_[i];
    if (!placed.reanchored.empty()) {
      say_(source_.printable + ": its stream's times " + placed.reanchored +
           ": anchored again to this machine's clock");
    }
    Frame& frame = heldFrames_[i];
    if (refused) {
      Drop();
      continue;
    }
    frame.time = placed.time;
    frame.presentation = placed.presentation;
    const bool jpeg = frame.stretch == nullptr;
    refused = !sink_(std::move(frame));
    // A sink that copied the bytes left them: their block serves the next read.
    if (spare != nullptr && spare->empty()) spare->swap(frame.bytes);
    if (refused) {
      Drop();
      if (!jpeg) awaitingKey_ = lostKey_ = true;
    }
  }
  heldFrames_.erase(heldFrames_.begin(), heldFrames_.begin() + static_cast<std::ptrdiff_t>(count));
  placed_.clear();
}

void StandardStream::HandOnHeld() {
  if (heldFrames_.empty()) return;
  anchor_.Release(placed_);
  HandOnPlaced(nullptr);
}

void StandardStream::WaitAtMost(Ticks wait) {
  // At most a second at a time, so the owner's loop beats its heartbeat and handles its events.
  std::unique_lock hold(waitLock_);
  woken_.wait_for(hold, std::min<Ticks>(wait, Ticks{1000}), [this] { return stop_.load(); });
}

void StandardStream::Pass() {
  if (stop_) return;
  if (held_) {
    Close();
    WaitAtMost(Ticks{1000});
    return;
  }
  if (!session_) {
    const Ticks now = clock_.TickNow();
    if (now < nextOpen_) {
      WaitAtMost(nextOpen_ - now);
      return;
    }
    Open();
    return;
  }
  try {
    session_->Read(reading_);
  } catch (const media::MediaError& error) {
    Failed(error, true);
    return;
  }
  // Units the session dropped whole, damaged by RTP packets lost before them: counted, said once.
  for (const std::uint64_t damaged = session_->Damaged(); damagedSeen_ < damaged; ++damagedSeen_) {
    SayOnce(damagedSaid_, "frames damaged by lost RTP packets: dropped and counted");
    Drop();
  }
  Take(reading_);
}

void StandardStream::Open() {
  media::RtspSession::Options options;
  options.url = source_.url;
  options.udp = source_.udp;
  options.timeout = limits_.openTimeout;
  options.stop = &stop_;
  try {
    session_ = std::make_unique<media::RtspSession>(options);
    session_->SetTimeout(limits_.readTimeout);
    format_ = session_->Format();
  } catch (const media::MediaError& error) {
    session_.reset();
    Failed(error, false);
    return;
  }
  stretch_.reset();
  damagedSeen_ = 0;
  anchor_.NewSession();
  awaitingKey_ = true;
  lostKey_ = false;
  lastKey_ = clock_.TickNow();
}

void StandardStream::Failed(const media::MediaError& error, bool reading) {
  // The frames the session gave before it ended are the camera's as much as any.
  HandOnHeld();
  Close();
  if (stop_) return;
  const Ticks now = clock_.TickNow();
  const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastFrame_);
  if (failureSaid_ != error.What()) {
    failureSaid_ = error.What();
    say_(source_.printable + ": " + StandardFailureText(error, reading, std::min(silence, limits_.readTimeout)));
  }
  nextOpen_ = now + backoff_;
  backoff_ = std::min(backoff_ * 2, limits_.maxBackoff);
}

bool StandardStream::StretchFor(const media::Frame& frame) {
  std::vector<std::uint8_t> sets = media::ParameterSetsOf(format_.codec, frame.bytes);
  if (sets.empty()) sets = stretch_ ? stretch_->parameter_sets : format_.parameter_sets;
  if (stretch_ && sets == stretch_->parameter_sets) return true;
  if (sets.empty() || sets.size() > StreamDescriptor::kMaxParameterBytes) {
    SayOnce(undecodableSaid_,
            sets.empty() ? "a key frame without parameter sets: refused" : "parameter sets over 4 KiB: refused");
    return false;
  }
  // The picture's size is the decoder's word on the new parameter sets: one key frame decoded per stretch.
  int width = 0;
  int height = 0;
  try {
    media::StreamFormat format = format_;
    format.parameter_sets = sets;
    media::VideoDecoder decoder(format);
    // A stream with B-frames holds its key frame's picture back until later frames come: let it go.
    if (decoder.Decode(frame) == 0) decoder.Flush();
    width = decoder.Width();
    height = decoder.Height();
    anchor_.DeclareReorderDepth(decoder.ReorderDepth());
  } catch (const media::MediaError& error) {
    SayOnce(undecodableSaid_, std::string("a key frame that does not decode: ") + error.what());
    return false;
  }
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
    SayOnce(undecodableSaid_, "a key frame without a picture of a size this client records");
    return false;
  }
  auto stretch = std::make_shared<StreamStretch>();
  stretch->codec = format_.codec == media::Codec::kH265 ? StreamCodec::kH265 : StreamCodec::kH264;
  stretch->width = static_cast<std::uint16_t>(width);
  stretch->height = static_cast<std::uint16_t>(height);
  stretch->parameter_sets = std::move(sets);
  stretch_ = std::move(stretch);
  return true;
}

void StandardStream::Take(media::Frame& frame) {
  const Ticks now = clock_.TickNow();
  const bool jpeg = format_.codec == media::Codec::kMjpeg;
  if (frame.bytes.empty()) return;
  if (frame.bytes.size() > limits_.maxUnitBytes) {
    HandOnHeld();
    SayOnce(oversizeSaid_, "a frame of " + std::to_string(frame.bytes.size()) + " bytes, over the bound of " +
                               std::to_string(limits_.maxUnitBytes) + ": refused");
    Drop();
    if (!jpeg) awaitingKey_ = lostKey_ = true;
    return;
  }
  const bool key = jpeg || frame.key;
  if (!key && now - lastKey_ > limits_.maxKeyless) {
    // Nothing of such a run could be kept whole: drop it, and try a session that starts with a key frame.
    HandOnHeld();
    SayOnce(keylessSaid_,
            "no key frame for over " + GapText(limits_.maxKeyless) + ": its frames refused, session opened again");
    Drop();
    Close();
    nextOpen_ = now + backoff_;
    backoff_ = std::min(backoff_ * 2, limits_.maxBackoff);
    return;
  }
  if (!jpeg) {
    if (key) {
      HandOnHeld();
      if (!StretchFor(frame)) {
        awaitingKey_ = lostKey_ = true;
        Drop();
        return;
      }
      lastKey_ = now;
      awaitingKey_ = lostKey_ = false;
      keylessSaid_ = false;
    } else if (awaitingKey_) {
      // A session's frames before its first key frame, or after a dropped one: nothing decodes them.
      if (lostKey_) Drop();
      return;
    } else {
      // New parameter sets on a frame that is not a key frame: the stretch ends here, the next key frame starts one.
      const auto sets = media::ParameterSetsOf(format_.codec, frame.bytes);
      if (!sets.empty() && sets != stretch_->parameter_sets) {
        HandOnHeld();
        SayOnce(midStretchSaid_,
                "new parameter sets on a frame that is not a key frame: dropped up to the next key frame");
        awaitingKey_ = lostKey_ = true;
        Drop();
        return;
      }
    }
  }
  anchor_.Place(frame.pts, clock_.WallNow(), placed_);
  if (failureSaid_ && everFramed_) {
    say_(source_.printable + ": sends again after a gap of " + GapText(now - lastFrame_));
  } else if (failureSaid_) {
    say_(source_.printable + ": sends");
  }
  failureSaid_.reset();
  backoff_ = limits_.firstBackoff;
  lastFrame_ = now;
  everFramed_ = true;
  Frame out;
  out.bytes = std::move(frame.bytes);
  out.stretch = jpeg ? nullptr : stretch_;
  out.key = key;
  heldFrames_.push_back(std::move(out));
  // Placed at once, or held with the frames before it until the anchor places them all.
  HandOnPlaced(&frame.bytes);
}

}  // namespace kd
