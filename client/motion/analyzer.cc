/*
 * Takes decoded frames from the analysis queue, looks for motion and passes them on to the stores
 * of latest pictures, the motion view and the recording queues. Step pops one frame at a time into
 * `current`, and ProcessFrame carries it through photo, publishing, detection and recording in
 * that order, since the motion flag set on the way decides whether save mode 2 records it.
 * Handlers registered in the constructor change the detector, the save modes and the stored
 * settings when events arrive. The analysis, motion and recording queues have separate locks, held
 * just for the queue access, so a slow frame does not hold up the other threads.
 */
#include "client/motion/analyzer.h"

#include <algorithm>
#include <mutex>

#include "client/core/spool.h"
#include "foundation/associative_array.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

constexpr IMAGE_REGIME kFull{1};
constexpr IMAGE_REGIME kHalf{2};
constexpr IMAGE_REGIME kQuarter{4};
constexpr IMAGE_REGIME kZoom{5};
constexpr CAMERA_MODEL kModel1{1};
constexpr unsigned kStepInterval = 15;
constexpr std::int32_t kSpoolSize = 10;
// Half the minimum rather than the minimum itself, so that subtracting it from the present time
// cannot overflow for real clock values, yet still gives a gap larger than any limit.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min() / 2;
// Shortest time between two log notes about dropped frames of the same camera.
constexpr std::int64_t kDropNoteGapMs = 60'000;

// With a mask of several bits, one matching bit is enough.
bool Has(const BaseInfo& frame, std::uint16_t flag) { return (frame.flags & flag) != 0; }

}  // namespace

Analyzer::Analyzer(GLog* log, KDSetup* settings, KDStatistic*, Spool* spool, AnalysisQueue* analysis_queue,
                   GSysCriticalSection* analysis_lock, AlarmQueue*, GSysCriticalSection*,
                   RecordingQueues* recording_queues, GSysCriticalSection* recording_lock,
                   GSysCriticalSection* motion_lock, MotionQueues* motion_queues, LatestFrameStores* video_vectors,
                   ZoomVector* zoom_vector, GHSTMemoryStream*, const Clock& clock)
    : KDBaseThread(log, settings),
      analysisQueue(analysis_queue),
      analysisLock(analysis_lock),
      recordingQueues(recording_queues),
      recordingLock(recording_lock),
      motionLock(motion_lock),
      motionQueues(motion_queues),
      videoVectors(video_vectors),
      zoomVector(zoom_vector),
      clock_(clock),
      detector(std::make_unique<MotionDetectUse<Analyzer>>(this, settings->GetCameraCount(), clock)),
      photoWriter(log, "Analyzer") {
  current.time = DateTime::FromWallTime(clock_.WallNow());
  SetInterval(kStepInterval);
  if (spool != nullptr) spool->SetSize(kSpoolSize);

  motionSet = std::make_unique<MotionSet>(this);
  AddHandler("motion_set", &Analyzer::OnMotionSet);
  AddHandler("motion_get", &Analyzer::OnMotionGet);
  AddHandler("alarm", &Analyzer::OnAlarm);
  AddHandler("kdm_set_camera_property", &Analyzer::OnSetCameraProperty);
  AddHandler("kdm_set_deflt_camera_properties", &Analyzer::OnSetDefaultCameraProperties);
  AddHandler("kdm_show_motion", &Analyzer::OnShowMotion);
  AddHandler("kdm_archive_disk_changed", &Analyzer::OnArchiveDiskChanged);
  AddHandler("kdm_photo_timestamp", &Analyzer::OnPhotoTimestamp);

  // The grid must be set before the masks are read below, because a mask text is checked against
  // the number of columns and rows.
  LoadMotionSettings();
  const int cameras = settings->GetCameraCount();
  for (int camera = 1; camera <= cameras; ++camera) {
    detector->SetTrigger(camera, CameraNumber(camera, cmMOTION_TRIGGER, 0));
    // A mask that does not fit the present grid, for example after the grid size was changed, is
    // replaced in the settings by the detector's own mask, so both sides agree again.
    const std::string mask = settings->GetCameraProperty(camera, cmMATRIX);
    if (MotionDetect::IsMaskText(detector->GetColumns(), detector->GetRows(), mask)) {
      detector->SetMatrix(camera, mask);
    } else {
      settings->SetCameraProperty(camera, cmMATRIX, detector->GetMatrix(camera));
    }
    // The save mode is cached because it is asked for several times per frame; the two property
    // handlers below keep the cache up to date.
    saveModes[camera].saveMode = CameraNumber(camera, cmSAVE_MODE, 0);
  }
}

