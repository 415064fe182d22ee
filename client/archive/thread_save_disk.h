#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "client/archive/archive_places.h"
#include "client/archive/file_descriptor_read_save.h"
#include "client/core/frame_queues.h"
#include "client/core/frame_records.h"
#include "foundation/archive_time.h"
#include "foundation/clock.h"
#include "foundation/kd_base_thread.h"

namespace kd {

class GSysCriticalSection;
class KDStatistic;

// The minute writer of a recording thread: after every Save it tells its owner whether the save worked and
// whether the minute was on the disk (an img.dat open) when it was asked to, and it tells its owner, in
// place of the failure report, each failed and each working write, and each name set aside.
template <class Owner>
class FileDescriptorInherit : public FileDescriptorReadSave {
 public:
  using AfterSave = void (Owner::*)(FileDescriptorInherit& writer, bool saved, bool on_disk);
  using AfterFailure = void (Owner::*)(FileDescriptorInherit& writer, WriteKind kind, const std::string& reason);
  using AfterSuccess = void (Owner::*)(FileDescriptorInherit& writer, WriteKind kind);
  using AfterSetAside = void (Owner::*)(const std::string& text);

  FileDescriptorInherit(Owner& owner, DriveTable& drives, SndMessage& messages, RetryWait wait, Form form = Form::kJpeg)
      : FileDescriptorReadSave(drives, messages, std::move(wait), form), owner_(owner) {}

  void SetAfterSave(AfterSave after_save) { after_save_ = after_save; }
  void SetAfterWrites(AfterFailure after_failure, AfterSuccess after_success, AfterSetAside after_set_aside) {
    after_failure_ = after_failure;
    after_success_ = after_success;
    after_set_aside_ = after_set_aside;
  }

  bool Save() override {
    // A minute that a failed flush closed is on the drive all the same.
    const bool on_disk = IsFileOpen() || ClosedByLoss();
    const bool saved = FileDescriptorReadSave::Save();
    if (after_save_ != nullptr) (owner_.*after_save_)(*this, saved, on_disk);
    return saved;
  }

 protected:
  void ReportFailure(WriteKind kind, const std::string& reason) override {
    if (after_failure_ == nullptr) {
      FileDescriptorReadSave::ReportFailure(kind, reason);
      return;
    }
    (owner_.*after_failure_)(*this, kind, reason);
  }
  void ReportSuccess(WriteKind kind) override {
    if (after_success_ != nullptr) (owner_.*after_success_)(*this, kind);
  }
  void ReportSetAside(const std::string& text) override {
    if (after_set_aside_ != nullptr) (owner_.*after_set_aside_)(text);
  }

