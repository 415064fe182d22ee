/*
 * Builds the client's concrete parts: font, user store, display, printer, worker threads and
 * server. Queues and locks come from the caller, and giving the same ones to several workers is
 * what links them: loaders and decoder meet at the frame queues, decoder and analyzer at the
 * analysis queue, analyzer and recorders at the recording queues. What the parts share beyond that
 * is kept in members, such as the registry, the drives and the login guard, so this object has to
 * outlive the workers that get pointers into it.
 */
#include "programs/kaleidan/kaleidan_parts.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "adapters/display/ddraw_api.h"
#include "adapters/display/gddraw.h"
#include "adapters/paint/painter_font.h"
#include "adapters/print/t_printer.h"
#include "client/acquisition/qv_loader.h"
#include "client/acquisition/standard_loader.h"
#include "client/archive/thread_archive_view.h"
#include "client/archive/thread_del_archive.h"
#include "client/archive/thread_save_disk.h"
#include "client/decoding/thread_decompress.h"
#include "client/forms/print/thread_print.h"
#include "client/motion/analyzer.h"
#include "client/server/server.h"
#include "client/users/kd_users.h"
#include "platform/drives/path_changer.h"
#include "platform/fd/make_folders.h"
#include "platform/registry/registry_store.h"
#include "settings/kd_setup.h"