Analyzer::~Analyzer() = default;

void Analyzer::Note(const std::string& text) { Log()->Write(GetClassName() + ": " + text); }

// A grid size out of range would leave the client without its analysis thread: the default is used and
// written over the bad value.
int Analyzer::MotionSetting(const char* key, const char* default_text, int low, int high) {
  const std::string text = Settings()->Put("motion", key, default_text, false);
  int value = 0;
  bool usable = false;
  // A text that does not convert and a number out of range end the same way: usable stays false
  // and the default is taken.
  try {
    value = StrToTruncatedInt(text);
    usable = value >= low && value <= high;
  } catch (const Exception&) {
  }
  if (usable) return value;
  Note(std::string("motion setting \"") + key + "\" = \"" + text + "\" is unusable; " + default_text + " is used");
  Settings()->Put("motion", key, default_text, true);
  return StrToTruncatedInt(default_text);
}

void Analyzer::LoadMotionSettings() {
  // From -kAny to kAny lets through practically any int, so these settings are replaced only when
  // they do not convert. The grid sizes alone have real limits.
  constexpr int kAny = std::numeric_limits<int>::max();
  detector->SetColumns(MotionSetting("column", "30", MotionDetect::kMinColumns, MotionDetect::kMaxColumns));
  detector->SetRows(MotionSetting("row", "40", MotionDetect::kMinRows, MotionDetect::kMaxRows));
  detector->SetBrightTrigger(MotionSetting("bright_trigger", "2", -kAny, kAny));
  detector->SetObjectSize(static_cast<unsigned>(MotionSetting("param1", "1", -kAny, kAny)));
  // A fraction cannot go through MotionSetting, which reads whole numbers, so the same fallback is
  // repeated here for a float.
  const std::string share = Settings()->Put("motion", "param2", "0.8", false);
  try {
    detector->SetGlobalShare(static_cast<float>(StrToFloat(share)));
  } catch (const Exception&) {
    Note("motion setting \"param2\" = \"" + share + "\" is unusable; 0.8 is used");
    Settings()->Put("motion", "param2", "0.8", true);
    detector->SetGlobalShare(0.8F);
  }
  detector->SetLowBright(MotionSetting("low_bright", "50", -kAny, kAny));
  detector->SetNormalBright(MotionSetting("normal_bright", "100", -kAny, kAny));
  detector->SetHighBright(MotionSetting("high_bright", "180", -kAny, kAny));
  detector->SetTimeout(static_cast<unsigned>(MotionSetting("timeout", "1", -kAny, kAny)));
  detector->SetContrast(MotionSetting("normal_contrast", "25", -kAny, kAny));
  detector->SetNoiseCoef(MotionSetting("noise_coef", "2", -kAny, kAny));
}

// Never throws for an unreadable property: a failed read and a failed conversion both give the
// fallback, so a bad setting does not stop the frame being processed.
int Analyzer::CameraNumber(int camera, int property, int fallback) {
  try {
    return StrToTruncatedInt(Settings()->GetCameraProperty(camera, static_cast<CAMERA_PROPERTY>(property)));
  } catch (const std::exception& e) {
    NoteUnreadable(camera, property, e, std::to_string(fallback));
    return fallback;
  }
}

