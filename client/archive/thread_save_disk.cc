#include "client/archive/thread_save_disk.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "client/archive/drive_gone.h"
#include "client/archive/thread_del_archive.h"
#include "client/core/kd_statistic.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/path_changer.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/service/service_status.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/archive_index/image_lock.h"
#include "settings/archive_index/stream_minute.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

std::uint64_t StreamBytes(const LoaderInfo& frame) {
  return frame.stream.IsEmpty() ? 0 : frame.stream.GetStream()->GetStream()->GetSize();
}

// The folder that keeps a camera from its minute's folder `names` below the drive's folder `drive`: the highest one
// on the way that is not this account's (giving it back gives back all below), else the deepest one there (the one
// whose mode refuses). Walked without following a link; nothing when not even the first is there.
struct BlockingFolder {
  std::string below;  // "a/b" below the drive's folder
  struct stat info {};
};
std::optional<BlockingFolder> FindBlockingFolder(int drive, const std::vector<std::string>& names) {
  std::optional<BlockingFolder> deepest;
  UniqueFd at;
  std::string below;
  for (const std::string& name : names) {
    UniqueFd next = OpenBeneath(at.get() < 0 ? drive : at.get(), name, O_PATH | O_DIRECTORY);
    struct stat info {};
    if (next.get() < 0 || ::fstat(next.get(), &info) != 0) break;
    below += (below.empty() ? "" : "/") + name;
    deepest = BlockingFolder{below, info};
    if (info.st_uid != ::geteuid()) return deepest;
    at = std::move(next);
  }
  return deepest;
}

}  // namespace

void ThreadSaveDisk::SaveBuff::Push(const LoaderInfo& frame, Clock::Ticks taken) {
  frames_.push(frame);
  taken_.push_back({taken, CmpBaseInfoForTime::Milliseconds(frame)});
  bytes_ += StreamBytes(frame);
}

void ThreadSaveDisk::SaveBuff::Pop() {
  bytes_ -= std::min(bytes_, StreamBytes(frames_.top()));
  frames_.pop();
  if (frames_.empty()) bytes_ = 0;
}

double ThreadSaveDisk::SaveBuff::TakeDueUntil(Clock::Ticks due) {
  double until = -std::numeric_limits<double>::infinity();
  while (!taken_.empty() && taken_.front().tick <= due) {
    until = std::max(until, taken_.front().ms);
    taken_.pop_front();
  }
  return until;
}

ThreadSaveDisk::ThreadSaveDisk(GLog* log, KDSetup* settings, KDStatistic* statistic, RecordingQueue& queue,
                               GSysCriticalSection& queue_lock, char drive, const ArchivePlaces& places)
    : KDBaseThread(log, settings),
      drive_(drive),
      queue_(queue),
      queue_lock_(queue_lock),
      statistic_(statistic),
      places_(places),
      reserve_(ThreadDelArchive::Reserve(*settings)) {
  const auto wait = [this](std::chrono::milliseconds pause) {
    Heartbeat();
    if (retry_wait_for_testing_) return retry_wait_for_testing_(pause);
    return WaitUnlessStopped(places_.clock, pause);
  };
  for (int camera = 1; camera <= settings->GetCameraCount(); ++camera) {
    const std::vector<char>& disks = settings->GetArchiveDisks(camera);
    if (std::find(disks.begin(), disks.end(), drive_) == disks.end()) continue;
    auto writer = std::make_unique<Writer>(*this, places_.drives, places_.messages, wait);
    writer->SetAfterSave(&ThreadSaveDisk::OnDescriptorSaved);
    writer->SetAfterWrites(&ThreadSaveDisk::OnWriteFailed, &ThreadSaveDisk::OnWriteWorked, &ThreadSaveDisk::OnSetAside);
    writers_[camera] = std::move(writer);
  }
  last_checkpoint_ = places_.clock.TickNow();
  last_room_check_ = last_checkpoint_;
  SetInterval(kStepInterval);
  HoldDrive();
  TellOpenDrive();
  NoteDriveGone();
}

void ThreadSaveDisk::NoteDriveGone() {
  try {
    if (places_.drives.OpenRoot(drive_).get() >= 0) return;
  } catch (const std::system_error&) {
    return;
  }
  const int error = errno;
  // The start said it (KDSetup); the recorder says when it can be used again.
  if (error != EPERM && error != EBUSY && error != ELOOP && error != EAGAIN) drive_gone_told_ = std::strerror(error);
}

void ThreadSaveDisk::HoldDrive() {
  std::optional<PathChanger> changer;
  std::optional<std::string> refusal;
  std::filesystem::path folder;
  try {
    changer = places_.drives.Hold(drive_);
    refusal = places_.drives.Refusal(drive_);
    folder = places_.drives.RootOf(drive_).value_or(std::filesystem::path());
  } catch (const std::system_error&) {
    return;  // the drive table cannot be read now: the minutes will say so
  }
  if (Log() == nullptr) return;
  // A refused drive's every open fails, so nothing is recorded there; its minutes say nothing more.
  if (refusal) {
    drive_refusal_told_ = *refusal;
    return Log()->Write("Recorder of drive " + std::string(1, drive_) + ": " + *refusal);
  }
  if (!changer) return;
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": " + std::string(1, drive_) + ":\\ (" +
               folder.string() + ") is held open as the recorder first finds it, since another account could " +
               "change its path (" + PathChangerText(*changer) + "): a folder put in its place later is not used");
}

