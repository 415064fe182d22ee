/*
 * Loads, checks and stores the settings of one standard camera, and tries out such a camera over
 * RTSP. Save validates everything first, then writes through the settings store and announces the
 * change with an event. The probe is independent of that: its thread calls Run, which opens a
 * session, waits for a key frame and times the frames that follow, then hands the outcome to the
 * callback. The destructor and that thread share only stop_, which also cuts short a session in
 * progress.
 */
#include "client/forms/camera/standard_camera_page.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "adapters/media/rtsp_session.h"
#include "adapters/media/video_decoder.h"
#include "client/core/kd_event_queue.h"
#include "foundation/event.h"
#include "foundation/kdexception.h"

namespace kd {

namespace {

constexpr std::int64_t kProbeRtpClock = 90000;
// About a second of a 25 or 30 frames/s stream, and a bound for a camera that sends hundreds.
constexpr int kProbeMostFrames = 64;
// Counted in ticks of the 90000 Hz clock, so one second of stream time.
constexpr std::int64_t kProbeSpan = kProbeRtpClock;
// As the editor's own posts.
constexpr signed char kProbeEventPriority = 5;

std::string ProbeSectionOf(int camera) { return "camera" + std::to_string(camera); }

std::string ProbeCodecName(media::Codec codec) {
  switch (codec) {
    case media::Codec::kH264:
      return "H.264";
    case media::Codec::kH265:
      return "H.265";
    case media::Codec::kMjpeg:
      return "MJPEG";
  }
  return "?";
}

}  // namespace

// A key the store refuses to give reads as empty, so a camera without these keys loads as blank
// fields. Any transport other than "udp" loads as TCP.
StandardCameraFields StandardCameraPage::Load(int camera) {
  const std::string section = ProbeSectionOf(camera);
  const auto get = [&](std::string_view key) {
    try {
      return settings_.Get(section, key);
    } catch (const ESETException&) {
      return std::string();
    }
  };
  StandardCameraFields fields;
  fields.url = get(kUrlKey);
  fields.substream_url = get(kSubstreamUrlKey);
  fields.user = get(kUserKey);
  fields.password = get(kPasswordKey);
  fields.udp = get(kTransportKey) == "udp";
  return fields;
}

std::string StandardCameraPage::AddressRefusal(std::string_view url, bool required) {
  if (url.empty()) return required ? "no address" : std::string();
  std::string why;
  return ParseRtspAddress(url, &why) ? std::string() : why;
}

// All checks run before the first Put, so refused input leaves the store untouched. Both addresses
// may be empty, but a sub-stream needs a main stream beside it.
std::string StandardCameraPage::Save(int camera, const StandardCameraFields& fields) {
  if (admin_ && !admin_()) return "the operator is no administrator";
  if (camera < 1) return "no camera chosen";
  if (std::string why = AddressRefusal(fields.url, false); !why.empty()) return "stream address: " + why;
  if (fields.url.empty() && !fields.substream_url.empty()) return "a sub-stream address without a stream address";
  if (std::string why = AddressRefusal(fields.substream_url, false); !why.empty()) return "sub-stream address: " + why;
  const std::string section = ProbeSectionOf(camera);
  try {
    // Put refuses a line break, so no value adds a key; an empty value leaves the key out of the file.
    settings_.Put(section, kUrlKey, fields.url, true);
    settings_.Put(section, kSubstreamUrlKey, fields.substream_url, true);
    settings_.Put(section, kUserKey, fields.user, true);
    settings_.Put(section, kPasswordKey, fields.password, true);
    // No address: the camera is a maker's camera again, and its section keeps none of these keys.
    settings_.Put(section, kTransportKey, fields.url.empty() ? "" : fields.udp ? "udp" : "tcp", true);
    if (settings_.HasUnsavedChanges()) settings_.Save();
  } catch (const GException& e) {
    return e.what();
  }
  // Posted only after the values are stored and the file is saved, so whoever reacts by reading
  // the settings finds the new ones. An exception above returns before this point.
  PostEvent(Event("kdm_camera_source_changed", "cam", std::to_string(camera), kProbeEventPriority));
  return {};
}

std::string StandardCameraProbeText(const StandardCameraProbeOutcome& outcome) {
  if (outcome.connected) {
    std::string text =
        ProbeCodecName(outcome.codec) + ", " + std::to_string(outcome.width) + "x" + std::to_string(outcome.height);
    if (outcome.frame_rate > 0) {
      char rate[32];
      // Three significant digits: 29.97 is shown as 30, and 12.5 stays 12.5.
      std::snprintf(rate, sizeof rate, "%.3g", outcome.frame_rate);
      text += std::string(", ") + rate + " frames/s";
    } else {
      text += ", frame rate not measured";
    }
    return text;
  }
  switch (outcome.failure) {
    case media::Failure::kTimeout:
      return "No answer from the camera before the deadline";
    case media::Failure::kUnauthorized:
      return "Wrong user or password (the camera answered 401)";
    case media::Failure::kNotFound:
      return "No such stream on the camera (404): check the path";
    case media::Failure::kServerError:
      return "The camera refused: it is full or failing (5xx)";
    case media::Failure::kRefused:
      return "The camera refused the session: " + outcome.detail;
    case media::Failure::kEndOfStream:
      return "The camera ended the session";
    case media::Failure::kUnsupported:
      return "A codec or stream this client does not record: " + outcome.detail;
    case media::Failure::kOther:
      break;
  }
  return "Could not connect: " + outcome.detail;
}

// The thread works on its own copies of source, deadline and done, so the caller's may go away.
// The callback must not destroy the probe, as the thread would then be joining itself.
StandardCameraProbe::StandardCameraProbe(const StandardSource& source, std::chrono::milliseconds deadline, Done done)
    : thread_([this, source, deadline, done = std::move(done)] {
        const StandardCameraProbeOutcome outcome = Run(source, deadline, stop_);
        if (!stop_) done(outcome);
      }) {}

// The flag has to be set before the join, or the destructor could wait for the rest of the
// deadline. A callback already running is waited for, so none runs after the destructor returns.
StandardCameraProbe::~StandardCameraProbe() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// Blocks the calling thread until the outcome is known. A MediaError is turned into a failure in
// the outcome instead of reaching the caller.
StandardCameraProbeOutcome StandardCameraProbe::Run(const StandardSource& source, std::chrono::milliseconds deadline,
                                                    const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + deadline;
  const auto remaining = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // Never below 1 ms, so the session is not handed a zero or negative timeout when the deadline
    // passes between the loop's check and this call.
    return std::max(left, std::chrono::milliseconds(1));
  };
  StandardCameraProbeOutcome outcome;
  bool keyed = false;
  std::vector<std::int64_t> times;
  // Divides the intervals, one fewer than the times, by the ticks between first and last: 26 times
  // over 90000 ticks give 25 frames/s. With fewer than two times, or no advance, the rate stays 0.
  const auto measured = [&] {
    if (times.size() >= 2 && times.back() > times.front()) {
      outcome.frame_rate =
          static_cast<double>(times.size() - 1) * kProbeRtpClock / static_cast<double>(times.back() - times.front());
    }
    outcome.connected = keyed;
  };
  try {
    media::RtspSession::Options options;
    options.url = source.MainToOpen();
    options.udp = source.udp;
    options.timeout = deadline;
    options.stop = &stop;
    media::RtspSession session(options);
    const media::StreamFormat format = session.Format();
    outcome.codec = format.codec;
    outcome.width = format.width;
    outcome.height = format.height;
    std::optional<media::VideoDecoder> decoder;
    // Ends at 64 frames, at the deadline or after a second of stream time, whichever comes first.
    // At 25 frames/s the times are 3600 ticks apart, so the 26th timed frame ends it.
    for (int frames = 0; frames < kProbeMostFrames && Clock::now() < end; ++frames) {
      session.SetTimeout(remaining());
      const media::Frame frame = session.Read();
      // Decoding can only start at a key frame, so earlier frames are dropped and are not timed,
      // though they count towards the 64.
      if (!keyed && !frame.key) continue;
      if (!keyed && (outcome.width == 0 || outcome.height == 0)) {
        decoder.emplace(format);
        if (decoder->Decode(frame) > 0) {
          outcome.width = decoder->Width();
          outcome.height = decoder->Height();
        }
      }
      keyed = true;
      // A frame without a time still proves the connection but cannot serve the measurement.
      if (frame.pts != media::kNoTime) times.push_back(frame.pts);
      if (times.size() >= 2 && times.back() - times.front() >= kProbeSpan) break;
    }
    measured();
    if (!keyed) {
      outcome.failure = media::Failure::kTimeout;
      outcome.detail = "no key frame before the deadline";
    }
  } catch (const media::MediaError& e) {
    // A deadline passed with pictures seen already is a measure cut short, not a failure.
    measured();
    if (!keyed) {
      outcome.failure = e.What();
      outcome.detail = e.what();
    }
  }
  return outcome;
}

}  // namespace kd
