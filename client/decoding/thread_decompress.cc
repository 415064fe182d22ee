#include "client/decoding/thread_decompress.h"

#include <cmath>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "adapters/media/media_error.h"
#include "adapters/media/video_decoder.h"
#include "client/core/kd_statistic.h"
#include "foundation/conversions.h"
#include "foundation/date_time.h"
#include "foundation/gdi_objects.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "settings/camera_types/camera_model.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

template <class Set>
void Mark(Set& set, int key, bool member) {
  if (member) {
    set.insert(key);
  } else {
    set.erase(key);
  }
}

constexpr IMAGE_REGIME kFull{1};
constexpr IMAGE_REGIME kHalf{2};
constexpr IMAGE_REGIME kQuarter{4};
constexpr IMAGE_REGIME kZoom{5};
constexpr IMAGE_SOURCE kLive{1};
constexpr STATISTIC kTooOld{3};
constexpr unsigned kEmptyStepInterval = 15;
constexpr int kCopyQuality = 50;
// Decoding time after which a decoder gives way between lines, about the scheduler's own time slice. A
// yield every few lines cost a system call and, on a busy machine, a switch to another process each time
// (up to 40 % more processor per frame), and let nobody in much sooner than the scheduler would.
constexpr auto kYieldQuantum = std::chrono::milliseconds(4);
// A coded frame for recording waits in the analysis queue up to this many records: the recorder needs every
// frame of a group of pictures, so the pictures' own bound (32) does not apply to it.
constexpr std::size_t kCodedAnalysisBound = 512;
// Motion on a main stream's key frames measures cells, not pixels: a quarter of each side is plenty.
constexpr int kCodedMotionDivisor = 4;

bool Has(const BaseInfo& frame, std::uint16_t flag) { return (frame.flags & flag) != 0; }

// An optional parameter: absent gives nothing, present goes through the strict conversion.
bool TryNumber(Event& event, const char* key, int& value) {
  std::string text;
  try {
    text = event.Get(key);
  } catch (const EAAException&) {
    return false;
  }
  value = StrToTruncatedInt(text);
  return true;
}

int Number(Event& event, const char* key) { return StrToTruncatedInt(event.Get(key)); }
int Integer(Event& event, const char* key) { return StrToInt(event.Get(key)); }

}  // namespace

ThreadDecompress::ThreadDecompress(GLog* log, KDSetup* settings, KDStatistic* statistic_value, FrameFifos* frame_queues,
                                   GSysCriticalSection* frame_queues_lock, unsigned queue_capacity,
                                   PrimaryQueueZoom* zoom_queue, AnalysisQueue* analysis_queue,
                                   GSysCriticalSection* analysis_lock, DisplayQueues* display_queues,
                                   GSysCriticalSection* display_lock, const Clock& clock)
    : KDBaseThread(log, settings),
      frameQueues(frame_queues),
      frameQueuesLock(frame_queues_lock),
      queueCapacity(queue_capacity),
      zoomQueue(zoom_queue),
      analysisQueue(analysis_queue),
      analysisLock(analysis_lock),
      displayQueues(display_queues),
      displayLock(display_lock),
      codec(this, &ThreadDecompress::OnRequestBitmap, &ThreadDecompress::OnLine, &ThreadDecompress::OnWarning),
      inetCodec(this, nullptr, nullptr, &ThreadDecompress::OnWarning),
      statistic(statistic_value),
      clock_(clock),
      codedCameras_(CodedCameras::For(frame_queues)) {
  current.zoom = LZoomInfo{};
  current.time = DateTime::FromWallTime(clock_.WallNow());

  AddHandler("show_change", &ThreadDecompress::OnShowChange);
  AddHandler("kdm_set_camera_property", &ThreadDecompress::OnSetCameraProperty);
  AddHandler("kdm_set_deflt_camera_properties", &ThreadDecompress::OnSetDefaultCameraProperties);
  AddHandler("kdm_idle", &ThreadDecompress::OnIdle);
  AddHandler("kdm_zoom", &ThreadDecompress::OnZoom);
  AddHandler("kdm_0860_full_res_enabled_on_all_cameras_mode", &ThreadDecompress::OnFullResolution);
  AddHandler("kdm_archive_enabled", &ThreadDecompress::OnArchiveEnabled);
  AddHandler("kdm_camera_source_changed", &ThreadDecompress::OnCameraSourceChanged);
  AddHandler("kdm_test_video_accept", &ThreadDecompress::OnTestVideoAccept);
  AddHandler("kdm_test_decompress_accept", &ThreadDecompress::OnTestDecompressAccept);
  AddHandler("kdm_test_decompress_mode", &ThreadDecompress::OnTestDecompressMode);
  AddHandler("kdm_test_use_intel_ipp", &ThreadDecompress::OnTestUseIntelIpp);
  AddHandler("kdm_test_read_line_factor", &ThreadDecompress::OnTestReadLineFactor);
  AddHandler("kdm_test_use_primary_queue_size", &ThreadDecompress::OnTestUsePrimaryQueueSize);
  AddHandler("kdm_tile_reduction", &ThreadDecompress::OnTileReduction);
  AddHandler("kdm_view_size", &ThreadDecompress::OnViewSize);

  pictureQuality = static_cast<std::uint8_t>(ReadNumberSetting("picture", "quality", "1"));
  allCamerasQuality = static_cast<std::uint8_t>(ReadNumberSetting("test", "all_cameras_quality", "2"));
  maxImageDelay = ReadNumberSetting("test", "max_image_delay", "1000");

  const int cameras = Settings()->GetCameraCount();
  for (int camera = 1; camera <= cameras; ++camera) {
    motionInfo[camera].saveModeOn = CameraPropertyNumber(camera, cmSAVE_MODE) != 0;
    cameraScale[camera] = 1;
  }
  SetInterval(kEmptyStepInterval);
}

