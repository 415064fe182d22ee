#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/acquisition/loader.h"
#include "client/acquisition/qv_loader_map.h"
#include "client/core/frame_records.h"
#include "client/core/register_presets.h"
#include "client/core/types/image_regime.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "foundation/event.h"
#include "foundation/net_addresses.h"
#include "settings/camera_types/camera_model.h"
#include "settings/camera_types/camera_property.h"
#include "settings/photo_folder.h"

namespace kd {

class LensSetup;
class QV0400F;
struct TRect;

// One byte of iris state as the camera reports it.
using IRIS_STATUS = std::uint8_t;
// 0 no photo, 1 photo, 2 photo and print.
using PHOTO_MODE = std::uint8_t;

// The camera loader: one thread per physical camera. It attaches its camera, fetches one JPEG at a time in
// the regime that the archive timers, the live view and photo requests call for, checks, numbers and marks
// each frame and hands it to the camera's frame queue. Commands reach it only as events.
class QVLoader : public QVLoaderPreliminary {
 public:
  class Quality;             // quality.h
  class LightingConformity;  // lighting_conformity.h
  class LightingCoefs;       // lighting_coefs.h
  struct StaticTables;       // qv_loader_tables.h
  class Regime;              // qv_loader_regime.h

  // A timer of images: an interval, or a list of times of day.
  struct SaveInfo {
    // True when an image is due now; stores now and, when due, fired. Never touches last.
    bool IsDue(DateTime now);
    // The image for the due timer was taken: the next interval counts from fired. A four-sensor camera serves
    // its sensors in turn, so a sensor's image comes up to a turn after its timer came due; `in_turn` counts
    // the next interval from the last one's end instead, so that the waits do not add up and the sensor keeps
    // its rate (unless it fell a whole interval behind).
    void Taken(bool in_turn);

    int enabled = 1;
    int interval = 1000;
    DateTime fired{};
    DateTime last{};
    std::array<int, 48> hours{};
    std::array<int, 48> minutes{};
    int count = 0;
    std::uint16_t hour = 0, minute = 0, second = 0, millisecond = 0;
    DateTime now{};
  };

  using TaskOperation = void (QVLoader::*)(int);
  // Work put off until a tick of the loader's clock.
  struct SuspendedTask {
    int key = 0;
    std::int64_t due = 0;
    TaskOperation operation = nullptr;
  };

  // Member tasks run first in every step, oldest first; one task is queued at most once.
  class PrimaryTasks {
   public:
    using Task = void (QVLoader::*)();
    void Add(Task task);
    bool Empty() const { return tasks_.empty(); }
    Task Front() const { return tasks_.front(); }
    void PopFront() { tasks_.pop_front(); }

   private:
    std::deque<Task> tasks_;
  };

  // Events whose handler met an unreachable camera, replayed oldest first at every step.
  class SuspendedEvents {
   public:
    void Append(const Event& event) { events_.push_back(event); }
    bool Empty() const { return events_.empty(); }
    Event& Front() { return events_.front(); }
    void PopFront() { events_.pop_front(); }

   private:
    std::deque<Event, gallocator_static<Event>> events_;
  };

  using Setter = void (QVLoader::*)(int);

  static const StaticTables& Tables();
  static int SensorAfterRoll(int position, int roll);
  static int PositionOfSensor(int sensor, int roll);

  // The camera-not-available state of the attach and the fetch, read by tests and the next issue.
  QVLoader(QV0400F& library, GLog* log, KDSetup* settings, LensSetup* lenses, KDStatistic* statistic, int first_camera,
           int sensors, FrameFifo& frames, GSysCriticalSection& frames_lock, std::uint32_t capacity,
           PrimaryQueueZoom& zoom, PrintQueue* print, std::vector<QVReg> presets, Clock& clock = RealClock::Instance());
  ~QVLoader() override;

  // Register traffic of the current page. SetRegister raises GIdException for a value above 65535 and
  // answers whether the camera confirmed the write (an unchanged cached value counts as confirmed).
  bool SetRegister(std::uint8_t reg, std::uint32_t value, bool force);
  // GIdException "[Loader] register %d not read" when the camera answers none of five reads.
  std::uint32_t GetRegister(std::uint8_t reg, bool force);
  void SetRegisterPage(int page, bool force);

  // Times of day "hh:mm;" of the archive timer; "0" gives none, at most 48 are kept.
  static void ParseSaveTimes(const std::string& text, SaveInfo& timer);

  // The setter table's size and entries.
  std::size_t SetterCount() const;
  bool HasSetter(CAMERA_PROPERTY property) const;