std::string Analyzer::CameraText(int camera, int property) {
  try {
    return Settings()->GetCameraProperty(camera, static_cast<CAMERA_PROPERTY>(property));
  } catch (const std::exception& e) {
    NoteUnreadable(camera, property, e, "an empty text");
    return {};
  }
}

void Analyzer::NoteUnreadable(int camera, int property, const std::exception& error, const std::string& used) {
  // The insert succeeds once for each pair of camera and property. Without this, a property read
  // for each frame would fill the log.
  if (notedProperties.insert({camera, property}).second)
    Note("camera " + std::to_string(camera) + " property " + std::to_string(property) + " unreadable (" + error.what() +
         "); " + used + " is used");
}

// Empties the queue in one call and looks for a stop between frames, so a stop waits for one frame
// at most and leaves the rest queued.
void Analyzer::Step() {
  while (!IsTerminated()) {
    {
      std::lock_guard hold(*analysisLock);
      if (analysisQueue->empty()) break;
      // The frame is copied out and the lock released before the long work, so new frames can be
      // queued during detection.
      current = analysisQueue->top();
      analysisQueue->pop();
    }
    ProcessFrame();
    // Reported after each frame, so that a long backlog does not look like a thread that hangs.
    Heartbeat();
  }
}

// Termination must have been requested before this call, or the waiting thread finds its condition
// false and sleeps on. Taking the lock keeps the notice from falling between the thread's test and
// its sleep, where it would be lost.
void Analyzer::WakeForStop() {
  std::lock_guard hold(*analysisLock);
  analysisQueue->Notify();
}

void Analyzer::AwaitNextStep(std::chrono::milliseconds interval) {
  // Woken by the next decoded frame or a stop; the interval bounds the wait.
  std::unique_lock hold(*analysisLock);
  // The condition is tested before sleeping too, so a frame queued since the last step is taken
  // without delay.
  analysisQueue->WaitUntil(hold, std::chrono::steady_clock::now() + interval,
                           [this] { return !analysisQueue->empty() || IsTerminated(); });
}

void Analyzer::ProcessFrame() {
  // A reference to the member, so flags added below are on the frame when it is recorded.
  LCommonInfo& f = current;
  const int k = f.camera;
  if (Has(f, kFramePhoto)) {
    SavePhoto();
    // A standard camera's photo is one frame of its stream, which is recorded as the others are.
    if (!f.IsCoded()) return;
  }
  // A coded frame's bytes are no JPEG: the stores of latest pictures keep to the maker's cameras.
  if (!f.IsCoded()) PublishFrame(f);
  // A standard camera's decoder gives a picture only where motion (or a photo) wants one; it may be a
  // sub-stream's, which is never recorded.
  const bool analysed = f.IsCoded() ? !f.bitmap.IsEmpty() : !f.bitmap.IsEmpty() && Has(f, kFrameForRecording);
  // Frames of save mode 0 and of the zoom regime are never measured, so they carry no motion flag
  // from here.
  if (analysed && SaveMode(k) != 0 && f.regime != kZoom) {
    // With another motion device set, the detector is not run and the frame counts as still.
    const bool moved = CameraNumber(k, cmMD_DEVICE, 0) == 0 && detector->Process(f);
    // The main stream's frames between two measured pictures share the last one's finding.
    if (f.IsCoded()) codedMotion[k] = moved;
    if (moved) {
      f.flags |= kFrameMotion;
      const std::int64_t now = clock_.TickNow().count();
      auto [last, fresh] = lastMotionEvents.try_emplace(k, kNever);
      // The flag goes on each moving frame, the event only once per gap and camera. A camera seen
      // for the first time starts at kNever, so its first motion is reported at once.
      if (now - last->second > kMotionEventGapMs) {
        Event event("kdm_motion_detect", "cam", std::to_string(k), Event::kDefaultPriority);
        Mailbox().Send(event);
        last->second = now;
      }
    }
    // Sent for still frames as well, so the motion view goes on showing a live picture.
    if (k == shownCamera) SendMotionPicture(f);
  } else if (f.IsCoded() && !f.coded.substream && SaveMode(k) != 0) {
    // A main-stream frame that came without a picture takes the last measured result. Before the
    // first measurement there is no entry, and the frame stays unflagged.
    const auto found = codedMotion.find(k);
    if (found != codedMotion.end() && found->second) f.flags |= kFrameMotion;
  }
  // Must come last: in save mode 2 the answer depends on the motion flag set above.
  if (IsToBeRecorded(f)) QueueForRecording(f);
}