int ThreadDecompress::ReadNumberSetting(const char* section, const char* key, const char* default_text) {
  const std::string text = Settings()->Put(section, key, default_text, false);
  try {
    return StrToTruncatedInt(text);
  } catch (const EConvertError&) {
    // A hand-edited value is refused for itself; the worker start goes on with the default.
    Settings()->Put(section, key, default_text, true);
    if (Log() != nullptr) {
      Log()->Write("ThreadDecompress: section: " + std::string(section) + " key: " + key + " - \"" + text +
                   "\" is not a number, \"" + default_text + "\" written back");
    }
    return StrToTruncatedInt(default_text);
  }
}

int ThreadDecompress::CameraPropertyNumber(int camera, int property) {
  return StrToTruncatedInt(Settings()->GetCameraProperty(camera, static_cast<CAMERA_PROPERTY>(property)));
}

void ThreadDecompress::Step() {
  const int cameras = Settings()->GetCameraCount();
  std::size_t turn = 0;
  int processed = 0;
  while (!IsTerminated()) {
    if (turn >= frameQueues->size() && ZoomQueueEmpty()) break;

    bool taken = false;
    {
      PrimaryQueueZoom::Guard hold(*zoomQueue);
      if (!zoomQueue->Empty()) {
        queueBacklog = static_cast<unsigned>(zoomQueue->Size());
        Take(zoomQueue->Pop(), nullptr);
        taken = true;
      }
    }
    if (taken) {
      Process();
      ++processed;
    } else {
      lastTooOld = false;
      lastBacklog = false;
    }

    taken = false;
    if (cameras > 0) {
      const std::size_t index = turn % static_cast<std::size_t>(cameras);
      std::lock_guard hold(*frameQueuesLock);
      if (index < frameQueues->size() && !(*frameQueues)[index].empty()) {
        FrameFifo& queue = (*frameQueues)[index];
        // A camera's coded frames go to one decoder at a time, in order; another decoder passes it by.
        CodedCameras::Camera* claimed = nullptr;
        const bool coded = queue.front().IsCoded();
        if (coded) claimed = codedCameras_->Claim(queue.front().camera);
        if (!coded || claimed != nullptr) {
          queueBacklog = static_cast<unsigned>(queue.size());
          Take(queue.front(), claimed);
          queue.pop();
          taken = true;
        }
      }
    }
    if (taken) {
      try {
        Process();
      } catch (...) {
        ReleaseClaim();
        throw;
      }
      ReleaseClaim();
      ++processed;
    } else {
      lastTooOld = false;
      lastBacklog = false;
    }

    // After a frame too old or dropped for backlog the same camera is drained at once.
    if (!lastTooOld && !lastBacklog) ++turn;
  }
  if (processed > 0) {
    SetIntervalDirect(0);
  } else {
    SetInterval(kEmptyStepInterval);
  }
}

void ThreadDecompress::Take(const LoaderInfo& frame, CodedCameras::Camera* claimed) {
  static_cast<BaseInfo&>(current) = frame;
  current.stream = frame.stream;
  current.coded = frame.coded;
  claimed_ = claimed;
  current.text.clear();
  current.busy = false;
  current.bitmap.Release();
}

void ThreadDecompress::ReleaseClaim() {
  if (claimed_ == nullptr) return;
  std::lock_guard hold(*frameQueuesLock);
  codedCameras_->Release(*claimed_);
  claimed_ = nullptr;
}

