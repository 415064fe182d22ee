// Events that act on the camera at once: remote image requests, zoom windows, register access, single
// capture, the reset and flash commands and the developer window's diagnostics.

#include <cmath>
#include <string>

#include "adapters/camlib/qv0400f.h"
#include "adapters/net/gid_exception.h"
#include "client/acquisition/qv_loader.h"
#include "client/acquisition/qv_loader_regime.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
#include "platform/camproto/camera_protocol.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

// Binds event names to handlers that act on the camera at once. Most handlers first compare the
// event's camera number with the loader's own, then call the library or the register methods, and
// some send an answer event. A remote image request is the longest path: OnInetImage chooses a
// regime and flags in frame_ with SetRequestRegime and LimitInetRegime, runs ProcessCycle, and
// then puts the live view's idle state and zoom back. Reset, factory defaults and saving to flash
// share WriteUnlockedCommand, which sends an unlock word first on firmware that takes one.
constexpr int kPage = 3;
constexpr std::uint8_t kUnlockRegister = 112;
constexpr std::uint8_t kFlashSaveRegister = 113;
constexpr std::uint8_t kCommandRegister = 126;
constexpr int kDefaultFullRate = 2;

// Only zoom, dx and dy count, so LimitInetRegime does not fetch a window again because of another
// difference in the structure.
bool SameWindow(const KDZoomInfo& a, const KDZoomInfo& b) { return a.zoom == b.zoom && a.dx == b.dx && a.dy == b.dy; }

}  // namespace

// The names must match the senders' exactly, and the last two carry an "on_" prefix.
// AnswerFlashCommand builds its answer's name from them, so a rename here also renames the answer.
void QVLoader::AddCommandHandlers() {
  AddHandler("kdm_request_sensor_size", &QVLoader::OnRequestSensorSize);
  AddHandler("kdm_debug_write_log", &QVLoader::OnDebugWriteLog);
  AddHandler("kdm_zoom", &QVLoader::OnZoom);
  AddHandler("kdm_camera_register", &QVLoader::OnCameraRegister);
  AddHandler("kdm_camera_reset", &QVLoader::OnCameraReset);
  AddHandler("kdm_set_camera_property", &QVLoader::OnSetCameraProperty);
  AddHandler("kdm_set_deflt_camera_properties", &QVLoader::OnSetDefaultCameraProperties);
  AddHandler("kdm_motion_detect", &QVLoader::OnMotionDetect);
  AddHandler("kdm_change_md_matrix", &QVLoader::OnChangeMdMatrix);
  AddHandler("kdm_connect_to_server", &QVLoader::OnConnectToServer);
  AddHandler("kdm_disconnect_from_server", &QVLoader::OnDisconnectFromServer);
  AddHandler("kdm_inet_image", &QVLoader::OnInetImage);
  AddHandler("kdm_sc_calibrate_flash", &QVLoader::OnScCalibrateFlash);
  AddHandler("kdm_sc_test_trigger", &QVLoader::OnScTestTrigger);
  AddHandler("kdm_sc_check_calibration", &QVLoader::OnScCheckCalibration);
  AddHandler("kdm_print_registers", &QVLoader::OnPrintRegisters);
  AddHandler("kdm_test_error", &QVLoader::OnTestError);
  AddHandler("on_kdm_test_factory_defaults", &QVLoader::OnTestFactoryDefaults);
  AddHandler("on_kdm_test_save_to_flash", &QVLoader::OnTestSaveToFlash);
}

// --- Remote image requests ----------------------------------------------------------------------------------