// Chooses the store by picture size: index 0 for full, 1 for half, 2 for quarter. Frames of
// kModel1 go to index 0 whatever their regime.
void Analyzer::PublishFrame(const LCommonInfo& frame) {
  VideoVector* target = nullptr;
  if (frame.model == kModel1 || frame.regime == kFull) {
    target = (*videoVectors)[0].get();
  } else if (frame.regime == kHalf) {
    target = (*videoVectors)[1].get();
  } else if (frame.regime == kQuarter) {
    target = (*videoVectors)[2].get();
  }
  // Zoom pictures have a store of their own, so they do not replace the latest normal picture of
  // the camera.
  if (frame.regime == kZoom && frame.model != kModel1) {
    zoomVector->Set(frame);
    return;
  }
  // A regime with no store is passed over here; whether it is recorded is decided separately.
  if (target == nullptr) return;
  LCommonInfo copy;
  static_cast<BaseInfo&>(copy) = frame;
  copy.stream = frame.stream;
  // Just a zoom frame of kModel1 gets this far with the zoom regime; it is published with its
  // stream but without the bitmap.
  if (frame.regime != kZoom) copy.bitmap = frame.bitmap;
  target->Set(copy);
}

void Analyzer::SendMotionPicture(const LCommonInfo& frame) {
  TimeOrderedQueue<LVideoMotionInfo>& queue = motionQueues->front();
  {
    std::lock_guard hold(*motionLock);
    // An early look, so that no picture is prepared while the reader lags behind.
    if (queue.size() >= kMotionPictureLimit) return;
  }
  LVideoMotionInfo picture;
  static_cast<BaseInfo&>(picture) = frame;
  picture.bitmap = frame.bitmap;
  const int k = frame.camera;
  const int device = CameraNumber(k, cmMD_DEVICE, 0);
  if (device == 0) {
    // The detector has processed this very frame just before, so its cells belong to the picture
    // being sent. Display modes other than 1 and 2 send the picture without points.
    if (displayMode == 1) detector->GetTriggeredCells(picture.points);
    if (displayMode == 2) detector->GetLargestObject(picture.points);
  } else if (device == 1) {
    const int shift = Settings()->GetMdDataShift(k);
    if ((shift == 16 || shift == 21) && !frame.stream.IsEmpty()) {
      GHSTMemoryStream& stream = *frame.stream.GetStream();
      const auto size = static_cast<std::uint64_t>(stream.GetSize());
      // The block of 64 values lies behind the stream's data, in the spare room of its buffer, so
      // the capacity is what must be checked. With 1000 bytes of data and a shift of 16, at least
      // 1080 bytes are needed.
      if (stream.GetCapacity() >= size + static_cast<std::uint64_t>(shift) + 64) {
        // Only the low byte counts, so 256, which is also the fallback, becomes 0, and then each
        // cell reaches the threshold.
        const int threshold = CameraNumber(k, cmMD_COUNT_SENSITIVITY, 256) & 0xFF;
        const std::uint8_t* block = reinterpret_cast<const std::uint8_t*>(stream.GetBuffer()) + size + shift;
        // The values form a grid of 8 by 8, stored row by row: index 19 is column 3, row 2.
        for (int i = 0; i < 64; ++i)
          if (block[i] >= threshold) picture.points.push_back({i % 8, i / 8});
      }
    }
  }
  std::lock_guard hold(*motionLock);
  // Tested again because the lock was free in between and the queue may have filled up; the
  // picture is then dropped.
  if (queue.size() < kMotionPictureLimit) queue.push(picture);
}