void ThreadDecompress::Process() {
  const int camera = current.camera;
  if (camera < 1 || camera > Settings()->GetCameraCount() || static_cast<std::size_t>(camera) > displayQueues->size()) {
    // A camera's status record can carry camera 0; no queue or map of this decoder has a place for it.
    if (reportedCameras_.insert(camera).second && Log() != nullptr) {
      Log()->Write("ThreadDecompress: frames of camera " + std::to_string(camera) + " dropped: no such camera");
    }
  } else {
    try {
      if (current.IsCoded()) {
        CodedPath();
      } else if (current.model == CAMERA_MODEL{1}) {
        DirectPath();
      } else {
        Policy();
      }
    } catch (const EIMCODEC& e) {
      Mailbox().Print("ERROR " + std::string(e.what()) + " code: " + std::to_string(e.GetCode()));
    }
  }
  // The pooled buffers stay alive in the queues that hold copies.
  current.stream.Release();
  current.bitmap.Release();
  current.coded = CodedFrame{};
}

void ThreadDecompress::DirectPath() {
  // A model-1 record without picture has nothing to decode; it still goes on as the others do.
  if (Age() < maxImageDelay && !current.stream.IsEmpty()) {
    Decode();
    PushDisplay(current.camera, current);
  }
  PushAnalysis(current);
}

void ThreadDecompress::Policy() {
  const int c = current.camera;
  const bool four_sensor = IsFourSensorModel(current.model);

  const bool too_old = Age() > maxImageDelay;
  // A four-sensor camera in full-resolution mode sends only full images; they are its live pictures too.
  const bool full_res_live = four_sensor && fullResCameras.contains(c);
  const bool four_sensor_hidden = four_sensor && !full_res_live && bigCamera == 0 && current.regime == kFull;
  const bool other_camera = bigCamera != 0 && bigCamera != c && current.regime != kZoom;
  const bool archive_shown = current.source == kLive && archiveCameras[c];
  const bool zoom_closed = current.zoom.id != 0 && !openZooms.contains(current.zoom.id);
  const bool grid_many = bigCamera == 0 && Settings()->GetCameraCount() > 4 && current.regime == kFull &&
                         !full_res_live && CameraPropertyNumber(c, cmSAVE_INTERVAL) > 100;
  const bool idle = !active;
  const bool display_full = !DisplayHasRoom(c);
  const bool backlog = usePrimaryQueueSize && Has(current, kFrameForRecording) && queueBacklog >= queueCapacity / 2;
  const bool dropped = too_old || four_sensor_hidden || other_camera || archive_shown || zoom_closed || grid_many ||
                       idle || display_full || backlog;

  const bool skip_analysis = current.stream.IsEmpty() || AnalysisSize() > static_cast<std::size_t>(analysisLimit);
  const bool needed_for_motion = !skip_analysis && motionInfo[c].saveModeOn && Has(current, kFrameForRecording);
  const bool wanted_for_display = current.status != kFrameHasPicture || !dropped;
  const bool decode = !current.stream.IsEmpty() && (wanted_for_display || needed_for_motion);

  if (decode && decompressAccept) Decode();
  // The copies read the decoded picture, so they are made before anyone else can see it: a window draws
  // into the pictures it takes.
  std::vector<LCommonInfo> copies;
  if (!skip_analysis) copies = MakeReducedCopies();
  if (wanted_for_display && videoAccept && decompressAccept) PushDisplay(c, current);
  if (!skip_analysis) {
    PushAnalysis(current);
    for (const LCommonInfo& copy : copies) PushAnalysis(copy);
  }
  if (too_old && statistic != nullptr) statistic->Add(kTooOld, c, 1);
  lastTooOld = too_old;
  lastBacklog = backlog;
}