namespace kd {

std::unique_ptr<Font> KaleidanParts::MakeFont(std::string_view face, int pixel_height, int weight) {
  return std::make_unique<PainterFont>(face, pixel_height, weight);
}

OwnedPart<KDUsers> KaleidanParts::MakeUserStore(const std::string& key, GLog* log) {
  return ToOwnedPart(std::make_unique<KDUsers>(registry_, key, log));
}

OwnedPart<GDDraw> KaleidanParts::MakeDisplayWrapper() {
  return ToOwnedPart(std::make_unique<GDDraw>(MakeNoDirectDraw()));
}

// Both paths yield a printer, and has_handle tells the caller whether a device is behind it. A
// refused PDF folder does not end the call: the reason is passed to the printer.
OwnedPart<TPrinter> KaleidanParts::MakePrinter(bool& has_handle) {
  // KALEIDAN_PRINT_PDF_FOLDER turns every job into a PDF file there; otherwise the system's default printer.
  std::unique_ptr<TPrinter> printer;
  const char* folder = std::getenv("KALEIDAN_PRINT_PDF_FOLDER");
  if (folder != nullptr && *folder != '\0') {
    // Below the system root (the registry's folder) judged against it, as the photo and log folders are. Run as
    // root, one that another account may write or change gets no page: judged before it is made, and once made.
    const std::filesystem::path system_root = registry_.File().parent_path();
    std::optional<std::string> refusal = RootRefusal(folder, "the print folder");
    // A folder refused at the first look is not created, and the first reason is kept.
    if (!refusal) {
      try {
        MakeFoldersBelow(system_root, folder);
      } catch (const std::system_error&) {
        // The printer reports the folder it cannot write to.
      }
      // Judged again because the folder may exist only now; this runs after a failed creation as
      // well, since the exception ends at the catch.
      refusal = RootRefusal(folder, "the print folder");
    }
    // Without a refusal this stores an empty text, which also clears the reason left by an earlier
    // call.
    printer_refusal_ = refusal.value_or(std::string());
    printer = TPrinter::PdfFolder(folder, system_root, printer_refusal_);
  } else {
    printer = TPrinter::SystemDefault();
  }
  has_handle = printer->HasDevice();
  return ToOwnedPart(std::move(printer));
}

ClientParts::Worker KaleidanParts::MakeLoader(QV0400F& library, GLog* log, KDSetup* settings, LensSetup* lenses,
                                              KDStatistic* statistic, int camera, int sensors, FrameFifo& frames,
                                              GSysCriticalSection& frames_lock, int four, PrimaryQueueZoom& zoom,
                                              PrintQueue* print, std::vector<QVReg> presets) {
  // four changes from int to unsigned here and must not be negative: -1 would arrive as
  // 4294967295. presets is the method's own copy, so it can be moved on.
  return KDBaseThread::Create<QVLoader>(library, log, settings, lenses, statistic, camera, sensors, frames, frames_lock,
                                        static_cast<std::uint32_t>(four), zoom, print, std::move(presets));
}

ClientParts::Worker KaleidanParts::MakeStandardLoader(GLog* log, KDSetup* settings, KDStatistic* statistic, int camera,
                                                      const StandardSource& source, FrameFifo& frames,
                                                      GSysCriticalSection& frames_lock, int four,
                                                      PrimaryQueueZoom& zoom, PrintQueue* print) {
  // The loader gets codedLive_ as a plain pointer, which does not keep the object alive;
  // MakeServer passes the same member to the server, so the two work on one object.
  return KDBaseThread::Create<StandardLoader>(log, settings, statistic, camera, source, frames, frames_lock,
                                              static_cast<std::uint32_t>(four), zoom, print, RealClock::Instance(),
                                              StandardLimits{}, codedLive_.get());
}

ClientParts::Worker KaleidanParts::MakeDecoder(GLog* log, KDSetup* settings, KDStatistic* statistic, FrameFifos& frames,
                                               GSysCriticalSection& frames_lock, int capacity, PrimaryQueueZoom& zoom,
                                               AnalysisQueue& analysis, GSysCriticalSection& analysis_lock,
                                               DisplayQueues& display, GSysCriticalSection& display_lock) {
  // ThreadDecompress takes addresses where the loaders take references. Each queue group is
  // followed by its own lock; two locks swapped by mistake would still compile, as they have the
  // same type.
  return KDBaseThread::Create<ThreadDecompress>(log, settings, statistic, &frames, &frames_lock,
                                                static_cast<unsigned>(capacity), &zoom, &analysis, &analysis_lock,
                                                &display, &display_lock);
}

ClientParts::Worker KaleidanParts::MakeAnalyzer(GLog* log, KDSetup* settings, KDStatistic* statistic, Spool& spool,
                                                AnalysisQueue& analysis, GSysCriticalSection& analysis_lock,
                                                AlarmQueue& alarms, GSysCriticalSection& alarms_lock,
                                                RecordingQueues& recording, GSysCriticalSection& recording_lock,
                                                GSysCriticalSection& motion_lock, MotionQueues& motion,
                                                LatestFrameStores& latest, ZoomVector& zoom_frames,
                                                GHSTMemoryStream* placeholder, PrintQueue* print) {
  // The motion lock stands before its queues, while the other locks follow theirs.
  auto analyzer = KDBaseThread::Create<Analyzer>(log, settings, statistic, &spool, &analysis, &analysis_lock, &alarms,
                                                 &alarms_lock, &recording, &recording_lock, &motion_lock, &motion,
                                                 &latest, &zoom_frames, placeholder);
  // The constructor call passes no print queue, so it is set before the worker goes to the caller.
  analyzer->SetPrintQueue(print);
  return analyzer;
}

ClientParts::Worker KaleidanParts::MakeFreeSpaceKeeper(GLog* log, KDSetup* settings, ArchiveServiceThreadSafety* index,
                                                       bool active, SndMessage& messages) {
  // active and index come before settings here, not in the order of the method's own parameters.
  // The drives are the same drives_ the recorders use.
  return KDBaseThread::Create<ThreadDelArchive>(log, active, index, settings,
                                                ArchivePlaces{drives_, messages, RealClock::Instance()});
}

ClientParts::Worker KaleidanParts::MakeRecorder(GLog* log, KDSetup* settings, KDStatistic* statistic,
                                                RecordingQueue& queue, GSysCriticalSection& recording_lock, char drive,
                                                SndMessage& messages) {
  ArchivePlaces places{drives_, messages, RealClock::Instance()};
  // A pointer to a member: this object must outlive every recorder. The free-space keeper gets its
  // places without setting a status.
  places.status = &serviceStatus_;
  return KDBaseThread::Create<ThreadSaveDisk>(log, settings, statistic, queue, recording_lock, drive, places);
}

ClientParts::Worker KaleidanParts::MakeArchiveView(GLog* log, KDSetup* settings, DisplayQueues& display,
                                                   GSysCriticalSection& display_lock) {
  // The decoder takes display queues and a lock of the same types; where both workers get the same
  // queues they must get the same lock, or it guards nothing.
  return KDBaseThread::Create<ThreadArchiveView>(log, settings, &display, &display_lock);
}

ClientParts::Worker KaleidanParts::MakePrintThread(GLog* log, KDSetup* settings, TPrinter* printer, PrintQueue* queue) {
  return KDBaseThread::Create<ThreadPrint>(log, settings, printer, queue);
}

OwnedPart<ServerControl> KaleidanParts::MakeServer(int mode, GLog* log, KDSetup* settings, KDStatistic* statistic,
                                                   KDUsers* users, SndMessage& messages, LatestFrameStores& latest,
                                                   ZoomVector& zoom_frames, GHSTMemoryStream* placeholder) {
  // The first services come from the call and the later ones from members, so servers made by
  // separate calls share one login guard.
  ServerServices services;
  services.log = log;
  services.setup = settings;
  services.statistic = statistic;
  services.users = users;
  services.messages = &messages;
  services.videoVector = &latest;
  services.zoom = &zoom_frames;
  services.placeholder = placeholder;
  services.pictureRequests = pictureRequests_;
  services.loginGuard = loginGuard_;
  services.webSessions = webSessions_;
  services.webTexts = webTexts_;
  services.clipSlots = clipSlots_;
  services.codedLive = codedLive_;
  services.handed = handed_;
  // Here settings is used and not just passed on, so it must not be null.
  services.app_folder = settings->GetAppFolder();
  // The web interface's texts from the language file the client itself loaded, beside Kaleidan.ini.
  services.language_file = std::filesystem::path(settings->GetFileName()).parent_path() / "lang.ini";
  return ToOwnedPart<ServerControl>(std::make_unique<Server>(mode, std::move(services)));
}

}  // namespace kd
