// The Dispatcher's worker start, its servers, the watchdog and the housekeeping.
#include <cstdlib>
#include <optional>
#include <string>

#include "client/core/current.h"
#include "client/core/dispatcher.h"
#include "client/core/kd_statistic.h"
#include "client/core/message_lines.h"
#include "client/core/register_presets.h"
#include "client/core/screen_info.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/fatal_exit.h"
#include "foundation/frame_buffers.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "foundation/type_name.h"
#include "settings/archive_index/archive_scanner.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/camera_types/camera_model.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

void WriteLog(GLog* log, const std::string& line) {
  if (log != nullptr) log->Write(line);
}

}  // namespace

// Takes ownership of the worker and keeps createdThreads_ equal to the number of threads the
// Watchdog expects: a worker with two helpers adds 3.
void Dispatcher::AddWorker(ClientParts::Worker worker) {
  // A kind the program does not make yet is not counted, so the watchdog does not miss it.
  if (!worker) return;
  // Its helpers are registered threads as it is: the watchdog counts them all.
  createdThreads_ += 1 + worker->HelperThreads();
  workers_.push_back(std::move(worker));
}

// Runs once, in the constructor, before the Dispatcher's thread exists. Most workers go through
// AddWorker and wait for Start; the archive scanners are kept and counted apart.
void Dispatcher::StartWorkers() {
  Current& c = current_;
  KDSetup* settings = c.settings.get();
  const std::int32_t cameras = settings->GetCameraCount();
  const std::uint32_t decoders = DecoderCount();
  const bool pin_decoders = AllocThreadsEnabled();

  const std::string presets_file = c.GetDataFolder() + "registers.ini";
  RegisterPresets presets;
  std::string refused;
  // A file that did not load is reported but stops nothing: a camera with no entry in presets gets
  // an empty word list below.
  const bool loaded = LoadRegistersIni(presets_file, presets, settings->GetAnchor(), &refused);
  if (!refused.empty()) WriteLog(c.log, refused);
  MessageLines::AddMessage("file: \"" + presets_file + "\"" + (loaded ? " successfully" : " not") + " loaded");

  // The loader of a four-sensor camera serves its four numbers; a section with url= is a standard camera's.
  for (std::int32_t camera = 1; camera <= settings->GetCameraCount();) {
    std::string not_standard;
    // Three outcomes: a source means a standard camera, a reason without a source means a camera
    // that is not started, and neither means the model decides below.
    const std::optional<StandardSource> source = settings->StandardSourceOf(camera, &not_standard);
    if (source || !not_standard.empty()) {
      if (source) {
        AddWorker(parts_.MakeStandardLoader(c.log, settings, c.statistic.get(), camera, *source,
                                            c.frameQueues[static_cast<std::size_t>(camera - 1)], c.frameQueuesLock, 4,
                                            c.zoomQueue, c.printQueue.get()));
      } else {
        const std::string line = "[Dispatcher] camera " + std::to_string(camera) + " not started: " + not_standard;
        WriteLog(c.log, line);
        MessageLines::AddMessage(line);
      }
      // A standard or refused camera takes up a single number, so the next section is read at
      // once.
      ++camera;
      continue;
    }
    const int model = StrToTruncatedInt(settings->GetCameraProperty(camera, cmMODEL));
    const int sensors = SensorCount(static_cast<CAMERA_MODEL>(model));
    // Only logged; the loader is made all the same. With 8 cameras, a four-sensor model at number
    // 7 would reach 7 + 4 - 1 = 10.
    if (camera + sensors - 1 > cameras) {
      WriteLog(c.log, "[Dispatcher] camera " + std::to_string(camera) + " has " + std::to_string(sensors) +
                          " sensors, past the last camera number " + std::to_string(cameras));
    }
    // Presets are looked up by the loader's first camera number alone.
    const auto found = presets.find(camera);
    std::vector<QVReg> words = found == presets.end() ? std::vector<QVReg>{} : found->second;
    AddWorker(parts_.MakeLoader(c.library, c.log, settings, c.lenses.get(), c.statistic.get(), camera, sensors,
                                c.frameQueues[static_cast<std::size_t>(camera - 1)], c.frameQueuesLock, 4, c.zoomQueue,
                                c.printQueue.get(), std::move(words)));
    // A four-sensor camera at number 1 makes 5 the next one. The loop ends only if SensorCount
    // gives at least 1 here.
    camera += sensors;
  }

  for (std::uint32_t i = 0; i < decoders; ++i) {
    ClientParts::Worker decoder =
        parts_.MakeDecoder(c.log, settings, c.statistic.get(), c.frameQueues, c.frameQueuesLock, 4, c.zoomQueue,
                           c.analysisQueue, c.analysisLock, c.displayQueues, c.displayLock);
    // The worker may be empty, so it is tested before use. Four pinned decoders prefer processors
    // 0 to 3; the cap in DecoderCount keeps the index within the machine's processors.
    if (decoder && pin_decoders) decoder->SetIdealProcessor(i);
    AddWorker(std::move(decoder));
  }

  AddWorker(parts_.MakeAnalyzer(c.log, settings, c.statistic.get(), c.spool, c.analysisQueue, c.analysisLock,
                                c.alarmQueue, c.alarmLock, c.recordingQueues, c.recordingLock, c.motionLock,
                                c.motionQueues, c.latestFrames, c.zoomFrames, c.placeholder.get(), c.printQueue.get()));

  // Each drive's archive is read beside the other workers, started at once rather than with them: the keeper and
  // every reader of an index wait for, or are told about, what is still unread.
  for (const char drive : settings->GetArchiveDrives()) {
    ArchiveServiceThreadSafety* index = settings->GetArchiveService(drive);
    // A drive without an index, or whose scan is no longer running, gets no scanner.
    if (index == nullptr || !index->ScanRunning()) continue;
    scanners_.push_back(
        KDBaseThread::Create<ArchiveScanner>(c.log, *index, &scanSlots_, ArchiveScan::kNewestLevels, parts_.Status()));
    scanners_.back()->Activate();
    // Counted by hand because scanners bypass AddWorker; without this the Watchdog's comparison
    // would not include them.
    ++createdThreads_;
  }

  for (const char drive : settings->GetArchiveDrives()) {
    bool active = false;
    // The drive is active if at least one camera currently records to it; the loop stops at the
    // first such camera.
    for (std::int32_t camera = 1; camera <= settings->GetCameraCount() && !active; ++camera) {
      active = settings->GetCurrentDisk(camera) == drive;
    }
    AddWorker(parts_.MakeFreeSpaceKeeper(c.log, settings, settings->GetArchiveService(drive), active, c.messages));
    RecordingQueue* queue = nullptr;
    {
      // The lookup may add the drive's queue, so it needs the lock. The recorder keeps using the
      // queue after the lock is released, so the element must stay where it is.
      std::lock_guard lock(c.recordingLock);
      queue = &c.recordingQueues[drive];
    }
    AddWorker(parts_.MakeRecorder(c.log, settings, c.statistic.get(), *queue, c.recordingLock, drive, c.messages));
  }

  AddWorker(parts_.MakeArchiveView(c.log, settings, c.displayQueues, c.displayLock));
  // Without a print queue there is no print thread, and nothing is counted for it.
  if (c.printQueue) AddWorker(parts_.MakePrintThread(c.log, settings, c.printer.get(), c.printQueue.get()));
  StartServers();
}