void ThreadDecompress::CodedPath() {
  const int c = current.camera;
  const bool sub = current.coded.substream;
  const bool has_sub = HasSubstream(c);
  const bool archive_shown = current.source == kLive && archiveCameras[c];
  const bool on_screen = active && !archive_shown && (bigCamera == 0 || bigCamera == c);
  // The main stream for a camera shown alone or zoomed, the sub-stream (where there is one) for a grid cell.
  const bool main_shown = bigCamera == c || !openZooms.empty() || !has_sub;
  const bool shown = on_screen && sub != main_shown && videoAccept && decompressAccept;
  const bool too_old = Age() > maxImageDelay;
  // A frame left out costs the pictures up to the next key frame, and a camera with a sub-stream queues two
  // frames at a time: only a full queue counts as falling behind.
  const bool backlog = usePrimaryQueueSize && queueBacklog >= queueCapacity;
  const bool analysis_room = AnalysisSize() <= static_cast<std::size_t>(analysisLimit);
  // Motion looks at the sub-stream where there is one, else at the main stream's key frames.
  const bool motion = motionInfo[c].saveModeOn && decompressAccept && analysis_room && (sub || !has_sub);
  const bool motion_decode = motion && (sub || current.coded.key || (shown && !too_old));

  // A photo is a decoded picture: one asked on a frame that cannot decode is taken from the next that does.
  const bool photo_asked = Has(current, kFramePhoto);
  const bool print_asked = photo_asked && Has(current, kFramePrint);
  current.flags &= static_cast<std::uint16_t>(~(kFramePhoto | kFramePrint));
  if (claimed_ != nullptr) {
    CodedCameras::Camera& camera = *claimed_;
    if (photo_asked) camera.photoWaiting = true;
    if (print_asked) camera.printWaiting = true;
    const bool photo = camera.photoWaiting && !sub && decompressAccept;
    StreamDecode& stream = sub ? camera.sub : camera.main;
    const bool decode = !backlog && ((shown && !too_old) || motion_decode || photo);
    if (decode) {
      std::string refusal;
      const StreamDecode::Fed fed = stream.Feed(current, refusal);
      if (!refusal.empty() && Log() != nullptr) {
        Log()->Write("ThreadDecompress: camera " + std::to_string(c) + (sub ? ", sub-stream" : ", main stream") +
                     ": the decoder refused a frame (" + refusal + "); decoding waits for the next key frame");
      }
      // Every frame is decoded (the next ones need it); its picture is made only where someone takes it: a
      // full display queue drops it, so it is converted only for motion or a photo.
      const bool taken = (shown && !too_old && DisplayHasRoom(c)) || motion || photo;
      if (fed == StreamDecode::Fed::kPicture && taken) {
        current.bitmap = CodedPicture(stream, shown && !too_old, motion, photo);
      }
    } else {
      stream.Skip();
    }
    if (photo && !current.bitmap.IsEmpty()) {
      current.flags |= kFramePhoto;
      if (camera.printWaiting) current.flags |= kFramePrint;
      camera.photoWaiting = false;
      camera.printWaiting = false;
    }
  }

  if (shown && !too_old && !current.bitmap.IsEmpty() && DisplayHasRoom(c)) {
    if (codedParts_.empty()) {
      PushDisplay(c, current);
    } else {
      // The zoom windows take their parts, not the cell's picture.
      current.flags |= kFrameZoomParts;
      PushDisplay(c, current);
      current.flags &= static_cast<std::uint16_t>(~kFrameZoomParts);
      for (const LCommonInfo& part : codedParts_) PushDisplay(c, part);
    }
  }
  codedParts_.clear();
  const bool analysed = !current.bitmap.IsEmpty() && (motion || Has(current, kFramePhoto));
  if (!sub) {
    // Every main-stream frame goes on for recording as it came; its picture only where motion or a photo
    // wants it.
    if (analysed) {
      PushCodedAnalysis(current);
    } else {
      LCommonInfo record = current;
      record.bitmap.Release();
      PushCodedAnalysis(record);
    }
  } else if (analysed) {
    PushAnalysis(current);
  }
  if (too_old && shown && statistic != nullptr) statistic->Add(kTooOld, c, 1);
  lastTooOld = too_old && shown;
  lastBacklog = backlog;
}

KdBitmap ThreadDecompress::CodedPicture(StreamDecode& stream, bool shown, bool measured, bool photo) {
  const int c = current.camera;
  int scale = 1;
  int reduction = 1;
  ViewSize size;  // a single view's shown size; none: the scale's
  codedParts_.clear();
  if (current.coded.substream || photo) {
    // The sub-stream comes at its own size: the cell sizes it as it is. A photo keeps every pixel.
  } else if (shown) {
    scale = DecodeScale(c);
    // A zoom window shows its part made at its own size; one that has none this picture holds cuts its part
    // from the whole picture: full detail.
    const bool zoomed = ZoomCuts(c) && !MakeZoomParts(stream);
    if (zoomed) scale = 1;
    // A grid cell halves a whole live picture (the live view halves what comes at scale 1): it is made half
    // as large here, by block means, so that no one converts the whole picture to halve it again.
    const bool grid = bigCamera == 0 && allCamerasMode && !zoomed;
    if (grid && scale == 1 && current.regime == kFull && current.model != CAMERA_MODEL{1}) scale = 2;
    reduction = TileReduction(scale);
    // The single view's picture at the size shown, where nothing else takes it: motion measures it at the
    // rules' size.
    const auto told = viewSizes_.find(c);
    if (bigCamera == c && !zoomed && !measured && scale == 1 && reduction == 1 && told != viewSizes_.end() &&
        current.coded.stretch != nullptr && stream.Width() == current.coded.stretch->width &&
        stream.Height() == current.coded.stretch->height) {
      size = told->second;
    }
  } else {
    scale = kCodedMotionDivisor;
  }
  KdBitmap picture;
  try {
    // A size no longer smaller than the picture (another stretch, a window made larger) is no size.
    if (size.width > 0 && size.width <= stream.Width() && size.height <= stream.Height() &&
        (size.width < stream.Width() || size.height < stream.Height())) {
      picture = stream.PictureAt(size.width, size.height);
    } else {
      picture = stream.Picture(scale * reduction);
    }
  } catch (const media::MediaError& e) {
    Mailbox().Print("ERROR " + std::string(e.what()) + " code: " + std::to_string(e.GetCode()));
    codedParts_.clear();
    return {};
  }
  picture.SetScale(scale);
  picture.SetReduction(reduction);
  return picture;
}

