#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "client/core/frame_queues.h"
#include "client/core/frame_records.h"
#include "client/decoding/coded_decoding.h"
#include "foundation/clock.h"
#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/imcodec_import.h"
#include "foundation/kd_base_thread.h"
#include "foundation/pool.h"
#include "foundation/win_bitmap.h"

namespace kd {

class KDStatistic;

// A decoder: takes frames from the zoom queue and, in turn, from the per-camera frame queues, drops what
// no tile, zoom window, recording or remote client needs, decodes the rest into pooled bitmaps and hands
// them to the camera's display queue and to the analysis queue, with half and quarter JPEG copies for
// remote clients. Several decoders share the queues; each frame is taken by exactly one of them. Every
// decoder gets every event, so all keep the same state; handlers run on the decoder's own thread.
//
// Locks: the zoom queue's, the frame queues', the display queues' and the analysis queue's, each held
// only to take one frame, push one record, clear or read a size; never two at once, never around the codec.
class ThreadDecompress : public KDBaseThread {
 public:
  struct MotionInfo {
    bool saveModeOn = false;  // the camera's save mode is not 0
  };

  // Made suspended through KDBaseThread::Create with the engine's queues and locks (display queues: index
  // camera - 1). The clock gives the age of frames.
  ThreadDecompress(GLog* log, KDSetup* settings, KDStatistic* statistic, FrameFifos* frameQueues,
                   GSysCriticalSection* frameQueuesLock, unsigned queueCapacity, PrimaryQueueZoom* zoomQueue,
                   AnalysisQueue* analysisQueue, GSysCriticalSection* analysisLock, DisplayQueues* displayQueues,
                   GSysCriticalSection* displayLock, const Clock& clock = RealClock::Instance());

  // One pass over the zoom queue and every camera; public so that a caller without the thread (a test, as
  // the dispatcher's turn) can run it on its own thread while the decoder is suspended.
  void Step() override;

 private:
  template <class T>
  using PooledSet = std::set<T, std::less<T>, gallocator_static<T>>;

  // A reduced JPEG copy of `current` for remote clients.
  struct CopyPlan {
    IMAGE_REGIME regime{};
    int factor = 0;
  };

  void Take(const LoaderInfo& frame, CodedCameras::Camera* claimed);
  // Lets go of the camera whose coded frame was taken, under the frame queues' lock.
  void ReleaseClaim();
  void Process();
  void DirectPath();
  // A standard camera's coded frame: passed on unchanged for recording, decoded only for a look or motion.
  void CodedPath();
  // The picture of a coded frame: `shown` on screen now, `measured` by motion too, `photo` kept whole.
  KdBitmap CodedPicture(StreamDecode& stream, bool shown, bool measured, bool photo);
  void PushCodedAnalysis(const LCommonInfo& record);
  bool HasSubstream(int camera);
  void Policy();
  void Decode();
  int DecodeScale(int camera);
  std::uint8_t DecodeMode() const;
  bool FlagA() const;
  // Whole milliseconds between the clock's now and the frame's time, either way.
  std::int64_t Age() const;
  bool DisplayHasRoom(int camera);
  std::size_t AnalysisSize();
  bool ZoomQueueEmpty();
  void PushDisplay(int camera, const LCommonInfo& record);
  void PushAnalysis(const LCommonInfo& record);
  int CameraPropertyNumber(int camera, int property);
  // The copies `current` gets; a copy that fails is reported and left out.
  std::vector<LCommonInfo> MakeReducedCopies();
  void MakeReducedCopy(const CopyPlan& plan, std::vector<LCommonInfo>& copies);
  int ReadNumberSetting(const char* section, const char* key, const char* default_text);

  void OnRequestBitmap(int width, int height, int bytes_per_pixel, GBBitmap** target);
  void OnLine();
  void OnWarning(int code, int count);

  void OnShowChange(Event& event);
  void OnSetCameraProperty(Event& event);
  void OnSetDefaultCameraProperties(Event& event);
  void OnIdle(Event& event);
  void OnZoom(Event& event);
  void OnFullResolution(Event& event);
  void OnArchiveEnabled(Event& event);
  void OnCameraSourceChanged(Event& event);
  void OnTestVideoAccept(Event& event);
  void OnTestDecompressAccept(Event& event);
  void OnTestDecompressMode(Event& event);
  void OnTestUseIntelIpp(Event& event);
  void OnTestReadLineFactor(Event& event);
  void OnTestUsePrimaryQueueSize(Event& event);