void QVLoader::OnInetImage(Event& event) {
  Heartbeat();
  const int camera = StrToTruncatedInt(event.Get("cam"));
  // Camera 0 addresses whichever loader receives the event.
  if (camera != 0 && !IsOwnCamera(camera)) return;
  // With no room in the queue the request is dropped here, before idle_, the zoom or the regime
  // has been touched.
  if (CheckQueueSpace() == 0) return;
  // A remote client's request must leave the live view's state as it found it, however it ends.
  struct Restore {
    QVLoader& loader;
    bool idle;
    LZoomInfo zoom;
    // Runs on each way out below, including the early return for other live regimes and an
    // exception from ProcessCycle. The regime and the flags of frame_ are not put back.
    ~Restore() {
      loader.idle_ = idle;
      loader.frame_.zoom = zoom;
    }
  } restore{*this, idle_, frame_.zoom};
  idle_ = false;
  try {
    remoteZoom_ = ZoomInfoFromEvent(event);
  } catch (const EAAException&) {
    // Without a window of its own the request takes the previous one.
  }
  // The result is not used; the call has to come before the next line, which reads the recording
  // flag from frame_.flags.
  IsSaveDue();
  const bool recording = (frame_.flags & kFrameForRecording) != 0;
  // The smaller size wanted from the full picture fetched: the decoder cuts it for the remote client.
  const auto mark_wanted_size = [this](int requested) {
    if (requested == 2) frame_.flags |= kFrameHalfScale;
    if (requested == 4) frame_.flags |= kFrameQuarterScale;
  };
  const int live = LiveRegime();
  switch (live) {
    case 0:
    case 5:
      // An archive image due takes the fetch; the request is served from it, else a camera that records
      // at every step would never answer a remote client.
      if (recording) {
        mark_wanted_size(RegimeFromResolution(event));
      } else {
        SetRequestRegime(RegimeFromResolution(event));
      }
      break;
    case 1: {
      const int requested = RegimeFromResolution(event);
      // The live regime is the starting point, and LimitInetRegime replaces it only if the request
      // is allowed a fetch of its own. Otherwise the remote client shares the live picture, cut
      // down by the flag set below.
      frame_.regime = IMAGE_REGIME{regime_->Current()};
      LimitInetRegime(requested);
      mark_wanted_size(requested);
      break;
    }
    case 2:
      if (recording) {
        mark_wanted_size(RegimeFromResolution(event));
      } else {
        const int requested = RegimeFromResolution(event);
        // If a live image is due anyway, the request shares that fetch and 4 is met by the quarter
        // flag. If none is due, the request can choose its own regime without delaying the live
        // view.
        if (LiveTimer(CurrentCameraNumber()).IsDue(DateTime::FromWallTime(clock_.WallNow()))) {
          frame_.regime = IMAGE_REGIME{regime_->Current()};
          LimitInetRegime(requested);
          if (requested == 4) frame_.flags |= kFrameQuarterScale;
        } else {
          SetRequestRegime(requested);
        }
      }
      break;
    default:
      return;
  }
  ProcessCycle(true);
  if (GetInterval() != 0) Wait(GetInterval());
}

void QVLoader::SetRequestRegime(int regime) {
  // Regime 4 is never fetched as such: it becomes a fetch in regime 2 that the quarter flag
  // reduces further. Regime 5 also needs its window, which is why the remote zoom replaces the
  // live one until OnInetImage ends.
  if (regime == 4) {
    frame_.regime = IMAGE_REGIME{2};
    frame_.flags |= kFrameQuarterScale;
  } else if (regime == 5) {
    frame_.zoom = remoteZoom_;
    frame_.regime = IMAGE_REGIME{5};
  } else {
    frame_.regime = IMAGE_REGIME{static_cast<std::uint8_t>(regime)};
  }
}

std::int64_t QVLoader::MillisecondsSinceImage(int regime) {
  const DateTime now = DateTime::FromWallTime(clock_.WallNow());
  const DateTime last = lastImageTime_[regime];
  // DateTime values count days, so a difference of 0.00001 gives 864 milliseconds. The absolute
  // value keeps a clock set back from producing a negative gap, which would hold requests back
  // until the clock had caught up.
  return static_cast<std::int64_t>(
      std::llround(std::fabs(now.Value() - last.Value()) * static_cast<double>(DateTime::kMillisecondsPerDay)));
}

// Expects the live regime in frame_.regime and changes it only when the request differs and enough
// time has passed since the last image of the wanted kind. Requests other than 1 and 5 leave it
// alone; the caller's scale flags serve those.
void QVLoader::LimitInetRegime(int requested) {
  const std::string text = Settings()->Put("camera", "max_inet_full_freq", std::to_string(kDefaultFullRate));
  int full_rate = 0;
  try {
    full_rate = StrToTruncatedInt(text);
  } catch (const EConvertError&) {
    full_rate = 0;
  }
  if (full_rate <= 0) {
    // The rate is divided into a second: a stored 0 or less, or no number, would lift the limit or crash.
    if (!badFullRateLogged_) {
      LogLine("[Loader] dll client " + std::to_string(firstCamera_) + " [camera] max_inet_full_freq \"" + text +
              "\" is no positive number, taken as " + std::to_string(kDefaultFullRate));
      badFullRateLogged_ = true;
    }
    full_rate = kDefaultFullRate;
  }
  const int current = frame_.regime;
  const bool differs = !SameWindow(remoteZoom_, frame_.zoom);
  // maxInetZoomFreq_ must not be 0 here. A value of 4 allows a new window after more than 250
  // milliseconds.
  const std::int64_t zoom_gap = 1000 / maxInetZoomFreq_;
  if (requested == current) {
    // The regime already fits, so a fetch of its own is needed only if the remote client looks at
    // another window than the live view.
    if (requested == 5 && differs && MillisecondsSinceImage(5) > zoom_gap) SetRequestRegime(5);
  } else if (requested == 1) {
    // With a rate of 2 the gap is 500 milliseconds: an image 400 old leaves the live regime in
    // place, one 501 old lets the full picture through.
    if (MillisecondsSinceImage(1) > 1000 / full_rate) SetRequestRegime(1);
  } else if (requested == 5) {
    if (differs && MillisecondsSinceImage(5) > zoom_gap) SetRequestRegime(5);
  }
}