void ThreadSaveDisk::TellOpenDrive() {
  std::filesystem::path folder;
  UniqueFd opened;
  try {
    opened = places_.drives.OpenRoot(drive_, &folder);
  } catch (const std::system_error&) {
    return;  // the drive table cannot be read now: the minutes will say so
  }
  struct stat info {};
  if (opened.get() < 0 || ::fstat(opened.get(), &info) != 0 || !OpenToAll(info) || Log() == nullptr) return;
  // A file system with fixed open modes (FAT, exFAT with umask=000, CIFS with dir_mode=0777) shows every
  // folder so: nothing below the drive's folder is more open than the drive's folder itself.
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": every account may write " + std::string(1, drive_) +
               ":\\ (" + folder.string() + " lets others write without the sticky bit), so its folders are taken " +
               "as they are");
}

ThreadSaveDisk::~ThreadSaveDisk() = default;

void ThreadSaveDisk::Step() {
  Drain();
  Housekeeping();
}

void ThreadSaveDisk::Drain() {
  // Everything queued goes at once, the core kept: given away after each frame, the recorder's pace on a busy
  // machine was the scheduler's, not the disk's.
  for (;;) {
    {
      // Only this thread pops, but pushes come from others: even the emptiness test needs the lock.
      std::lock_guard lock(queue_lock_);
      if (queue_.empty()) break;
      current_ = queue_.top();
      queue_.pop();
    }
    SaveFrame();
    current_.stream = KdStream();
    current_.coded = CodedFrame();
    Heartbeat();
    Housekeeping();
  }
  // The coded frames of the drain go to their writers together, in as few writes as their minutes allow.
  WriteAllCoded();
}

void ThreadSaveDisk::WakeForStop() {
  std::lock_guard lock(queue_lock_);
  queue_.Notify();
}

void ThreadSaveDisk::AwaitNextStep(std::chrono::milliseconds interval) {
  // Woken by the next frame queued or a stop; the interval bounds the wait for the windows and checkpoints.
  std::unique_lock lock(queue_lock_);
  queue_.WaitUntil(lock, std::chrono::steady_clock::now() + interval,
                   [this] { return !queue_.empty() || IsTerminated(); });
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
  // The second stream serves the grid and motion only.
  if (current_.IsCoded() && current_.coded.substream) return;
  const int camera = current_.camera;
  if (!writers_.contains(camera)) {
    DropFrame(camera);
    return;
  }
  last_frame_[camera] = places_.clock.TickNow();
  if (current_.IsCoded()) {
    KeepCoded(camera);
    return;
  }
  if (writers_.at(camera)->GetForm() != Writer::Form::kJpeg) {
    WriteCoded(camera);
    WriterOf(camera, Writer::Form::kJpeg);
  }
  if (DropNotAllowed(camera, current_.time)) return;
  BufferFrame(camera);
}

void ThreadSaveDisk::KeepCoded(int camera) {
  if (writers_.at(camera)->GetForm() != Writer::Form::kStream) {
    // The JPEG frames before it are written first, in their minute.
    FlushCamera(camera, true);
    WriterOf(camera, Writer::Form::kStream);
  }
  coded_waiting_[camera].push_back(current_);
  std::uint64_t& bytes = coded_waiting_bytes_[camera];
  bytes += StreamBytes(current_);
  statistic_->Add(STATISTIC(6), camera, 1);
  statistic_->AddEx(STATISTIC_EX(1), camera, static_cast<std::int64_t>(StreamBytes(current_) / 1024));
  if (bytes > static_cast<std::uint64_t>(flush_threshold_)) WriteCoded(camera);
}

ThreadSaveDisk::Writer& ThreadSaveDisk::WriterOf(int camera, Writer::Form form) {
  std::unique_ptr<Writer>& writer = writers_.at(camera);
  if (writer->GetForm() == form) return *writer;
  // The minute of the other form ends; the new writer begins with the camera's next minute.
  EndMinute(*writer);
  if (current_minutes_.erase(camera) != 0) ForgetWriting(camera);
  for (auto failing = failing_.begin(); failing != failing_.end();) {
    failing = failing->first == writer.get() ? failing_.erase(failing) : std::next(failing);
  }
  flush_lost_counted_.erase(writer.get());
  flush_lost_minute_.erase(writer.get());
  lost_counted_.erase(camera);
  open_folders_.erase(writer.get());
  const auto wait = [this](std::chrono::milliseconds pause) {
    Heartbeat();
    if (retry_wait_for_testing_) return retry_wait_for_testing_(pause);
    return WaitUnlessStopped(places_.clock, pause);
  };
  writer = std::make_unique<Writer>(*this, places_.drives, places_.messages, wait, form);
  writer->SetAfterSave(&ThreadSaveDisk::OnDescriptorSaved);
  writer->SetAfterWrites(&ThreadSaveDisk::OnWriteFailed, &ThreadSaveDisk::OnWriteWorked, &ThreadSaveDisk::OnSetAside);
  return *writer;
}

