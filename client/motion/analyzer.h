#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/core/frame_queues.h"
#include "client/core/frame_records.h"
#include "client/motion/motion_detect.h"
#include "foundation/clock.h"
#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/imcodec_import.h"
#include "foundation/kd_base_thread.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"
#include "settings/photo_folder.h"

namespace kd {

class Font;
class GHSTMemoryStream;
class KDStatistic;
class Spool;

// The motion analysis thread: every decoded frame passes through it on its way from the decoders. It
// publishes the newest picture per camera, detects motion for cameras that detect in software, marks the
// frame and announces the motion at most once a second per camera, feeds the motion window's picture
// queue, and queues the frames to record on the queue of the drive the camera records to now.
//
// Locks: the analysis queue's, the recording queues' and the motion picture queue's, each held only to take
// or push one record or read a size; never two at once, never around the detector.
class Analyzer : public KDBaseThread {
 public:
  static constexpr std::size_t kRecordingLimit = 256;
  static constexpr std::size_t kMotionPictureLimit = 4;
  static constexpr std::int64_t kMotionEventGapMs = 1000;

  struct SaveInfo {
    int saveMode = 0;
  };

  // The keys of "motion_set" and what each does to the detector and the settings.
  class MotionSet {
   public:
    explicit MotionSet(Analyzer* owner);
    // Answers "ok" for every key whose handler completed, and "answer" = "ok". The grid keys go first, so
    // a mask sent with them is applied to the new grid instead of being reset by it.
    void Set(Event& event);

   private:
    using Handler = void (MotionSet::*)(Event&, const std::string&);
    void Rows(Event& event, const std::string& value);
    void Columns(Event& event, const std::string& value);
    void BrightTrigger(Event& event, const std::string& value);
    void ObjectSize(Event& event, const std::string& value);
    void Noise(Event& event, const std::string& value);
    void Matrix(Event& event, const std::string& value);
    void Beep(Event& event, const std::string& value);
    void RegimeShow(Event& event, const std::string& value);
    void Ignore(Event& event, const std::string& value);
    void Write(const char* key, int value);

    Analyzer* const owner;
    std::map<std::string, Handler> handlers;
  };

  // Statistic, alarm queue and its lock, and the placeholder picture are not used. The clock gives the
  // motion timings.
  Analyzer(GLog* log, KDSetup* settings, KDStatistic* statistic, Spool* spool, AnalysisQueue* analysisQueue,
           GSysCriticalSection* analysisLock, AlarmQueue* alarmQueue, GSysCriticalSection* alarmLock,
           RecordingQueues* recordingQueues, GSysCriticalSection* recordingLock, GSysCriticalSection* motionLock,
           MotionQueues* motionQueues, LatestFrameStores* videoVectors, ZoomVector* zoomVector,
           GHSTMemoryStream* placeholder, const Clock& clock = RealClock::Instance());
  ~Analyzer() override;
  // Where a standard camera's photo asked with printing (kFramePrint) sends its decoded picture, as a JPEG frame;
  // null (no printer): it is not printed. Before the thread runs.
  void SetPrintQueue(PrintQueue* queue) { printQueue = queue; }

  // Drains the analysis queue; public so a test runs it while the thread is suspended.
  void Step() override;
  // Waits for a decoded frame on the analysis queue, at most `interval`.
  void AwaitNextStep(std::chrono::milliseconds interval) override;
  void WakeForStop() override;
  MotionDetect& Detector() { return *detector; }
  // The time-stamp setting of single-capture photos last recorded for a camera (0: all cameras).
  std::optional<int> PhotoTimestampForTesting(int camera) const;

 private:
  void ProcessFrame();
  // Writes the current frame, stamped with its time and the camera's description, as a JPEG file in the
  // camera's photo folder. A frame that cannot be decoded or encoded is written as it came, unstamped.
  void SavePhoto();
  // The decoded picture in photoPicture, unstamped, to the print queue as a JPEG frame.
  void PrintDecodedPhoto();
  // The same for a standard camera's frame, from the picture its decoder gave.
  void SaveDecodedPhoto();
  // Writes the photo at its place and says so to the operator.
  void WritePhoto(const PhotoWriter::Place& place, const char* bytes, std::uint32_t size);
  void PublishFrame(const LCommonInfo& frame);
  void SendMotionPicture(const LCommonInfo& frame);
  bool IsToBeRecorded(const LCommonInfo& frame);
  void QueueForRecording(const LCommonInfo& frame);
  void LoadMotionSettings();
  int MotionSetting(const char* key, const char* default_text, int low, int high);
  int SaveMode(int camera);
  // A camera property as a number; when it cannot be read, `fallback`, logged once per camera and property.
  int CameraNumber(int camera, int property, int fallback);
  // A camera property's text; empty when it cannot be read, logged once per camera and property.
  std::string CameraText(int camera, int property);
  void NoteUnreadable(int camera, int property, const std::exception& error, const std::string& used);
  bool ValidCamera(int camera, const char* event);
  void Note(const std::string& text);

  void OnMotionSet(Event& event);
  void OnMotionGet(Event& event);
  void OnAlarm(Event& event);
  void OnSetCameraProperty(Event& event);
  void OnSetDefaultCameraProperties(Event& event);
  void OnShowMotion(Event& event);
  void OnArchiveDiskChanged(Event& event);
  void OnPhotoTimestamp(Event& event);

  AnalysisQueue* const analysisQueue;
  GSysCriticalSection* const analysisLock;
  RecordingQueues* const recordingQueues;
  GSysCriticalSection* const recordingLock;
  GSysCriticalSection* const motionLock;
  MotionQueues* const motionQueues;
  LatestFrameStores* const videoVectors;
  ZoomVector* const zoomVector;
  const Clock& clock_;

  std::unique_ptr<MotionDetectUse<Analyzer>> detector;
  int shownCamera = 0;
  int displayMode = 1;
  std::map<int, SaveInfo> saveModes;
  std::map<int, std::int64_t> lastMotionEvents;  // clock ticks, ms
  std::map<int, bool> codedMotion;               // standard cameras: whether their last measured picture moved
  std::map<int, int> photoTimestamps;            // camera (0 all) -> "value" of kdm_photo_timestamp
  LCommonInfo current;
  std::unique_ptr<MotionSet> motionSet;

  // Photo tools, reused for every photo. The font needs the application object, so it is made at the first
  // photo rather than with the thread.
  WinBitmap photoPicture;
  ImcodecImport photoCodec;
  GMemoryStream photoBuffer;
  std::unique_ptr<Font> stampFont;
  PrintQueue* printQueue = nullptr;
  PhotoWriter photoWriter;

  // Once-per-camera notes: unusable save modes, unreadable properties, drives without a queue.
  std::set<std::pair<int, int>> notedProperties;
  std::map<int, int> notedSaveModes;
  std::map<int, char> notedDrives;
  struct Dropped {
    std::uint64_t count = 0;
    std::int64_t lastNote = 0;
    bool noted = false;
  };
  std::map<int, Dropped> dropped;
  // Standard cameras whose last main-stream frame was left out of the recording: until a key frame, none is queued.
  std::set<int> codedBroken;
};

}  // namespace kd
