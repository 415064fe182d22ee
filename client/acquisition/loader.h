#pragma once

#include <cstdint>
#include <string>

#include "client/acquisition/qv_loader_map.h"
#include "client/core/frame_queues.h"
#include "foundation/critical_section.h"
#include "foundation/gexception.h"
#include "foundation/gproperty.h"
#include "foundation/kd_base_thread.h"
#include "settings/kd_setup.h"

namespace kd {

class KDStatistic;

// What a frame producer needs to hand its frames to the decoding side: its queues, their shared lock, the
// statistics, the per-camera sequence numbers and the frame being fetched.
class Loader : public KDBaseThread {
 public:
  // The first camera number; a loader of several sensors adds the current one.
  virtual int CurrentCameraNumber() const { return firstCamera_; }
  int FirstCamera() const { return firstCamera_; }

 protected:
  Loader(GLog* log, KDSetup* settings, KDStatistic* statistic, int first_camera, FrameFifo& frames,
         GSysCriticalSection& frames_lock, std::uint32_t capacity, PrimaryQueueZoom& zoom, PrintQueue* print);

  FrameFifo* const frameQueue_;
  PrimaryQueueZoom* const zoomQueue_;
  const int firstCamera_;
  LoaderMap<int, std::uint32_t> sequence_;  // last sequence number per camera
  const std::uint32_t capacity_;
  KDStatistic* const statistic_;
  LoaderInfo frame_;  // the frame being fetched and handed off
  PrintQueue* const printQueue_;
  bool lockHeld_ = false;  // only while teardown holds the frame-queue lock
  GSysCriticalSection* const framesLock_;
};

// A loader whose camera may have several sensors, each with a camera number of its own.
class QVLoaderPreliminary : public Loader {
 public:
  // A camera number that should be one of the loader's and is not.
  class ELxception : public GException {
   public:
    explicit ELxception(int camera) : GException(1, ("bad camera number: " + std::to_string(camera)).c_str(), 0) {}
  };

  int CurrentCameraNumber() const override { return firstCamera_ + currentSensor_.Get() - 1; }

 protected:
  QVLoaderPreliminary(GLog* log, KDSetup* settings, KDStatistic* statistic, int first_camera, FrameFifo& frames,
                      GSysCriticalSection& frames_lock, std::uint32_t capacity, PrimaryQueueZoom& zoom,
                      PrintQueue* print);

  void NoSensorChange(GProperty<QVLoaderPreliminary, int>&) {}

  GProperty<QVLoaderPreliminary, int> currentSensor_;
  KDSetup::Camera camera_;  // as read from the camera by the last attach
};

}  // namespace kd