void ThreadSaveDisk::WriteAllCoded() {
  for (auto& [camera, frames] : coded_waiting_) {
    if (!frames.empty()) WriteCoded(camera);
  }
}

void ThreadSaveDisk::WriteCoded(int camera) {
  const auto waiting = coded_waiting_.find(camera);
  if (waiting == coded_waiting_.end() || waiting->second.empty()) return;
  std::vector<LoaderInfo> taken = std::move(waiting->second);
  waiting->second.clear();
  coded_waiting_bytes_[camera] = 0;
  Writer& writer = WriterOf(camera, Writer::Form::kStream);
  std::span<const LoaderInfo> frames(taken);
  const auto begins_minute = [](const LoaderInfo& frame, const tm& held) {
    return frame.coded.key && CompareTmMinute(TmMinuteFromDateTime(frame.time), held) > 0;
  };
  while (!frames.empty()) {
    // A minute begins only at a key frame: until the next one of a later minute, frames stay in the minute held,
    // past its end (their ms 60000 and on), and one stamped before it gets its last time.
    const auto held = current_minutes_.find(camera);
    tm minute{};
    if (held != current_minutes_.end() && !begins_minute(frames.front(), held->second)) {
      minute = held->second;
    } else if (frames.front().coded.key) {
      minute = TmMinuteFromDateTime(frames.front().time);
    } else {
      // No minute to go on: nothing decodes before the camera's next key frame.
      std::size_t before_key = 1;
      while (before_key < frames.size() && !frames[before_key].coded.key) ++before_key;
      DropCoded(camera, before_key, "its frames before a key frame begins a minute are dropped");
      frames = frames.subspan(before_key);
      continue;
    }
    std::size_t same = 1;
    while (same < frames.size() && !begins_minute(frames[same], minute)) ++same;
    WriteMinuteFrames(camera, writer, minute, frames.first(same));
    frames = frames.subspan(same);
  }
  CheckRoom();
}

std::uint64_t ThreadSaveDisk::CodedFramesDropped(int camera) const {
  const auto found = coded_dropped_.find(camera);
  return found == coded_dropped_.end() ? 0 : found->second;
}

void ThreadSaveDisk::DropCoded(int camera, std::uint64_t frames, const std::string& why) {
  if (frames == 0) return;
  coded_dropped_[camera] += frames;
  if (!coded_told_.insert({camera, why}).second || Log() == nullptr) return;
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": camera " + std::to_string(camera) + ": " + why +
               " (said once; the frames are counted)");
}

void ThreadSaveDisk::TellRefused(int camera, const Writer& writer, const std::uint64_t (&before)[6]) {
  using Refusal = Writer::Refusal;
  static constexpr std::pair<Refusal, const char*> kWhys[] = {
      {Refusal::kNeedsKeyFrame,
       "a frame that begins a stretch (a new session, new parameter sets, or the first after lost frames) is no key "
       "frame: the frames until the next key frame are dropped"},
      {Refusal::kTooManyStretches,
       "its minute holds the most stretches a minute may: the frames of a further one are dropped until a key frame "
       "begins the next minute"},
      {Refusal::kPastMinute, "no key frame came within two minutes of its minute's start: its frames are dropped"},
      {Refusal::kBadStretch, "its parameter sets are longer than a minute's descriptor keeps: the stretch is dropped"},
      {Refusal::kNotCoded, "a frame of the other form came to its writer and is dropped"},
  };
  for (const auto& [why, text] : kWhys) {
    DropCoded(camera, writer.FramesRefused(why) - before[static_cast<std::size_t>(why)], text);
  }
}

void ThreadSaveDisk::BufferFrame(int camera) {
  SaveBuff& buffer = buffers_[camera];
  buffer.Push(current_, places_.clock.TickNow());
  statistic_->Add(STATISTIC(6), camera, 1);
  statistic_->AddEx(STATISTIC_EX(1), camera, static_cast<std::int64_t>(StreamBytes(current_) / 1024));
  if (buffer.Bytes() > static_cast<std::uint64_t>(flush_threshold_)) FlushCamera(camera, false);
}

void ThreadSaveDisk::FlushCamera(int camera, bool all) {
  const auto found = buffers_.find(camera);
  if (found == buffers_.end()) return;
  SaveBuff& buffer = found->second;
  const Clock::Ticks due = all ? Clock::Ticks::max() : places_.clock.TickNow() - kOrderWindow;
  const double until = buffer.TakeDueUntil(due);
  // Every frame up to the latest one due goes, in time order, and the oldest ones beyond the byte bound.
  flushing_.clear();
  while (!buffer.Empty() && (CmpBaseInfoForTime::Milliseconds(buffer.Top()) <= until ||
                             buffer.Bytes() > static_cast<std::uint64_t>(flush_threshold_))) {
    flushing_.push_back(buffer.Top());
    buffer.Pop();
  }
  if (flushing_.empty()) return;
  WriteFrames(camera, flushing_);
  flushing_.clear();
}