  // Sensor geometry helpers that need no camera.
  // The length step with which a window value of property 25 or 26 is fitted before it is stored.
  int WindowSizeStep(CAMERA_PROPERTY property, int length) const;
  // Fits a packed window value (start low, length high 16 bits) of property 25 or 26 into the camera's range.
  std::uint32_t FitWindowValue(CAMERA_PROPERTY property, std::uint32_t value);
  // 1, 2, 4, 8 for sensors 1 to 4; Exception "[Loader] number of sensor is bad" otherwise.
  static int SensorBit(int sensor);

 protected:
  void ProcessEvents() override;
  void Step() override;
  void BeforeDestruction() override;
  virtual void MarkFrame();

 private:
  using Task = PrimaryTasks::Task;

  // Camera numbers.
  int SensorsOfRecord() const { return SensorCount(camera_.model); }
  bool IsOwnCamera(int camera) const { return camera >= firstCamera_ && camera < firstCamera_ + SensorsOfRecord(); }
  bool IsFourSensor() const { return IsFourSensorModel(camera_.model); }
  std::string Property(int camera, CAMERA_PROPERTY property);
  int IntProperty(int camera, CAMERA_PROPERTY property);
  // A [common] switch read strictly; a text that is not an integer counts as 0 and is logged once.
  bool CommonSwitch(COMMON_PROPERTY key);
  // Writes the line to the log with the camera numbers and the address it concerns at its end, so that no
  // line of several loaders' leaves the reader guessing which camera it is about.
  void LogLine(const std::string& text);
  // "camera 1 at 127.0.1.1", "cameras 3-6 at 127.0.1.3" for a camera with several sensors.
  std::string CameraText();
  void SendEvent(Event& event);
  bool Wait(std::int64_t milliseconds);
  std::int64_t Ticks() const;

  // The work cycle.
  void ProcessCycle(bool forced);
  void RunPrimaryTasks();
  void ReplaySuspendedEvents();
  void RunSuspendedTasks();
  bool AddSuspendedTask(int key, std::int64_t due, TaskOperation operation);
  bool IsSaveDue();
  bool IsPhotoDue();
  bool IsLiveDue();
  int LiveRegime() const;
  int CheckQueueSpace();
  SaveInfo& ArchiveTimer(int camera);
  SaveInfo& LiveTimer(int camera);

  // The fetch.
  void PrepareRequest();
  void EnsureStream();
  void FetchImage();
  bool CheckFrame();
  void PatchHeight();
  void CameraNotAvailable();
  void AfterFetch();
  void PushFrame();
  void PushPlaceholders(int kind);
  void PostMotionModeFrame();
  void PostSingleCaptureFrame();
  bool IsMotionRecordingMode(int sensor);
  bool HasCameraMotion();
  void MarkCameraMotion();
  int CameraOfSensor(int sensor);
  void StartAfterMotion(int sensor, std::int64_t end, int step);
  void EndAfterMotion(int sensor);
  void RestoreMotionOutput(int sensor);
  void SavePhoto();
  void SetPhotoSensorMask(std::uint8_t mask);
  void OnIrisStatusChanged(GProperty<QVLoader, IRIS_STATUS>& status);

  // The attach.
  void UpdateCameraTask();
  // False when held off because the last attach began less than 5 s ago; it is then queued for later.
  bool UpdateCamera();
  void QueueAttach(int);
  void InitClient();
  void CheckFirstImage();
  void ReportNotAvailable();
  void UpdatePacketSize();
  void ResetReinitedFlag();
  void ForgetRegisters();
  void RefreshSingleCaptureState();
  void UpdateCommonSensorProperties();
  std::array<int, 4> ReadSensorWindow();
  void CameraAccessible();
  void WritePresetRegisters();
  // The lighting registers, recomputed from the stored properties two and four seconds after an attach.
  static constexpr std::int64_t kLightingDelay = 2000;
  void ScheduleLightingRefresh(int);
  void RefreshLighting(int level);
  void ApplyStaticArp();
  void RestartDetected();
  void HandleRestart(int camera, const std::string& log_line);

  // Event handlers.
  void RememberCurrentEvent(Event& event);
  void DoNothing(Event& event);
  void OnShowChange(Event& event);
  void OnPhoto(Event& event);
  void OnTestPhotoAsHalf(Event& event);
  void OnArchiveEnabled(Event& event);
  void OnIdle(Event& event);
  void OnSettingsFormVisible(Event& event);
  void OnCameraChangeVisible(Event& event);
  void OnUseDoublePacketsUpdated(Event& event);
  void OnStaticArpUpdated(Event& event);
  void OnCameraRestarted(Event& event);

