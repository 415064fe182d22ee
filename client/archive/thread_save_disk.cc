#include "client/archive/thread_save_disk.h"

#include <mutex>
#include <string>
#include <thread>

#include "client/core/kd_statistic.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/kd_setup.h"

namespace kd {

void ThreadSaveDisk::SaveBuff::Push(const LoaderInfo& frame, Clock::Ticks popped) {
  if (frames_.empty()) since_ = popped;
  frames_.push(frame);
  bytes_ += frame.stream.IsEmpty() ? 0 : frame.stream.GetStream()->GetStream()->GetSize();
}

void ThreadSaveDisk::SaveBuff::Pop() {
  const LoaderInfo& top = frames_.top();
  const std::uint64_t size = top.stream.IsEmpty() ? 0 : top.stream.GetStream()->GetStream()->GetSize();
  bytes_ -= std::min(bytes_, size);
  frames_.pop();
  if (frames_.empty()) bytes_ = 0;
}

ThreadSaveDisk::ThreadSaveDisk(GLog* log, KDSetup* settings, KDStatistic* statistic, RecordingQueue& queue,
                               GSysCriticalSection& queue_lock, char drive, const ArchivePlaces& places)
    : KDBaseThread(log, settings),
      drive_(drive),
      queue_(queue),
      queue_lock_(queue_lock),
      statistic_(statistic),
      places_(places) {
  const auto wait = [this](std::chrono::milliseconds pause) {
    Heartbeat();
    return WaitUnlessStopped(places_.clock, pause);
  };
  for (int camera = 1; camera <= settings->GetCameraCount(); ++camera) {
    const std::vector<char>& disks = settings->GetArchiveDisks(camera);
    if (std::find(disks.begin(), disks.end(), drive_) == disks.end()) continue;
    auto writer = std::make_unique<Writer>(*this, places_.drives, places_.messages, wait);
    writer->SetAfterSave(&ThreadSaveDisk::OnDescriptorSaved);
    writer->SetAfterWrites(&ThreadSaveDisk::OnWriteFailed, &ThreadSaveDisk::OnWriteWorked);
    writers_[camera] = std::move(writer);
  }
  last_checkpoint_ = places_.clock.TickNow();
  SetInterval(kStepInterval);
}

ThreadSaveDisk::~ThreadSaveDisk() = default;

void ThreadSaveDisk::Step() {
  Drain();
  Housekeeping();
}

void ThreadSaveDisk::Drain() {
  for (;;) {
    std::size_t remaining = 0;
    {
      // Only this thread pops, but pushes come from others: even the emptiness test needs the lock.
      std::lock_guard lock(queue_lock_);
      if (queue_.empty()) return;
      current_ = queue_.top();
      queue_.pop();
      remaining = queue_.size();
    }
    TrackQueueLength(remaining);
    SaveFrame();
    current_.stream = KdStream();
    Heartbeat();
    Housekeeping();
    std::this_thread::yield();
  }
}

void ThreadSaveDisk::TrackQueueLength(std::size_t remaining) {
  if (remaining >= kBusyQueue) {
    idle_countdown_ = Settings()->GetCameraCount();
  } else if (idle_countdown_ > 0) {
    --idle_countdown_;
  }
}

void ThreadSaveDisk::SaveFrame() {
  if ((current_.flags & kFrameFlushMarker) != 0) {
    FlushAll();
    // A saved writer starts afresh: its camera's next frame opens the folder again and continues the minute.
    for (auto& [camera, writer] : writers_) {
      if (writer->IsEmpty()) continue;
      writer->Save();
      writer->Reset();
    }
    return;
  }
  const int camera = current_.camera;
  const auto found = writers_.find(camera);
  if (found == writers_.end()) {
    DropFrame(camera);
    return;
  }
  Writer& writer = *found->second;
  last_frame_[camera] = places_.clock.TickNow();
  const auto minute = current_minutes_.find(camera);
  // A frame of any other minute, earlier ones included, changes the minute: the writer continues a saved
  // minute when it opens it again, so a late frame is appended to its own minute and never lands in another.
  if (minute == current_minutes_.end() || !SameMinute(minute->second, current_.time)) {
    FlushAll();
    EndMinute(writer);
    current_minutes_[camera] = current_.time;
  }
  if (!open_folders_.contains(&writer)) {
    std::string folder = std::string(1, drive_) + ":\\" + Settings()->GetArchiveFolder();
    if (folder.back() != '\\') folder += '\\';
    folder += CameraMinutePath(camera, current_.time, '\\');
    writer.Open(folder, static_cast<int>(Settings()->GetSectorSize(drive_)));
    open_folders_.insert(&writer);
  }
  BufferFrame(camera);
}

void ThreadSaveDisk::EndMinute(Writer& writer) {
  if (!writer.IsEmpty() || writer.IsFileOpen()) writer.Save();
  writer.Reset();
  const int camera = CameraOfWriter(writer);
  pending_.erase(camera);
  open_folders_.erase(&writer);
}

void ThreadSaveDisk::BufferFrame(int camera) {
  buffers_[camera].Push(current_, places_.clock.TickNow());
  pending_.try_emplace(camera, current_.time);
  statistic_->Add(STATISTIC(6), camera, 1);
  const std::int64_t size = current_.stream.IsEmpty() ? 0 : current_.stream.GetStream()->GetStream()->GetSize();
  statistic_->AddEx(STATISTIC_EX(1), camera, size / 1024);
  for (auto& [buffered, buffer] : buffers_) {
    if (buffer.Empty()) continue;
    if (buffer.Bytes() > static_cast<std::uint64_t>(flush_threshold_) || idle_countdown_ == 0) FlushCamera(buffered);
  }
}

void ThreadSaveDisk::FlushCamera(int camera) {
  const auto found = buffers_.find(camera);
  if (found == buffers_.end() || found->second.Empty()) return;
  SaveBuff& buffer = found->second;
  // The camera's waiting frames go to its writer together, in as few writes as the drive allows.
  flushing_.clear();
  while (!buffer.Empty()) {
    flushing_.push_back(buffer.Top());
    buffer.Pop();
  }
  if (const auto writer = writers_.find(camera); writer != writers_.end()) writer->second->AppendFrames(flushing_);
  flushing_.clear();
}

void ThreadSaveDisk::FlushAll() {
  for (auto& [camera, buffer] : buffers_) FlushCamera(camera);
}

int ThreadSaveDisk::CameraOfWriter(const Writer& writer) const {
  for (const auto& [camera, held] : writers_) {
    if (held.get() == &writer) return camera;
  }
  return 0;
}

void ThreadSaveDisk::OnDescriptorSaved(Writer& writer, bool saved) {
  const int camera = CameraOfWriter(writer);
  const auto pending = pending_.find(camera);
  // A minute whose descriptor was not written holds no recording a reader could find: it is not registered.
  if (saved && pending != pending_.end()) {
    const tm minute = TmFromDateTime(pending->second);
    if (ArchiveServiceThreadSafety* index = Settings()->GetArchiveService(drive_); index != nullptr) {
      index->Add(camera, minute);
    }
    Settings()->SetLastSaved(drive_, camera, minute);
  }
  if (pending != pending_.end()) pending_.erase(pending);
  open_folders_.erase(&writer);
}

void ThreadSaveDisk::OnWriteFailed(Writer& writer, Writer::WriteKind kind, const std::string& reason) {
  // Every attempt of every camera fails alike while the drive is out: the first one says it.
  const bool outage_starts = failing_.empty();
  failing_.insert({&writer, kind});
  if (!outage_starts || Log() == nullptr) return;
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": cannot write " + writer.GetMessageText() + ": " +
               reason);
}

