#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/core/client_parts.h"

namespace kd {

namespace testing {

// A worker that does nothing in its steps; Hold makes its step block (the heartbeat stops) until Release.
// With `ignore_stop` a held worker stays held through a stop request, as a hung thread would.
class StandInWorker : public KDBaseThread {
 public:
  explicit StandInWorker(bool ignore_stop = false, GLog* log = nullptr);
  ~StandInWorker() override;

  void Hold();
  void Release();
  // Waits until the heartbeat has moved past its value at the call; false after 10 s.
  bool AwaitBeat();
  // Waits until a held step is inside its hold; false after 10 s.
  bool AwaitHeld();

 protected:
  void Step() override;

 private:
  const bool ignore_stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;     // guarded by mutex_
  bool holding_ = false;  // guarded by mutex_
};

// A second worker class, so that name sets have two names.
class StandInDecoder : public StandInWorker {};

// A worker that made a registered thread of its own, as a standard camera's loader does for its sub-stream.
class StandInWorkerWithHelper : public StandInWorker {
 public:
  StandInWorkerWithHelper() : helper_(KDBaseThread::Create<StandInWorker>()) {}
  int HelperThreads() const noexcept override { return 1; }

 private:
  KDBaseThread::Owned<StandInWorker> helper_;
};

// A server that records into its maker what is done with it.
class StandInServer : public ServerControl {
 public:
  StandInServer(int mode, std::vector<std::string>& journal, bool fail_probe,
                std::function<void(int mode)> on_destroyed = nullptr);
  ~StandInServer() override;
  void SetActive(bool active) override;
  void ProbePort() override;
  bool IsActive() const override { return active_; }
  int GetPort() const override { return 0; }

 private:
  bool active_ = false;
  const int mode_;
  std::vector<std::string>& journal_;
  const bool fail_probe_;
  const std::function<void(int)> on_destroyed_;
};

// A ClientParts that records what the core asks of it. The font, the display wrapper (without DirectDraw) and
// the printer (into a PDF folder it never prints to) are the real ones; the font needs a QGuiApplication. The
// user store sits above the core: none is made, its key is only recorded.
class StandInParts : public ClientParts {
 public:
  // What MakePrinter does: no printer object, one without a handle, or a usable one.
  enum class Printer { kNone, kNoHandle, kUsable };

  std::unique_ptr<Font> MakeFont(std::string_view face, int pixel_height, int weight) override;
  OwnedPart<KDUsers> MakeUserStore(const std::string& key, GLog* log) override;
  OwnedPart<GDDraw> MakeDisplayWrapper() override;
  OwnedPart<TPrinter> MakePrinter(bool& has_handle) override;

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

  struct LoaderCall {
    int camera;
    int sensors;
    FrameFifo* frames;
    PrintQueue* print;
    std::vector<QVReg> presets;
  };
  struct StandardLoaderCall {
    int camera;
    std::string address;  // the main stream's printable address
    FrameFifo* frames;
  };
  struct DriveCall {
    char drive;                         // 0 for a free-space keeper
    ArchiveServiceThreadSafety* index;  // free-space keeper
    bool active;                        // free-space keeper
    RecordingQueue* queue;              // recorder
  };

  Printer printer = Printer::kUsable;
  std::vector<std::string> user_keys;  // every MakeUserStore
  // Worker kinds made null ("loader", "decoder", "analyzer", "keeper", "recorder", "view", "print", "server").
  std::set<std::string> absent;
  bool decoders_of_their_own_class = false;
  std::set<int> failing_probes;  // server modes whose port test throws, as for a port the settings make impossible
  bool servers_throw_bad_alloc = false;
  // Called first in MakeServer, on the thread that makes the server (it may throw there, or hold the thread),
  // and as a server is destroyed.
  std::function<void(int mode)> on_make_server;
  std::function<void(int mode)> on_server_destroyed;

  std::vector<LoaderCall> loaders;
  std::vector<StandardLoaderCall> standardLoaders;
  int decoders = 0;
  std::vector<DriveCall> drives;  // keepers and recorders in creation order
  std::vector<std::string> made;  // every worker kind made, in order
  std::vector<std::string> server_journal;

 private:
  Worker Made(const std::string& kind);
};

}  // namespace testing
}  // namespace kd