 private:
  Owner& owner_;
  AfterSave after_save_ = nullptr;
  AfterFailure after_failure_ = nullptr;
  AfterSuccess after_success_ = nullptr;
  AfterSetAside after_set_aside_ = nullptr;
};

// Records the frames queued for one archive drive: one writer per camera that records to the drive, a
// time-ordered window per camera, minute by minute, each minute registered in the drive's index when it
// ends and as the camera's last saved minute. Everything but the queue (under the shared recording lock)
// belongs to this thread.
//
// Order: a frame waits in its camera's window until kOrderWindow after it was taken from the queue, so the
// frames that decoders and a four-sensor camera hand over late by up to that much are written in time order;
// a frame later than that still goes into its own minute, appended after the frames already there (players
// order by time). A minute ends when a frame of another minute leaves the window. A frame of a minute before
// the camera's newest continues that minute only while it is there exactly as it was saved: an ended minute
// is never made again, cut or renamed aside for a late frame, so one the keeper deleted stays deleted and
// such frames are dropped (logged once a minute and camera). One that was never recorded (after the camera's
// first minute on the drive, in neither the index nor the folders: a clock set back) is begun as usual.
// Durability: while a writer holds a minute its descriptor is rewritten at least every checkpoint interval,
// so a kill loses only the frames of about the last one and a half seconds (window plus checkpoint).
// A minute that ends is registered whether or not its descriptor could be written, so the free-space keeper
// can reclaim it; one to which no frame could be written is removed instead. A drive that cannot be written
// (read-only, gone, full) is logged once per outage with the system's reason, and once when a write works
// again; the failed attempts in between, of every camera, log nothing. A full drive is never waited for.
// A folder refused on a minute's way (see FileDescriptorReadSave::Open) is no outage: that minute records
// nothing, one log line names the folder and its owner (not again while the camera meets the same one). A
// name in a minute's folder that is no file of the minute (a link, a FIFO, a file with a second link) is set
// aside with one log line naming it, and the minute is recorded.
// A drive's folder that every account may write is said once at start: its folders are taken as they are.
// A drive whose path another account could change (a folder in a user's home chosen as a drive) is held open
// from the start (DriveTable::Hold), said once: the recorder, the keeper and the readers then use the folder
// found then, wherever its path leads later. A drive the table refuses (DriveTable::Refusal) is said once and
// records nothing. Any other drive is reached by its path for each minute, so one mounted after the start is
// recorded onto from its next minute; the table judges it again then (root's rule, the client's guard on it), and
// a refusal is said once and records nothing until the folder found there changes again.
// A drive that is gone (its folder cannot be used: a dead FUSE daemon's ENOTCONN, a pulled disk, ENOENT), at the
// start or found by a failed write, flush or open, is let go: every file and folder held on it closed at once, so
// that it can be unmounted and mounted again while the client runs. One line says so, and one when its folder can
// be used again; meanwhile each camera tries its minute again every kDriveRetry and its frames reach nothing.
// The drive's folder and free space are read without waiting for the registry: a registry lock another program
// holds is said once (ArchivePlaces::TellRegistryHeld), and the minute goes on.
// Room: as it writes, at least every kRoomCheckBytes written or kRoomCheckInterval, the recorder reads the free
// space of the drive as its keeper does; below the keeper's reserve, or at a write that finds the drive full, it
// asks the keeper for room (ArchiveServiceThreadSafety::AskForRoom), which sweeps at once. The minute each camera
// holds is marked in the index (BeginWriting), so the keeper never deletes it past its lock. Frames lost to a
// full drive are counted per camera and said in one line when a frame of that camera is written again (or the
// recorder ends): their count, the camera and their times. Frames lost to a failed flush (the writer's rule) are
// said once a minute and camera, with their count, and the line that says the drive is written again counts them.
// One camera's folder that may not be written (EACCES, EPERM: another account's folder copied in as root, a chmod;
// EROFS) costs its drive's other cameras nothing: the open makes one attempt, and that camera's frames are then
// dropped as they come (counted) until its next try, kNotAllowedRetry later or at its next minute. The folder that
// blocks it (the highest one on its way that is not this account's, else the deepest one there) is said in one log
// line with its owner, group and mode and the command that gives it back, said again every kNotAllowedRepeat while
// it lasts, and told to the service manager (ArchivePlaces::status) until the camera records again, which one line
// says with the frames dropped. A read-only file system is the drive's outage, said as such.
// A standard camera's coded frames (LoaderInfo::IsCoded) go to a writer of the stream form in the order they came
// (the order a decoder needs; no time-ordered window), gathered per drain of the queue; a camera whose frames
// change between coded and JPEG ends its minute and gets a writer of the other form. A minute begins only at a key
// frame: the frames after its end until the camera's next key frame stay in it (their ms 60000 and on), and a
// camera's frames before its first key frame (at the start, after a silent minute) are dropped. A frame of the
// camera's second stream is never recorded. Frames the stream form refuses (see FileDescriptorReadSave) and those
// waiting for a key frame are counted (CodedFramesDropped) and said once per camera and reason.
class ThreadSaveDisk : public KDBaseThread {
 public:
  using Writer = FileDescriptorInherit<ThreadSaveDisk>;