void ThreadSaveDisk::FlushAll() {
  for (auto& [camera, buffer] : buffers_) FlushCamera(camera, true);
  WriteAllCoded();
}

void ThreadSaveDisk::WriteFrames(int camera, std::span<const LoaderInfo> frames) {
  Writer& writer = *writers_.at(camera);
  // Each frame's minute is taken once, as the index keys it, and compared and named from that.
  tm key = frames.empty() ? tm{} : TmMinuteFromDateTime(frames.front().time);
  while (!frames.empty()) {
    // The camera's waiting frames of one minute go to its writer together, in as few writes as the drive
    // allows.
    std::size_t same = 1;
    tm next{};
    while (same < frames.size() && (next = TmMinuteFromDateTime(frames[same].time)) == key) ++same;
    WriteMinuteFrames(camera, writer, key, frames.first(same));
    frames = frames.subspan(same);
    key = next;
  }
  CheckRoom();
}

void ThreadSaveDisk::WriteMinuteFrames(int camera, Writer& writer, const tm& key, std::span<const LoaderInfo> minute) {
  if (DropNotAllowed(camera, minute.front().time, key)) {
    not_allowed_.at(camera).frames += minute.size() - 1;  // the first was counted
    writer.BreakStretch();
    return;
  }
  if (!HoldMinute(camera, writer, key)) {
    writer.BreakStretch();
    return;
  }
  if (const auto refused = not_allowed_.find(camera); refused != not_allowed_.end() && !writer.IsFileOpen()) {
    refused->second.frames += minute.size();
    writer.BreakStretch();
    return;
  }
  std::uint64_t refused_before[6] = {};
  for (std::size_t why = 0; why < std::size(refused_before); ++why) {
    refused_before[why] = writer.FramesRefused(static_cast<Writer::Refusal>(why));
  }
  const int before = writer.Count();
  writer.AppendFrames(minute);
  for (const LoaderInfo& frame : minute) written_since_check_ += StreamBytes(frame);
  CountLostFrames(camera, writer, minute.front().time, minute.back().time);
  if (writer.Count() > before) EndLostFrames(camera);
  TellRefused(camera, writer, refused_before);
}

void ThreadSaveDisk::CheckRoom() {
  if (written_since_check_ == 0) return;
  const Clock::Ticks now = places_.clock.TickNow();
  if (written_since_check_ < kRoomCheckBytes && now - last_room_check_ < kRoomCheckInterval) return;
  written_since_check_ = 0;
  last_room_check_ = now;
  // The keeper's own reading (the drive's folder, held or by its path, and statvfs), once a second or few MB. It
  // never waits for the registry: a held lock is said instead.
  const std::int64_t free = places_.FreeSpace(drive_);
  places_.TellRegistryHeld(Log(), "Recorder of drive " + std::string(1, drive_));
  if (free >= 0 && free < reserve_) AskForRoom();
}

void ThreadSaveDisk::AskForRoom() {
  if (ArchiveServiceThreadSafety* index = Settings()->GetArchiveService(drive_); index != nullptr) {
    index->AskForRoom();
  }
}

void ThreadSaveDisk::CountLostFrames(int camera, const Writer& writer, const DateTime& first, const DateTime& last) {
  std::uint64_t& counted = lost_counted_[camera];
  const std::uint64_t lost = writer.FramesLostToNoSpace() - counted;
  if (lost == 0) return;
  counted = writer.FramesLostToNoSpace();
  AskForRoom();
  LostFrames& episode = lost_[camera];
  if (episode.frames == 0 || first.Value() < episode.first.Value()) episode.first = first;
  if (episode.frames == 0 || last.Value() > episode.last.Value()) episode.last = last;
  episode.frames += lost;
}

void ThreadSaveDisk::EndLostFrames(int camera) {
  const auto episode = lost_.find(camera);
  if (episode == lost_.end()) return;
  const LostFrames lost = episode->second;
  lost_.erase(episode);
  if (Log() == nullptr) return;
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": " + std::to_string(lost.frames) +
               " frame(s) of camera " + std::to_string(camera) + " from " + DateTimeToStr(lost.first) + " to " +
               DateTimeToStr(lost.last) + " were lost to a full drive");
}

void ThreadSaveDisk::HoldWriting(int camera, const tm& minute) {
  if (ArchiveServiceThreadSafety* index = Settings()->GetArchiveService(drive_); index != nullptr) {
    index->BeginWriting(camera, minute);
  }
}

void ThreadSaveDisk::ForgetWriting(int camera) {
  if (ArchiveServiceThreadSafety* index = Settings()->GetArchiveService(drive_); index != nullptr) {
    index->EndWriting(camera);
  }
}

