#pragma once

#include <memory>
#include <string>

#include "client/core/client_parts.h"
#include "client/core/coded_live.h"
#include "client/server/sp_stream.h"
#include "client/server/web_clip.h"
#include "client/server/web_sessions.h"
#include "client/server/web_texts.h"
#include "client/users/login_guard.h"
#include "platform/drives/drive_table.h"
#include "platform/service/service_status.h"

namespace kd {

// The parts of the higher subsystems that exist so far; every other kind is not made yet.
class HandedSockets;
class RegistryStore;

class KaleidanParts : public ClientParts {
 public:
  // The user accounts live in the system root's registry store (lent); the archive threads take the drive
  // table the settings' archive indexes use (lent), so a drive its recorder holds open is held for every
  // reader; `logins` counts refused logins over both servers and the login window; the servers serve on the
  // sockets of `handed` (lent, may be null) bound to their ports.
  // `language_file`: the lang.ini whose translations the web interface gives.
  KaleidanParts(RegistryStore& registry, DriveTable& drives, std::shared_ptr<LoginGuard> logins,
                HandedSockets* handed = nullptr, std::filesystem::path language_file = {})
      : registry_(registry),
        drives_(drives),
        loginGuard_(std::move(logins)),
        handed_(handed),
        webTexts_(std::make_shared<WebTexts>(std::move(language_file))) {}

  std::unique_ptr<Font> MakeFont(std::string_view face, int pixel_height, int weight) override;
  OwnedPart<KDUsers> MakeUserStore(const std::string& key, GLog* log) override;
  OwnedPart<GDDraw> MakeDisplayWrapper() override;
  OwnedPart<TPrinter> MakePrinter(bool& has_handle) override;
  ServiceStatus* Status() override { return &serviceStatus_; }
  std::string PrinterRefusal() const override { return printer_refusal_; }
  Worker MakeLoader(QV0400F& library, GLog* log, KDSetup* settings, LensSetup* lenses, KDStatistic* statistic,
                    int camera, int sensors, FrameFifo& frames, GSysCriticalSection& frames_lock, int four,
                    PrimaryQueueZoom& zoom, PrintQueue* print, std::vector<QVReg> presets) override;
  Worker MakeStandardLoader(GLog* log, KDSetup* settings, KDStatistic* statistic, int camera,
                            const StandardSource& source, FrameFifo& frames, GSysCriticalSection& frames_lock, int four,
                            PrimaryQueueZoom& zoom, PrintQueue* print) override;
  Worker MakeDecoder(GLog* log, KDSetup* settings, KDStatistic* statistic, FrameFifos& frames,
                     GSysCriticalSection& frames_lock, int four, PrimaryQueueZoom& zoom, AnalysisQueue& analysis,
                     GSysCriticalSection& analysis_lock, DisplayQueues& display,
                     GSysCriticalSection& display_lock) override;
  Worker MakeAnalyzer(GLog* log, KDSetup* settings, KDStatistic* statistic, Spool& spool, AnalysisQueue& analysis,
                      GSysCriticalSection& analysis_lock, AlarmQueue& alarms, GSysCriticalSection& alarms_lock,
                      RecordingQueues& recording, GSysCriticalSection& recording_lock, GSysCriticalSection& motion_lock,
                      MotionQueues& motion, LatestFrameStores& latest, ZoomVector& zoom_frames,
                      GHSTMemoryStream* placeholder, PrintQueue* print) override;
  Worker MakeFreeSpaceKeeper(GLog* log, KDSetup* settings, ArchiveServiceThreadSafety* index, bool active,
                             SndMessage& messages) override;
  Worker MakeRecorder(GLog* log, KDSetup* settings, KDStatistic* statistic, RecordingQueue& queue,
                      GSysCriticalSection& recording_lock, char drive, SndMessage& messages) override;
  Worker MakeArchiveView(GLog* log, KDSetup* settings, DisplayQueues& display,
                         GSysCriticalSection& display_lock) override;
  Worker MakePrintThread(GLog* log, KDSetup* settings, TPrinter* printer, PrintQueue* queue) override;
  OwnedPart<ServerControl> MakeServer(int mode, GLog* log, KDSetup* settings, KDStatistic* statistic, KDUsers* users,
                                      SndMessage& messages, LatestFrameStores& latest, ZoomVector& zoom_frames,
                                      GHSTMemoryStream* placeholder) override;

 private:
  RegistryStore& registry_;
  DriveTable& drives_;           // the archive threads' drive letters
  ServiceStatus serviceStatus_;  // what the recorders tell systemd while a camera cannot record
  // Both servers ask for each kind of picture once per 16 ms in all.
  std::shared_ptr<PictureRequestTable> pictureRequests_ = std::make_shared<PictureRequestTable>();
  // One count of refused logins per address over both ports and the console.
  std::shared_ptr<LoginGuard> loginGuard_;
  HandedSockets* handed_;
  // The web interface's sessions and translations, one of each for both servers: a session of one port is one
  // of the other, and ends with the client. `language_file` names the data folder's lang.ini.
  std::shared_ptr<WebSessions> webSessions_ = std::make_shared<WebSessions>(RealClock::Instance());
  std::shared_ptr<WebTexts> webTexts_;
  std::shared_ptr<WebClipSlots> clipSlots_ = std::make_shared<WebClipSlots>();
  // Standard cameras' newest frames as sent, from their loaders to both servers' live viewers.
  std::shared_ptr<CodedLiveFeeds> codedLive_ = std::make_shared<CodedLiveFeeds>();
  std::string printer_refusal_;  // why the print folder takes no page, set by MakePrinter
};

}  // namespace kd
