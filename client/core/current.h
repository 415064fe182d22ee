#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/camlib/qv0400f.h"
#include "client/core/client_parts.h"
#include "client/core/frame_queues.h"
#include "client/core/kd_event_queue.h"
#include "client/core/server_table.h"
#include "client/core/snd_message.h"
#include "client/core/spool.h"
#include "foundation/clock.h"
#include "foundation/critical_section.h"
#include "foundation/date_time.h"
#include "foundation/mailbox_services.h"

namespace kd {

class GHSTMemoryStream;
class GLog;
class KDSetup;
class KDStatistic;
class KdLanguage;
class LensSetup;
class MachinePlaces;

// One reading of the shared queues' lengths for the developer window. Each figure is taken under its own
// structure's lock in turn, so the figures may be of slightly different moments.
struct QueueFigures {
  std::int64_t waiting_for_decoding = 0;  // the per-camera frame queues, summed
  std::int64_t waiting_for_analysis = 0;
  std::int64_t waiting_for_display = 0;                              // the display queues, summed
  std::vector<std::pair<char, std::int64_t>> waiting_for_recording;  // per drive, letters ascending
  std::int64_t alarms = 0;
  std::int64_t message_list = 0, mailboxes = 0;
  std::int64_t input_queue = 0, gui_queue = 0;
};

class SystemRoot;

// Kaleidan.ini of the root's data folder.
std::filesystem::path SettingsFileOf(const SystemRoot& root);

// Why a start cannot use the root's Kaleidan.ini, for an end with kStartUnconfigured that no restart would
// mend: the file is surely not there (the text names Camseeder, which writes it), or the door the settings
// store reads it through refuses it (a link, a FIFO, a second link, a refused folder), or its owner keeps it
// from this account. Nothing when it opens, and nothing where a passing fault leaves it unknown (a folder that
// cannot be looked into, an I/O error): the store's load then says what it is. A missing file's text names the
// root; without `advice` it names no program to run (another client holds the root). Any thread; takes no lock.
std::optional<std::string> UnusableSettingsFile(const SystemRoot& root, bool advice = true);

// The client's central state: it loads the camera library, reads and repairs Kaleidan.ini, and owns every
// service, queue, store and lock that the threads share. Built on the GUI thread before any other client
// thread exists, freed after all of them ended; in between it has no behaviour of its own.
//
// Threads: the pointer members and the camera count are set during construction and only read afterwards.
// Each container is guarded by the lock declared next to it, taken by its users around every access; the
// message list, the event queues, the stores, the print queue, the statistics and the server table lock
// themselves. The analysis, alarm and display locks would be the short-spin ones on the original platform.
class Current {
 public:
  // Kaleidan.ini lives in the data folder of `places`' system root. The places, the parts and the clock
  // are lent and must outlive the object. Failures leave by an exception: the camera library's as the
  // class library's Exception, a missing or refused settings file as EKDCreate (kStartUnconfigured), no camera
  // as EKDException.
  Current(GLog* log, MachinePlaces& places, ClientParts& parts, const QV0400F::Resolver& resolver = CamlibResolve,
          const Clock& clock = RealClock::Instance());
  // Only when no other client thread runs. Mailboxes still registered are switched off and logged, never
  // freed: their owners free them.
  ~Current();
  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;

  // The members in the order of construction; each pointer member but the log is owned.
  QV0400F library;  // every camera loader calls the camera library through it
  GLog* const log;
  const DateTime startTime;                   // local time at construction, for "runtime"
  const std::string appFolder;                // the process's current folder at construction, ending in '/'
  std::atomic<bool> externalShutdown{false};  // set by "external_shutdown"; nothing reads it
  std::unique_ptr<KDSetup> settings;
  OwnedPart<KDUsers> users;  // null when the program makes none
  std::int32_t cameraCount = 0;
  SndMessage messages;
  ServerTable servers;
  MailboxRegistry mailboxes;
  std::unique_ptr<KDStatistic> statistic;
  FrameFifos frameQueues;  // index camera number - 1; loaders push, decoders pop
  GSysCriticalSection frameQueuesLock;
  AnalysisQueue analysisQueue;  // decoders push, the motion analysis pops
  GSysCriticalSection analysisLock;
  AlarmQueue alarmQueue;  // nothing fills it
  GSysCriticalSection alarmLock;
  RecordingQueues recordingQueues;  // one per archive drive; the analysis pushes, each drive's recorder pops
  GSysCriticalSection recordingLock;
  DisplayQueues displayQueues;  // index camera number - 1; decoders and playback push, the live view drains
  GSysCriticalSection displayLock;
  GSysCriticalSection motionLock;
  MotionQueues motionQueues;  // exactly one; the analysis pushes, the motion window reads
  Spool spool{10};
  std::unique_ptr<GHSTMemoryStream> placeholder;  // the JPEG of the "not   available" picture
  LatestFrameStores latestFrames;                 // full, half, quarter
  ZoomVector zoomFrames;
  OwnedPart<TPrinter> printer;
  std::unique_ptr<PrintQueue> printQueue;  // null when no printer can be used: then no print thread
  std::unique_ptr<LensSetup> lenses;
  std::unique_ptr<KdLanguage> language;
  KdEventQueue inputQueue;  // PostEvent's queue; the Dispatcher takes one event a turn
  KdEventQueue guiQueue;    // the Dispatcher fills it, the GUI thread drains it
  OwnedPart<GDDraw> ddraw;  // no window, not initialised; null when the program makes none
  PrimaryQueueZoom zoomQueue;

  // The settings file, as the settings store was opened with it, and its folder, ending in '/'.
  const std::filesystem::path& GetSettingsFile() const { return settingsFile_; }
  const std::string& GetDataFolder() const { return dataFolder_; }

  // Any thread; never holds two of the locks at once and changes nothing.
  QueueFigures ReadQueueFigures();

 private:
  // Makes "LibraryReinited" reach this object's message list from construction step 2 until destruction.
  class ReinitedTarget {
   public:
    explicit ReinitedTarget(SndMessage& messages);
    ~ReinitedTarget();
    ReinitedTarget(const ReinitedTarget&) = delete;
    ReinitedTarget& operator=(const ReinitedTarget&) = delete;

   private:
    SndMessage* const messages_;
  };

  void LoadCameraLibrary(const QV0400F::Resolver& resolver);
  void MakePlaceholderPicture(ClientParts& parts);

  std::optional<ReinitedTarget> reinitedTarget_;
  std::optional<ScopedInputQueue> inputQueueScope_;
  std::string dataFolder_;
  std::filesystem::path settingsFile_;
};

// The camera library's three callbacks, registered by Current. The library calls them on threads of its own.
// Allocates twice the bytes asked for and reports the doubled size; a size whose double does not fit 32 bits
// gets a null buffer and size 0, as does a failed allocation.
void LibraryAllocate(std::uint8_t** buffer, std::uint32_t* size);
void LibraryDeallocate(std::uint8_t* buffer);
// Sends "kdm_camera_restarted" {cam} to the message list of the living Current; nothing without one.
void LibraryReinited(int camera);

}  // namespace kd