bool ThreadSaveDisk::HoldMinute(int camera, Writer& writer, const tm& minute) {
  writer.SetMinute(minute);
  const auto held = current_minutes_.find(camera);
  // A frame of any other minute, earlier ones included, changes the minute, so a late frame joins its own
  // minute and never lands in another.
  if (held == current_minutes_.end() || held->second != minute) {
    EndMinute(writer);
    current_minutes_[camera] = minute;
    // Before the minute is opened: the keeper never deletes it past a lock from now on.
    HoldWriting(camera, minute);
  }
  if (open_folders_.contains(&writer)) return true;
  std::string folder = std::string(1, drive_) + ":\\" + Settings()->GetArchiveFolder();
  if (folder.back() != '\\') folder += '\\';
  folder += CameraMinutePath(camera, minute, '\\');
  const auto newest = newest_minutes_.find(camera);
  if (newest != newest_minutes_.end() && CompareTmMinute(minute, newest->second) < 0) {
    const EndedMinute ended = OpenEndedMinute(camera, writer, minute, folder);
    if (ended == EndedMinute::kContinued) return true;
    if (ended == EndedMinute::kLeft) {
      DropLateFrames(camera, minute, folder);
      return false;
    }
  } else {
    newest_minutes_[camera] = minute;
  }
  const Clock::Ticks now = places_.clock.TickNow();
  // A drive without space is tried again a pause later; the frames meanwhile reach no file.
  if (const auto again = open_again_.find(camera); again != open_again_.end() && now < again->second) return true;
  writer.Open(folder, static_cast<int>(Settings()->GetSectorSize(drive_)));
  if (!writer.IsFileOpen() && (writer.FoundNoSpace() || writer.FoundDriveGone() != 0)) {
    open_again_[camera] = now + (writer.FoundNoSpace() ? FileDescriptorReadSave::kRetryPause : kDriveRetry);
    return true;
  }
  open_again_.erase(camera);
  if (!writer.IsFileOpen() && writer.FoundNotAllowed() != 0) {
    // Not waited for: the camera's frames go nowhere until its next try, and no other camera waits for it.
    CannotRecord(camera, writer, folder, minute);
    return true;
  }
  if (writer.IsFileOpen()) RecordsAgain(camera);
  // Any other failure took its attempts in Open: the writer goes on without a file until the next minute.
  open_folders_.insert(&writer);
  return true;
}

ThreadSaveDisk::EndedMinute ThreadSaveDisk::OpenEndedMinute(int camera, Writer& writer, const tm& minute,
                                                            const std::string& folder) {
  ArchiveServiceThreadSafety* index = Settings()->GetArchiveService(drive_);
  if (index == nullptr) return EndedMinute::kLeft;
  // Opened as every reader opens a minute: never through a link, never waiting on a FIFO in a file's place.
  UniqueFd minute_folder;
  try {
    minute_folder = index->OpenMinute(camera, minute, nullptr, DriveUse::kRecord);
  } catch (const std::system_error&) {
    return EndedMinute::kLeft;  // the drive table cannot be read now
  }
  if (minute_folder.get() < 0) {
    // The keeper deletes a camera's oldest minutes: one after the camera's first on the drive, in neither
    // the index nor the folders, was never recorded (a clock set back) and is begun like any new minute.
    if (errno != ENOENT) return EndedMinute::kLeft;
    const tm first = index->GetFirstValid(camera);
    const bool never = first.year != -1 && CompareTmMinute(first, minute) < 0 && !index->Contains(camera, minute);
    return never ? EndedMinute::kNeverRecorded : EndedMinute::kLeft;
  }
  // Held until the writer holds img.dat itself: a removal meanwhile finds the minute in use and leaves it.
  ImageLock hold;
  if (hold.AcquireAt(minute_folder.get(), kImageFileName, false) != ImageLock::Result::kLocked) {
    return EndedMinute::kLeft;
  }
  // Only a minute exactly as it was saved is continued: its records frame img.dat back to back to its end,
  // so opening it makes nothing and cuts nothing.
  std::vector<std::uint8_t> descriptor;
  std::uint8_t header = 0;
  std::vector<FileDescriptorRead::Record> records;
  if (writer.GetForm() == Writer::Form::kStream) {
    StreamDescriptor parsed;
    if (!StreamMinuteRead::LoadDescriptor(minute_folder.get(), descriptor) ||
        !StreamDescriptor::Parse(descriptor, parsed)) {
      return EndedMinute::kLeft;
    }
    records = std::move(parsed.records);
  } else if (!FileDescriptorRead::LoadDescriptor(minute_folder.get(), descriptor) ||
             !FileDescriptorRead::ParseDescriptor(descriptor, header, records)) {
    return EndedMinute::kLeft;
  }
  const std::optional<std::uint64_t> end = FileDescriptorRead::BackToBackEnd(records);
  struct stat image {};
  if (!end || ::fstat(hold.File(), &image) != 0 || *end != static_cast<std::uint64_t>(image.st_size)) {
    return EndedMinute::kLeft;
  }
  writer.Open(folder, static_cast<int>(Settings()->GetSectorSize(drive_)));
  if (!writer.IsFileOpen()) return EndedMinute::kLeft;
  open_folders_.insert(&writer);
  return EndedMinute::kContinued;
}