// Returns a mode from 0 to 2 in every case, so callers need not check it.
int Analyzer::SaveMode(int camera) {
  const int mode = saveModes[camera].saveMode;
  if (mode >= 0 && mode <= 2) return mode;
  // Raising here would fail every frame and the restart would meet the same value: record as mode 0.
  auto [noted, fresh] = notedSaveModes.try_emplace(camera, mode);
  // Noted once for each bad value: the same value stays quiet on later frames, and a different bad
  // value is noted again.
  if (fresh || noted->second != mode) {
    noted->second = mode;
    Note("camera " + std::to_string(camera) + ": undefined save regime " + std::to_string(mode) + ", 0 is used");
  }
  return 0;
}

// Sub-stream frames are refused first, whatever their flags. kModel1 ignores the save mode;
// otherwise mode 2 asks for motion on top of the recording flag, and modes 0 and 1 need the
// recording flag alone.
bool Analyzer::IsToBeRecorded(const LCommonInfo& frame) {
  if (frame.IsCoded() && frame.coded.substream) return false;
  if (frame.model == kModel1) return Has(frame, kFrameForRecording);
  if (SaveMode(frame.camera) == 2) return Has(frame, kFrameForRecording) && Has(frame, kFrameMotion);
  return Has(frame, kFrameForRecording);
}

// Decides under the lock and does the book-keeping and logging after it, so the recorder is not
// held up by log writing.
void Analyzer::QueueForRecording(const LCommonInfo& frame) {
  const int k = frame.camera;
  const char drive = Settings()->GetCurrentDisk(k);
  // The record takes the stream and the coded data but not the decoded bitmap, which recording
  // does not need.
  LoaderInfo record;
  static_cast<BaseInfo&>(record) = frame;
  record.stream = frame.stream;
  record.coded = frame.coded;
  std::size_t waiting = 0;
  bool found = false;
  // A coded frame left out breaks those after it up to the next key frame: they are left out too, and counted, so
  // that every frame recorded decodes.
  const bool broken = frame.IsCoded() && !frame.coded.key && codedBroken.contains(k);
  bool queued = false;
  {
    std::lock_guard hold(*recordingLock);
    const auto queue = recordingQueues->find(drive);
    found = queue != recordingQueues->end();
    if (found) {
      waiting = queue->second.size();
      // A key frame passes even after a gap, since it decodes without the frames before it; it
      // still needs room in the queue.
      queued = waiting < kRecordingLimit && !broken;
      if (queued) queue->second.push(record);
    }
  }
  // The mark is cleared only by a frame that was queued. If frame 5 is dropped, frames 6 and 7 are
  // left out despite free room, until a key frame gets in. A missing recorder sets the mark as
  // well, so recording later begins at a key frame.
  if (frame.IsCoded()) {
    if (queued) {
      codedBroken.erase(k);
    } else {
      codedBroken.insert(k);
    }
  }
  if (!found) {
    auto [noted, fresh] = notedDrives.try_emplace(k, drive);
    // One note for each camera and drive, repeated only when the drive changes.
    if (fresh || noted->second != drive) {
      noted->second = drive;
      Note("camera " + std::to_string(k) + ": no recorder for drive " +
           (drive == 0 ? std::string("(none)") : std::string(1, drive)) + "; frames are not recorded");
    }
    return;
  }
  // A recorder was found, so if it goes missing later, that is noted afresh.
  notedDrives.erase(k);
  if (queued) return;
  Dropped& d = dropped[k];
  ++d.count;
  const std::int64_t now = clock_.TickNow().count();
  // The first drop is noted at once, later ones are gathered. If 40 more frames are lost within
  // the next minute and one after it, that last one writes a note of 41.
  if (!d.noted || now - d.lastNote >= kDropNoteGapMs) {
    Note("camera " + std::to_string(k) + ": recording queue of drive " + std::string(1, drive) + " full, " +
         std::to_string(d.count) + " frame(s) dropped");
    // The count starts again from 0, so each note covers only the frames lost since the one
    // before.
    d = Dropped{0, now, true};
  }
}