// --- Live view and diagnostics ------------------------------------------------------------------------------

void QVLoader::OnZoom(Event& event) {
  const int camera = StrToTruncatedInt(event.Get("cam"));
  if (!IsOwnCamera(camera)) return;
  if (StrToTruncatedInt(event.Get("enabled")) != 0) {
    const LZoomInfo window = ZoomInfoFromEvent(event);
    regime_->Set(window);
    // On a four-sensor camera the window also belongs to one sensor, and the modes are updated
    // after it has changed so that they follow the new set of windows.
    if (IsFourSensor()) {
      SetSensorZoomWindow(SensorNumberOfCamera(camera), window);
      UpdateSensorModes();
    }
  } else {
    regime_->Remove(StrToTruncatedInt(event.Get("id")));
    if (IsFourSensor()) {
      ClearSensorZoomWindows(SensorNumberOfCamera(camera));
      UpdateSensorModes();
    }
  }
}

void QVLoader::OnCameraRegister(Event& event) {
  const int camera = StrToTruncatedInt(event.Get("cam"));
  if (!IsOwnCamera(camera)) return;
  const std::string operation = event.Get("regime");
  Event answer("kdm_register_answer", 5);
  answer.Set("cam", std::to_string(camera));
  answer.Set("regime", operation);
  // Only the low eight bits are kept, so 300 addresses register 44.
  const auto reg = static_cast<std::uint8_t>(StrToTruncatedInt(event.Get("register")) & 0xFF);
  try {
    // Register 127 is the page selector itself, so no page is chosen before it is accessed.
    if (reg != 127) SetRegisterPage(StrToTruncatedInt(event.Get("r127")), false);
    if (operation == "set") {
      const auto value = static_cast<std::uint32_t>(StrToTruncatedInt(event.Get("value")));
      // Forced, so the camera gets the write even if the cache holds the same value. A negative
      // value becomes a huge unsigned one, SetRegister throws, and the answer carries result 0.
      const bool confirmed = SetRegister(reg, value, true);
      // A page chosen behind the loader's back: the next page selection is sent again.
      if (reg == 127) pageKnown_ = false;
      answer.Set("result", confirmed ? "1" : "0");
    } else if (operation == "get") {
      // If the read fails, GetRegister throws before the value is set, so the answer holds result
      // 0 and no value.
      answer.Set("value", std::to_string(GetRegister(reg, true)));
      answer.Set("result", "1");
    }
  } catch (const GIdException&) {
    answer.Set("result", "0");
  }
  SendEvent(answer);
}

void QVLoader::OnRequestSensorSize(Event& event) {
  const int camera = StrToTruncatedInt(event.Get("cam"));
  // Width and height come from the rectangle the last attach stored, without asking the camera
  // again.
  const std::string width = std::to_string(sensorRect_[2]);
  const std::string height = std::to_string(sensorRect_[3]);
  if (IsOwnCamera(camera)) {
    Event answer("kdm_ack_sensor_property", 5);
    answer.Set("cam", std::to_string(camera));
    answer.Set("width", width);
    answer.Set("height", height);
    SendEvent(answer);
  }
  if (verbose_) Mailbox().Print("[Loader] OnRequestSensorSize() width=" + width + ",height=" + height);
}

void QVLoader::OnConnectToServer(Event&) {
  // Counted rather than flagged: with two viewers connected, one disconnecting leaves 1 and the
  // other still counts. The modes are updated after the change so that they see the new number.
  ++remoteViewers_;
  if (IsFourSensor()) UpdateSensorModes();
}

void QVLoader::OnDisconnectFromServer(Event&) {
  if (remoteViewers_ == 0) {
    // A viewer count below zero would keep the all-cameras rule on with no viewer.
    LogLine("[Loader] dll client " + std::to_string(firstCamera_) + " disconnect without a connected viewer");
    return;
  }
  --remoteViewers_;
  if (IsFourSensor()) UpdateSensorModes();
}

// --- Single capture -----------------------------------------------------------------------------------------

