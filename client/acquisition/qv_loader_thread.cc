// The loader's life cycle: construction, event table, event processing, restart handling and teardown.

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "adapters/camlib/qv0400f.h"
#include "adapters/net/gid_exception.h"
#include "client/acquisition/quality.h"
#include "client/acquisition/qv_loader.h"
#include "client/acquisition/qv_loader_regime.h"
#include "client/acquisition/qv_loader_tables.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "foundation/network_util.h"

namespace kd {

// The frame queue, its lock and the zoom queue are kept as addresses, not copies, so the caller
// must keep them alive for as long as the loader exists. The loader owns none of them. The print
// queue is optional: StandardLoader::Push tests it for null before use.
Loader::Loader(GLog* log, KDSetup* settings, KDStatistic* statistic, int first_camera, FrameFifo& frames,
               GSysCriticalSection& frames_lock, std::uint32_t capacity, PrimaryQueueZoom& zoom, PrintQueue* print)
    : KDBaseThread(log, settings),
      frameQueue_(&frames),
      zoomQueue_(&zoom),
      firstCamera_(first_camera),
      capacity_(capacity),
      statistic_(statistic),
      printQueue_(print),
      framesLock_(&frames_lock) {}

QVLoaderPreliminary::QVLoaderPreliminary(GLog* log, KDSetup* settings, KDStatistic* statistic, int first_camera,
                                         FrameFifo& frames, GSysCriticalSection& frames_lock, std::uint32_t capacity,
                                         PrimaryQueueZoom& zoom, PrintQueue* print)
    : Loader(log, settings, statistic, first_camera, frames, frames_lock, capacity, zoom, print),
      currentSensor_(this, 1, &QVLoaderPreliminary::NoSensorChange) {}

// A task already waiting is not added again and keeps its place in the order. A restart reported
// while the constructor's UpdateCameraTask is still queued therefore leaves one entry, not two.
void QVLoader::PrimaryTasks::Add(Task task) {
  for (const Task queued : tasks_) {
    if (queued == task) return;
  }
  tasks_.push_back(task);
}

// The camera is not attached here: the constructor registers handlers, reads settings, queues the
// first task and creates the library client. The client comes last because the output check above
// it can throw, and a constructor that throws never reaches the destructor that would release the
// client.
QVLoader::QVLoader(QV0400F& library, GLog* log, KDSetup* settings, LensSetup* lenses, KDStatistic* statistic,
                   int first_camera, int sensors, FrameFifo& frames, GSysCriticalSection& frames_lock,
                   std::uint32_t capacity, PrimaryQueueZoom& zoom, PrintQueue* print, std::vector<QVReg> presets,
                   Clock& clock)
    : QVLoaderPreliminary(log, settings, statistic, first_camera, frames, frames_lock, capacity, zoom, print),
      library_(&library),
      clock_(clock),
      photoWriter_(log, "QVLoader"),
      sensorCount_(sensors),
      irisStatus_(this, 0, &QVLoader::OnIrisStatusChanged),
      presets_(std::move(presets)),
      lenses_(lenses) {
  Tables();
  quality_ = std::make_unique<Quality>();
  // The mailbox exists only once the thread is complete; the scheduler reaches it through this object.
  regime_ = std::make_unique<Regime>([this](Event& event) { SendEvent(event); });
  regime_->SetBase(2);

  frame_.model = CAMERA_MODEL{3};
  frame_.time = DateTime::FromWallTime(clock_.WallNow());
  frame_.stream = KdStream(0);
  frame_.camera = CurrentCameraNumber();
  frame_.source = IMAGE_SOURCE{1};
  frame_.zoom = LZoomInfo{};

  // ProcessEvents depends on this handler: when a later handler throws, currentEvent_ is the copy
  // it puts aside for replay.
  SetCommonHandler(&QVLoader::RememberCurrentEvent);
  AddHandler("show_change", &QVLoader::OnShowChange);
  AddHandler("kdm_photo", &QVLoader::OnPhoto);
  AddHandler("kdm_archive_enabled", &QVLoader::OnArchiveEnabled);
  AddHandler("kdm_idle", &QVLoader::OnIdle);
  AddHandler("kdm_form_camera_setting_change_visible", &QVLoader::OnSettingsFormVisible);
  AddHandler("kdm_form_iris_setting_change_visble", &QVLoader::OnSettingsFormVisible);
  AddHandler("kdm_camera_change_visible", &QVLoader::OnCameraChangeVisible);
  AddHandler("kdm_use_double_packets_updated", &QVLoader::OnUseDoublePacketsUpdated);
  AddHandler("kdm_timeout_updated", &QVLoader::DoNothing);
  AddHandler("kdm_static_arp_updated", &QVLoader::OnStaticArpUpdated);
  AddHandler("kdm_sc_enabled", &QVLoader::DoNothing);
  AddHandler("kdm_sc_disabled", &QVLoader::DoNothing);
  AddHandler("kdm_camera_restarted", &QVLoader::OnCameraRestarted);
  AddHandler("kdm_to_tray", &QVLoader::DoNothing);
  AddHandler("kdm_test_vblank", &QVLoader::DoNothing);
  AddHandler("test_photo_as_half", &QVLoader::OnTestPhotoAsHalf);
  AddHandler("on_kdm_test_loader", &QVLoader::DoNothing);
  AddCommandHandlers();

  // Just these two outputs are accepted. Any other text ends construction here, before a library
  // client exists.
  const std::string output = settings->Put("video", "output_device", "monitor");
  if (output != "monitor" && output != "plasma_tv") throw ESETException("not known output device", 1);
  printSetRegister_ = StrToInt(settings->Put("test", "print_set_register", "0")) != 0;
  doublePackets_ = CommonSwitch(cpUSE_DOUBLE_PACKETS);
  maxInetZoomFreq_ = StrToTruncatedInt(settings->Put("camera", "max_inet_zoom_freq", "16"));
  // A rate of 0 or below would divide by zero or lift the limit.
  if (maxInetZoomFreq_ <= 0) {
    maxInetZoomFreq_ = 16;
    settings->Put("camera", "max_inet_zoom_freq", "16", true);
  }

  SetIntervalDirect(0);
  FillSetterTable();
  // The first attach takes the same route as a restart, since HandleRestart queues this task too.
  primaryTasks_.Add(&QVLoader::UpdateCameraTask);

  {
    // Creating the client holds the same lock as destroying it in BeforeDestruction. A failure
    // does not leave the constructor: clientCreated_ stays false, and teardown then skips
    // DestroyClient.
    std::lock_guard hold(*framesLock_);
    try {
      library_->CreateClient(firstCamera_);
      clientCreated_ = true;
    } catch (const std::exception&) {
      clientCreated_ = false;
    }
  }
  LogLine(clientCreated_ ? "[Loader] dll client " + std::to_string(firstCamera_) + " created."
                         : "[Loader] Error creating dll client " + std::to_string(firstCamera_) + ".");
}

// A loader stopped before it ever ran has not torn down on its thread: its library client goes here, after
// the thread has ended.
QVLoader::~QVLoader() {
  // tornDown_ is tested as well because a failed DestroyClient leaves clientCreated_ true. Without
  // that test the destructor would try a second time.
  if (clientCreated_ && !tornDown_) BeforeDestruction();
}

// Runs the teardown once: the flag is set before anything that can fail, so the destructor sees it
// whatever the library does. A library error is logged and the remaining members are still
// released.
void QVLoader::BeforeDestruction() {
  tornDown_ = true;
  const std::string client = std::to_string(firstCamera_);
  if (clientCreated_) {
    try {
      std::lock_guard hold(*framesLock_);
      // lockHeld_ is true just while this method owns framesLock_ around the library call. A throw
      // skips the line that clears it, so the catch block clears it as well.
      lockHeld_ = true;
      library_->DestroyClient(firstCamera_);
      lockHeld_ = false;
      clientCreated_ = false;
      LogLine("[Loader] dll client " + client + " destroyed");
    } catch (const std::exception& e) {
      lockHeld_ = false;
      LogLine("[loader] Error destroying dll client " + client + ": " + e.what());
    }
  }
  // OnShowChange uses regime_ without testing it, so no event may be handled from here on. Logging
  // still works, since it needs only the log, the settings and plain members.
  regime_.reset();
  quality_.reset();
  suspendedEvents_ = SuspendedEvents();
  primaryTasks_ = PrimaryTasks();
  LogLine("[loader] dll client " + client + " finalization done.");
}

std::string QVLoader::Property(int camera, CAMERA_PROPERTY property) {
  return Settings()->GetCameraProperty(camera, property);
}

int QVLoader::IntProperty(int camera, CAMERA_PROPERTY property) {
  return StrToTruncatedInt(Property(camera, property));
}

// Any nonzero integer counts as on, so both "1" and "2" give true. badSwitchLogged_ remembers the
// key and not the text, so a different bad value under the same key is not logged again by this
// loader.
bool QVLoader::CommonSwitch(COMMON_PROPERTY key) {
  const std::string text = Settings()->GetCommon(key);
  try {
    return StrToInt(text) != 0;
  } catch (const EConvertError&) {
    // A hand-edited value must not end the loader; say so once.
    if (badSwitchLogged_.insert(key).second) {
      LogLine("[Loader] dll client " + std::to_string(firstCamera_) + " common setting \"" + text +
              "\" is no integer, taken as 0");
    }
    return false;
  }
}

// With firstCamera_ 5 and sensorCount_ 4 the text begins "cameras 5-8 at"; with one sensor it
// begins "camera 5 at". A failed address read ends as "no address", so a log line does not fail
// because of the settings.
std::string QVLoader::CameraText() {
  std::string address = ipText_;
  if (address.empty()) {
    // Before the first attach the address has not been read yet.
    try {
      address = Property(firstCamera_, cmIP);
    } catch (const std::exception&) {
    }
  }
  std::string text = sensorCount_ > 1 ? "cameras " + std::to_string(firstCamera_) + "-" +
                                            std::to_string(firstCamera_ + sensorCount_ - 1)
                                      : "camera " + std::to_string(firstCamera_);
  return text + " at " + (address.empty() ? std::string("no address") : address);
}

void QVLoader::LogLine(const std::string& text) {
  if (Log() != nullptr) Log()->Write(text + " (" + CameraText() + ")");
}

// The priority is set to 5 here whatever the caller gave the event.
void QVLoader::SendEvent(Event& event) {
  event.SetPriority(5);
  Mailbox().Send(event);
}

bool QVLoader::Wait(std::int64_t milliseconds) { return WaitUnlessStopped(clock_, Clock::Ticks{milliseconds}); }

std::int64_t QVLoader::Ticks() const { return clock_.TickNow().count(); }

// --- Events -----------------------------------------------------------------------------------------------

void QVLoader::ProcessEvents() {
  // A GIdException from a handler means the event could not be carried out now, so the remembered
  // copy is put aside for ReplaySuspendedEvents. kdm_inet_image is the exception and is dropped.
  // Other exception types pass through to the caller.
  try {
    KDBaseThread::ProcessEvents();
  } catch (const GIdException&) {
    if (currentEvent_.GetName() != "kdm_inet_image") suspendedEvents_.Append(currentEvent_);
  }
}

// Replays put-aside events oldest first and stops at the first GIdException, so their order
// survives. The three conversion and program errors are printed and the event is removed, or one
// bad event would block those behind it. An event without a handler is removed too.
void QVLoader::ReplaySuspendedEvents() {
  while (!suspendedEvents_.Empty()) {
    Event& event = suspendedEvents_.Front();
    const Handler handler = FindHandler(event.GetName());
    try {
      // The handler is called directly, and its GIdException is caught here and not in
      // ProcessEvents, so a failed replay does not append a second copy of the event.
      if (handler != nullptr) (this->*handler)(event);
    } catch (const GIdException&) {
      // The camera still cannot be reached: keep the event at the front and let this step go on.
      return;
    } catch (const EKDException& e) {
      Mailbox().Print(e.Message());
    } catch (const EConvertError& e) {
      Mailbox().Print(e.Message());
    } catch (const EGConvert& e) {
      Mailbox().Print(e.what());
    }
    suspendedEvents_.PopFront();
  }
}

void QVLoader::RememberCurrentEvent(Event& event) { currentEvent_ = event; }

void QVLoader::DoNothing(Event&) {}

// Base 2 goes with all cameras shown, 1 with one of this loader's cameras shown alone, and 0 with
// another loader's camera shown alone. An unknown regime changes nothing.
void QVLoader::OnShowChange(Event& event) {
  const std::string& regime = event.Get("regime");
  if (regime == "all") {
    regime_->SetBase(2);
    bigCamera_ = 0;
    if (IsFourSensor()) {
      UpdateSensorModes();
      ClearSensorZoomWindows(0);
    }
  } else if (regime == "single") {
    bigCamera_ = StrToTruncatedInt(event.Get("big_cam"));
    regime_->SetBase(IsOwnCamera(bigCamera_) ? 1 : 0);
    if (IsFourSensor()) {
      ClearOtherSensorZoomWindows();
      UpdateSensorModes();
    }
  }
}

void QVLoader::OnPhoto(Event& event) {
  const int camera = StrToTruncatedInt(event.Get("cam"));
  const int mode = StrToTruncatedInt(event.Get("mode"));
  // One request is held per camera: a second one arriving before the first is used replaces its
  // mode.
  if (IsOwnCamera(camera)) photoRequests_[camera] = static_cast<PHOTO_MODE>(mode);
}

void QVLoader::OnTestPhotoAsHalf(Event& event) { photoRegime_ = StrToInt(event.Get("half")) != 0 ? 2 : 1; }

void QVLoader::OnArchiveEnabled(Event& event) {
  int camera = 0;
  int enabled = 0;
  try {
    camera = StrToTruncatedInt(event.Get("cam"));
    enabled = StrToTruncatedInt(event.Get("enabled"));
  } catch (const EAAException&) {
    return;
  }
  // Camera 0 addresses every loader. An event naming another loader's camera clears the flag
  // instead of leaving it, even with enabled=1. If reading either field raised EAAException, the
  // old value stays.
  archiveView_ = (camera == 0 || IsOwnCamera(camera)) && enabled != 0;
}

void QVLoader::OnIdle(Event& event) {
  idle_ = StrToInt(event.Get("value")) != 0;
  if (IsFourSensor()) UpdateSensorModes();
}

void QVLoader::OnSettingsFormVisible(Event& event) {
  // Two window events share this counter, so it counts open windows: with both open it is 2, and
  // closing one leaves 1. While any is open the current iris status is sent at once, as a newly
  // opened window would otherwise wait for the next change.
  settingsWindows_ += StrToInt(event.Get("visible")) != 0 ? 1 : -1;
  if (settingsWindows_ != 0 && Settings()->IsSupported(cmIRIS_STATUS, camera_)) {
    Event status("kdm_iris_status", 5);
    status.Set("cam", std::to_string(CurrentCameraNumber()));
    status.Set("status", std::to_string(irisStatus_.Get()));
    SendEvent(status);
  }
}

void QVLoader::OnCameraChangeVisible(Event& event) {
  event.Reset();
  while (!event.IsEnd()) {
    const auto [key, value] = event.Next();
    // Keys must start with "cam"; the rest is the camera number, so "cam12" set to "0" hides
    // camera 12. Cameras the event does not name keep their earlier state.
    if (key.rfind("cam", 0) != 0) continue;
    try {
      visible_[StrToInt(key.substr(3))] = StrToInt(value) != 0;
    } catch (const EConvertError&) {
      // Entries that are not numbers are skipped.
    }
  }
  if (IsFourSensor()) UpdateSensorModes();
}

void QVLoader::OnUseDoublePacketsUpdated(Event&) {
  doublePackets_ = CommonSwitch(cpUSE_DOUBLE_PACKETS);
  UpdatePacketSize();
}

void QVLoader::OnStaticArpUpdated(Event&) { ApplyStaticArp(); }

void QVLoader::OnCameraRestarted(Event& event) {
  const int camera = StrToTruncatedInt(event.Get("cam"));
  if (!IsOwnCamera(camera)) return;
  // The event may name any of this loader's cameras, but the restart is reported under the first
  // one. The number only goes into the messages; the reset covers the whole loader.
  HandleRestart(firstCamera_, "[Loader] Event: Camera" + std::to_string(firstCamera_) + " - restarted");
}

void QVLoader::RestartDetected() {
  const int camera = CurrentCameraNumber();
  HandleRestart(camera, "[Loader] Camera" + std::to_string(camera) + " - restarted");
}

void QVLoader::HandleRestart(int camera, const std::string& log_line) {
  LogLine(log_line);
  Mailbox().Print("cam" + std::to_string(camera) + ": Restarted");
  // The update is only queued here. Because Add ignores duplicates, a restart both detected and
  // announced by an event leads to one waiting update.
  primaryTasks_.Add(&QVLoader::UpdateCameraTask);
  // A restarted camera is back on page 0 with its power-on values: nothing cached is true any more.
  ForgetRegisters();
  ResetReinitedFlag();
}

// The switch is read afresh on each call, and an unreadable value counts as off, giving type 3.
// Only the current camera's address is changed.
void QVLoader::ApplyStaticArp() {
  const bool on = CommonSwitch(cpSTATIC_ARP);
  SetArpEntryType(Property(CurrentCameraNumber(), cmIP), on ? 4 : 3);
}

// Sends the same event as OnSettingsFormVisible, so a receiver handles a change and the status
// sent on opening in one way.
void QVLoader::OnIrisStatusChanged(GProperty<QVLoader, IRIS_STATUS>& status) {
  Event changed("kdm_iris_status", 5);
  changed.Set("cam", std::to_string(CurrentCameraNumber()));
  changed.Set("status", std::to_string(status.Get()));
  SendEvent(changed);
}

}  // namespace kd