bool Analyzer::ValidCamera(int camera, const char* event) {
  if (camera >= 1 && camera <= Settings()->GetCameraCount()) return true;
  Note(std::string(event) + ": camera " + std::to_string(camera) + " is out of range");
  return false;
}

void Analyzer::OnAlarm(Event&) {}

void Analyzer::OnMotionSet(Event& event) { motionSet->Set(event); }

void Analyzer::OnMotionGet(Event& event) {
  const int k = StrToTruncatedInt(event.Get("cam"));
  const int cameras = Settings()->GetCameraCount();
  if (k < 1 || k > cameras) throw EKDException("cam number: out of range", 0);
  // The answer is an event of its own sent through the mailbox, unlike motion_set, which writes
  // its answer into the event received.
  Event answer("kdm_motion_settings", Event::kDefaultPriority);
  answer.Set("width", std::to_string(detector->GetColumns()));
  answer.Set("height", std::to_string(detector->GetRows()));
  answer.Set("matrix", detector->GetMatrix(k));
  answer.Set("objectsize", std::to_string(detector->GetObjectSize()));
  answer.Set("noise_coef", std::to_string(detector->GetNoiseCoef()));
  answer.Set("regime_show", std::to_string(shownCamera));
  answer.Set("shedule", "not_present");
  // Besides "matrix" for the camera asked about, the masks of all cameras go along as "matrix1",
  // "matrix2" and so on.
  for (int camera = 1; camera <= cameras; ++camera)
    answer.Set("matrix" + std::to_string(camera), detector->GetMatrix(camera));
  Mailbox().Send(answer);
}

Analyzer::MotionSet::MotionSet(Analyzer* owner_thread) : owner(owner_thread) {
  // Keys bound to Ignore are accepted and answered with "ok" without changing anything; a key
  // absent from this table gets no answer of its own. "clmt" and "objectsize" are two names for
  // one setting.
  handlers = {{"row", &MotionSet::Rows},
              {"column", &MotionSet::Columns},
              {"lum2", &MotionSet::BrightTrigger},
              {"clmt", &MotionSet::ObjectSize},
              {"objectsize", &MotionSet::ObjectSize},
              {"noise", &MotionSet::Noise},
              {"matrix", &MotionSet::Matrix},
              {"beep", &MotionSet::Beep},
              {"regime_show", &MotionSet::RegimeShow},
              {"motion_trigger", &MotionSet::Ignore},
              {"active", &MotionSet::Ignore},
              {"use", &MotionSet::Ignore},
              {"savemode", &MotionSet::Ignore},
              {"transmit", &MotionSet::Ignore},
              {"shedule", &MotionSet::Ignore}};
}

void Analyzer::MotionSet::Set(Event& event) {
  // The pairs are copied first because the loop below writes answers into the same event while it
  // works through them.
  std::vector<std::pair<std::string, std::string>> keys;
  event.Reset();
  while (!event.IsEnd()) keys.push_back(event.Next());
  // The grid size must be in force before a mask sent in the same event is read, whatever order
  // the sender chose. The other keys keep their order.
  std::stable_partition(keys.begin(), keys.end(),
                        [](const auto& pair) { return pair.first == "column" || pair.first == "row"; });
  for (const auto& [key, value] : keys) {
    const auto handler = handlers.find(key);
    if (handler == handlers.end()) continue;
    // A refused value does not stop the keys after it. Its entry keeps the text that was sent,
    // while an applied one is overwritten with "ok".
    try {
      (this->*handler->second)(event, value);
      event.Set(key, "ok");
    } catch (const std::exception& e) {
      owner->Note("motion_set \"" + key + "\" = \"" + value + "\" refused: " + e.what());
    }
  }
  // Set even when some keys were refused; the single entries show which ones were applied.
  event.Set("answer", "ok");
}