  // Property application (qv_loader_properties.cc).
  class LightingAdapter;
  void FillSetterTable();
  void OnSetCameraProperty(Event& event);
  void OnSetDefaultCameraProperties(Event& event);
  void SetCameraProperty(CAMERA_PROPERTY property, int value);
  void SetCameraPropertyReal(CAMERA_PROPERTY property, int value);
  void ApplyStoredProperties();
  void UpdateLowLightAndLighting();
  // The sensor number the camera counts by: the current sensor, after the roll on the QV0880.
  int SensorNumber() const;
  int SensorNumberOfCamera(int camera) const;

  // Setters (qv_loader_setters.cc).
  void SetEnabled(int value);
  void SetSaveInterval(int value);
  void SetSaveMode(int value);
  void SetBrightness(int value);
  void SetAutoExposition(int value);
  void SetSharpness(int value);
  void SetSaturation(int value);
  void SetBlue(int value);
  void SetRed(int value);
  void SetSpeed(int value);
  void SetIllumination(int value);
  void SetLighting(int value);
  void SetLightFix(int value);
  void SetQualityFull(int value);
  void SetQualityHalf(int value);
  void SetQualityZoom(int value);
  void CamMode(int value);
  void SetRoll(int value);
  void WriteRollRegisters(int roll);
  void SetIrisEnabled(int value);
  void SetIrisSpeed(int value);
  void SetIrisGain(int value);
  void SetIrisRepositionEnabled(int value);
  void SetIrisRepositionFStops(int value);
  void SetIrisRepositionFStopsMin(int value);
  void SetIrisRepositionPeriod(int value);
  void SetIrisRepositionStablePeriod(int value);
  void SetLens(int value);
  void SetDayNightMode(int value);
  void SetDayNightTriggerNight(int value);
  void SetDayNightTriggerDay(int value);
  void SetSaveEnabled(int value);
  void SetMdDevice(int value);
  void SetMdLevelThresh(int value);
  void SetMdCountSensitivity(int value);
  void SetMdZoneSize(int value);
  void SetMdTopSensitivity(int value);
  // The stored values of 60 and 61 are read when motion is reported; the camera gets nothing.
  void SetAfterMdTimeContinue(int) {}
  void SetAfterMdStep(int) {}
  void SetRepeatTimeout(int value);
  void SetRepeatPackets(int value);
  void SetShortExposures(int value);
  void SetScEnabled(int value);
  void SetScAllowTimestamp(int value);
  void SetSaveTimesEnabled(int value);
  void SetParameter(int number, std::int32_t value);
  void WriteRepeatSettings(int packets, int timeout);
  void WriteMdMatrix(const std::string& text);
  void OnChangeMdMatrix(Event& event);
  void PulseBrightness();
  void BrightnessUpTask(int sensor);
  void BrightnessRestoreTask(int sensor);
  void UpdateSensorModes();
  void ApplyIdleSensorModes();
  void ApplyAllCamerasSensorModes();
  void ApplySingleCameraSensorModes();
  void SetFullResolutionMask(int mask);
  void SetSensorMask(int mask);
  void SetLowBits(std::uint8_t reg, int mask);

  // Sensor geometry (qv_loader_geometry.cc).
  void SetImageWidthSize(int value);
  void SetImageHeightSize(int value);
  void SetWriteSensorGeometry(int value);
  void UpdateSensorGeometry(CAMERA_PROPERTY property, int value);
  void WriteSensorWindow(CAMERA_PROPERTY property, const std::array<int, 4>& window);
  void WriteSecondSensorWindow(CAMERA_PROPERTY property, const std::array<int, 4>& window);
  std::array<int, 4> ReadFourSensorWindow();
  void WriteFourSensorWindow(CAMERA_PROPERTY property, const std::array<int, 4>& window);
  void PostImageGeometry(const TRect& rect);
  // A write that moved the camera's window leaves its window registers' cached values stale.
  void ForgetRegisters(int page, std::initializer_list<std::uint8_t> registers);
  void SetSensorZoomWindow(int sensor, const LZoomInfo& zoom);
  void ClearSensorZoomWindows(int sensor);
  void ClearOtherSensorZoomWindows();

  // Commands and requests (qv_loader_commands.cc).
  void AddCommandHandlers();
  void OnInetImage(Event& event);
  void SetRequestRegime(int regime);
  void LimitInetRegime(int requested);
  std::int64_t MillisecondsSinceImage(int regime);
  void OnZoom(Event& event);
  void OnCameraRegister(Event& event);
  void OnRequestSensorSize(Event& event);
  void OnConnectToServer(Event& event);
  void OnDisconnectFromServer(Event& event);
  void OnScCalibrateFlash(Event& event);
  void OnScTestTrigger(Event& event);
  void OnScCheckCalibration(Event& event);
  void OnMotionDetect(Event& event);
  void OnCameraReset(Event& event);
  void OnTestFactoryDefaults(Event& event);
  void OnTestSaveToFlash(Event& event);
  // The unlock word, then the command register; true when the camera confirmed both writes.
  bool WriteUnlockedCommand(std::uint8_t reg, std::uint32_t value);
  void AnswerFlashCommand(Event& event, std::uint8_t reg, std::uint32_t value);
  void OnPrintRegisters(Event& event);
  void OnDebugWriteLog(Event& event);
  void OnTestError(Event& event);