bool ThreadDecompress::MakeZoomParts(StreamDecode& stream) {
  const int c = current.camera;
  codedParts_.clear();
  for (const int id : openZooms) {
    const auto cut = zoomCameras_.find(id);
    if (cut != zoomCameras_.end() && cut->second != 0 && cut->second != c) continue;
    // A window naming no camera, one not told its part, or told it of another picture: the whole picture.
    const auto told = zoomParts_.find(id);
    if (told == zoomParts_.end() || told->second.camera != c || told->second.pictureWidth != stream.Width() ||
        told->second.pictureHeight != stream.Height()) {
      codedParts_.clear();
      return false;
    }
    const ZoomPart& zoom = told->second;
    KdBitmap part;
    try {
      part = stream.PicturePart(zoom.part, zoom.size.width, zoom.size.height);
    } catch (const media::MediaError& e) {
      Mailbox().Print("ERROR " + std::string(e.what()) + " code: " + std::to_string(e.GetCode()));
    }
    if (part.IsEmpty()) {
      codedParts_.clear();
      return false;
    }
    part.SetScale(1);
    LCommonInfo& record = codedParts_.emplace_back();
    static_cast<BaseInfo&>(record) = current;
    // Drawn whole in its window, as a maker's camera's zoom frame is; never recorded, photographed or printed.
    record.flags = 0;
    record.regime = kZoom;
    record.zoom = LZoomInfo{};
    record.zoom.id = id;
    record.left = zoom.part.left;
    record.top = zoom.part.top;
    record.coded = current.coded;
    record.bitmap = std::move(part);
  }
  return !codedParts_.empty();
}

void ThreadDecompress::PushCodedAnalysis(const LCommonInfo& record) {
  // After a dropped frame the recording resumes at a key frame: the frames before it would not decode. The
  // camera's state is the claimer's, whichever decoder took the frame before.
  bool no_gap = false;
  bool& gap = claimed_ != nullptr ? claimed_->recordingGap : no_gap;
  if (record.coded.key || !gap) {
    std::lock_guard hold(*analysisLock);
    if (analysisQueue->size() < kCodedAnalysisBound) {
      analysisQueue->push(record);
      codedDropsSaid_.erase(record.camera);
      gap = false;
      return;
    }
  }
  gap = true;
  if (statistic != nullptr) statistic->Add(kTooOld, record.camera, 1);
  if (codedDropsSaid_.insert(record.camera).second && Log() != nullptr) {
    Log()->Write("ThreadDecompress: camera " + std::to_string(record.camera) + ": the analysis queue holds " +
                 std::to_string(kCodedAnalysisBound) + " records; coded frames are dropped until it drains");
  }
}

bool ThreadDecompress::HasSubstream(int camera) {
  const auto known = substreams_.find(camera);
  if (known != substreams_.end()) return known->second;
  bool has = false;
  try {
    const auto source = Settings()->StandardSourceOf(camera);
    has = source && source->sub.has_value();
  } catch (const ESETException& e) {
    // A section without all of its keys: the main stream serves the grid and motion.
    if (Log() != nullptr) {
      Log()->Write("ThreadDecompress: camera " + std::to_string(camera) + ": no sub-stream is used (" + e.what() + ")");
    }
  }
  substreams_[camera] = has;
  return has;
}

void ThreadDecompress::Decode() {
  const int rules = DecodeScale(current.camera);
  const int reduction = TileReduction(rules);
  const int scale = rules * reduction;
  GMemoryStream& stream = *current.stream.GetStream()->GetStream();
  stream.SetPosition(0);
  lineCount = 0;
  codec.Decompress(stream, nullptr, scale, DecodeMode(), FlagA(), Has(current, kFrameModeMark));
  current.bitmap.SetScale(scale);
  current.bitmap.SetReduction(reduction);
}

