// The work step: deferred work, the due checks, back-pressure, the fetch, the frame check and the hand-off.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "adapters/camlib/qv0400f.h"
#include "adapters/net/gid_exception.h"
#include "client/acquisition/jpeg_frame_height.h"
#include "client/acquisition/quality.h"
#include "client/acquisition/qv_loader.h"
#include "client/acquisition/qv_loader_regime.h"
#include "client/core/kd_statistic.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "settings/photo_folder.h"

namespace kd {
namespace {

// Fetches pictures from a camera step by step and hands them to the frame queue or the zoom queue.
// A step first runs waiting tasks, then lets the timers, the photo requests and the queue length
// decide whether to fetch. The due checks, PrepareRequest, FetchImage and AfterFetch pass their
// results on through the shared frame_, so they must run in that order, and the push at the end
// gives the frame's stream away. On a four-sensor camera the fetched picture tells which camera it
// belongs to, so those timers are settled after the fetch. fetchFailed_ finally decides between a
// push and a pause.
constexpr std::int64_t kStepPause = 25;
constexpr std::uint32_t kSmallestImage = 1024;
constexpr std::uint32_t kPacketSize = 92;

// Whole milliseconds, rounded: the day fractions carry no more than that, and a truncation would make an
// interval come due a millisecond late.
double MillisecondsBetween(DateTime a, DateTime b) {
  return std::round(std::fabs(a.Value() - b.Value()) * static_cast<double>(DateTime::kMillisecondsPerDay));
}

// High byte first: the bytes 1 and 64 give 1 * 256 + 64 = 320.
int Word(const std::uint8_t* packet, int at) { return packet[at] * 256 + packet[at + 1]; }

}  // namespace

// Goes by the listed clock times if count is set, else by the interval, else answers yes at once.
// A yes is noted in fired while last stays as it was, so an interval timer keeps coming due until
// its caller settles it, through Taken or by copying fired to last.
bool QVLoader::SaveInfo::IsDue(DateTime now_time) {
  if (enabled == 0) return false;
  now = now_time;
  bool due = false;
  if (count > 0) {
    // A listed time matches for its whole minute. A timer that went off at 12:30:05 must not match
    // again at 12:30:40; more than 60000 ms later the clock already shows 12:31.
    if (MillisecondsBetween(now, last) <= 60000.0) return false;
    const DateTime::Fields fields = now.Decode();
    hour = static_cast<std::uint16_t>(fields.hour);
    minute = static_cast<std::uint16_t>(fields.minute);
    second = static_cast<std::uint16_t>(fields.second);
    millisecond = static_cast<std::uint16_t>(fields.millisecond);
    for (int i = 0; i < count && i < 48 && !due; ++i) due = hours[i] == hour && minutes[i] == minute;
  } else if (interval > 0) {
    // Due up to 25 ms early: an interval of 200 answers yes from 175 ms on, so a step that falls
    // just short of the interval isn't put off to the next one.
    due = static_cast<double>(interval - 25) <= MillisecondsBetween(now, last);
  } else {
    due = true;
  }
  if (due) fired = now;
  return due;
}

// Moving last by exactly one interval keeps early and late steps from adding up: with an interval
// of 200, last at 1000 and fired at 1190, last becomes 1200, not 1190.
void QVLoader::SaveInfo::Taken(bool in_turn) {
  // Two intervals behind, or a clock set back, starts afresh from fired. With last at 1000 and an
  // interval of 200, a picture at 1400 sets last to 1400, so missed pictures aren't caught up in a
  // burst.
  const bool behind = fired.Value() < last.Value() || MillisecondsBetween(fired, last) >= 2.0 * interval;
  if (in_turn && count == 0 && interval > 0 && !behind) {
    last = DateTime(last.Value() + static_cast<double>(interval) / static_cast<double>(DateTime::kMillisecondsPerDay));
  } else {
    last = fired;
  }
}

void QVLoader::Step() { ProcessCycle(false); }

// A forced step leaves out the due checks and the queue check and fetches with what frame_ already
// holds.
void QVLoader::ProcessCycle(bool forced) {
  try {
    RunPrimaryTasks();
    ReplaySuspendedEvents();
    RunSuspendedTasks();
    if (!forced) {
      const bool save = IsSaveDue();
      // Asked even when a save is due, because it also keeps the camera's sensor mask current.
      // IsLiveDue is skipped once either is due, as it could move a live timer and overwrite the
      // regime just chosen.
      const bool photo = IsPhotoDue();
      const bool live = !save && !photo && IsLiveDue();
      const int space = CheckQueueSpace();
      const bool fetch = (space == 1 && (save || photo || live)) || (space == -1 && (save || photo));
      if (!fetch) {
        Wait(kStepPause);
        return;
      }
    }
    afterStepPause_ = false;
    PrepareRequest();
    FetchImage();
    AfterFetch();
    if (afterStepPause_) Wait(kStepPause);
  } catch (const GIdException&) {
    Wait(kStepPause);
  }
}

void QVLoader::RunPrimaryTasks() {
  while (!primaryTasks_.Empty()) {
    (this->*primaryTasks_.Front())();
    // Removed after it ran, so a task that throws is still at the front for the next step.
    primaryTasks_.PopFront();
  }
}

void QVLoader::RunSuspendedTasks() {
  for (std::size_t i = 0; i < suspendedTasks_.size();) {
    if (suspendedTasks_[i].due < Ticks()) {
      // Copied and erased before the call, because the operation may add a suspended task and move
      // the elements. The index stays, since the next task has slid into this place.
      const SuspendedTask task = suspendedTasks_[i];
      suspendedTasks_.erase(suspendedTasks_.begin() + static_cast<std::ptrdiff_t>(i));
      (this->*task.operation)(task.key);
    } else {
      ++i;
    }
  }
}

// Key and operation together identify a task. A repeated request moves the due time and returns
// true, which lets StartAfterMotion switch the output off on the first request alone.
bool QVLoader::AddSuspendedTask(int key, std::int64_t due, TaskOperation operation) {
  for (SuspendedTask& task : suspendedTasks_) {
    if (task.key == key && task.operation == operation) {
      task.due = due;
      return true;
    }
  }
  suspendedTasks_.push_back({key, due, operation});
  return false;
}

QVLoader::SaveInfo& QVLoader::ArchiveTimer(int camera) { return archiveTimers_[camera]; }
QVLoader::SaveInfo& QVLoader::LiveTimer(int camera) { return liveTimers_[camera]; }

// The first camera found due ends the search; the others keep their timers for a later step. For a
// four-sensor camera the flag is provisional, as CheckFrame sets it anew for the camera the
// picture came from.
bool QVLoader::IsSaveDue() {
  const DateTime now = DateTime::FromWallTime(clock_.WallNow());
  for (int camera = firstCamera_; camera < firstCamera_ + sensorCount_; ++camera) {
    if (ArchiveTimer(camera).IsDue(now)) {
      frame_.regime = IMAGE_REGIME{1};
      frame_.flags |= kFrameForRecording;
      return true;
    }
  }
  return false;
}

// Turns open requests into a sensor mask: sensors 1 and 3 give 1 + 4 = 5. Model 9 maps the
// position through the roll first. A four-sensor camera is told when the mask changes, including
// back to 0 once MarkFrame has closed the requests.
bool QVLoader::IsPhotoDue() {
  std::uint8_t mask = 0;
  for (const auto& [camera, mode] : photoRequests_) {
    if (mode == 0) continue;
    frame_.regime = IMAGE_REGIME{photoRegime_};
    const int position = camera - firstCamera_ + 1;
    const int sensor = camera_.model == 9 ? SensorAfterRoll(position, roll_) : position;
    if (sensor < 1 || sensor > 4) throw Exception("[Loader] number of sensor is bad");
    mask |= static_cast<std::uint8_t>(1u << (sensor - 1));
  }
  if (IsFourSensor() && (photoMaskSent_ & 0x0F) != mask) SetPhotoSensorMask(mask);
  return mask != 0;
}

void QVLoader::SetPhotoSensorMask(std::uint8_t mask) {
  std::int32_t value = mask;
  library_->SetQV0400Parameter(firstCamera_, 57, &value);
  photoMaskSent_ = mask;
}

// Returns 0 when no live picture is wanted. Outside the archive view and idle state, a zoom keeps
// live pictures going even if no own camera is visible or a foreign camera is the big one.
int QVLoader::LiveRegime() const {
  if (archiveView_ || idle_) return 0;
  bool any_visible = false;
  for (int camera = firstCamera_; camera < firstCamera_ + sensorCount_; ++camera) {
    const auto found = visible_.find(camera);
    any_visible = any_visible || (found != visible_.end() && found->second);
  }
  if (!any_visible && !regime_->HasZooms()) return 0;
  if (bigCamera_ != 0 && !IsOwnCamera(bigCamera_) && !regime_->HasZooms()) return 0;
  return regime_->Effective();
}

bool QVLoader::IsLiveDue() {
  const DateTime now = DateTime::FromWallTime(clock_.WallNow());
  for (int camera = firstCamera_; camera < firstCamera_ + sensorCount_; ++camera) {
    if (LiveRegime() == 0) continue;
    SaveInfo& timer = LiveTimer(camera);
    if (!timer.IsDue(now)) continue;
    if (!IsFourSensor()) {
      // Settled before the fetch, so a live picture given up because of a long queue isn't made
      // good later. Four-sensor timers wait for CheckFrame, which knows whose picture came.
      timer.last = timer.fired;
      frame_.regime = IMAGE_REGIME{regime_->Current()};
      if (frame_.regime == 5) frame_.zoom = regime_->CurrentZoom();
    }
    return true;
  }
  return false;
}

// With a capacity of 20, up to 10 waiting frames give 1 (fetch whatever is due), 11 to 20 give -1
// (recording and photos only) and more give 0 (nothing). Frames in the zoom queue aren't counted.
int QVLoader::CheckQueueSpace() {
  std::size_t waiting = 0;
  {
    std::lock_guard hold(*framesLock_);
    waiting = frameQueue_->size();
  }
  if (waiting <= capacity_ / 2) {
    SetIntervalDirect(0);
    return 1;
  }
  SetInterval(static_cast<unsigned>(kStepPause));
  return waiting <= capacity_ ? -1 : 0;
}

// --- Fetch --------------------------------------------------------------------------------------------------

void QVLoader::EnsureStream() {
  // A failed fetch keeps its stream for the next try, while PushFrame releases it; the new one is
  // made with the size of the last picture.
  if (frame_.stream.IsEmpty()) frame_.stream = KdStream(static_cast<int>(streamHint_));
}

void QVLoader::PrepareRequest() {
  if (!IsFourSensor()) {
    doubleScan_ = 0;
    switch (frame_.regime) {
      case 1:
        half_ = 0;
        frame_.zoom.id = 0;
        break;
      case 2:
        half_ = 1;
        frame_.zoom.id = 0;
        break;
      case 5: {
        // A zoom of 2 or more is cut from the window of regime 1 with half_ off, a smaller one
        // from regime 2 with half_ on. FetchImage passes both on together, so they must share one
        // base.
        const int base = frame_.zoom.zoom >= 2 ? 1 : 2;
        half_ = base == 1 ? 0 : 1;
        sensorWindow_[5] = ZoomWindow(frame_.zoom, sensorWindow_[base], firstOrigin_[0], firstOrigin_[1]);
        // With three zooms, the counts 0, 3 and 6 leave rotating false and 1, 2, 4 and 5 set it.
        // The lower bound of 1 prevents a division by zero.
        const bool rotating =
            regime_->Base() == 5 && regime_->HasZooms() && framesFetched_ % std::max(regime_->ZoomCount(), 1u) != 0;
        doubleScan_ = regime_->Base() == 2 || rotating ? 1 : 0;
        break;
      }
      default:
        throw Exception("Unknown regime");
    }
  }
  EnsureStream();
}

void QVLoader::FetchImage() {
  {
    std::lock_guard hold(*framesLock_);
    frame_.busy = true;
  }
  imageSize_ = bufferSize_;
  image_ = buffer_.get();
  std::uint32_t third = 0;
  bool fetched = false;
  const std::uint8_t* packet = nullptr;
  if (IsFourSensor()) {
    frame_.camera = firstCamera_;
    try {
      // The sensor is known only after the picture: parameters 53 and 58 and the record describe
      // this fetch, so no other may come between. If one of these calls throws, fetched is still
      // false and the picture is dropped.
      library_->GetDefaultImage(firstCamera_, &image_, &imageSize_, &third);
      std::int32_t sensor = 1;
      std::int32_t zoomed = 0;
      library_->GetQV0400Parameter(firstCamera_, 53, &sensor);
      library_->GetQV0400Parameter(firstCamera_, 58, &zoomed);
      packet = library_->GetLastPacket(firstCamera_);
      fetched = true;
      if (sensor >= 1 && sensor <= 4) currentSensor_.Set(sensor);
      const int position = camera_.model == 9 ? PositionOfSensor(sensor, roll_) : sensor;
      // A sensor beyond the camera's count gives camera 0, which CheckFrame keeps away from the
      // timers. Otherwise first camera 5 and position 3 give 7.
      frame_.camera = sensor >= 1 && sensor <= sensorCount_ ? firstCamera_ + position - 1 : 0;
      frame_.regime = IMAGE_REGIME{static_cast<std::uint8_t>((packet[12] & 0x04) != 0 ? 1 : 2)};
      if (zoomed != 0) {
        frame_.regime = IMAGE_REGIME{5};
        frame_.zoom = sensorZoom_[sensor];
      } else {
        frame_.zoom.id = 0;
      }
    } catch (const std::exception& e) {
      statistic_->Add(STATISTIC{1}, CurrentCameraNumber(), 1);
      LogLine("[Loader] dll client " + std::to_string(firstCamera_) + " , camera " +
              std::to_string(CurrentCameraNumber()) + " Image() error: " + e.what());
      imageSize_ = 0;
      fetchFailed_ = true;
    }
  } else {
    const std::array<int, 4>& window = sensorWindow_[frame_.regime];
    // From sides to left, top, width and height: 100, 50, 1700, 1250 become 100, 50, 1600, 1200.
    window_ = {window[0], window[1], window[2] - window[0], window[3] - window[1]};
    const int quality = quality_->Step(frame_.regime);
    if (singleCapture_) half_ = 0;
    try {
      library_->GetWindowImageQ(firstCamera_, &image_, &imageSize_, &third, half_, doubleScan_, quality, window_[0],
                                window_[1], window_[2], window_[3]);
      fetched = true;
    } catch (const std::exception& e) {
      statistic_->Add(STATISTIC{1}, CurrentCameraNumber(), 1);
      LogLine("[Loader] dll client " + std::to_string(firstCamera_) + " image failed: " + e.what());
      imageSize_ = 0;
      fetchFailed_ = true;
    }
    frame_.camera = firstCamera_;
  }
  lastAttempt_ = Ticks();
  if (!fetched || imageSize_ < kSmallestImage) imageSize_ = 0;
  GMemoryStream& stream = *frame_.stream.GetStream()->GetStream();

  if (imageSize_ > 0) {
    if (packet == nullptr) packet = library_->GetLastPacket(firstCamera_);
    frame_.status = kFrameHasPicture;
    stream.SetSize(0);
    stream.SetPosition(0);
    stream.Write(reinterpret_cast<const char*>(image_), imageSize_);
    // The record goes in behind the picture and SetSize then cuts the length back, so the stream
    // reads as the picture alone while HasCameraMotion can still find the record past its end.
    stream.Write(reinterpret_cast<const char*>(packet), kPacketSize);
    stream.SetSize(imageSize_);
    stream.SetPosition(0);
    frame_.time = DateTime::FromWallTime(clock_.WallNow());
    lastImageTime_[frame_.regime] = frame_.time;
    lastGoodImage_ = lastAttempt_;
    // Count and turn advance on a good picture alone, so after a failure the same turn is tried
    // again.
    ++framesFetched_;
    regime_->Next();
    notAvailable_ = false;
    notAvailableReported_ = false;
    fetchFailed_ = false;
    Event activity("kdm_data_activity", 5);
    activity.Set("cam", std::to_string(frame_.camera));
    activity.Set("value", std::to_string(imageSize_));
    SendEvent(activity);
  } else {
    stream.SetSize(0);
    stream.SetPosition(0);
    fetchFailed_ = true;
    const bool warn = CommonSwitch(cpWARNING_ON_DISCONNECT);
    const bool silent_long = lastAttempt_ - lastGoodImage_ > 3000;
    if (IsMotionRecordingMode(1)) frame_.status = kFrameCameraWarning;
    if (singleCapture_) frame_.status = kFrameSingleCapture;
    if (notDetected_ || frame_.status <= 1) {
      frame_.status = kFrameCameraNotAvailable;
      notAvailable_ = true;
      statistic_->Add(STATISTIC{1}, CurrentCameraNumber(), 1);
    }
    // Nothing is reported unless live pictures are wanted and the last good one is more than 3000
    // ticks old, so a single lost picture raises no alarm.
    if (warn && LiveRegime() != 0 && silent_long) {
      if (frame_.status == kFrameCameraNotAvailable) {
        CameraNotAvailable();
      } else {
        Event warning("kdm_camera_warning", 5);
        warning.Set("cam", std::to_string(frame_.camera));
        warning.Set("value", std::to_string(frame_.status));
        SendEvent(warning);
      }
    }
  }
  // Locked only now, because CameraNotAvailable may push placeholders and PushFrame takes this
  // lock itself.
  std::lock_guard hold(*framesLock_);
  frame_.busy = false;
}

// Completes frame_ from the library's status record. If the record can't be read, the answer is
// false but fetchFailed_ stays as it was, so AfterFetch still pushes a good picture, without
// counting or marking it.
bool QVLoader::CheckFrame() {
  if (firmware_ < 40820) return !fetchFailed_;
  const std::uint8_t* packet = nullptr;
  try {
    packet = library_->GetLastPacket(firstCamera_);
  } catch (const std::exception& e) {
    LogLine("[Loader] dll client " + std::to_string(firstCamera_) + " status record failed: " + e.what());
    return false;
  }
  // Before the first good image the library's record is all zeros: a missing MAC is no other camera's.
  bool packet_mac = false;
  for (int i = 0; i < 6; ++i) packet_mac = packet_mac || packet[6 + i] != 0;
  bool restarted = (packet[0] & 0x01) != 0;
  // Bytes 6 to 11 of the record are compared with mac_[1] to mac_[6]; the first difference ends
  // the loop.
  for (int i = 0; i < 6 && !restarted && macKnown_ && packet_mac; ++i) restarted = packet[6 + i] != mac_[i + 1];
  if (restarted) RestartDetected();
  const CAMERA_MODEL model = camera_.model;
  if ((model == 2 || model == 4 || model == 5 || model == 7) && settingsWindows_ != 0 && firmware_ >= 51531) {
    irisStatus_.Set(library_->GetIrisStatus(firstCamera_));
  }
  if (frame_.regime == 5 && !IsFourSensor()) {
    frame_.left = sensorWindow_[5][0] - firstOrigin_[0];
    frame_.top = sensorWindow_[5][1] - firstOrigin_[1];
  } else {
    frame_.left = sensorWindow_[frame_.regime][0];
    frame_.top = sensorWindow_[frame_.regime][1];
  }
  if (model == 6 && !fetchFailed_) {
    frame_.left = Word(packet, 12);
    frame_.top = Word(packet, 14);
    PatchHeight();
    if (frame_.regime == 5) {
      const std::array<int, 2>& origin = mode431_ ? secondOrigin_ : firstOrigin_;
      frame_.left -= origin[0];
      frame_.top -= origin[1];
    }
    const std::uint8_t mode = packet[20];
    // The camera changed its mode. The offsets above were worked out for the old one, so this
    // picture is treated as failed and the next is handled in the new mode.
    if ((mode == 1 && !mode431_) || (mode == 0 && mode431_)) {
      mode431_ = mode == 1;
      fetchFailed_ = true;
    }
  }
  if (IsFourSensor() && !fetchFailed_ && frame_.camera != 0) {
    SaveInfo& live = LiveTimer(frame_.camera);
    // The camera that sent the picture may not be the one IsLiveDue found; that one stays due
    // until its own picture arrives.
    live.last = live.fired;
    const bool record =
        frame_.regime == 1 && ArchiveTimer(frame_.camera).IsDue(DateTime::FromWallTime(clock_.WallNow()));
    // Replaces the flag from IsSaveDue, which may have been meant for another camera.
    frame_.flags = record ? frame_.flags | kFrameForRecording : frame_.flags & ~kFrameForRecording;
    frame_.left = Word(packet, 14);
    frame_.top = Word(packet, 16);
    if (frame_.regime == 5) {
      frame_.left -= firstOrigin_[0];
      frame_.top -= firstOrigin_[1];
    }
  }
  return !fetchFailed_;
}

void QVLoader::PatchHeight() {
  GMemoryStream& stream = *frame_.stream.GetStream()->GetStream();
  const std::span<std::uint8_t> jpeg(reinterpret_cast<std::uint8_t*>(stream.GetBuffer()), stream.GetSize());
  if (PatchFrameHeight(jpeg) == FrameHeightPatch::kNoFrameHeader) {
    LogLine("[Loader] dll client " + std::to_string(firstCamera_) + " frame without a JPEG frame header");
  }
}

// The message goes out once per outage, until a good picture clears notAvailableReported_. The
// update task is added on each call and runs at the start of the next step.
void QVLoader::CameraNotAvailable() {
  primaryTasks_.Add(&QVLoader::UpdateCameraTask);
  if (!notAvailableReported_) {
    Event lost("kdm_camera_not_available", 5);
    SendEvent(lost);
    const std::string text = "[Loader] Camera " + std::to_string(firstCamera_) + " not available";
    Mailbox().Print(text);
    LogLine(text);
  }
  notAvailableReported_ = true;
  if (CommonSwitch(cpWARNING_ON_DISCONNECT)) PushPlaceholders(kFrameCameraNotAvailable);
}

// Reuses frame_ to queue one frame without a picture per camera. PushFrame releases the stream, so
// the working stream and camera number are set aside and put back; time and status keep the
// placeholder's values.
void QVLoader::PushPlaceholders(int kind) {
  const int camera = frame_.camera;
  KdStream stream = std::move(frame_.stream);
  for (int number = firstCamera_; number < firstCamera_ + sensorCount_; ++number) {
    frame_.stream.Release();
    frame_.time = DateTime::FromWallTime(clock_.WallNow());
    frame_.status = kind;
    frame_.camera = number;
    PushFrame();
  }
  frame_.camera = camera;
  frame_.stream = std::move(stream);
}

// --- Hand-off -----------------------------------------------------------------------------------------------

void QVLoader::AfterFetch() {
  GMemoryStream* stream = frame_.stream.IsEmpty() ? nullptr : frame_.stream.GetStream()->GetStream();
  if (stream != nullptr && stream->GetSize() > 0) {
    streamHint_ = stream->GetSize();
    stream->SetPosition(0);
  }
  if (CheckFrame()) {
    const std::uint32_t size = stream == nullptr ? 0 : stream->GetSize();
    statistic_->Add(STATISTIC{0}, frame_.camera, 1);
    statistic_->AddEx(STATISTIC_EX{0}, frame_.camera, size / 1024);
    MarkFrame();
    // Comes before MarkCameraMotion, which may shorten this timer's interval.
    if ((frame_.flags & kFrameForRecording) != 0) ArchiveTimer(frame_.camera).Taken(IsFourSensor());
    MarkCameraMotion();
  }
  if (fetchFailed_) {
    afterStepPause_ = true;
  } else {
    PushFrame();
  }
  // IsSaveDue only adds its flag; left standing, it would mark the next live picture for
  // recording.
  frame_.flags = 0;
}

void QVLoader::MarkFrame() {
  frame_.flags = mode431_ ? frame_.flags | kFrameModeMark : frame_.flags & ~kFrameModeMark;
  frame_.flags &= ~kFramePhoto;
  if (singleCapture_ && timeStampAllowed_) frame_.flags |= kFramePhoto;
  if (singleCapture_ && !timeStampAllowed_) SavePhoto();
  PHOTO_MODE& request = photoRequests_[frame_.camera];
  // A picture in another regime leaves the request open, so IsPhotoDue goes on asking.
  if (request == 0 || photoRegime_ != frame_.regime) return;
  frame_.flags |= kFramePhoto;
  if (request == 2 && printQueue_ != nullptr) printQueue_->Push(frame_);
  request = 0;
}

void QVLoader::PushFrame() {
  frame_.sequence = static_cast<std::int32_t>(++sequence_[frame_.camera]);
  if ((frame_.flags & kFrameForRecording) != 0 && !frame_.stream.IsEmpty()) {
    const std::uint32_t sector = Settings()->GetSectorSize(Settings()->GetCurrentDisk(frame_.camera));
    frame_.stream.GetStream()->GetStream()->Reserve(sector);
  }
  if (frame_.regime == 5) {
    PrimaryQueueZoom::Guard hold(*zoomQueue_);
    // From 16 waiting zoom pictures on, a new one is dropped although its sequence number is used
    // up, so the numbers can show gaps. The frame queue has no limit here; CheckQueueSpace holds
    // it back before the fetch.
    if (zoomQueue_->Size() < 16) zoomQueue_->Push(frame_);
  } else {
    std::lock_guard hold(*framesLock_);
    frameQueue_->push(frame_);
  }
  frame_.stream.Release();
}

void QVLoader::PostMotionModeFrame() {
  frame_.stream.Release();
  frame_.status = kFrameCameraWarning;
  PushFrame();
  Event warning("kdm_camera_warning", 5);
  warning.Set("cam", std::to_string(frame_.camera));
  warning.Set("value", "2");
  SendEvent(warning);
}

void QVLoader::PostSingleCaptureFrame() {
  frame_.stream.Release();
  frame_.status = kFrameSingleCapture;
  PushFrame();
}

bool QVLoader::HasCameraMotion() {
  if (mdDataShift_ < 0 || frame_.stream.IsEmpty()) return false;
  GMemoryStream& stream = *frame_.stream.GetStream()->GetStream();
  // The cells lie past the end of the picture: with 50000 bytes and a shift of 20 they are bytes
  // 50020 to 50083. The capacity check keeps the read inside the buffer.
  const std::uint32_t at = stream.GetSize() + static_cast<std::uint32_t>(mdDataShift_);
  if (at + 64 > stream.GetCapacity()) return false;
  const auto* cells = reinterpret_cast<const std::uint8_t*>(stream.GetBuffer()) + at;
  return std::any_of(cells, cells + 64, [this](std::uint8_t cell) { return cell >= mdThreshold_; });
}

void QVLoader::MarkCameraMotion() {
  const int sensor = currentSensor_.Get();
  const int camera = CurrentCameraNumber();
  // During the after-motion period the cells aren't looked at, so new motion doesn't lengthen it;
  // they count again once EndAfterMotion has run.
  if (afterMotion_[sensor]) {
    frame_.flags |= kFrameMotion;
  } else if (IntProperty(camera, cmMD_DEVICE) != 0 && HasCameraMotion()) {
    frame_.flags |= kFrameMotion;
    const int period = IntProperty(camera, cmAFTER_MD_TIME_CONTINUE);
    if (IntProperty(camera, cmSAVE_MODE) != 0 && period != 0) {
      StartAfterMotion(sensor, Ticks() + period, IntProperty(camera, cmAFTER_MD_STEP));
    }
  } else {
    frame_.flags &= ~kFrameMotion;
  }
}

int QVLoader::CameraOfSensor(int sensor) {
  if (sensor < 1 || sensor > sensorCount_) return 0;
  const int position = camera_.model == 9 ? PositionOfSensor(sensor, roll_) : sensor;
  return firstCamera_ + position - 1;
}

void QVLoader::StartAfterMotion(int sensor, std::int64_t end, int step) {
  const int camera = CameraOfSensor(sensor);
  if (camera != 0 && IntProperty(camera, cmMD_DEVICE) != 0) {
    if (!AddSuspendedTask(sensor, end, &QVLoader::RestoreMotionOutput)) {
      std::int32_t off = 0;
      library_->SetQV0400Parameter(firstCamera_, 46, &off);
    }
  }
  SaveInfo& timer = ArchiveTimer(camera);
  // The interval can only get shorter: a step of 200 replaces 1000 but not 100. EndAfterMotion
  // reads the configured value again.
  if (step < timer.interval) timer.interval = step;
  AddSuspendedTask(sensor, end, &QVLoader::EndAfterMotion);
  afterMotion_[sensor] = true;
}

void QVLoader::EndAfterMotion(int sensor) {
  const int camera = CameraOfSensor(sensor);
  ArchiveTimer(camera).interval = IntProperty(camera, cmSAVE_INTERVAL);
  afterMotion_[sensor] = false;
}

void QVLoader::RestoreMotionOutput(int sensor) {
  std::int32_t value = IsMotionRecordingMode(sensor) ? 1 : 0;
  library_->SetQV0400Parameter(firstCamera_, 46, &value);
}

// More than a query: with save mode 0 it also writes 0 to parameter 45 on each call. A sensor
// without a camera is answered for the first camera.
bool QVLoader::IsMotionRecordingMode(int sensor) {
  const int camera = std::max(CameraOfSensor(sensor), firstCamera_);
  const int save_mode = IntProperty(camera, cmSAVE_MODE);
  if (save_mode == 0) {
    std::int32_t off = 0;
    library_->SetQV0400Parameter(firstCamera_, 45, &off);
  }
  return IntProperty(camera, cmMD_DEVICE) != 0 && save_mode == 2;
}

// Must run before PushFrame releases the stream. A failed write ends as a message, so the frame is
// still pushed.
void QVLoader::SavePhoto() {
  if (frame_.stream.IsEmpty() || frame_.stream.GetStream()->GetStream()->GetSize() == 0) return;
  const DateTime now = DateTime::FromWallTime(clock_.WallNow());
  try {
    const PhotoWriter::Place place =
        photoWriter_.Prepare(Settings()->GetSystemRootFolder(), Settings()->GetCommon(cpPHOTO_FOLDER),
                             CurrentCameraNumber(), DateToFileText(now), TimeToFileText(now) + ".jpg");
    const GMemoryStream& bytes = *frame_.stream.GetStream()->GetStream();
    photoWriter_.Write(place, {reinterpret_cast<const std::uint8_t*>(bytes.GetBuffer()), bytes.GetSize()});
  } catch (const std::exception& e) {
    Mailbox().Print(std::string("Error on save photo: ") + e.what());
  }
}

}  // namespace kd