  // The most bytes a camera's window holds; beyond it the oldest frames are written at once.
  static constexpr std::int32_t kFlushThreshold = 2 * 1024 * 1024;
  static constexpr unsigned kStepInterval = 25;
  // What decoders deliver late typically: 20 to 390 ms measured over 368,085 frames.
  static constexpr Clock::Ticks kOrderWindow{500};
  static constexpr Clock::Ticks kCheckpointInterval{1000};
  static constexpr Clock::Ticks kIdleMinute{60'000};
  static constexpr Clock::Ticks kRoomCheckInterval{1000};
  static constexpr std::uint64_t kRoomCheckBytes = 4 * 1024 * 1024;
  // A camera whose folder may not be written tries it again this long after, or at its next minute; and says
  // again that it cannot record at most this often.
  static constexpr Clock::Ticks kNotAllowedRetry{5'000};
  static constexpr Clock::Ticks kNotAllowedRepeat{600'000};
  // A drive whose own folder cannot be used is tried again this often, so that it is recorded on soon after it is
  // mounted again.
  static constexpr Clock::Ticks kDriveRetry{500};

  // A camera's frames taken but not yet written, earliest time on top, with their bytes and, in the order
  // they were taken, when each was taken and its time.
  class SaveBuff {
   public:
    void Push(const LoaderInfo& frame, Clock::Ticks taken);
    const LoaderInfo& Top() const { return frames_.top(); }
    void Pop();
    bool Empty() const { return frames_.empty(); }
    std::uint64_t Bytes() const { return bytes_; }
    // The latest time among the frames taken at `due` or before, forgetting them: every waiting frame up
    // to that time may go. -infinity when none is due.
    double TakeDueUntil(Clock::Ticks due);

   private:
    struct Taken {
      Clock::Ticks tick;
      double ms;  // the frame's time in whole milliseconds
    };

    TimeOrderedQueue<LoaderInfo> frames_;
    std::deque<Taken> taken_;
    std::uint64_t bytes_ = 0;
  };

  ThreadSaveDisk(GLog* log, KDSetup* settings, KDStatistic* statistic, RecordingQueue& queue,
                 GSysCriticalSection& queue_lock, char drive, const ArchivePlaces& places);
  ~ThreadSaveDisk() override;

  char GetDrive() const { return drive_; }
  // A standard camera's coded frames dropped since the start: waiting for a key frame, or refused by its writer.
  std::uint64_t CodedFramesDropped(int camera) const;

  // Runs one step on the calling thread, for tests that drive a suspended thread.
  void StepForTesting() { Step(); }
  void BeforeDestructionForTesting() { BeforeDestruction(); }
  void SetCheckpointIntervalForTesting(Clock::Ticks interval) { checkpoint_interval_ = interval; }
  // Stands in for the writers' pauses between attempts (on the thread's clock otherwise), before the first step.
  void SetRetryWaitForTesting(FileDescriptorReadSave::RetryWait wait) { retry_wait_for_testing_ = std::move(wait); }

 protected:
  void Step() override;
  // Waits for a frame on the queue, at most `interval`.
  void AwaitNextStep(std::chrono::milliseconds interval) override;
  void WakeForStop() override;
  // Takes what is queued now, writes every window and ends every minute.
  void BeforeDestruction() override;

 private:
  // One log line at start when every account may write the drive's folder: its folders are taken as they
  // are, whatever their owners and modes.
  void TellOpenDrive();
  // Holds the drive's folder where another account could change its path, with one log line saying so.
  void HoldDrive();
  // Pops and handles every queued frame.
  void Drain();
  void SaveFrame();
  void BufferFrame(int camera);
  // Writes the camera's frames that are due (all of them with `all`), oldest first, each into its minute.
  void FlushCamera(int camera, bool all);
  void FlushAll();
  // Writes frames of one camera, in time order, switching minutes where their minute changes.
  void WriteFrames(int camera, std::span<const LoaderInfo> frames);
  // Writes frames of one camera that all go to the minute `minute`.
  void WriteMinuteFrames(int camera, Writer& writer, const tm& minute, std::span<const LoaderInfo> frames);
  // A coded frame of the camera's main stream: waits, in the order it came, for the end of the drain.
  void KeepCoded(int camera);
  // Writes the camera's waiting coded frames in their order, a new minute beginning only at a key frame.
  void WriteCoded(int camera);
  void WriteAllCoded();
  // The camera's writer of the form, made anew (its minute ended) when it has the other form.
  Writer& WriterOf(int camera, Writer::Form form);
  // Counts and says (once per camera and reason) coded frames dropped.
  void DropCoded(int camera, std::uint64_t frames, const std::string& why);
  void TellRefused(int camera, const Writer& writer, const std::uint64_t (&before)[6]);
  // Makes the camera's writer hold `minute` (TmMinuteFromDateTime): ends the minute it holds when that is another one,
  // and opens the minute's folder (continuing a minute already there). False when the frames of that minute
  // are dropped: an ended minute that is no longer there as it was saved.
  bool HoldMinute(int camera, Writer& writer, const tm& minute);
  // What a frame of a minute before the camera's newest does with that minute.
  enum class EndedMinute {
    kContinued,      // there exactly as saved: the writer appends to it
    kNeverRecorded,  // never there (a clock set back): begun like any new minute
    kLeft,           // deleted, damaged or in use: left as it is, the frames dropped
  };
  // Opens an ended minute to append to it only while it is there exactly as it was saved; never makes or
  // cuts a file of a minute that was recorded.
  EndedMinute OpenEndedMinute(int camera, Writer& writer, const tm& minute, const std::string& folder);
  // One log line per camera and ended minute whose late frames are dropped.
  void DropLateFrames(int camera, const tm& minute, const std::string& folder);
  int CameraOfWriter(const Writer& writer) const;
  void OnDescriptorSaved(Writer& writer, bool saved, bool on_disk);
  void OnWriteFailed(Writer& writer, Writer::WriteKind kind, const std::string& reason);
  void OnWriteWorked(Writer& writer, Writer::WriteKind kind);
  void OnSetAside(const std::string& text);
  // Reads the free space when the bytes written or the time since the last reading ask for it; below the
  // reserve, asks the keeper for room.
  void CheckRoom();
  void AskForRoom();
  // Adds the writer's frames lost to a full drive since last counted to the camera's episode, its frames' times
  // `first` to `last`.
  void CountLostFrames(int camera, const Writer& writer, const DateTime& first, const DateTime& last);
  // The camera's episode of frames lost to a full drive ends: one line tells it.
  void EndLostFrames(int camera);
  // Adds the writer's frames lost to a failed flush since last counted to its minute's and the outage's count.
  void CountFlushLosses(Writer& writer);
  // The minute of the writer ends: one line tells the frames it lost to a failed flush, if any.
  void TellFlushLosses(Writer& writer);
  // Marks in the index `minute` as the one the camera's writer holds, or takes the mark away.
  void HoldWriting(int camera, const tm& minute);
  void ForgetWriting(int camera);
  // Saves the writer's minute, or removes it when no frame reached it, and starts the writer afresh.
  void EndMinute(Writer& writer);
  // The windows' due frames, the checkpoints and the end of minutes of cameras that went quiet.
  void Housekeeping();
  // Registers each minute being written whose descriptor on the disk names a frame, after a checkpoint.
  void IndexDescribedMinutes();
  void DropFrame(int camera);
  // The camera's last open found its folder may not be written: drops its frames until the next try, and says so.
  void CannotRecord(int camera, const Writer& writer, const std::string& folder, const tm& minute);
  // Whether the frame's camera waits for its next try at a folder it may not write; counts the frame then. The
  // frame's minute is `minute`, or, where not given, taken from `time` only for such a camera.
  bool DropNotAllowed(int camera, const DateTime& time, const std::optional<tm>& minute = std::nullopt);
  // The camera's writer holds a file again: the end of its trouble is said.
  void RecordsAgain(int camera);
  void TellStatus(int camera, const std::string& text);
  // After a failure that may say the drive is gone: where the drive's own folder cannot be used, every file and
  // folder the recorder and the drive table hold on it is closed at once, said once, and the drive is judged again
  // at each camera's next open (kDriveRetry apart) until it can be used.
  void LetGoIfGone();
  // A drive whose folder cannot be used at the start counts as let go.
  void NoteDriveGone();

  const std::int32_t flush_threshold_ = kFlushThreshold;
  const char drive_;
  RecordingQueue& queue_;
  GSysCriticalSection& queue_lock_;
  KDStatistic* const statistic_;
  ArchivePlaces places_;
  LoaderInfo current_;
  std::map<int, std::unique_ptr<Writer>> writers_;
  std::map<int, tm> current_minutes_;  // the minute each writer holds; absent: none
  std::map<int, tm> newest_minutes_;   // each camera's newest minute; minutes before it ended
  std::map<int, tm> late_logged_;      // each camera's last ended minute whose dropped frames were logged
  std::map<int, SaveBuff> buffers_;
  // Each camera's coded frames waiting for the end of the drain, in the order they came, with their bytes.
  std::map<int, std::vector<LoaderInfo>> coded_waiting_;
  std::map<int, std::uint64_t> coded_waiting_bytes_;
  std::map<int, std::uint64_t> coded_dropped_;        // each camera's coded frames dropped
  std::set<std::pair<int, std::string>> coded_told_;  // each camera's reasons for dropping said
  std::vector<LoaderInfo> flushing_;                  // one camera's frames on their way to its writer
  std::set<const Writer*> open_folders_;
  std::map<int, Clock::Ticks> last_frame_;  // tick of each camera's last frame
  std::map<int, Clock::Ticks> open_again_;  // a camera whose minute found no space: when to try again
  Clock::Ticks last_checkpoint_{0};
  Clock::Ticks checkpoint_interval_ = kCheckpointInterval;
  std::set<int> dropped_;                     // cameras whose dropped frames were logged
  std::map<int, std::string> refusals_told_;  // each camera's last refused folder that was logged
  std::string drive_refusal_told_;            // the drive table's refusal of the drive last logged
  bool drive_suspect_ = false;                // a failure since the last LetGoIfGone may say the drive is gone
  std::string drive_gone_told_;               // why the drive was let go, while it cannot be used
  // The writers and kinds of write whose last attempt failed: the drive is out while any is here.
  std::set<std::pair<const Writer*, Writer::WriteKind>> failing_;
  const std::int64_t reserve_;  // the keeper's: below it the recorder asks for room
  std::uint64_t written_since_check_ = 0;
  Clock::Ticks last_room_check_{0};
  // Frames of one camera lost to a full drive since the last one written, with the first and last one's time.
  struct LostFrames {
    std::uint64_t frames = 0;
    DateTime first;
    DateTime last;
  };
  std::map<int, LostFrames> lost_;
  std::map<int, std::uint64_t> lost_counted_;  // each camera's writer's FramesLostToNoSpace counted so far
  // Frames lost to a failed flush: each writer's FramesLostToFailedFlush counted so far, those of the minute it
  // holds with the failure's reason, and those of the drive's outage, said when it ends.
  std::map<const Writer*, std::uint64_t> flush_lost_counted_;
  std::map<const Writer*, std::pair<std::uint64_t, std::string>> flush_lost_minute_;
  std::uint64_t flush_lost_outage_ = 0;
  FileDescriptorReadSave::RetryWait retry_wait_for_testing_;
  // A camera whose folder may not be written, until it records again.
  struct NotAllowed {
    Clock::Ticks retry{0};     // its next try
    tm minute;                 // the minute tried last; a frame of another minute tries again
    std::string folder;        // the folder said in the log; empty for a read-only drive, said as an outage
    std::uint64_t frames = 0;  // frames dropped since it began
  };
  std::map<int, NotAllowed> not_allowed_;
  std::map<std::string, Clock::Ticks> not_allowed_told_;  // each blocking folder's last line
};

}  // namespace kd
