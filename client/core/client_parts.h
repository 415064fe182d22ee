#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/frame_queues.h"
#include "client/core/register_presets.h"
#include "foundation/critical_section.h"
#include "foundation/kd_base_thread.h"
#include "settings/standard_camera.h"

namespace kd {

// Parts of the subsystems above the client core: only declared here, made and freed by the program.
class ArchiveServiceThreadSafety;
class Font;
class GDDraw;
class GHSTMemoryStream;
class GLog;
class KDSetup;
class KDStatistic;
class KDUsers;
class LensSetup;
class QV0400F;
class ServiceStatus;
class SndMessage;
class Spool;
class TPrinter;

// A part of a higher subsystem owned by the client core: the deleter comes from the program, so the class
// may stay incomplete here.
template <class T>
using OwnedPart = std::unique_ptr<T, std::function<void(T*)>>;

// For the program, where T is complete.
template <class T>
OwnedPart<T> ToOwnedPart(std::unique_ptr<T> part) {
  return OwnedPart<T>(part.release(), [](T* p) { std::default_delete<T>()(p); });
}

// What the core needs of a built-in server: listening on and off, and the port test of a disabled one.
// Both raise the class library's Exception when the settings make the port impossible.
class ServerControl {
 public:
  virtual ~ServerControl() = default;
  // On: listens, or waits for a port in use and listens once it is free; raises when it never can. Off: stops
  // listening and ends the wait.
  virtual void SetActive(bool active) = 0;
  // Binds the server's port without listening and closes it again; raises only for a port the settings make
  // impossible, since one in use now may be free when the server is switched on.
  virtual void ProbePort() = 0;
  // Switched on: listening, or waiting for its port.
  virtual bool IsActive() const = 0;
  // The port listened on while listening, else the configured one.
  virtual int GetPort() const = 0;
};

// Everything the client core builds of the subsystems above it. The program implements it with the real
// parts; a kind whose subsystem is not there yet returns null and is then not made. Workers are returned
// built suspended and registered (KDBaseThread::Create); the Dispatcher owns them.
class ClientParts {
 public:
  using Worker = KDBaseThread::Owned<KDBaseThread>;

  virtual ~ClientParts() = default;

  // For Current.
  virtual std::unique_ptr<Font> MakeFont(std::string_view face, int pixel_height, int weight) = 0;
  // The user store on the registry key (without its "users" level), writing its lines to `log`.
  virtual OwnedPart<KDUsers> MakeUserStore(const std::string& key, GLog* log) = 0;
  // No window, not initialised.
  virtual OwnedPart<GDDraw> MakeDisplayWrapper() = 0;
  // The printer object of the default printer, or null; `has_handle` says whether a printer can be used.
  virtual OwnedPart<TPrinter> MakePrinter(bool& has_handle) = 0;
  // Why the printer MakePrinter made takes no job at all (its folder refused), for the user; empty otherwise.
  virtual std::string PrinterRefusal() const { return {}; }
  // The service manager's status line that the archive's readers tell a damaged folder on; null for none.
  virtual ServiceStatus* Status() { return nullptr; }

  // For Dispatcher::StartWorkers, each with the arguments its thread's constructor takes, in that order.
  virtual Worker MakeLoader(QV0400F& library, GLog* log, KDSetup* settings, LensSetup* lenses, KDStatistic* statistic,
                            int camera, int sensors, FrameFifo& frames, GSysCriticalSection& frames_lock, int four,
                            PrimaryQueueZoom& zoom, PrintQueue* print, std::vector<QVReg> presets) = 0;
  // The loader of a standard camera (a camera section with url=), in the place of MakeLoader's; null where
  // the program makes none.
  virtual Worker MakeStandardLoader(GLog* /*log*/, KDSetup* /*settings*/, KDStatistic* /*statistic*/, int /*camera*/,
                                    const StandardSource& /*source*/, FrameFifo& /*frames*/,
                                    GSysCriticalSection& /*frames_lock*/, int /*four*/, PrimaryQueueZoom& /*zoom*/,
                                    PrintQueue* /*print*/) {
    return nullptr;
  }
  virtual Worker MakeDecoder(GLog* log, KDSetup* settings, KDStatistic* statistic, FrameFifos& frames,
                             GSysCriticalSection& frames_lock, int four, PrimaryQueueZoom& zoom,
                             AnalysisQueue& analysis, GSysCriticalSection& analysis_lock, DisplayQueues& display,
                             GSysCriticalSection& display_lock) = 0;
  virtual Worker MakeAnalyzer(GLog* log, KDSetup* settings, KDStatistic* statistic, Spool& spool,
                              AnalysisQueue& analysis, GSysCriticalSection& analysis_lock, AlarmQueue& alarms,
                              GSysCriticalSection& alarms_lock, RecordingQueues& recording,
                              GSysCriticalSection& recording_lock, GSysCriticalSection& motion_lock,
                              MotionQueues& motion, LatestFrameStores& latest, ZoomVector& zoom_frames,
                              GHSTMemoryStream* placeholder, PrintQueue* print) = 0;
  // The archive writers report their failures to the message list.
  virtual Worker MakeFreeSpaceKeeper(GLog* log, KDSetup* settings, ArchiveServiceThreadSafety* index, bool active,
                                     SndMessage& messages) = 0;
  virtual Worker MakeRecorder(GLog* log, KDSetup* settings, KDStatistic* statistic, RecordingQueue& queue,
                              GSysCriticalSection& recording_lock, char drive, SndMessage& messages) = 0;
  virtual Worker MakeArchiveView(GLog* log, KDSetup* settings, DisplayQueues& display,
                                 GSysCriticalSection& display_lock) = 0;
  virtual Worker MakePrintThread(GLog* log, KDSetup* settings, TPrinter* printer, PrintQueue* queue) = 0;
  // Mode 0 HTTP, 1 HTTPS; raises the class library's Exception when the server cannot be built.
  virtual OwnedPart<ServerControl> MakeServer(int mode, GLog* log, KDSetup* settings, KDStatistic* statistic,
                                              KDUsers* users, SndMessage& messages, LatestFrameStores& latest,
                                              ZoomVector& zoom_frames, GHSTMemoryStream* placeholder) = 0;
};

}  // namespace kd