void ThreadSaveDisk::DropLateFrames(int camera, const tm& minute, const std::string& folder) {
  const auto logged = late_logged_.find(camera);
  if (logged != late_logged_.end() && logged->second == minute) return;
  late_logged_[camera] = minute;
  if (Log() == nullptr) return;
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": late frames of camera " + std::to_string(camera) +
               " dropped: their minute " + folder + " has ended and is not there as it was saved");
}

void ThreadSaveDisk::EndMinute(Writer& writer) {
  if (writer.IsFileOpen()) {
    if (writer.IsEmpty()) {
      writer.RemoveEmpty();
    } else {
      writer.Save();
    }
  } else if (writer.ClosedByLoss()) {
    // Closed by a failed flush, it writes nothing more, but it lies on the drive: registered for the keeper.
    writer.Save();
  }
  TellFlushLosses(writer);
  writer.Reset();
  open_folders_.erase(&writer);
}

void ThreadSaveDisk::CountFlushLosses(Writer& writer) {
  std::uint64_t& counted = flush_lost_counted_[&writer];
  const std::uint64_t lost = writer.FramesLostToFailedFlush() - counted;
  if (lost == 0) return;
  counted = writer.FramesLostToFailedFlush();
  flush_lost_minute_[&writer].first += lost;
  flush_lost_outage_ += lost;
}

void ThreadSaveDisk::TellFlushLosses(Writer& writer) {
  CountFlushLosses(writer);
  const auto found = flush_lost_minute_.find(&writer);
  if (found == flush_lost_minute_.end()) return;
  const auto [frames, reason] = found->second;
  flush_lost_minute_.erase(found);
  if (Log() == nullptr) return;
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": " + std::to_string(frames) + " frame(s) of camera " +
               std::to_string(CameraOfWriter(writer)) + " in " + writer.GetFolder() +
               " were lost: the drive failed to flush them (" + reason + "), so no descriptor names them");
}

int ThreadSaveDisk::CameraOfWriter(const Writer& writer) const {
  for (const auto& [camera, held] : writers_) {
    if (held.get() == &writer) return camera;
  }
  return 0;
}

void ThreadSaveDisk::OnDescriptorSaved(Writer& writer, bool saved, bool on_disk) {
  const int camera = CameraOfWriter(writer);
  const auto minute = current_minutes_.find(camera);
  if (minute != current_minutes_.end()) {
    const DateTime start = TmToDateTimeMinute(minute->second);
    CountLostFrames(camera, writer, start, start);
  }
  // A minute on the disk is registered even when its descriptor could not be written (a full drive): the
  // keeper must be able to reclaim it, and readers pass over a minute without a descriptor.
  if ((saved || on_disk) && minute != current_minutes_.end()) {
    const tm held = minute->second;
    if (ArchiveServiceThreadSafety* index = Settings()->GetArchiveService(drive_); index != nullptr) {
      index->Add(camera, held);
    }
    Settings()->SetLastSaved(drive_, camera, held);
  }
  open_folders_.erase(&writer);
}

void ThreadSaveDisk::OnWriteFailed(Writer& writer, Writer::WriteKind kind, const std::string& reason) {
  // A failed flush loses its frames before it is reported: its reason goes with the minute's count.
  if (writer.FramesLostToFailedFlush() != flush_lost_counted_[&writer]) {
    CountFlushLosses(writer);
    std::string& why = flush_lost_minute_[&writer].second;
    if (why.empty()) why = reason;
  }
  if (writer.FailedForNoSpace()) AskForRoom();
  if (writer.FoundDriveGone() != 0 || FileDescriptorReadSave::MayBeDriveGone(writer.FailedError())) {
    // Judged at the drive's own folder once the writer is done (LetGoIfGone), which says it.
    drive_suspect_ = true;
    if (writer.FoundDriveGone() != 0 || !drive_gone_told_.empty()) return;
  }
  // A folder this account may not write is one camera's trouble, said by CannotRecord; a read-only drive is an
  // outage of every camera.
  if (const int error = writer.FailedNotAllowed(); error != 0 && error != EROFS) return;
  if (const std::string& drive = writer.GetRefusedDrive(); !drive.empty()) {
    // The drive table judged the drive again (its folder changed) and refuses it: its line, said once while it
    // stands, and no outage, as a drive refused at the start records nothing either.
    if (drive == drive_refusal_told_) return;
    drive_refusal_told_ = drive;
    if (Log() != nullptr) Log()->Write("Recorder of drive " + std::string(1, drive_) + ": " + drive);
    return;
  }
  bool tell = false;
  if (const std::string& refused = writer.GetRefusedFolder(); !refused.empty()) {
    // A refused folder is no outage of the drive: that camera's minute records nothing, its next minute is
    // tried afresh, and the same folder refused again (a camera's or a day's folder) is not said again.
    std::string& told = refusals_told_[CameraOfWriter(writer)];
    tell = told != refused;
    told = refused;
  } else {
    // Every attempt of every camera fails alike while the drive is out: the first one says it.
    tell = failing_.empty();
    failing_.insert({&writer, kind});
    if (tell) TellStatus(0, "drive " + std::string(1, drive_) + " cannot be written: " + reason);
  }
  if (!tell || Log() == nullptr) return;
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": cannot write " + writer.GetMessageText() + ": " +
               reason);
}

