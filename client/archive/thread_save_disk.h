#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "client/archive/archive_places.h"
#include "client/archive/file_descriptor_read_save.h"
#include "client/core/frame_queues.h"
#include "client/core/frame_records.h"
#include "foundation/clock.h"
#include "foundation/kd_base_thread.h"

namespace kd {

class GSysCriticalSection;
class KDStatistic;

// The minute writer of a recording thread: after every Save it tells its owner whether the save worked,
// and it tells its owner, in place of the failure report, each failed and each working write.
template <class Owner>
class FileDescriptorInherit : public FileDescriptorReadSave {
 public:
  using AfterSave = void (Owner::*)(FileDescriptorInherit& writer, bool saved);
  using AfterFailure = void (Owner::*)(FileDescriptorInherit& writer, WriteKind kind, const std::string& reason);
  using AfterSuccess = void (Owner::*)(FileDescriptorInherit& writer, WriteKind kind);

  FileDescriptorInherit(Owner& owner, DriveTable& drives, SndMessage& messages, RetryWait wait)
      : FileDescriptorReadSave(drives, messages, std::move(wait)), owner_(owner) {}

  void SetAfterSave(AfterSave after_save) { after_save_ = after_save; }
  void SetAfterWrites(AfterFailure after_failure, AfterSuccess after_success) {
    after_failure_ = after_failure;
    after_success_ = after_success;
  }

  bool Save() override {
    const bool saved = FileDescriptorReadSave::Save();
    if (after_save_ != nullptr) (owner_.*after_save_)(*this, saved);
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

 private:
  Owner& owner_;
  AfterSave after_save_ = nullptr;
  AfterFailure after_failure_ = nullptr;
  AfterSuccess after_success_ = nullptr;
};

// Records the frames queued for one archive drive: one writer per camera that records to the drive, a
// time-ordered buffer per camera, minute by minute, each saved minute registered in the drive's index and as
// the camera's last saved minute. Everything but the queue (under the shared recording lock) belongs to
// this thread. While a writer holds a minute its descriptor is rewritten at least every checkpoint interval,
// so a kill loses only the frames of about the last one and a half seconds. A drive that cannot be written
// (read-only, gone, full) is logged once per outage with the system's reason, and once when a write works
// again; the failed attempts in between, of every camera, log nothing.
class ThreadSaveDisk : public KDBaseThread {
 public:
  using Writer = FileDescriptorInherit<ThreadSaveDisk>;

  static constexpr std::int32_t kFlushThreshold = 2 * 1024 * 1024;
  static constexpr unsigned kStepInterval = 25;
  static constexpr int kBusyQueue = 5;
  static constexpr Clock::Ticks kMaxBufferAge{500};
  static constexpr Clock::Ticks kCheckpointInterval{1000};
  static constexpr Clock::Ticks kIdleMinute{60'000};

  // A camera's frames taken but not yet written, oldest on top, with their bytes and the tick at which the
  // oldest waiting one was popped.
  class SaveBuff {
   public:
    void Push(const LoaderInfo& frame, Clock::Ticks popped);
    const LoaderInfo& Top() const { return frames_.top(); }
    void Pop();
    bool Empty() const { return frames_.empty(); }
    std::uint64_t Bytes() const { return bytes_; }
    Clock::Ticks Since() const { return since_; }

   private:
    TimeOrderedQueue<LoaderInfo> frames_;
    std::uint64_t bytes_ = 0;
    Clock::Ticks since_{0};
  };

  ThreadSaveDisk(GLog* log, KDSetup* settings, KDStatistic* statistic, RecordingQueue& queue,
                 GSysCriticalSection& queue_lock, char drive, const ArchivePlaces& places);
  ~ThreadSaveDisk() override;

  char GetDrive() const { return drive_; }

  // Runs one step on the calling thread, for tests that drive a suspended thread.
  void StepForTesting() { Step(); }
  void BeforeDestructionForTesting() { BeforeDestruction(); }
  void SetCheckpointIntervalForTesting(Clock::Ticks interval) { checkpoint_interval_ = interval; }

 protected:
  void Step() override;
  // Takes what is queued now, writes every buffer and saves every writer that holds records.
  void BeforeDestruction() override;

 private:
  // Pops and handles every queued frame.
  void Drain();
  void SaveFrame();
  void BufferFrame(int camera);
  void FlushCamera(int camera);
  void FlushAll();
  void TrackQueueLength(std::size_t remaining);
  int CameraOfWriter(const Writer& writer) const;
  void OnDescriptorSaved(Writer& writer, bool saved);
  void OnWriteFailed(Writer& writer, Writer::WriteKind kind, const std::string& reason);
  void OnWriteWorked(Writer& writer, Writer::WriteKind kind);
  // Saves the writer when it holds anything (records or an open img.dat) and starts it afresh.
  void EndMinute(Writer& writer);
  // The age flush, the checkpoints and the end of minutes of cameras that went quiet.
  void Housekeeping();
  void DropFrame(int camera);

  const std::int32_t flush_threshold_ = kFlushThreshold;
  const char drive_;
  RecordingQueue& queue_;
  GSysCriticalSection& queue_lock_;
  KDStatistic* const statistic_;
  ArchivePlaces places_;
  LoaderInfo current_;
  std::map<int, std::unique_ptr<Writer>> writers_;
  std::map<int, DateTime> current_minutes_;  // absent: no minute yet
  std::map<int, SaveBuff> buffers_;
  std::vector<LoaderInfo> flushing_;  // one camera's frames on their way to its writer
  std::map<int, DateTime> pending_;   // a frame time of the minute buffered since the last save
  std::int32_t idle_countdown_ = 0;
  std::set<const Writer*> open_folders_;
  std::map<int, Clock::Ticks> last_frame_;  // tick of each camera's last frame
  Clock::Ticks last_checkpoint_{0};
  Clock::Ticks checkpoint_interval_ = kCheckpointInterval;
  std::set<int> dropped_;  // cameras whose dropped frames were logged
  // The writers and kinds of write whose last attempt failed: the drive is out while any is here.
  std::set<std::pair<const Writer*, Writer::WriteKind>> failing_;
};

}  // namespace kd