// Turns the setting into a number of decoders from 1 up to the processor count. With 8 processors
// "all" gives 8, "3" gives 3, "12" is cut to 8 and "0" is raised to 1. A settings failure counts
// as "all".
std::uint32_t Dispatcher::DecoderCount() {
  KDSetup& settings = *current_.settings;
  const std::uint32_t processors = settings.GetSystemInfo().processor_count;
  std::uint32_t count = processors;
  try {
    const std::string value = settings.Put("system", "max_using_processors", "all");
    if (value != "all") count = static_cast<std::uint32_t>(StrToTruncatedInt(value));
  } catch (const ESETException&) {
    count = processors;
  }
  // Compared unsigned, so a negative number gives every processor.
  if (count > processors) count = processors;
  if (count == 0) {
    // Without a decoder nothing would be shown, analysed or recorded.
    count = 1;
    WriteLog(current_.log, "[Dispatcher] max_using_processors 0 would decode nothing: one decoder is used");
  }
  // Shows the machine's processors, not the number of decoders returned.
  MessageLines::AddMessage("processors: " + std::to_string(processors));
  return count;
}

// Any number but 0 pins the decoders. If the setting cannot be had they run unpinned, which costs
// no function.
bool Dispatcher::AllocThreadsEnabled() {
  try {
    return StrToTruncatedInt(current_.settings->Put("system", "alloc_threads", "1")) != 0;
  } catch (const ESETException&) {
    return false;
  }
}