void Analyzer::MotionSet::Write(const char* key, int value) {
  owner->Settings()->Put("motion", key, std::to_string(value), true);
}

void Analyzer::MotionSet::Rows(Event&, const std::string& value) {
  const int rows = StrToTruncatedInt(value);
  // The detector comes before the settings here and in the handlers below, so a value it throws at
  // is never stored.
  owner->detector->SetRows(rows);
  Write("row", rows);
}

void Analyzer::MotionSet::Columns(Event&, const std::string& value) {
  const int columns = StrToTruncatedInt(value);
  owner->detector->SetColumns(columns);
  Write("column", columns);
}

void Analyzer::MotionSet::BrightTrigger(Event&, const std::string& value) {
  const int trigger = StrToTruncatedInt(value);
  owner->detector->SetBrightTrigger(trigger);
  Write("bright_trigger", trigger);
}

void Analyzer::MotionSet::ObjectSize(Event&, const std::string& value) {
  const int size = StrToTruncatedInt(value);
  owner->detector->SetObjectSize(static_cast<unsigned>(size));
  // The object size is kept under the key "param1", the one LoadMotionSettings reads at the start.
  Write("param1", size);
}

void Analyzer::MotionSet::Noise(Event&, const std::string& value) {
  const int noise = StrToTruncatedInt(value);
  owner->detector->SetNoiseCoef(noise);
  Write("noise_coef", noise);
}

// The settings keep the detector's own text, so the mask is read back the same at the next start.
void Analyzer::MotionSet::Matrix(Event& event, const std::string& value) {
  // "cam" has no handler of its own, so Set does not overwrite it with "ok" and it can still be
  // read here. If it does not convert, the exception refuses the mask alone.
  const int k = StrToTruncatedInt(event.Get("cam"));
  owner->detector->SetMatrix(k, value);
  owner->Settings()->Put("camera" + std::to_string(k), "matrix", owner->detector->GetMatrix(k), true);
}

// Not written to the settings, so it lasts only as long as this thread's detector.
void Analyzer::MotionSet::Beep(Event&, const std::string& value) {
  owner->detector->SetBeep(StrToTruncatedInt(value) != 0);
}

void Analyzer::MotionSet::RegimeShow(Event&, const std::string& value) {
  // Chooses which points SendMotionPicture adds; it is not stored either.
  owner->displayMode = StrToTruncatedInt(value);
}

void Analyzer::MotionSet::Ignore(Event&, const std::string&) {}

// Bad input from an event never ends the thread: a value that does not convert refuses the event.
void Analyzer::OnSetCameraProperty(Event& event) {
  int property = 0;
  int k = 0;
  std::string value;
  try {
    // Only the low byte names the property, so 257 is read as 1.
    property = StrToTruncatedInt(event.Get("property")) & 0xFF;
    k = StrToTruncatedInt(event.Get("cam"));
    value = event.Get("value");
  } catch (const EAAException&) {
    // An EAAException while reading the event ends the call silently; other errors are logged as a
    // refusal.
    return;
  } catch (const Exception& e) {
    Note(std::string("kdm_set_camera_property refused: ") + e.what());
    return;
  }
  // Just these three properties have a copy in this thread that must follow the change; the others
  // are read from the settings when needed.
  if (property != cmSAVE_MODE && property != cmMOTION_TRIGGER && property != cmMATRIX) return;
  if (!ValidCamera(k, "kdm_set_camera_property")) return;
  try {
    if (property == cmSAVE_MODE) {
      // The number is converted and written out again, so a text that is no number throws before
      // the settings are touched.
      const std::string text = value == "default" ? Settings()->GetPropertyDefault(cmSAVE_MODE, KDSetup::Camera{})
                                                  : std::to_string(StrToTruncatedInt(value));
      // The cache takes what the settings return, not what was sent, so both hold the same mode.
      saveModes[k].saveMode = StrToTruncatedInt(Settings()->SetCameraProperty(k, cmSAVE_MODE, text));
    } else if (property == cmMOTION_TRIGGER) {
      // The settings check the range first, so the detector never keeps a value they refused.
      const std::string stored = Settings()->SetCameraProperty(k, cmMOTION_TRIGGER, value);
      detector->SetTrigger(k, StrToTruncatedInt(stored));
    } else {
      // The detector reads the mask first and its own form of the text is stored. If the settings
      // refuse it, the old mask is put back, so the detector does not run with a mask that would
      // be gone after a restart.
      const std::string previous = detector->GetMatrix(k);
      detector->SetMatrix(k, value);
      try {
        Settings()->SetCameraProperty(k, cmMATRIX, detector->GetMatrix(k));
      } catch (...) {
        detector->SetMatrix(k, previous);
        throw;
      }
    }
  } catch (const Exception& e) {
    Note("kdm_set_camera_property " + std::to_string(property) + " of camera " + std::to_string(k) +
         " refused: " + e.what());
  }
}