int ThreadDecompress::DecodeScale(int camera) {
  const bool four_sensor = IsFourSensorModel(current.model);
  // Plasma output goes on with the rules below and so decodes as a monitor's does.
  if (bigCamera == 0 && !four_sensor && CameraPropertyNumber(camera, cmSAVE_INTERVAL) == 0 &&
      CameraPropertyNumber(camera, cmSAVE_ENABLED) != 0) {
    return 2;
  }
  if (four_sensor && fullResCameras.contains(camera) && bigCamera == 0) return 2;
  if (current.model == CAMERA_MODEL{1} || current.regime == kFull || current.regime == kZoom) return 1;
  return cameraScale[camera];
}

std::uint8_t ThreadDecompress::DecodeMode() const {
  if (decompressMode == 1) return 2;
  if (decompressMode == 2) return 1;
  return allCamerasMode ? 2 : pictureQuality;
}

bool ThreadDecompress::FlagA() const {
  if (decompressMode == 1) return false;
  if (decompressMode == 2) return true;
  return current.regime == kFull;
}

std::int64_t ThreadDecompress::Age() const {
  const double days = std::fabs(DateTime::FromWallTime(clock_.WallNow()).Value() - current.time.Value());
  // Stamps are days in a double, whose step near today is about a microsecond: a tolerance of that much
  // keeps a frame of exactly n ms from counting as n - 1.
  return static_cast<std::int64_t>(days * static_cast<double>(DateTime::kMillisecondsPerDay) + 1e-3);
}

bool ThreadDecompress::DisplayHasRoom(int camera) {
  std::size_t size = 0;
  {
    std::lock_guard hold(*displayLock);
    size = (*displayQueues)[camera - 1].size();
  }
  if (!openZooms.empty()) return size <= 8 * openZooms.size();
  if (bigCamera != 0) return size <= 8;
  return size <= 4;
}

std::size_t ThreadDecompress::AnalysisSize() {
  std::lock_guard hold(*analysisLock);
  return analysisQueue->size();
}

bool ThreadDecompress::ZoomQueueEmpty() {
  PrimaryQueueZoom::Guard hold(*zoomQueue);
  return zoomQueue->Empty();
}

void ThreadDecompress::PushDisplay(int camera, const LCommonInfo& record) {
  std::lock_guard hold(*displayLock);
  (*displayQueues)[camera - 1].push(record);
}

void ThreadDecompress::PushAnalysis(const LCommonInfo& record) {
  std::lock_guard hold(*analysisLock);
  analysisQueue->push(record);
}

std::vector<LCommonInfo> ThreadDecompress::MakeReducedCopies() {
  std::vector<LCommonInfo> copies;
  if (current.regime == kFull && Has(current, kFrameHalfScale)) {
    MakeReducedCopy({kHalf, 2}, copies);
  } else if (current.regime == kFull && Has(current, kFrameQuarterScale)) {
    MakeReducedCopy({kQuarter, 4}, copies);
  } else if (current.regime == kHalf && Has(current, kFrameQuarterScale)) {
    MakeReducedCopy({kQuarter, 2}, copies);
  }
  return copies;
}

void ThreadDecompress::MakeReducedCopy(const CopyPlan& plan, std::vector<LCommonInfo>& copies) {
  const int f = plan.factor;
  GMemoryStream& source = *current.stream.GetStream()->GetStream();
  LCommonInfo copy;
  copy.camera = current.camera;
  copy.regime = plan.regime;
  copy.source = IMAGE_SOURCE{0};
  copy.model = CAMERA_MODEL{3};
  copy.time = current.time;
  copy.stream = KdStream(static_cast<int>(source.GetSize() / static_cast<std::uint32_t>(f)));
  copy.bitmap.SetScale(f);
  WinBitmap& work = f == 4 ? inetQuarter : inetHalf;
  try {
    WinBitmap* picture = &work;
    if (current.bitmap.IsEmpty()) {
      source.SetPosition(0);
      inetCodec.Decompress(source, &work, f, 2, 1, 0);
    } else {
      WinBitmap& decoded = *current.bitmap.GetBitmap();
      // The decoded picture may already be reduced: the copy is sized from the frame's own size.
      const int scale = current.bitmap.GetScale() == 0 ? 1 : current.bitmap.GetScale();
      if (scale == f) {
        picture = &decoded;
      } else {
        const int width = static_cast<int>(decoded.Width() * static_cast<double>(scale) / f + 0.5);
        const int height = static_cast<int>(decoded.Height() * static_cast<double>(scale) / f + 0.5);
        work.SetBitsPerPixel(24);
        work.SetSize(width, height);
        work.StretchDraw(decoded, TRect{0, 0, width, height}, kStretchHalftone);
      }
    }
    inetCodec.Compress(*picture, *copy.stream.GetStream()->GetStream(), kCopyQuality, 2);
    copies.push_back(std::move(copy));
  } catch (const EIMCODEC& e) {
    Mailbox().Print("Error On Inet Image: " + std::string(e.what()) + ", code: " + std::to_string(e.GetCode()));
  }
}