// Called from StartWorkers and again by "kdm_test_recreate". Each mode has its own try, so a
// server that fails is logged and the other mode is still attempted.
void Dispatcher::StartServers() {
  Current& c = current_;
  for (const int mode : {0, 1}) {
    // Asked before each server, as Terminate may close the table from the creator's thread between
    // the two.
    if (c.servers.IsClosed()) return;
    ServerTable::Server server;
    try {
      server = parts_.MakeServer(mode, c.log, c.settings.get(), c.statistic.get(), c.users.get(), c.messages,
                                 c.latestFrames, c.zoomFrames, c.placeholder.get());
      if (!server) continue;
      // A disabled server never listens; its port is still tried, so a port the settings make impossible fails it
      // all the same (one in use is waited for once it is switched on).
      if (c.settings->GetServer(spENABLED) != "0") {
        server->SetActive(true);
      } else {
        server->ProbePort();
      }
      // The table takes the server over. Whatever Insert hands back is let go at the end of this
      // pass.
      server = c.servers.Insert(mode, std::move(server));
    } catch (const Exception& e) {
      FatalErrorInfo record;
      record.Set(mode == 0 ? "ERRROR" : "ERROR", TypeName(typeid(e)), e.Message(), 0);
      server.reset();
      if (c.log != nullptr) c.log->WriteError("Dispatcher", record);
    }
  }
}

// Reached from Terminate on the creator's thread and from "kdm_test_recreate" on the Dispatcher's.
// Anything TakeAll returns is destroyed at the end of its statement, before the pool is cleared.
void Dispatcher::StopServers() {
  current_.servers.TakeAll();
  KdStream::ClearPool();
}

// Looks for hung workers, a hung GUI and a wrong thread count, and ends the process if it finds
// one. The first call just notes the time, so the first real check comes more than
// kWatchdogInterval later.
void Dispatcher::Watchdog() {
  const Clock::Ticks now = clock_.TickNow();
  if (!lastCheck_) lastCheck_ = now;
  // The first turn is not counted until it is over, so nothing is judged during it.
  if (turns_.load() == 0) return;
  // The first exit request has decided; the ending threads and the stopped GUI tick would only be noise.
  if (FatalExitCode() != -1) return;
  if (now - *lastCheck_ <= kWatchdogInterval) return;
  lastCheck_ = now;
  GLog* log = current_.log;
  bool finding = false;

  // All three checks run before the exit, so one log shows every finding. The set is a member so
  // that GetHungThreads can show the last result.
  KDBaseThread::KdThreads::GetHungThreads(hungThreads_);
  for (const std::string& name : hungThreads_) {
    WriteLog(log, "FATAL ERROR: thread: \"" + name + "\": hangup");
    finding = true;
  }
  if (gui_ != nullptr && gui_->IsHung()) {
    WriteLog(log, "FATAL ERROR: form: \"" + gui_->ComponentName() + "\": hangup");
    finding = true;
  }
  // The numbers must match exactly: 12 created and 11 registered is a finding, and so is 13.
  if (KDBaseThread::KdThreads::Count() != createdThreads_) {
    WriteLog(log, "FATAL ERROR: thread(s) losted, existing threads see down: ");
    // A set, so threads that share a name are listed once and the lines may be fewer than the
    // count.
    std::set<std::string> names;
    KDBaseThread::KdThreads::GetNames(names);
    for (const std::string& name : names) WriteLog(log, "thread: \"" + name + "\"");
    finding = true;
  }
  if (!finding) return;
  if (log != nullptr) log->WriteStack();
  // Set before the exit request, so that if the loop comes round again Turn routes nothing and
  // does not repeat the report.
  paused_.store(true);
  FatalExit(1);
}

// The first call only notes the time. Whole minutes are compared, so 60 minutes 59 seconds is
// still too early and 61 minutes runs it.
void Dispatcher::CheckHousekeeping() {
  const Clock::WallTime now = clock_.WallNow();
  if (!lastHousekeeping_) lastHousekeeping_ = now;
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - *lastHousekeeping_).count();
  // The absolute value covers a wall clock set back: a jump of two hours gives about -120 and
  // cleans up at once, instead of waiting for the clock to catch up.
  if (std::abs(minutes) <= kHousekeepingMinutes) return;
  Housekeeping();
  // Read afresh, so the next interval starts from the end of the work.
  lastHousekeeping_ = clock_.WallNow();
}

// Also run by three commands, which leave lastHousekeeping_ alone and so do not put off the timed
// run. The pools come last, so anything the frames release into them goes too.
void Dispatcher::Housekeeping() {
  current_.zoomFrames.Clear();
  KdStream::ClearPool();
  KdBitmap::ClearPool();
}

}  // namespace kd