void ThreadSaveDisk::OnWriteWorked(Writer& writer, Writer::WriteKind kind) {
  if (kind == Writer::WriteKind::kFolder && !drive_gone_told_.empty()) {
    drive_gone_told_.clear();
    TellStatus(0, "");
    if (Log() != nullptr) {
      Log()->Write("Recorder of drive " + std::string(1, drive_) + ": the drive's folder can be used again; its " +
                   "cameras record there from now on");
    }
  }
  if (kind == Writer::WriteKind::kFolder && !drive_refusal_told_.empty()) {
    // Refused once (another program's guard, root's rule): said once that it records again.
    drive_refusal_told_.clear();
    if (Log() != nullptr) {
      Log()->Write("Recorder of drive " + std::string(1, drive_) + ": the drive is recorded on again");
    }
  }
  if (failing_.erase({&writer, kind}) == 0 || !failing_.empty()) return;
  TellStatus(0, "");
  const std::uint64_t lost = std::exchange(flush_lost_outage_, 0);
  if (Log() == nullptr) return;
  // Frames a failed flush lost are not written again: the line says so rather than that nothing was lost.
  Log()->Write(
      "Recorder of drive " + std::string(1, drive_) + ": the drive can be written again" +
      (lost == 0 ? std::string() : "; " + std::to_string(lost) + " frame(s) written before a failed flush were lost"));
}

void ThreadSaveDisk::OnSetAside(const std::string& text) {
  if (Log() != nullptr) Log()->Write("Recorder of drive " + std::string(1, drive_) + ": " + text);
}

void ThreadSaveDisk::LetGoIfGone() {
  if (!std::exchange(drive_suspect_, false)) return;
  std::filesystem::path folder;
  bool held = false;
  const int error = LetGoIfDriveGone(
      places_.drives, drive_,
      [&](int gone) {
        for (auto& [camera, writer] : writers_) {
          held = held || writer->IsFileOpen();
          writer->LetGo();
          if (writer->FramesLostToFailedFlush() != flush_lost_counted_[writer.get()]) {
            CountFlushLosses(*writer);
            std::string& why = flush_lost_minute_[writer.get()].second;
            if (why.empty()) why = std::strerror(gone);
          }
          TellFlushLosses(*writer);
        }
        open_folders_.clear();
        failing_.clear();
      },
      &folder);
  if (error == 0) return;
  if (!drive_gone_told_.empty()) return;
  drive_gone_told_ = std::strerror(error);
  TellStatus(0, "drive " + std::string(1, drive_) + " cannot be used: " + drive_gone_told_);
  if (Log() == nullptr) return;
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": the drive's folder " + folder.string() +
               " cannot be used (" + drive_gone_told_ + ")" + (held ? ": every file on it is let go" : "") +
               "; it can be unmounted and mounted again, and its cameras record there as soon as it can be used");
}

void ThreadSaveDisk::Housekeeping() {
  const Clock::Ticks now = places_.clock.TickNow();
  for (auto& [camera, buffer] : buffers_) {
    if (!buffer.Empty()) FlushCamera(camera, false);
  }
  if (now - last_checkpoint_ >= checkpoint_interval_) {
    last_checkpoint_ = now;
    // All cameras at once: one flush of the drive covers every camera's frames and new descriptor.
    std::vector<FileDescriptorReadSave*> writers;
    writers.reserve(writers_.size());
    for (auto& [camera, writer] : writers_) writers.push_back(writer.get());
    FileDescriptorReadSave::CheckpointAll(writers);
    IndexDescribedMinutes();
  }
  // A camera that stopped sending has its minute saved, so readers and the keeper see it.
  for (auto minute = current_minutes_.begin(); minute != current_minutes_.end();) {
    const int camera = minute->first;
    if (now - last_frame_[camera] < kIdleMinute) {
      ++minute;
      continue;
    }
    // Its coded frames never wait past a drain, so none is left for this minute.
    FlushCamera(camera, true);
    EndMinute(*writers_.at(camera));
    ForgetWriting(camera);
    minute = current_minutes_.erase(minute);
  }
  LetGoIfGone();
}

void ThreadSaveDisk::IndexDescribedMinutes() {
  ArchiveServiceThreadSafety* index = Settings()->GetArchiveService(drive_);
  if (index == nullptr) return;
  // A minute is played and exported up to its last checkpoint: readers find it once a descriptor names a frame.
  for (const auto& [camera, minute] : current_minutes_) {
    const auto writer = writers_.find(camera);
    if (writer != writers_.end() && writer->second->IsFileOpen() && writer->second->Described() > 0) {
      index->Add(camera, minute);
    }
  }
}

