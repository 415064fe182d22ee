#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "client/acquisition/loader.h"
#include "client/acquisition/standard_stream.h"
#include "client/core/coded_live.h"
#include "foundation/clock.h"
#include "settings/standard_camera.h"

namespace kd {

// The thread that reads one of a standard camera's streams: a worker of its own, registered as every worker is,
// so that the watchdog sees it hang (it beats once a pass, and a pass ends within about a second past the
// stream's time-outs) as it sees its loader's. Its loader owns it and the stream; a stop ends the pass at once.
class StandardStreamThread : public KDBaseThread {
 public:
  StandardStreamThread(GLog* log, KDSetup* settings, StandardStream& stream);

 protected:
  void Step() override;
  void WakeForStop() override;

 private:
  StandardStream& stream_;
};

// The loader of a standard camera (a camera section with url=): its main stream and its sub-stream
// (substream_url) each read on a StandardStreamThread it owns, blocking in its RTSP session with a deadline on
// every call. Frames go to the camera's frame queue as LoaderInfo: an H.264 or H.265 access unit
// with its stretch and key flag, or an MJPEG frame as a maker's camera's JPEG frame is (no stretch). The main
// stream's frames are marked for recording while the camera's recording is enabled; the sub-stream's carry
// coded.substream and are never recorded. Both streams' coded frames go to `live` too (when given), for the
// servers' live viewers, whether the frame queue takes them or not. A camera switched off (cmENABLED 0) holds no
// session. Each stream runs on a thread of its own, so the loader's thread is free for its events whatever the camera
// does: a change of the camera's keys (kdm_camera_source_changed) ends both sessions and opens the new address at once,
// and a photo asked (kdm_photo) marks the main stream's next frame. A stop ends every thread within a second.
class StandardLoader : public Loader {
 public:
  StandardLoader(GLog* log, KDSetup* settings, KDStatistic* statistic, int camera, StandardSource source,
                 FrameFifo& frames, GSysCriticalSection& frames_lock, std::uint32_t capacity, PrimaryQueueZoom& zoom,
                 PrintQueue* print, Clock& clock = RealClock::Instance(), StandardLimits limits = {},
                 CodedLiveFeeds* live = nullptr);
  ~StandardLoader() override;

  // The stream threads made with the loader, counted with it. A change of the keys that adds or drops the
  // sub-stream changes the threads running, not this count: the watchdog takes that for a thread lost or found.
  int HelperThreads() const noexcept override { return helperThreads_; }

  // Frames refused by a bound (unit size, a run without a key frame, the queue full) and those dropped after
  // them up to the next key frame, both streams together.
  std::uint64_t DroppedFrames() const;

 protected:
  void Prepare() override;
  void Step() override;
  void WakeForStop() override;
  void BeforeDestruction() override;

 private:
  void OnSourceChanged(Event& event);
  void OnPhoto(Event& event);
  // The streams of source_ made with their threads, suspended; then started; stopped and joined.
  void MakeStreams();
  void RunStreams();
  void StopStreams();
  bool Push(StandardStream::Frame&& frame, bool substream);
  // Under framesLock_: a frame of `size` bytes would be one too many waiting.
  bool QueueFull(std::size_t size) const;
  // The camera's cmENABLED or cmSAVE_ENABLED as set now.
  bool Switch(CAMERA_PROPERTY property);
  void Say(const std::string& text);
  std::string CameraText(const RtspAddress& address) const;

  Clock& clock_;
  const StandardLimits limits_;
  CodedLiveFeeds* const live_;
  int helperThreads_ = 0;
  StandardSource source_;       // replaced only while no stream thread runs
  bool overflowSaid_ = false;   // guarded by framesLock_: both streams push
  bool sourceRefused_ = false;  // the section's keys as changed do not parse: no stream runs
  // 0 none, else the PHOTO_MODE asked (1 photo, 2 photo and print) for the main stream's next frame.
  std::atomic<std::uint8_t> photoAsked_{0};
  // Replaced on the loader's thread; a stop (any thread) and the counts read them under streamsLock_.
  mutable std::mutex streamsLock_;
  std::unique_ptr<StandardStream> main_;
  std::unique_ptr<StandardStream> sub_;
  // After the streams: stopped and gone before them.
  KDBaseThread::Owned<StandardStreamThread> mainThread_;
  KDBaseThread::Owned<StandardStreamThread> subThread_;
};

}  // namespace kd