  // Identity and library client.
  QV0400F* const library_;
  Clock& clock_;
  PhotoWriter photoWriter_;
  const int sensorCount_;
  CAMERA_MODEL detectedModel_{3};
  std::uint32_t firmware_ = 99999;
  bool mini_ = false;
  IP ip_;
  std::string ipText_;
  Ethernet mac_;
  bool macKnown_ = false;
  bool attached_ = false;
  bool notDetected_ = false;
  bool clientCreated_ = false;
  bool tornDown_ = false;
  std::int64_t lastAttach_ = 0;
  bool attachedOnce_ = false;  // "no attach yet" is a state of its own, whatever the clock's origin
  bool verbose_ = false;
  Event currentEvent_;
  std::set<COMMON_PROPERTY> badSwitchLogged_;

  // Fetch, regime, quality, geometry.
  std::unique_ptr<Quality> quality_;
  std::unique_ptr<Regime> regime_;
  int bigCamera_ = 0;
  std::uint8_t half_ = 1;
  int doubleScan_ = 0;
  std::array<int, 4> window_{0, 0, 1280, 1024};  // x, y, width, height of the windowed call
  std::unique_ptr<std::uint8_t[]> buffer_;       // the library client's image buffer, made by the first attach
  std::uint32_t bufferSize_ = 0;
  std::uint8_t* image_ = nullptr;
  std::uint32_t imageSize_ = 0;
  bool fetchFailed_ = false;
  bool afterStepPause_ = false;
  std::int64_t lastGoodImage_ = 0;
  std::int64_t lastAttempt_ = 0;
  std::uint32_t framesFetched_ = 1;
  std::uint32_t streamHint_ = 0;
  int packetSize_ = 1450;
  LoaderMap<int, DateTime> lastImageTime_;
  LoaderMap<int, std::array<int, 4>> sensorWindow_;  // x0, y0, x1, y1 per regime
  std::array<int, 4> sensorRect_{0, 0, 0, 0};        // x, y, width, height
  LoaderMap<int, LZoomInfo> sensorZoom_;
  bool mode431_ = false;
  std::array<int, 2> firstOrigin_{0, 0};
  std::array<int, 2> secondOrigin_{0, 0};
  int lastWindowWidth_ = 1280;
  bool writeSensorGeometry_ = false;
  LZoomInfo remoteZoom_;
  bool badFullRateLogged_ = false;
  int mdDataShift_ = -1;
  std::uint8_t mdThreshold_ = 0;  // set by the motion sensitivity setter
  GProperty<QVLoader, IRIS_STATUS> irisStatus_;

  // Registers and properties.
  int currentPage_ = 0;
  bool pageKnown_ = true;
  LoaderMap<std::uint8_t, LoaderMap<std::uint8_t, std::uint32_t>> registers_;
  std::vector<QVReg> presets_;
  bool printSetRegister_ = false;
  std::set<CAMERA_PROPERTY> commonSensorProperties_;
  std::map<CAMERA_PROPERTY, Setter> setters_;
  int roll_ = 0;  // the QV0880's roll setting, 0 or 1
  int savedBrightness_ = 0;
  LensSetup* const lenses_;
  bool singleCapture_ = false;
  bool timeStampAllowed_ = false;
  bool doublePackets_ = false;
  int maxInetZoomFreq_ = 16;

  // Timers, tasks and counters.
  PrimaryTasks primaryTasks_;
  SuspendedEvents suspendedEvents_;
  std::vector<SuspendedTask> suspendedTasks_;
  LoaderMap<int, SaveInfo> archiveTimers_;
  LoaderMap<int, SaveInfo> liveTimers_;
  LoaderMap<int, bool> afterMotion_;
  int settingsWindows_ = 0;
  int remoteViewers_ = 0;
  bool notAvailable_ = false;
  bool notAvailableReported_ = false;
  bool archiveView_ = false;
  bool idle_ = true;
  LoaderMap<int, bool> visible_;
  std::uint8_t photoMaskSent_ = 0;
  LoaderMap<int, PHOTO_MODE> photoRequests_;
  std::uint8_t photoRegime_ = 1;
};

// The QV0431's second lighting register, the only one whose width is that of its second window.
inline constexpr std::uint8_t kSecondLightingRegister = 88;

}  // namespace kd