void QVLoader::OnScCalibrateFlash(Event& event) {
  const int camera = CurrentCameraNumber();
  // Camera 0 is no wildcard here, unlike in OnScCheckCalibration, so a calibration starts only on
  // the camera that was named.
  if (StrToTruncatedInt(event.Get("cam")) != camera || !Settings()->IsSupported(CAMERA_PROPERTY{67}, camera)) return;
  library_->SetCalibrateFlash(firstCamera_);
}

void QVLoader::OnScTestTrigger(Event& event) {
  const int camera = CurrentCameraNumber();
  if (StrToTruncatedInt(event.Get("cam")) != camera || !Settings()->IsSupported(CAMERA_PROPERTY{67}, camera)) return;
  library_->TriggerSingleCapture(firstCamera_);
}

void QVLoader::OnScCheckCalibration(Event& event) {
  const int camera = CurrentCameraNumber();
  const int asked = StrToTruncatedInt(event.Get("cam"));
  // Camera 0 asks whichever loader receives the event; the answer names the actual camera.
  if (asked != 0 && asked != camera) return;
  if (!Settings()->IsSupported(CAMERA_PROPERTY{67}, camera)) return;
  const int value = library_->GetCalibrationNumber(firstCamera_);
  Event checked("kdm_calibration_checked", 5);
  checked.Set("cam", std::to_string(camera));
  checked.Set("val", std::to_string(value));
  SendEvent(checked);
}

void QVLoader::OnMotionDetect(Event& event) {
  const int camera = StrToTruncatedInt(event.Get("cam"));
  if (!IsOwnCamera(camera)) return;
  const int period = IntProperty(camera, cmAFTER_MD_TIME_CONTINUE);
  // A period of 0 switches the after-motion phase off. Otherwise its end is passed as an absolute
  // tick: 3000 at tick 20000 ends at 23000.
  if (period == 0) return;
  const int step = IntProperty(camera, cmAFTER_MD_STEP);
  StartAfterMotion(SensorNumberOfCamera(camera), Ticks() + period, step);
}

// --- Camera commands ----------------------------------------------------------------------------------------

bool QVLoader::WriteUnlockedCommand(std::uint8_t reg, std::uint32_t value) {
  SetRegisterPage(kPage, false);
  // Commands, not settings: the cache must never swallow a repeated one.
  bool confirmed = true;
  // Older firmware gets the command without the unlock word, and confirmed stays true so that the
  // result rests on the command alone.
  if (camera_.version >= camproto::kUnlockFirmware) {
    confirmed = SetRegister(kUnlockRegister, camproto::kCommandUnlockWord, true);
  }
  // The write stands left of the && on purpose: turned round, an unconfirmed unlock would keep the
  // command from being sent. True means that every write sent was confirmed.
  return SetRegister(reg, value, true) && confirmed;
}

void QVLoader::OnCameraReset(Event& event) {
  if (StrToTruncatedInt(event.Get("cam")) != CurrentCameraNumber()) {
    // Without this flag a loader that does not own the camera would answer as well.
    event.AddFlags(Event::kNoAutoAnswer);
    return;
  }
  try {
    WriteUnlockedCommand(kCommandRegister, 1);
  } catch (const GIdException&) {
    // The answer goes out all the same; the camera's restart shows whether it obeyed.
  }
}

void QVLoader::AnswerFlashCommand(Event& event, std::uint8_t reg, std::uint32_t value) {
  const int camera = StrToTruncatedInt(event.Get("cam"));
  if (!IsOwnCamera(camera)) return;
  Event answer(event.GetName() + "_answer", 5);
  answer.Set("cam", std::to_string(camera));
  bool done = false;
  // Unlike a reset, these commands are not tried on firmware below the unlock version: nothing is
  // written and the answer says 0.
  if (camera_.version >= camproto::kUnlockFirmware) {
    try {
      done = WriteUnlockedCommand(reg, value);
    } catch (const GIdException&) {
      done = false;
    }
  }
  answer.Set("res", done ? "1" : "0");
  SendEvent(answer);
}

// The same register as the reset; only the value tells them apart, 1 for a reset and 128 for
// factory defaults.
void QVLoader::OnTestFactoryDefaults(Event& event) { AnswerFlashCommand(event, kCommandRegister, 128); }

void QVLoader::OnTestSaveToFlash(Event& event) { AnswerFlashCommand(event, kFlashSaveRegister, 0); }

// Switches the write reports that SetRegister sends after each confirmed write.
void QVLoader::OnPrintRegisters(Event& event) { printSetRegister_ = StrToInt(event.Get("value")) != 0; }

void QVLoader::OnDebugWriteLog(Event& event) { LogLine(event.Get("pointer")); }

// Nothing in the handler catches this, so the exception travels on to whatever dispatched the
// event.
void QVLoader::OnTestError(Event&) { throw EAccessViolation("[Loader] test_error"); }

}  // namespace kd