void ThreadSaveDisk::DropFrame(int camera) {
  if (!dropped_.insert(camera).second || Log() == nullptr) return;
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": no writer for camera " + std::to_string(camera) +
               ", its frames are dropped");
}

bool ThreadSaveDisk::DropNotAllowed(int camera, const DateTime& time, const std::optional<tm>& minute) {
  const auto found = not_allowed_.find(camera);
  if (found == not_allowed_.end()) return false;
  NotAllowed& state = found->second;
  if ((minute ? *minute : TmMinuteFromDateTime(time)) != state.minute || places_.clock.TickNow() >= state.retry) {
    return false;
  }
  ++state.frames;
  return true;
}

void ThreadSaveDisk::CannotRecord(int camera, const Writer& writer, const std::string& folder, const tm& minute) {
  const Clock::Ticks now = places_.clock.TickNow();
  NotAllowed& state = not_allowed_[camera];
  state.retry = now + kNotAllowedRetry;
  state.minute = minute;
  const int error = writer.FoundNotAllowed();
  if (error == EROFS) return;  // the drive's outage, said once for all its cameras (OnWriteFailed)
  const std::string who = "Recorder of drive " + std::string(1, drive_) + ": ";
  const std::string camera_text = "camera " + std::to_string(camera);
  const std::optional<DriveFolder> parsed = ParseDriveFolder(folder);
  std::filesystem::path root;
  std::optional<BlockingFolder> blocking;
  struct stat drive_info {};
  try {
    const UniqueFd drive = places_.drives.OpenRoot(drive_, &root);
    if (drive.get() >= 0 && parsed) {
      blocking = FindBlockingFolder(drive.get(), parsed->names);
      if (::fstat(drive.get(), &drive_info) != 0) drive_info = {};
    }
  } catch (const std::system_error&) {
  }
  const std::string blocked = blocking ? blocking->below : std::string();
  const std::filesystem::path path = root / blocked;
  const bool first = state.folder.empty();
  state.folder = path.string();
  if (first)
    TellStatus(camera, camera_text + " cannot record: " + path.string() + " may not be written (" +
                           std::strerror(error) + "), see the client's log");
  if (Log() == nullptr) return;
  const auto told = not_allowed_told_.find(state.folder);
  if (told != not_allowed_told_.end() && now - told->second < kNotAllowedRepeat) return;
  const bool again = told != not_allowed_told_.end();
  not_allowed_told_[state.folder] = now;
  std::string line =
      who + camera_text + " cannot record: " + path.string() + " (" + DriveFolderText(drive_, blocked) + ")";
  std::string command;
  if (blocking) {
    const struct stat& info = blocking->info;
    line += " belongs to " + OwnerGroupModeText(info) + ", and this account (" + AccountName(::geteuid()) +
            ") may not write it";
    // On a drive shared with a group the files keep that group.
    const gid_t group = SharedWithGroup(drive_info) ? drive_info.st_gid : ::getegid();
    command = GiveBackCommand(info, path.string(), group);
  }
  line += " (" + std::string(std::strerror(error)) + "); its frames are dropped until it can be written";
  if (again) line += " (" + std::to_string(state.frames) + " dropped so far)";
  if (!command.empty()) line += "; to give it back run: " + command;
  Log()->Write(line);
}

void ThreadSaveDisk::RecordsAgain(int camera) {
  const auto found = not_allowed_.find(camera);
  if (found == not_allowed_.end()) return;
  const NotAllowed state = found->second;
  not_allowed_.erase(found);
  if (state.folder.empty()) return;  // a read-only drive: its outage's end is said
  TellStatus(camera, "");
  if (std::none_of(not_allowed_.begin(), not_allowed_.end(),
                   [&](const auto& other) { return other.second.folder == state.folder; })) {
    not_allowed_told_.erase(state.folder);
  }
  if (Log() == nullptr) return;
  Log()->Write("Recorder of drive " + std::string(1, drive_) + ": camera " + std::to_string(camera) +
               " records again; " + std::to_string(state.frames) + " frame(s) were dropped while " + state.folder +
               " could not be written");
}

void ThreadSaveDisk::TellStatus(int camera, const std::string& text) {
  if (places_.status == nullptr) return;
  places_.status->Set("drive " + std::string(1, drive_) + (camera == 0 ? "" : " camera " + std::to_string(camera)),
                      text);
}

void ThreadSaveDisk::BeforeDestruction() {
  Drain();
  FlushAll();
  for (auto& [camera, writer] : writers_) EndMinute(*writer);
  for (const auto& [camera, minute] : current_minutes_) ForgetWriting(camera);
  // What the drive lost until the end is said too.
  while (!lost_.empty()) EndLostFrames(lost_.begin()->first);
  // The manager shows nothing of a recorder that is gone.
  for (const auto& [camera, state] : not_allowed_) TellStatus(camera, "");
  if (!failing_.empty()) TellStatus(0, "");
}

}  // namespace kd