  FrameFifos* const frameQueues;
  GSysCriticalSection* const frameQueuesLock;
  const unsigned queueCapacity;
  PrimaryQueueZoom* const zoomQueue;
  AnalysisQueue* const analysisQueue;
  GSysCriticalSection* const analysisLock;
  DisplayQueues* const displayQueues;
  GSysCriticalSection* const displayLock;
  ImcodecImportUse<ThreadDecompress> codec;
  ImcodecImportUse<ThreadDecompress> inetCodec;
  std::uint8_t pictureQuality = 1;
  std::uint8_t allCamerasQuality = 2;
  std::map<int, int> cameraScale;
  unsigned lineCount = 0;
  int readLineFactor = 4;
  // When the decoding last gave way to other threads; kept across frames, as a run of frames decodes on.
  std::chrono::steady_clock::time_point yieldedAt;
  int bigCamera = 0;
  unsigned queueBacklog = 0;
  int analysisLimit = 32;
  int maxImageDelay = 1000;
  bool allCamerasMode = true;
  bool active = false;
  bool lastTooOld = false;
  bool lastBacklog = false;
  bool usePrimaryQueueSize = true;
  KDStatistic* const statistic;
  std::map<int, MotionInfo> motionInfo;
  LCommonInfo current;
  WinBitmap inetHalf;
  WinBitmap inetQuarter;
  PooledSet<int> openZooms;
  PooledSet<int> fullResCameras;
  std::map<int, bool> archiveCameras;
  bool videoAccept = true;
  bool decompressAccept = true;
  int decompressMode = 0;

  const Clock& clock_;
  std::set<int> reportedCameras_;  // camera numbers outside 1..count already logged

  // Smaller decoding for grid tiles that show less than the picture ("kdm_tile_reduction" from the live
  // view): the factor by which a frame that only a tile shows is decoded smaller than its scale.
  void OnTileReduction(Event& event);
  int TileReduction(int scale);
  std::map<int, int> tileReductions_;  // camera -> 1, 2, 4 or 8; a camera not in it, 1

  // The size a standard camera's single view shows its picture at ("kdm_view_size" from the live view), so
  // that its picture is made at that size in the one conversion; a camera not in it is shown whole.
  struct ViewSize {
    int width = 0;
    int height = 0;
  };
  void OnViewSize(Event& event);
  std::map<int, ViewSize> viewSizes_;
  // The part of its camera's picture a zoom window shows and the size it shows it at ("kdm_view_size" with
  // "zoom"), so that only that part is converted, at that size.
  struct ZoomPart {
    int camera = 0;
    int pictureWidth = 0;  // the picture the part is of
    int pictureHeight = 0;
    TRect part;
    ViewSize size;
  };
  void OnZoomPart(Event& event, int id);
  // The parts of the camera's picture every open zoom window on it shows, into codedParts_; false (none kept)
  // where a window has none this picture holds: the picture is then made whole and the windows cut it.
  bool MakeZoomParts(StreamDecode& stream);
  std::map<int, ZoomPart> zoomParts_;    // zoom id -> its part
  std::vector<LCommonInfo> codedParts_;  // the parts made for the current frame, kept for their room
  // The camera each open zoom window cuts ("kdm_zoom" "cam"; 0 or none: any), and whether one cuts `camera`:
  // its standard camera's picture is then made whole.
  bool ZoomCuts(int camera) const;
  std::map<int, int> zoomCameras_;

  // Standard cameras: the decoding state the decoders of these queues share, the camera whose coded frame
  // `current` is while this decoder holds it, which cameras have a sub-stream, and the cameras whose
  // dropped recording frames were said.
  std::shared_ptr<CodedCameras> codedCameras_;
  CodedCameras::Camera* claimed_ = nullptr;
  std::map<int, bool> substreams_;
  std::set<int> codedDropsSaid_;
};

}  // namespace kd
