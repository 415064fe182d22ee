#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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
// stream's time-outs) as it sees its loader's. Its loader owns it for its whole life and hands it the stream to
// read, or none (it then waits, beating once a second): a change of the camera's keys replaces the stream, never
// the thread, so the registered threads stay those the loader was counted with. A stop ends the pass at once.
class StandardStreamThread : public KDBaseThread {
 public:
  static constexpr std::chrono::milliseconds kIdleBeat{1000};

  StandardStreamThread(GLog* log, KDSetup* settings);

  // The stream read from now on (null: none); the one read before is stopped, and the call waits, until
  // `deadline` at most, for the thread to let go of it. False when the thread still held it then (its pass hangs:
  // the watchdog names it).
  bool Read(std::shared_ptr<StandardStream> stream, std::chrono::milliseconds deadline);

 protected:
  void Step() override;
  void AwaitNextStep(std::chrono::milliseconds interval) override;
  void WakeForStop() override;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::shared_ptr<StandardStream> stream_;   // guarded by lock_
  const StandardStream* passing_ = nullptr;  // guarded by lock_: the stream whose pass runs now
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

  // Its two stream threads (main stream and sub-stream), made with the loader and kept until it ends whatever the
  // keys say, so that the watchdog's count of registered threads holds across every change of the keys.
  static constexpr int kStreamThreads = 2;
  int HelperThreads() const noexcept override { return kStreamThreads; }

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
  // The streams of source_ made and handed to their threads; the threads started; the streams taken from them;
  // the threads stopped and joined.
  void MakeStreams();
  void RunStreams();
  void DropStreams();
  void StopStreams();
  // A frame of the streams made as `generation`: one of streams dropped since is refused.
  bool Push(StandardStream::Frame&& frame, bool substream, std::uint64_t generation);
  // Under framesLock_: a frame of `size` bytes would be one too many waiting.
  bool QueueFull(std::size_t size) const;
  // The camera's cmENABLED or cmSAVE_ENABLED as set now.
  bool Switch(CAMERA_PROPERTY property);
  void Say(const std::string& text);
  std::string CameraText(const RtspAddress& address) const;

  Clock& clock_;
  const StandardLimits limits_;
  CodedLiveFeeds* const live_;
  std::atomic<std::uint64_t> generation_{0};  // of the streams made last
  StandardSource source_;                     // replaced only while no stream thread runs
  bool overflowSaid_ = false;                 // guarded by framesLock_: both streams push
  bool sourceRefused_ = false;                // the section's keys as changed do not parse: no stream runs
  // 0 none, else the PHOTO_MODE asked (1 photo, 2 photo and print) for the main stream's next frame.
  std::atomic<std::uint8_t> photoAsked_{0};
  // Replaced on the loader's thread; a stop (any thread) and the counts read them under streamsLock_.
  mutable std::mutex streamsLock_;
  std::shared_ptr<StandardStream> main_;
  std::shared_ptr<StandardStream> sub_;
  // Made with the loader, after the streams: stopped and gone before them.
  KDBaseThread::Owned<StandardStreamThread> mainThread_;
  KDBaseThread::Owned<StandardStreamThread> subThread_;
};

}  // namespace kd