void ThreadSaveDisk::OnWriteWorked(Writer& writer, Writer::WriteKind kind) {
  if (failing_.erase({&writer, kind}) == 0 || !failing_.empty() || Log() == nullptr) return;
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": the drive can be written again");
}

void ThreadSaveDisk::Housekeeping() {
  const Clock::Ticks now = places_.clock.TickNow();
  for (auto& [camera, buffer] : buffers_) {
    if (!buffer.Empty() && now - buffer.Since() >= kMaxBufferAge) FlushCamera(camera);
  }
  if (now - last_checkpoint_ >= checkpoint_interval_) {
    last_checkpoint_ = now;
    // All cameras at once: one flush of the drive covers every camera's frames and new descriptor.
    std::vector<FileDescriptorReadSave*> writers;
    writers.reserve(writers_.size());
    for (auto& [camera, writer] : writers_) writers.push_back(writer.get());
    FileDescriptorReadSave::CheckpointAll(writers);
  }
  // A camera that stopped sending has its minute saved, so readers and the keeper see it.
  for (auto minute = current_minutes_.begin(); minute != current_minutes_.end();) {
    const int camera = minute->first;
    if (now - last_frame_[camera] < kIdleMinute) {
      ++minute;
      continue;
    }
    FlushCamera(camera);
    EndMinute(*writers_.at(camera));
    minute = current_minutes_.erase(minute);
  }
}

void ThreadSaveDisk::DropFrame(int camera) {
  if (!dropped_.insert(camera).second || Log() == nullptr) return;
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": no writer for camera " + std::to_string(camera) +
               ", its frames are dropped");
}

void ThreadSaveDisk::BeforeDestruction() {
  Drain();
  FlushAll();
  for (auto& [camera, writer] : writers_) {
    if (!writer->IsEmpty()) writer->Save();
  }
}

}  // namespace kd