void ThreadDecompress::OnRequestBitmap(int width, int height, int bytes_per_pixel, GBBitmap** target) {
  current.bitmap = KdBitmap(width, height, bytes_per_pixel * 8);
  *target = current.bitmap.GetBitmap();
}

void ThreadDecompress::OnLine() {
  ++lineCount;
  const long long period = static_cast<long long>(readLineFactor) * (current.regime == kFull ? 1 : 4);
  if (period <= 0 || lineCount % period != 0) return;
  if (std::chrono::steady_clock::now() - yieldedAt < kYieldQuantum) return;
  std::this_thread::yield();
  yieldedAt = std::chrono::steady_clock::now();
}

void ThreadDecompress::OnWarning(int, int) {}

void ThreadDecompress::OnShowChange(Event& event) {
  int big = 0;
  bigCamera = TryNumber(event, "big_cam", big) ? big : 0;
  const std::string& regime = event.Get("regime");
  if (regime == "all") {
    const int scale = current.model == CAMERA_MODEL{1} ? 2 : 1;
    for (auto& entry : cameraScale) entry.second = scale;
    allCamerasMode = true;
  } else if (regime == "single") {
    cameraScale[bigCamera] = 1;
    allCamerasMode = false;
  }
}

void ThreadDecompress::OnSetCameraProperty(Event& event) {
  int property = 0;
  int camera = 0;
  std::string value;
  try {
    value = event.Get("value");
  } catch (const EAAException&) {
    return;
  }
  if (!TryNumber(event, "property", property) || !TryNumber(event, "cam", camera)) return;
  if (property != cmSAVE_MODE) return;
  motionInfo[camera].saveModeOn = value == "default" ? false : StrToTruncatedInt(value) != 0;
}

void ThreadDecompress::OnSetDefaultCameraProperties(Event& event) {
  int camera = 0;
  if (!TryNumber(event, "cam", camera)) return;
  if (camera < 1 || camera > Settings()->GetCameraCount()) return;
  const std::string& text = Settings()->GetPropertyDefault(cmSAVE_MODE, KDSetup::Camera{});
  motionInfo[camera].saveModeOn = StrToTruncatedInt(text) != 0;
}

void ThreadDecompress::OnIdle(Event& event) {
  const int value = Number(event, "value");
  active = value == 0;
  if (value == 0) return;
  std::lock_guard hold(*displayLock);
  for (auto& queue : *displayQueues) queue = TimeOrderedQueue<LCommonInfo>();
}

void ThreadDecompress::OnZoom(Event& event) {
  const int enabled = Integer(event, "enabled");
  const int id = Number(event, "id");
  Mark(openZooms, id, enabled != 0);
  // The camera the window cuts, where the event names it (0: any).
  int camera = 0;
  if (enabled == 0) {
    zoomCameras_.erase(id);
    zoomParts_.erase(id);
  } else if (openZooms.contains(id)) {
    zoomCameras_[id] = TryNumber(event, "cam", camera) ? camera : 0;
  }
}

bool ThreadDecompress::ZoomCuts(int camera) const {
  for (const int id : openZooms) {
    const auto cut = zoomCameras_.find(id);
    if (cut == zoomCameras_.end() || cut->second == 0 || cut->second == camera) return true;
  }
  return false;
}

void ThreadDecompress::OnFullResolution(Event& event) {
  const int camera = Number(event, "cam");
  const int enabled = Integer(event, "enabled");
  // A four-sensor camera's four numbers.
  for (int sensor = camera; sensor < camera + 4; ++sensor) Mark(fullResCameras, sensor, enabled != 0);
}

void ThreadDecompress::OnCameraSourceChanged(Event& event) {
  // A sub-stream added or taken away: the next frame of the camera reads its keys again.
  substreams_.erase(Number(event, "cam"));
}

void ThreadDecompress::OnArchiveEnabled(Event& event) {
  const int camera = Number(event, "cam");
  const int enabled = Number(event, "enabled");
  const int cameras = Settings()->GetCameraCount();
  if (camera == 0) {
    for (int c = 1; c <= cameras; ++c) archiveCameras[c] = enabled != 0;
  } else if (enabled != 0) {
    for (int c = 1; c <= cameras; ++c) archiveCameras[c] = c == camera;
  } else {
    archiveCameras[camera] = false;
  }
}

void ThreadDecompress::OnTestVideoAccept(Event& event) { videoAccept = Integer(event, "value") != 0; }

void ThreadDecompress::OnTestDecompressAccept(Event& event) { decompressAccept = Integer(event, "value") != 0; }

void ThreadDecompress::OnTestDecompressMode(Event& event) { decompressMode = Number(event, "value"); }

