#include "client/archive/file_descriptor_read_save.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "client/core/frame_records.h"
#include "client/core/snd_message.h"
#include "foundation/clock.h"
#include "foundation/event.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd {

namespace {

constexpr std::size_t kBounceBytes = 65536;
constexpr std::size_t kPageAlignment = 4096;
constexpr std::size_t kGatheredFrames = 256;  // two pieces each stay below the system's 1024 a write

// Whether the folder holds the name, whatever it is (a link is not followed).
bool Exists(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// 0 when the name is missing or a regular file of one link, else why it is none of the minute's files: EMLINK
// for a file with a second link (which may lie anywhere on the file system, outside every folder judged),
// EINVAL for a link, a FIFO or anything else but a regular file.
int NotAMinuteFile(int folder, std::string_view name) {
  struct stat info {};
  if (::fstatat(folder, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  return info.st_nlink == 1 ? 0 : EMLINK;
}

// What the door says of a name that is no regular file of one link.
bool IsForeignFile(int error) { return error == EMLINK || error == EINVAL || error == ELOOP; }

// A name on the way to the minute that is no folder (a link, a file): waiting does not change it.
// A name on the way that is a link or a file, a folder refused as another account's, or a drive the table
// refuses (another program guards it: EBUSY) stays so until someone moves it.
bool IsRefused(int error) {
  return error == ELOOP || error == ENOTDIR || error == EXDEV || error == EPERM || error == EBUSY;
}

// A folder this account may not write (its owner or mode, an immutable folder) or a read-only file system: only
// someone outside the program changes that, so waiting would only hold the drive's other cameras.
bool IsNotAllowed(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

void FileDescriptorReadSave::AlignedFree::operator()(std::uint8_t* block) const {
  ::operator delete[](block, std::align_val_t(alignment));
}

FileDescriptorReadSave::RetryWait FileDescriptorReadSave::SleepingWait() {
  return [](std::chrono::milliseconds pause) {
    RealClock::Instance().SleepFor(pause);
    return true;
  };
}

FileDescriptorReadSave::FileDescriptorReadSave(DriveTable& drives, SndMessage& messages, RetryWait wait, Form form)
    : drives_(drives), messages_(messages), wait_(std::move(wait)), form_(form) {}

std::string_view FileDescriptorReadSave::DescriptorName() const {
  return form_ == Form::kStream ? kStreamDescriptorFileName : kDescriptorFileName;
}

void FileDescriptorReadSave::SetMinute(const tm& minute) { minute_start_ = TmToDateTimeMinute(minute); }

FileDescriptorReadSave::~FileDescriptorReadSave() { FlushFolders(); }

void FileDescriptorReadSave::Open(std::string_view folder, int sector_size) {
  CloseFile();
  // Coded frames are kept as received: no padding.
  sector_size_ = sector_size < 0 || form_ == Form::kStream ? 0 : sector_size;
  const std::string previous = std::exchange(folder_, std::string(folder));
  if (folder_.empty() || (folder_.back() != '\\' && folder_.back() != '/')) folder_ += '\\';
  // A stretch goes on only in the minute it was begun in.
  if (folder_ != previous) BreakStretch();
  frame_failure_reported_ = false;
  closed_by_loss_ = false;
  no_space_ = false;
  not_allowed_ = 0;
  drive_gone_ = 0;
  refused_folder_.clear();
  refused_drive_.clear();
  int locked = 0;  // attempts in a row that found img.dat locked by another holder
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    std::string reason;
    int error = 0;
    const bool aside = locked >= kLockedAttempts;
    if (TryOpen(reason, error, aside)) {
      if (!folder_flush_failed_) ReportSuccess(WriteKind::kFolder);
      return;
    }
    Failed(WriteKind::kFolder, kImageFileName, reason, error);
    // A full drive gets room only from the free-space keeper, and a folder refused as another account's
    // stays so: waiting here would hold every camera of the drive.
    no_space_ = IsNoSpace(error);
    // A refused folder or drive has its own line; any other EPERM is the system's refusal to write.
    if (IsNotAllowed(error) && refused_folder_.empty() && refused_drive_.empty()) not_allowed_ = error;
    if (no_space_ || not_allowed_ != 0 || drive_gone_ != 0 || IsRefused(error) || attempt == kOpenAttempts) break;
    if (error == EWOULDBLOCK) {
      // The keeper's removal holds the lock for a moment. Any account that may read img.dat can hold it for
      // good: after a second the pair goes aside, as a planted one does, and the minute goes on in a new one.
      // A new one locked again at once is left: one more second would not change that.
      if (aside) break;
      if (++locked == kLockedAttempts) continue;
    } else {
      locked = 0;
    }
    if (!wait_(kRetryPause)) break;
  }
  // No file: frames reach nothing and Save writes nothing, so no record may stay either.
  ClearRecords();
  offset_ = 0;
}

bool FileDescriptorReadSave::TryOpen(std::string& reason, int& error, bool aside_if_locked) {
  const std::optional<DriveFolder> parsed = ParseDriveFolder(folder_);
  if (!parsed) {
    reason = "not a folder of an archive drive";
    return false;
  }
  // The drive's own folder is never made: a drive that is not there is not written to. It is the folder the
  // drive table holds where another account could change the drive's path.
  std::filesystem::path folder;
  UniqueFd drive_folder;
  try {
    drive_folder = drives_.OpenRoot(parsed->drive, &folder);
  } catch (const std::system_error& error) {
    reason = error.what();
    return false;  // the drive table cannot be read now: a failed attempt like any other
  }
  if (drive_folder.get() < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    reason = "the drive is not there";
    drive_gone_ = ENOENT;
    return false;
  }
  if (drive_folder.get() < 0 && !IsRefused(errno) && !IsNotAllowed(errno)) {
    // The drive's own folder fails (a dead FUSE daemon's ENOTCONN, EIO): retrying here only holds the recorder.
    error = errno;
    drive_gone_ = error;
    reason = std::strerror(error);
    return false;
  }
  if (drive_folder.get() < 0 && IsRefused(errno)) {
    // Refused by the drive table (judged again when its folder changed: root's rule, another program's guard):
    // its own line says why.
    error = errno;
    try {
      if (std::optional<std::string> line = drives_.Refusal(parsed->drive)) {
        refused_drive_ = std::move(*line);
        reason = refused_drive_;
        return false;
      }
    } catch (const std::system_error&) {
    }
    errno = error;
  }
  // Below the drive's folder every folder is made and opened without following a link, so that nothing
  // planted in a minute's place leads its files elsewhere.
  // Each folder is judged against the drive's folder: one that an account could change which may not write
  // the drive's folder is refused.
  const std::string below = JoinFolderNames(parsed->names);
  if (drive_folder.get() >= 0 && !RemakeDoubtedEntries(reason, error)) return false;
  FolderRefusal refusal;
  const std::size_t owed = new_folders_.size();
  folder_fd_ = drive_folder.get() < 0
                   ? UniqueFd()
                   : MakeFoldersBeneath(drive_folder.get(), below, kWidestFolderMode, &refusal, &new_folders_);
  // The folders made now are the last of the way, each held by the one before it.
  const std::size_t made = std::min(new_folders_.size() - owed, parsed->names.size());
  for (std::size_t i = parsed->names.size() - made; i < parsed->names.size(); ++i) {
    new_names_.push_back(parsed->names[i]);
  }
  if (folder_fd_.get() < 0) {
    error = errno;
    reason = std::strerror(error);
    if (error == EPERM && !refusal.folder.empty()) {
      refused_folder_ = DriveFolderText(parsed->drive, refusal.folder);
      reason = "the folder " + refused_folder_ + " of " + OwnerText(refusal.owner) +
               " is refused: an account that may not write the drive's folder could change it";
    }
    return false;
  }
  path_ = (folder / below).parent_path();
  const int at = folder_fd_.get();
  try {
    // A link, a FIFO or a file with a second link in the place of img.dat or the descriptor is no file of
    // the minute: kept aside like a pair that disagrees, never written, emptied or re-moded, and the minute
    // begins afresh.
    SetAsideForeignFiles();
    ImageLock::Result opened = OpenImage();
    if (opened == ImageLock::Result::kBusy && aside_if_locked) {
      const std::string suffix = MoveAside();
      ReportSetAside(folder_ + std::string(kImageFileName) + " stayed locked by another holder for a second; it is " +
                     "kept aside as " + std::string(kImageFileName) + suffix + " with its descriptor, and the " +
                     "minute goes on in a new pair");
      opened = OpenImage();
    }
    if (opened != ImageLock::Result::kLocked) {
      reason = "in use";
      error = opened == ImageLock::Result::kBusy ? EWOULDBLOCK : 0;
      return false;
    }
    ClearRecords();
    offset_ = 0;
    // The other form's descriptor makes the folder no minute of this form: kept aside like a pair that disagrees.
    const std::string_view other = form_ == Form::kStream ? kDescriptorFileName : kStreamDescriptorFileName;
    const bool other_form = Exists(at, std::string(other));
    if (!other_form && !Exists(at, std::string(DescriptorName()))) {
      // No saved frame here: the minute starts afresh.
      file_.SetLength(0);
      BreakStretch();
    } else {
      std::uint8_t header = 0;
      std::vector<Record> records;
      const bool loaded = !other_form && ParseOwnDescriptor(header, records);
      std::uint64_t end = 0;
      for (const Record& record : records)
        end = std::max<std::uint64_t>(end, std::uint64_t{record.offset} + record.size);
      if (loaded && end <= file_.GetLength()) {
        // A saved minute goes on: bytes past its last record belong to no record.
        file_.SetLength(end);
        header_flags_ = header;
        records_ = std::move(records);
        offset_ = static_cast<std::uint32_t>(end);
        if (sector_size_ != 0 && end % static_cast<std::uint32_t>(sector_size_) != 0 && file_.IsUnbuffered()) {
          file_.SetBuffered();
        }
        // The stretch this writer was writing goes on where the minute ends with it; a new session (another
        // writer, a restart) begins a stretch of its own.
        if (last_stretch_ &&
            (stretches_.empty() || stretches_.back().codec != last_stretch_->codec ||
             stretches_.back().width != last_stretch_->width || stretches_.back().height != last_stretch_->height ||
             stretches_.back().parameter_sets != last_stretch_->parameter_sets)) {
          BreakStretch();
        }
      } else {
        ClearRecords();
        BreakStretch();
        // The files disagree: keep both aside, never delete, and begin a new pair.
        MoveAside();
        CloseFile();
        if (const ImageLock::Result reopened = OpenImage(); reopened != ImageLock::Result::kLocked) {
          reason = "in use";
          error = reopened == ImageLock::Result::kBusy ? EWOULDBLOCK : 0;
          return false;
        }
        file_.SetLength(0);
      }
    }
  } catch (const GWinFile::Exception& failure) {
    reason = failure.what();
    error = failure.GetCode();
    CloseFile();
    ClearRecords();
    offset_ = 0;
    return false;
  }
  if (sector_size_ != 0) zeros_.assign(static_cast<std::size_t>(sector_size_), 0);
  described_ = records_.size();
  durable_ = described_;
  return true;
}

ImageLock::Result FileDescriptorReadSave::OpenLockedImage() {
  const unsigned flags = sector_size_ != 0 ? GWinFile::kUnbuffered : GWinFile::kNormal;
  // A removal may take the file off the name between opening and locking; then the new file is opened.
  for (int tries = 0; tries < 4; ++tries) {
    file_.OpenAlways(folder_fd_.get(), kImageFileName, flags);
    // The readers' lock on the file the name holds, which must be the one opened for writing. Shared with
    // readers, which only read what a descriptor names; only a removal excludes it.
    const ImageLock::Result locked = image_lock_.AcquireAt(folder_fd_.get(), kImageFileName, false);
    if (locked == ImageLock::Result::kLocked && file_.IsSameFile(image_lock_.File())) return locked;
    CloseFile();
    if (locked == ImageLock::Result::kBusy) return locked;
  }
  return ImageLock::Result::kFailed;
}

ImageLock::Result FileDescriptorReadSave::OpenImage() {
  try {
    return OpenLockedImage();
  } catch (const GWinFile::Exception& failure) {
    if (!IsForeignFile(failure.GetCode())) throw;
  }
  // Put there since the names were looked at.
  SetAsideForeignFiles();
  return OpenLockedImage();
}

void FileDescriptorReadSave::SetAsideForeignFiles() {
  std::vector<std::pair<std::string_view, int>> foreign;
  for (const std::string_view name : {kImageFileName, DescriptorName()}) {
    if (const int why = NotAMinuteFile(folder_fd_.get(), name); why != 0) foreign.emplace_back(name, why);
  }
  if (foreign.empty()) return;
  const std::string suffix = MoveAside();
  for (const auto& [name, why] : foreign) {
    const std::string file(name);
    ReportSetAside(FileRefusalText(folder_ + file, why) + "; it is kept aside as " + file + suffix);
  }
}

void FileDescriptorReadSave::CloseFile() {
  FlushFolders();
  file_.Close();
  image_lock_.Release();
}

bool FileDescriptorReadSave::FlushFolders() {
  // A new folder's entry lies in the folder holding it, which only some file systems flush with the folder's own
  // files (vfat does not): each is flushed once, before a descriptor below it counts as on the disk.
  while (!new_folders_.empty()) {
    if (!SyncFolder(new_folders_.front().get())) {
      const int error = errno;
      FailMinute();
      Failed(WriteKind::kFolder, "",
             "cannot flush the entry of a new folder on its way: " + std::string(std::strerror(error)), error);
      return false;
    }
    new_folders_.erase(new_folders_.begin());
    if (!new_names_.empty()) new_names_.erase(new_names_.begin());
    FolderFlushed();
  }
  if (!rename_unflushed_) return true;
  if (!SyncFolder(folder_fd_.get())) {
    const int error = errno;
    FailMinute();
    Failed(WriteKind::kFolder, DescriptorName(), "cannot flush its folder: " + std::string(std::strerror(error)),
           error);
    return false;
  }
  rename_unflushed_ = false;
  durable_ = described_;
  FolderFlushed();
  return true;
}

void FileDescriptorReadSave::FolderFlushed() {
  // After a failed folder flush only one that worked says the drive takes the folders' entries again.
  if (std::exchange(folder_flush_failed_, false)) ReportSuccess(WriteKind::kFolder);
}

void FileDescriptorReadSave::FailMinute() {
  // The system reports a failed write-back once and forgets what it could not write, so a later flush of the
  // folder would find nothing to write and return 0: what depended on this one is lost, the frames no descriptor
  // on the disk names, and nothing more goes into the minute. The entries owed are made anew by the next Open,
  // and flushed then.
  folder_flush_failed_ = true;
  staged_.reset();
  const std::size_t kept = std::min(durable_, records_.size());
  frames_lost_to_failed_flush_ += records_.size() - kept;
  records_.resize(kept);
  TrimStretches();
  described_ = kept;
  for (std::size_t i = 0; i < new_folders_.size() && i < new_names_.size(); ++i) {
    doubted_.push_back({std::move(new_folders_[i]), new_names_[i], false});
  }
  new_folders_.clear();
  new_names_.clear();
  rename_unflushed_ = false;
  if (!file_.IsOpen()) return;
  closed_by_loss_ = true;
  file_.Close();
  image_lock_.Release();
}

bool FileDescriptorReadSave::RemakeDoubtedEntries(std::string& reason, int& error) {
  // Moved aside and back, the entry is written into its folder again, so that the folder's next flush has it to
  // write: the flush that failed said nothing, and one of an unchanged folder would say nothing either.
  while (!doubted_.empty()) {
    Doubted& doubt = doubted_.front();
    const int parent = doubt.parent.get();
    const std::string aside = "." + doubt.name + ".anew";
    if (!doubt.aside) {
      if (::renameat2(parent, doubt.name.c_str(), parent, aside.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        if (error == ENOENT) {
          // Gone: what takes its place is made, and flushed, as new.
          error = 0;
          doubted_.erase(doubted_.begin());
          continue;
        }
        reason = "cannot make the entry of the folder " + doubt.name + " anew: " + std::strerror(error);
        // A folder this account may no longer change stays as it is: said once, it holds no later minute up.
        if (IsNotAllowed(error)) doubted_.erase(doubted_.begin());
        return false;
      }
      doubt.aside = true;
    }
    if (::renameat2(parent, aside.c_str(), parent, doubt.name.c_str(), RENAME_NOREPLACE) != 0) {
      error = errno;
      reason = "cannot make the entry of the folder " + doubt.name + " anew: " + std::strerror(error);
      return false;
    }
    new_folders_.push_back(std::move(doubt.parent));
    new_names_.push_back(std::move(doubt.name));
    doubted_.erase(doubted_.begin());
  }
  return true;
}

void FileDescriptorReadSave::LoseUndescribed() {
  flush_failed_ = true;
  staged_.reset();
  const std::size_t kept = std::min(described_, records_.size());
  frames_lost_to_failed_flush_ += records_.size() - kept;
  records_.resize(kept);
  TrimStretches();
  std::uint64_t end = 0;
  header_flags_ = 0;
  for (const Record& record : records_) {
    end = std::max<std::uint64_t>(end, std::uint64_t{record.offset} + record.size);
    header_flags_ |= record.flags;
  }
  offset_ = static_cast<std::uint32_t>(end);
  if (!file_.IsOpen()) return;
  try {
    file_.SetLength(end);
    // An unbuffered file goes on at a sector's boundary only.
    if (sector_size_ != 0 && end % static_cast<std::uint32_t>(sector_size_) != 0 && file_.IsUnbuffered()) {
      file_.SetBuffered();
    }
  } catch (const GWinFile::Exception&) {
    // Bytes past the described end that cannot be cut would lie between records: nothing more is appended, and
    // the minute's next Open cuts them.
    closed_by_loss_ = true;
    CloseFile();
  }
}

std::string FileDescriptorReadSave::MoveAside() {
  const int at = folder_fd_.get();
  // img.dat and whichever descriptor of either form is there.
  const std::string names[] = {std::string(kImageFileName), std::string(kDescriptorFileName),
                               std::string(kStreamDescriptorFileName)};
  for (int n = 1;; ++n) {
    const std::string suffix = "." + std::to_string(n);
    if (std::any_of(std::begin(names), std::end(names),
                    [&](const std::string& name) { return Exists(at, name + suffix); })) {
      continue;
    }
    bool moved[std::size(names)] = {};
    for (std::size_t i = 0; i < std::size(names); ++i) {
      moved[i] = ::renameat(at, names[i].c_str(), at, (names[i] + suffix).c_str()) == 0;
      if (moved[i] || errno == ENOENT) continue;
      if (i == 0) throw GWinFile::Exception();
      // The files move under one suffix or not at all: a later try must not find img.dat.n alone.
      const GWinFile::Exception failure;
      for (std::size_t j = 0; j < i; ++j) {
        if (moved[j]) ::renameat(at, (names[j] + suffix).c_str(), at, names[j].c_str());
      }
      throw failure;
    }
    return suffix;
  }
}

FileDescriptorReadSave::FrameBytes FileDescriptorReadSave::BytesOf(const LoaderInfo& frame) const {
  const GMemoryStream* stream = frame.stream.IsEmpty() ? nullptr : frame.stream.GetStream()->GetStream();
  FrameBytes bytes;
  bytes.length = stream != nullptr ? stream->GetSize() : 0;
  bytes.data = stream != nullptr ? reinterpret_cast<const std::uint8_t*>(stream->GetBuffer()) : nullptr;
  bytes.padded = bytes.length;
  if (sector_size_ != 0) {
    const std::uint64_t s = static_cast<std::uint32_t>(sector_size_);
    bytes.padded = (bytes.padded + s - 1) / s * s;
  }
  return bytes;
}

void FileDescriptorReadSave::AppendFrame(const LoaderInfo& frame) {
  if (!file_.IsOpen()) {
    if (no_space_) ++frames_lost_to_no_space_;
    if (closed_by_loss_) ++frames_lost_to_failed_flush_;
    BreakStretch();
    return;
  }
  if (const Refusal why = Fits(frame); why != Refusal::kNone) {
    ++refused_[static_cast<std::size_t>(why)];
    return;
  }
  const FrameBytes bytes = BytesOf(frame);
  bool written = false;
  int error_code = 0;
  std::string reason = "the minute's file would pass 4 GiB";
  // Readers refuse a descriptor of more records than a minute can hold: no frame goes past them.
  const bool room = records_.size() < kMaxRecords;
  if (!room) reason = "the minute holds the most frames a descriptor may name";
  // Offsets and sizes are 32-bit in the descriptor: a frame that would end past 4 GiB has no place.
  if (room && std::uint64_t{offset_} + bytes.padded <= std::numeric_limits<std::uint32_t>::max()) {
    const auto padded = static_cast<std::uint32_t>(bytes.padded);
    try {
      try {
        WriteFrame(bytes.data, bytes.length, padded);
      } catch (const GWinFile::Exception& error) {
        // A disk whose unbuffered writes want more than the sector size gets buffered writes instead.
        if (error.GetCode() != EINVAL || !file_.IsUnbuffered()) throw;
        file_.SetBuffered();
        file_.SetLength(offset_);
        WriteFrame(bytes.data, bytes.length, padded);
      }
      written = true;
    } catch (const GWinFile::Exception& error) {
      reason = error.what();
      error_code = error.GetCode();
      CutToOffset();
    }
  }
  if (!written) {
    BreakStretch();
    if (IsNoSpace(error_code)) ++frames_lost_to_no_space_;
    if (!frame_failure_reported_) {
      frame_failure_reported_ = true;
      Failed(WriteKind::kImage, kImageFileName, reason, error_code);
    }
    return;
  }
  // After a failed flush only a flush that works says the drive takes img.dat's bytes again.
  if (!flush_failed_) ReportSuccess(WriteKind::kImage);
  AddRecord(frame, static_cast<std::uint32_t>(bytes.padded));
}

void FileDescriptorReadSave::CutToOffset() {
  // Every record must frame its own bytes: what reached the file past the last record is cut off again.
  try {
    file_.SetLength(offset_);
  } catch (const GWinFile::Exception&) {
  }
}

std::int64_t FileDescriptorReadSave::MsOf(const LoaderInfo& frame) const {
  if (form_ == Form::kStream && minute_start_) {
    const double ms = CmpBaseInfoForTime::Milliseconds(frame);
    const double start = std::round(minute_start_->Value() * static_cast<double>(DateTime::kMillisecondsPerDay));
    // A time that is no number, or a world away, counts as the minute's start; the last time then holds.
    const double since = ms - start;
    return std::isfinite(since) && std::abs(since) < 1e12 ? static_cast<std::int64_t>(since) : 0;
  }
  const DateTime::Fields time = frame.time.Decode();
  return time.second * 1000 + time.millisecond;
}

FileDescriptorReadSave::Refusal FileDescriptorReadSave::Fits(const LoaderInfo& frame) const {
  return FitsAfter(frame, last_stretch_.get(), stretches_.size());
}

FileDescriptorReadSave::Refusal FileDescriptorReadSave::FitsAfter(const LoaderInfo& frame, const StreamStretch* last,
                                                                  std::size_t stretches) const {
  if (frame.IsCoded() != (form_ == Form::kStream)) return Refusal::kNotCoded;
  if (form_ == Form::kJpeg) return Refusal::kNone;
  // A stretch begins at a key frame, so that the minute decodes from each of its stretches' starts.
  const bool begins = last == nullptr || frame.coded.stretch.get() != last;
  if (begins && !frame.coded.key) return Refusal::kNeedsKeyFrame;
  if (begins && stretches >= StreamDescriptor::kMaxStretches) return Refusal::kTooManyStretches;
  if (begins && frame.coded.stretch->parameter_sets.size() > StreamDescriptor::kMaxParameterBytes) {
    return Refusal::kBadStretch;
  }
  if (MsOf(frame) > static_cast<std::int64_t>(StreamDescriptor::kMaxMs)) return Refusal::kPastMinute;
  return Refusal::kNone;
}

std::size_t FileDescriptorReadSave::FittingRun(std::span<const LoaderInfo> frames) const {
  const StreamStretch* last = last_stretch_.get();
  std::size_t stretches = stretches_.size();
  std::size_t count = 0;
  for (const LoaderInfo& frame : frames) {
    if (FitsAfter(frame, last, stretches) != Refusal::kNone) break;
    if (form_ == Form::kStream && frame.coded.stretch.get() != last) {
      ++stretches;
      last = frame.coded.stretch.get();
    }
    ++count;
  }
  return count;
}

void FileDescriptorReadSave::ClearRecords() {
  Clear();
  stretches_.clear();
}

void FileDescriptorReadSave::TrimStretches() {
  if (form_ != Form::kStream) return;
  while (!stretches_.empty() && stretches_.back().first_record >= records_.size()) stretches_.pop_back();
  // The frames after those kept were lost: the ones that follow them would not decode.
  BreakStretch();
}

bool FileDescriptorReadSave::ParseOwnDescriptor(std::uint8_t& header, std::vector<Record>& records) {
  if (form_ == Form::kJpeg) {
    return LoadDescriptor(folder_fd_.get(), descriptor_) && ParseDescriptor(descriptor_, header, records);
  }
  StreamDescriptor parsed;
  if (!StreamMinuteRead::LoadDescriptor(folder_fd_.get(), descriptor_) ||
      !StreamDescriptor::Parse(descriptor_, parsed)) {
    return false;
  }
  header = parsed.header_flags;
  records = std::move(parsed.records);
  stretches_ = std::move(parsed.stretches);
  return true;
}

std::vector<std::uint8_t> FileDescriptorReadSave::BuildOwnDescriptor() const {
  if (form_ == Form::kJpeg) return BuildDescriptor(header_flags_, records_);
  StreamDescriptor descriptor;
  descriptor.header_flags = header_flags_;
  descriptor.stretches = stretches_;
  descriptor.records = records_;
  return descriptor.Build();
}

void FileDescriptorReadSave::AddRecord(const LoaderInfo& frame, std::uint32_t padded) {
  Record record;
  std::int64_t ms = MsOf(frame);
  if (form_ == Form::kStream) {
    // Times never go back within a minute: a frame stamped before the last one gets its time. Its picture is
    // still shown when it was to be (a B-frames' camera: decoding time plus delay), as far as the delay reaches.
    const std::int64_t shown = ms + frame.coded.presentationMs;
    if (!records_.empty()) ms = std::max<std::int64_t>(ms, records_.back().ms);
    ms = std::clamp<std::int64_t>(ms, 0, StreamDescriptor::kMaxMs);
    record.presentation = static_cast<std::uint16_t>(
        std::clamp<std::int64_t>(shown - ms, 0, std::int64_t{StreamDescriptor::kMaxPresentationMs}));
    if (frame.coded.key) record.flags |= StreamDescriptor::kKeyFlag;
    if (frame.coded.stretch != last_stretch_) {
      StreamStretch stretch = *frame.coded.stretch;
      stretch.first_record = static_cast<std::uint32_t>(records_.size());
      stretches_.push_back(std::move(stretch));
      last_stretch_ = frame.coded.stretch;
    }
  }
  record.ms = static_cast<std::uint32_t>(ms);
  record.offset = offset_;
  record.size = padded;
  if ((frame.flags & kFrameMotion) != 0) record.flags |= kMotionFlag;
  if ((frame.flags & kFrameModeMark) != 0) record.flags |= kSecondFlag;
  header_flags_ |= record.flags;
  offset_ += record.size;
  // Records in the order of img.dat, so reading size after size and reading at each offset agree.
  records_.push_back(record);
}

void FileDescriptorReadSave::AppendFrames(std::span<const LoaderInfo> frames) {
  if (!file_.IsOpen()) {
    if (no_space_) frames_lost_to_no_space_ += frames.size();
    if (closed_by_loss_) frames_lost_to_failed_flush_ += frames.size();
    BreakStretch();
    return;
  }
  const bool unbuffered = file_.IsUnbuffered();
  std::size_t per_write = kGatheredFrames;
  if (unbuffered) {
    // Each frame's last partial sector passes the bounce buffer, one sector a frame.
    Bounce();
    per_write = bounce_size_ / static_cast<std::size_t>(sector_size_);
  }
  while (!frames.empty()) {
    // A frame the form does not take goes alone, to be refused and counted.
    const std::size_t fitting = FittingRun(frames.first(std::min(per_write, frames.size())));
    if (fitting == 0) {
      AppendFrame(frames.front());
      frames = frames.subspan(1);
      continue;
    }
    const std::span<const LoaderInfo> batch = frames.first(fitting);
    frames = frames.subspan(batch.size());
    // What cannot go in one write goes frame by frame, which handles and reports each failure.
    if (!WriteGathered(batch, unbuffered)) {
      for (const LoaderInfo& frame : batch) AppendFrame(frame);
    }
  }
}

bool FileDescriptorReadSave::WriteGathered(std::span<const LoaderInfo> batch, bool unbuffered) {
  pieces_.clear();
  if (records_.size() + batch.size() > kMaxRecords) return false;
  std::uint64_t end = offset_;
  const std::size_t sector = static_cast<std::size_t>(sector_size_);
  std::uint8_t* tail = unbuffered ? Bounce() : nullptr;
  for (const LoaderInfo& frame : batch) {
    const FrameBytes bytes = BytesOf(frame);
    end += bytes.padded;
    if (end > std::numeric_limits<std::uint32_t>::max()) return false;
    if (!unbuffered) {
      pieces_.push_back({bytes.data, bytes.length});
      if (bytes.padded > bytes.length) pieces_.push_back({zeros_.data(), bytes.padded - bytes.length});
      continue;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(bytes.data);
    if (bytes.data != nullptr && address % std::min(sector, kPageAlignment) != 0) return false;
    const std::size_t whole = bytes.length / sector * sector;
    pieces_.push_back({bytes.data, whole});
    if (bytes.padded > whole) {
      const std::size_t rest = bytes.length - whole;
      if (rest > 0) std::memcpy(tail, bytes.data + whole, rest);
      std::memset(tail + rest, 0, sector - rest);
      pieces_.push_back({tail, sector});
      tail += sector;
    }
  }
  try {
    file_.WriteGathered(pieces_);
  } catch (const GWinFile::Exception&) {
    CutToOffset();
    return false;
  }
  if (!flush_failed_) ReportSuccess(WriteKind::kImage);
  for (const LoaderInfo& frame : batch) AddRecord(frame, static_cast<std::uint32_t>(BytesOf(frame).padded));
  return true;
}

void FileDescriptorReadSave::WriteFrame(const std::uint8_t* data, std::uint32_t length, std::uint32_t padded) {
  if (file_.IsUnbuffered()) {
    WriteUnbuffered(data, length, padded);
    return;
  }
  if (length > 0) file_.Write({data, length});
  if (padded > length) file_.Write({zeros_.data(), padded - length});
}

std::uint8_t* FileDescriptorReadSave::Bounce() {
  if (!bounce_) {
    const std::size_t sector = static_cast<std::size_t>(sector_size_);
    const bool power_of_two = (sector & (sector - 1)) == 0;
    const std::size_t alignment = power_of_two ? std::max(sector, kPageAlignment) : kPageAlignment;
    bounce_size_ = std::max(sector, kBounceBytes / sector * sector);
    const std::size_t bytes = (bounce_size_ + alignment - 1) / alignment * alignment;
    bounce_ = AlignedBlock(static_cast<std::uint8_t*>(::operator new[](bytes, std::align_val_t(alignment))),
                           AlignedFree{alignment});
  }
  return bounce_.get();
}

void FileDescriptorReadSave::WriteUnbuffered(const std::uint8_t* data, std::uint32_t length, std::uint32_t padded) {
  const std::uint32_t sector = static_cast<std::uint32_t>(sector_size_);
  std::uint32_t done = 0;
  // Whole sectors go straight from an aligned frame buffer; the rest passes the bounce buffer once.
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(data);
  if (data != nullptr && address % std::min<std::uint32_t>(sector, kPageAlignment) == 0) {
    done = length / sector * sector;
    if (done > 0) file_.Write({data, done});
  }
  std::uint8_t* bounce = Bounce();
  while (done < padded) {
    const std::uint32_t chunk = std::min<std::uint32_t>(static_cast<std::uint32_t>(bounce_size_), padded - done);
    const std::uint32_t copied = done < length ? std::min(chunk, length - done) : 0;
    if (copied > 0) std::memcpy(bounce, data + done, copied);
    std::memset(bounce + copied, 0, chunk - copied);
    file_.Write({bounce, chunk});
    done += chunk;
  }
}

bool FileDescriptorReadSave::Save() {
  if (!file_.IsOpen()) return false;
  if (records_.empty()) {
    CloseFile();
    return false;
  }
  descriptor_ = BuildOwnDescriptor();
  bool saved = false;
  for (int attempt = 1; attempt <= kSaveAttempts; ++attempt) {
    int error = 0;
    const SaveStep step = WriteDescriptor(error);
    if (step == SaveStep::kSaved) {
      saved = true;
      break;
    }
    // A flush that failed is never tried again: the system would call the lost bytes written.
    if (step == SaveStep::kStop) break;
    if (IsNoSpace(error)) {
      // The descriptor on the disk names the records of the last checkpoint: the frames after it are lost.
      frames_lost_to_no_space_ += records_.size() - std::min(described_, records_.size());
      break;
    }
    if (attempt == kSaveAttempts || !wait_(kRetryPause)) break;
  }
  CloseFile();
  described_ = saved ? records_.size() : 0;
  return saved;
}

bool FileDescriptorReadSave::Checkpoint() {
  FileDescriptorReadSave* const self = this;
  return CheckpointAll({&self, 1}) == 1;
}

std::size_t FileDescriptorReadSave::CheckpointAll(std::span<FileDescriptorReadSave* const> writers) {
  std::vector<FileDescriptorReadSave*> staged;
  for (FileDescriptorReadSave* writer : writers) {
    if (writer->StageCheckpoint()) staged.push_back(writer);
  }
  // Every write-back starts before the first wait, so that the writers' flushes overlap.
  for (FileDescriptorReadSave* writer : staged) {
    writer->file_.StartWriteBack();
    writer->staged_->StartWriteBack();
  }
  std::erase_if(staged, [](FileDescriptorReadSave* writer) { return !writer->FlushCheckpoint(); });
  // The last pass's renames and the entries of new folders reach the disk before this pass renames again. After
  // the files' flushes: on a journalling file system the first of those flushes commits the folders too, and
  // these cost no more. A writer whose folder could not be flushed renames nothing in: its minute failed.
  for (FileDescriptorReadSave* writer : writers) {
    if (!writer->FlushFolders()) std::erase(staged, writer);
  }
  std::size_t described = 0;
  for (FileDescriptorReadSave* writer : staged) {
    if (writer->CommitCheckpoint()) ++described;
  }
  return described;
}

bool FileDescriptorReadSave::StageCheckpoint() {
  staged_.reset();
  if (!file_.IsOpen() || records_.size() == described_) return false;
  descriptor_ = BuildOwnDescriptor();
  try {
    const std::span<const std::uint8_t> piece(descriptor_);
    staged_.emplace(folder_fd_.get(), path_ / DescriptorName(), std::span(&piece, 1), 0644);
  } catch (const std::system_error& error) {
    Failed(WriteKind::kFolder, DescriptorName(), error.code().message(), error.code().value());
    return false;
  }
  return true;
}

bool FileDescriptorReadSave::FlushCheckpoint() {
  // The frames the new descriptor names reach the disk before it is renamed in.
  try {
    file_.Flush();
  } catch (const GWinFile::Exception& failure) {
    LoseUndescribed();
    Failed(WriteKind::kImage, kImageFileName, failure.what(), failure.GetCode());
    return false;
  }
  try {
    staged_->Flush();
  } catch (const std::system_error& failure) {
    LoseUndescribed();
    Failed(WriteKind::kFolder, DescriptorName(), failure.code().message(), failure.code().value());
    return false;
  }
  if (std::exchange(flush_failed_, false)) ReportSuccess(WriteKind::kImage);
  return true;
}

bool FileDescriptorReadSave::CommitCheckpoint() {
  try {
    staged_->Commit();
  } catch (const std::system_error& failure) {
    staged_.reset();
    Failed(WriteKind::kFolder, DescriptorName(), failure.code().message(), failure.code().value());
    return false;
  }
  staged_.reset();
  rename_unflushed_ = true;
  if (!folder_flush_failed_) ReportSuccess(WriteKind::kFolder);
  described_ = records_.size();
  return true;
}

FileDescriptorReadSave::SaveStep FileDescriptorReadSave::WriteDescriptor(int& error) {
  // The frames and the folders on the minute's way reach the disk before any descriptor names them.
  try {
    file_.Flush();
  } catch (const GWinFile::Exception& failure) {
    error = failure.GetCode();
    LoseUndescribed();
    Failed(WriteKind::kImage, kImageFileName, failure.what(), error);
    return SaveStep::kStop;
  }
  if (std::exchange(flush_failed_, false)) ReportSuccess(WriteKind::kImage);
  if (!FlushFolders()) return SaveStep::kStop;
  std::optional<StagedReplacement> replacement;
  try {
    const std::span<const std::uint8_t> piece(descriptor_);
    replacement.emplace(folder_fd_.get(), path_ / DescriptorName(), std::span(&piece, 1), 0644);
  } catch (const std::system_error& failure) {
    error = failure.code().value();
    Failed(WriteKind::kFolder, DescriptorName(), failure.code().message(), error);
    return SaveStep::kFailed;
  }
  try {
    replacement->Flush();
  } catch (const std::system_error& failure) {
    error = failure.code().value();
    LoseUndescribed();
    Failed(WriteKind::kFolder, DescriptorName(), failure.code().message(), error);
    return SaveStep::kStop;
  }
  try {
    replacement->Commit();
  } catch (const std::system_error& failure) {
    error = failure.code().value();
    Failed(WriteKind::kFolder, DescriptorName(), failure.code().message(), error);
    return SaveStep::kFailed;
  }
  // The rename took effect: its folder's flush, with the checkpoints' renames, is what is left.
  rename_unflushed_ = true;
  described_ = records_.size();
  if (!FlushFolders()) return SaveStep::kStop;
  if (!folder_flush_failed_) ReportSuccess(WriteKind::kFolder);
  return SaveStep::kSaved;
}

bool FileDescriptorReadSave::IsNoSpace(int error) { return error == ENOSPC || error == EDQUOT; }

bool FileDescriptorReadSave::RemoveEmpty() {
  if (!file_.IsOpen() || !records_.empty()) return false;
  CloseFile();
  // Only what this writer made goes: an img.dat that no descriptor names, and the folder once it is empty.
  if (Exists(folder_fd_.get(), std::string(DescriptorName()))) return false;
  if (::unlinkat(folder_fd_.get(), std::string(kImageFileName).c_str(), 0) != 0 && errno != ENOENT) return false;
  // The folder goes by its name in the folder that holds it now, never by a path that may lead elsewhere
  // meanwhile, and only while that name is still this folder.
  const UniqueFd parent(::openat(folder_fd_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string name = path_.filename().string();
  struct stat held {};
  struct stat named {};
  if (parent.get() < 0 || ::fstat(folder_fd_.get(), &held) != 0 ||
      ::fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    return false;
  }
  return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

void FileDescriptorReadSave::Reset() {
  ClearRecords();
  offset_ = 0;
  described_ = 0;
  durable_ = 0;
}

void FileDescriptorReadSave::LetGo() {
  // What no descriptor on the disk names is lost with the drive.
  frames_lost_to_failed_flush_ += records_.size() - std::min(described_, records_.size());
  staged_.reset();
  new_folders_.clear();
  new_names_.clear();
  doubted_.clear();
  rename_unflushed_ = false;
  file_.Close();
  image_lock_.Release();
  folder_fd_ = UniqueFd();
  BreakStretch();
  Reset();
}

bool FileDescriptorReadSave::MayBeDriveGone(int error) {
  return error == ENOTCONN || error == ENODEV || error == ENXIO || error == ESTALE || error == EIO;
}

void FileDescriptorReadSave::Failed(WriteKind kind, std::string_view file, const std::string& reason, int error) {
  message_ = folder_ + std::string(file);
  failed_error_ = error;
  failed_for_no_space_ = IsNoSpace(error);
  const bool not_allowed =
      kind == WriteKind::kFolder && IsNotAllowed(error) && refused_folder_.empty() && refused_drive_.empty();
  failed_not_allowed_ = not_allowed ? error : 0;
  ReportFailure(kind, reason);
}

void FileDescriptorReadSave::ReportSetAside(const std::string&) {}

void FileDescriptorReadSave::ReportFailure(WriteKind, const std::string&) {
  // The text travels in the event itself, so no reader depends on this writer still existing.
  Event report(std::string(kReportEvent), "pointer", message_, Event::kDefaultPriority);
  messages_.Send(report);
}

}  // namespace kd