// Of the properties cached here, only the save mode goes back to its default; the trigger and the
// mask keep their values.
void Analyzer::OnSetDefaultCameraProperties(Event& event) {
  int k = 0;
  try {
    k = StrToTruncatedInt(event.Get("cam"));
  } catch (const EAAException&) {
    return;
  } catch (const Exception& e) {
    Note(std::string("kdm_set_deflt_camera_properties refused: ") + e.what());
    return;
  }
  if (!ValidCamera(k, "kdm_set_deflt_camera_properties")) return;
  const std::string& text = Settings()->GetPropertyDefault(cmSAVE_MODE, KDSetup::Camera{});
  saveModes[k].saveMode = StrToTruncatedInt(Settings()->SetCameraProperty(k, cmSAVE_MODE, text));
}

void Analyzer::OnShowMotion(Event& event) {
  try {
    // The number is not checked against the camera count: one that no frame carries simply stops
    // the motion pictures.
    shownCamera = StrToTruncatedInt(event.Get("cam"));
  } catch (const EAAException&) {
  } catch (const Exception& e) {
    Note(std::string("kdm_show_motion refused: ") + e.what());
  }
}

void Analyzer::OnArchiveDiskChanged(Event& event) {
  const std::string disks = event.Get("disks");
  // An empty list names no drive, and front() below needs at least one character.
  if (disks.empty()) return;
  LoaderInfo marker;
  marker.flags = kFrameFlushMarker;
  marker.time = DateTime::FromWallTime(clock_.WallNow());
  std::lock_guard hold(*recordingLock);
  const auto queue = recordingQueues->find(disks.front());
  // The marker goes to the queue of the first drive in the list. It is pushed without the limit
  // applied to frames, so a full queue does not lose it.
  if (queue != recordingQueues->end()) queue->second.push(marker);
}

// Recorded only: the loaders' own time-stamp setting decides the stamp of a photo.
void Analyzer::OnPhotoTimestamp(Event& event) {
  int camera = 0;
  int value = 0;
  try {
    camera = StrToTruncatedInt(event.Get("cam"));
    value = StrToTruncatedInt(event.Get("value"));
  } catch (const Exception& e) {
    Note(std::string("kdm_photo_timestamp refused: ") + e.what());
    return;
  }
  // Camera 0 is "All Cameras" of the camera settings window.
  if (camera != 0 && !ValidCamera(camera, "kdm_photo_timestamp")) return;
  // The latest value replaces the earlier one. Camera 0 has an entry of its own and does not
  // change those of the single cameras.
  photoTimestamps[camera] = value;
}

// An empty result means that no event has named this camera yet, which differs from a recorded 0.
std::optional<int> Analyzer::PhotoTimestampForTesting(int camera) const {
  const auto found = photoTimestamps.find(camera);
  if (found == photoTimestamps.end()) return std::nullopt;
  return found->second;
}

}  // namespace kd
