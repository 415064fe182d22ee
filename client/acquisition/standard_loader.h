#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "client/acquisition/loader.h"
#include "client/acquisition/standard_stream.h"
#include "client/core/coded_live.h"
#include "foundation/clock.h"
#include "settings/standard_camera.h"

namespace kd {

// The thread that reads a standard camera's sub-stream: a worker of its own, registered as every worker is, so
// that the watchdog sees it hang (its heartbeat beats once a pass, and a pass ends within about a second past the
// stream's time-outs) as it sees its loader's. Its loader owns it and the stream; a stop ends the pass at once.
class StandardSubStreamThread : public KDBaseThread {
 public:
  StandardSubStreamThread(GLog* log, KDSetup* settings, StandardStream& stream);

 protected:
  void Step() override;
  void WakeForStop() override;

 private:
  StandardStream& stream_;
};

// The loader of a standard camera (a camera section with url=): its main stream read on the loader's own
// thread, its sub-stream (substream_url) on a second one it owns (StandardSubStreamThread), each blocking in its RTSP
// session with a deadline on every call. Frames go to the camera's frame queue as LoaderInfo: an H.264 or H.265 access
// unit with its stretch and key flag, or an MJPEG frame as a maker's camera's JPEG frame is (no stretch). The main
// stream's frames are marked for recording while the camera's recording is enabled; the sub-stream's carry
// coded.substream and are never recorded. Both streams' coded frames go to `live` too (when given), for the
// servers' live viewers, whether the frame queue takes them or not. A camera switched off (cmENABLED 0) holds no
// session. A stop ends both threads within a second whatever the camera does.
class StandardLoader : public Loader {
 public:
  StandardLoader(GLog* log, KDSetup* settings, KDStatistic* statistic, int camera, StandardSource source,
                 FrameFifo& frames, GSysCriticalSection& frames_lock, std::uint32_t capacity, PrimaryQueueZoom& zoom,
                 PrintQueue* print, Clock& clock = RealClock::Instance(), StandardLimits limits = {},
                 CodedLiveFeeds* live = nullptr);
  ~StandardLoader() override;

  // Frames refused by a bound (unit size, a run without a key frame, the queue full) and those dropped after
  // them up to the next key frame, both streams together.
  std::uint64_t DroppedFrames() const;
  // The sub-stream's thread, registered beside this one from construction.
  int HelperThreads() const noexcept override { return subThread_ ? 1 : 0; }

 protected:
  void Prepare() override;
  void Step() override;
  void WakeForStop() override;
  void BeforeDestruction() override;

 private:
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
  const StandardSource source_;
  bool overflowSaid_ = false;  // guarded by framesLock_: both streams push
  std::unique_ptr<StandardStream> main_;
  std::unique_ptr<StandardStream> sub_;
  KDBaseThread::Owned<StandardSubStreamThread> subThread_;  // after sub_: stopped and gone before it
};

}  // namespace kd
