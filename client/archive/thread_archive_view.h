#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/archive/archive_view.h"
#include "client/core/frame_queues.h"
#include "client/core/frame_records.h"
#include "foundation/clock.h"
#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/imcodec_import.h"
#include "foundation/kd_base_thread.h"

namespace kd {

// Plays recorded frames into the live view's tiles: one navigator per configured camera, moved on the
// player's commands, every delivered frame decoded at the chosen scale and pushed as an archive picture
// (source 2) into the camera's display queue. Handlers, callbacks and the work step run on this thread.
//
// Locks: only the display lock, held to read one queue's size or to push one record; the archive indexes
// lock themselves inside each query.
class ThreadArchiveView : public KDBaseThread {
 public:
  using Navigator = ArchiveViewUse<ThreadArchiveView>;

  // A camera does not advance while this many of its frames wait for display.
  static constexpr std::size_t kQueueLimit = 4;
  static constexpr unsigned kIdleInterval = 50;

  // One navigator per camera 1 .. the settings' camera count (display queue of camera c: entry c - 1).
  ThreadArchiveView(GLog* log, KDSetup* settings, DisplayQueues* displayQueues, GSysCriticalSection* displayLock,
                    const Clock& clock = RealClock::Instance());
  ~ThreadArchiveView() override;

  // One pass over the cameras shown from the archive; public so that a caller without the thread (a test)
  // can run it while the thread is suspended.
  void Step() override;

  // For the owner's checks: the navigator of a configured camera, else null.
  const ArchiveView* View(int camera) const;
  int Scale() const { return scale; }
  std::set<int> ArchiveCameras() const { return archiveCameras; }
  std::set<int> PlayingCameras() const { return playingCameras; }

 protected:
  void BeforeDestruction() override;

 private:
  // The values of one kdm_archive_params, all converted before any is applied.
  struct Params {
    std::optional<int> speed;
    std::optional<int> quality;
    std::optional<int> step;
    std::optional<DateTime> time1;
    std::optional<DateTime> time2;
    std::optional<DateTime> curr;
    std::optional<int> regime;
  };

  void OnArchiveEnabled(Event& event);
  void OnArchiveParams(Event& event);
  void OnArchivePlay(Event& event);
  void OnArchiveSeek(Event& event);
  // A camera section with url=, as its keys stand now.
  bool IsStandardCamera(int camera);
  void OnArchiveShift(Event& event);
  void OnArchiveRewind(Event& event);

  // Navigator callbacks, for activeCamera.
  void OnCurrentImage(const FileDescriptorRead::Record& record, GSpecialPartFileStream& frame, const DateTime& time);
  // A standard camera's frame, decoded at the chosen scale by its navigator.
  void OnCurrentPicture(const FileDescriptorRead::Record& record, const StreamPicture& picture, const DateTime& time);
  // The record's time, flags and source into the camera's entry, and the frame queued.
  void QueueArchivePicture(const FileDescriptorRead::Record& record, const DateTime& time);
  void OnOutOfRange();
  void OnNoImage();
  // The camera stays where it is and plays on: each of its turns looks again. Said once until it moves.
  void OnBeingRead(char drive);
  // Every camera's minute on the drive is closed at once, so the drive can be mounted again; said once until a
  // frame is read from it again.
  void OnDriveGone(char drive, int error);
  void OnRequestBitmap(int width, int height, int bytes_per_pixel, GBBitmap** target);

  // A value that does not convert refuses the whole event: one log line, nothing applied.
  std::optional<int> Number(const Event& event, const char* key, const std::string& text);
  std::optional<DateTime> Time(const Event& event, const char* key, const std::string& text);
  void Refuse(const Event& event, const std::string& why);

  bool ShouldAdvance(int camera);
  // The playing camera furthest behind moves, so they keep one time; one waiting at an unread part or at a gone
  // drive is passed over.
  bool IsTurn(int camera);
  int EarliestCamera() const;
  int LatestCamera() const;
  // The camera a single seek or shift moves; 0 when none is in the archive.
  int ChosenCamera(int direction) const;
  void ApplyInterval();
  // Pushes activeCamera's record: a picture, or `without` when it has none.
  void QueueFrame(FrameStatus without = kFrameNoPicture);
  Navigator& ViewOf(int camera) { return *views.at(camera); }

  std::map<int, std::unique_ptr<Navigator>> views;
  DisplayQueues* const displayQueues;
  GSysCriticalSection* const displayLock;
  ImcodecImportUse<ThreadArchiveView> codec;
  int activeCamera = 0;
  int scale = 2;
  int playValue = 1;
  int playInterval = 0;
  const int cameraCount;
  // Index = camera number; entry 0 unused.
  std::vector<LCommonInfo> frames;
  std::set<int> archiveCameras;
  std::set<int> playingCameras;
  std::map<int, char> beingRead;  // the cameras told that a drive's archive is still being read, with the drive
  std::set<char> goneDrives;      // the drives whose failure was said, until a frame is read from them again
  std::set<int> atGoneDrive;      // the cameras whose last move stopped at a gone drive
};

}  // namespace kd