void ThreadDecompress::OnTestUseIntelIpp(Event& event) { codec.UseIntelIpp(Number(event, "value")); }

void ThreadDecompress::OnTestReadLineFactor(Event& event) {
  const int value = Number(event, "value");
  if (value != 0) readLineFactor = value;
}

void ThreadDecompress::OnTestUsePrimaryQueueSize(Event& event) { usePrimaryQueueSize = Integer(event, "use") != 0; }

void ThreadDecompress::OnTileReduction(Event& event) {
  int camera = 0;
  int value = 0;
  if (!TryNumber(event, "cam", camera) || !TryNumber(event, "value", value)) return;
  if (camera < 1 || camera > Settings()->GetCameraCount()) return;
  // The codec's scaled decodes: halves, quarters and eighths.
  if (value != 1 && value != 2 && value != 4 && value != 8) return;
  tileReductions_[camera] = value;
}

void ThreadDecompress::OnViewSize(Event& event) {
  int zoom = 0;
  if (TryNumber(event, "zoom", zoom)) {
    OnZoomPart(event, zoom);
    return;
  }
  int camera = 0;
  ViewSize size;
  if (!TryNumber(event, "cam", camera) || !TryNumber(event, "width", size.width) ||
      !TryNumber(event, "height", size.height)) {
    return;
  }
  if (camera < 1 || camera > Settings()->GetCameraCount()) return;
  // 0 x 0: shown whole. A size beyond any picture's is refused here; one beyond this camera's, at its picture.
  if (size.width == 0 && size.height == 0) {
    viewSizes_.erase(camera);
    return;
  }
  if (size.width < 1 || size.height < 1 || size.width > media::VideoDecoder::kMaxSide ||
      size.height > media::VideoDecoder::kMaxSide) {
    return;
  }
  viewSizes_[camera] = size;
}

// A zoom window's part: kept until the window closes or tells another; 0 x 0 forgets it. A part outside its
// picture is kept and, when a frame comes, gives the whole picture.
void ThreadDecompress::OnZoomPart(Event& event, int id) {
  // Ids as many as the live view's windows and a few more; beyond them, nothing is kept.
  constexpr int kMostZoomIds = 16;
  if (id < 1 || id > kMostZoomIds) return;
  ZoomPart told;
  if (!TryNumber(event, "cam", told.camera) || !TryNumber(event, "width", told.size.width) ||
      !TryNumber(event, "height", told.size.height)) {
    return;
  }
  if (told.size.width == 0 && told.size.height == 0) {
    zoomParts_.erase(id);
    return;
  }
  if (!TryNumber(event, "picture_width", told.pictureWidth) ||
      !TryNumber(event, "picture_height", told.pictureHeight) || !TryNumber(event, "left", told.part.left) ||
      !TryNumber(event, "top", told.part.top) || !TryNumber(event, "right", told.part.right) ||
      !TryNumber(event, "bottom", told.part.bottom)) {
    return;
  }
  const auto within = [](int value, int low) { return low <= value && value <= media::VideoDecoder::kMaxSide; };
  // Each number within a picture's bounds (a corner may lie outside the picture by as much): no sum wraps.
  const int most = media::VideoDecoder::kMaxSide;
  if (told.camera < 1 || told.camera > Settings()->GetCameraCount() || !within(told.size.width, 1) ||
      !within(told.size.height, 1) || !within(told.pictureWidth, 1) || !within(told.pictureHeight, 1) ||
      !within(told.part.left, -most) || !within(told.part.top, -most) || !within(told.part.right, -most) ||
      !within(told.part.bottom, -most)) {
    zoomParts_.erase(id);
    return;
  }
  zoomParts_[id] = told;
}

// Only a frame that nothing but its grid tile looks at is decoded smaller: the motion analysis measures the
// picture, zoom windows, the single view and the remote clients' copies are cut from it, and a frame
// marked 0x80 is drawn at a size of its own.
int ThreadDecompress::TileReduction(int scale) {
  const int c = current.camera;
  if (scale < 1 || bigCamera != 0 || !allCamerasMode || !openZooms.empty()) return 1;
  if (current.model == CAMERA_MODEL{1} || IsFourSensorModel(current.model) || current.regime == kZoom) return 1;
  if (Has(current, kFrameModeMark) || Has(current, kFrameHalfScale) || Has(current, kFrameQuarterScale)) return 1;
  const auto motion = motionInfo.find(c);
  if (motion != motionInfo.end() && motion->second.saveModeOn) return 1;
  const auto told = tileReductions_.find(c);
  if (told == tileReductions_.end()) return 1;
  int reduction = told->second;
  while (reduction > 1 && scale * reduction > 8) reduction /= 2;
  return reduction;
}

}  // namespace kd
