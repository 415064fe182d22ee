#include "client/archive/file_descriptor_read_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <system_error>

#include "client/archive/index/archive_paths.h"
#include "client/core/frame_records.h"
#include "client/core/snd_message.h"
#include "foundation/clock.h"
#include "foundation/event.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/durable_write.h"

namespace kd {

namespace {

constexpr std::size_t kBounceBytes = 65536;
constexpr std::size_t kPageAlignment = 4096;

// Makes the folder unless it is one already.
bool MakeFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::filesystem::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0;
}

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

FileDescriptorReadSave::FileDescriptorReadSave(DriveTable& drives, SndMessage& messages, RetryWait wait)
    : drives_(drives), messages_(messages), wait_(std::move(wait)) {}

FileDescriptorReadSave::~FileDescriptorReadSave() = default;

void FileDescriptorReadSave::Open(std::string_view folder, int sector_size) {
  file_.Close();
  sector_size_ = sector_size < 0 ? 0 : sector_size;
  folder_ = folder;
  if (folder_.empty() || (folder_.back() != '\\' && folder_.back() != '/')) folder_ += '\\';
  frame_failure_reported_ = false;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    std::string reason;
    if (TryOpen(reason)) {
      ReportSuccess(WriteKind::kFolder);
      return;
    }
    Failed(WriteKind::kFolder, kImageFileName, reason);
    if (attempt == kOpenAttempts || !wait_(kRetryPause)) break;
  }
  // No file: frames reach nothing and Save writes nothing, so no record may stay either.
  Clear();
  offset_ = 0;
}

bool FileDescriptorReadSave::TryOpen(std::string& reason) {
  const std::optional<DriveFolder> parsed = ParseDriveFolder(folder_);
  if (!parsed) {
    reason = "not a folder of an archive drive";
    return false;
  }
  // The drive's own folder is never made: a drive that is not there is not written to.
  std::optional<std::filesystem::path> folder;
  try {
    folder = drives_.RootOf(parsed->drive);
  } catch (const std::system_error& error) {
    reason = error.what();
    return false;  // the drive table cannot be read now: a failed attempt like any other
  }
  if (!folder) {
    reason = "the drive is not there";
    return false;
  }
  for (const std::string& name : parsed->names) {
    *folder /= name;
    if (!MakeFolder(*folder)) {
      reason = std::strerror(errno);
      return false;
    }
  }
  path_ = *folder;
  const std::filesystem::path image = path_ / kImageFileName;
  const std::filesystem::path descriptor = path_ / kDescriptorFileName;
  try {
    if (!OpenLockedImage(image)) {
      reason = "in use";
      return false;
    }
    Clear();
    offset_ = 0;
    if (!Exists(descriptor)) {
      // No saved frame here: the minute starts afresh.
      file_.SetLength(0);
    } else {
      std::uint8_t header = 0;
      std::vector<Record> records;
      const bool loaded = LoadFile(descriptor, descriptor_) && ParseDescriptor(descriptor_, header, records);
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
      } else {
        // The files disagree: keep both aside, never delete, and begin a new pair.
        MoveAside();
        file_.Close();
        if (!OpenLockedImage(image)) {
          reason = "in use";
          return false;
        }
        file_.SetLength(0);
      }
    }
  } catch (const GWinFile::Exception& error) {
    reason = error.what();
    file_.Close();
    Clear();
    offset_ = 0;
    return false;
  }
  if (sector_size_ != 0) zeros_.assign(static_cast<std::size_t>(sector_size_), 0);
  described_ = records_.size();
  folder_synced_ = false;
  return true;
}

bool FileDescriptorReadSave::OpenLockedImage(const std::filesystem::path& image) {
  const unsigned flags = sector_size_ != 0 ? GWinFile::kUnbuffered : GWinFile::kNormal;
  // A removal may take the file off the path between opening and locking; then the new path is opened.
  for (int tries = 0; tries < 4; ++tries) {
    file_.OpenAlways(image.c_str(), flags);
    if (!file_.TryLock()) {
      file_.Close();
      return false;
    }
    if (file_.IsFile(image.c_str())) return true;
    file_.Close();
  }
  return false;
}

void FileDescriptorReadSave::MoveAside() {
  const std::filesystem::path image = path_ / kImageFileName;
  const std::filesystem::path descriptor = path_ / kDescriptorFileName;
  for (int n = 1;; ++n) {
    const std::string suffix = "." + std::to_string(n);
    std::filesystem::path image_aside = image;
    image_aside += suffix;
    std::filesystem::path descriptor_aside = descriptor;
    descriptor_aside += suffix;
    if (Exists(image_aside) || Exists(descriptor_aside)) continue;
    const bool image_moved = ::rename(image.c_str(), image_aside.c_str()) == 0;
    if (!image_moved && errno != ENOENT) throw GWinFile::Exception();
    if (::rename(descriptor.c_str(), descriptor_aside.c_str()) != 0 && errno != ENOENT) {
      // The pair moves under one suffix or not at all: a later try must not find img.dat.n alone.
      const GWinFile::Exception failure;
      if (image_moved) ::rename(image_aside.c_str(), image.c_str());
      throw failure;
    }
    return;
  }
}

void FileDescriptorReadSave::AppendFrame(const LoaderInfo& frame) {
  if (!file_.IsOpen()) return;
  const DateTime::Fields time = frame.time.Decode();
  const std::uint32_t ms = static_cast<std::uint32_t>(time.second * 1000 + time.millisecond);
  const GMemoryStream* stream = frame.stream.IsEmpty() ? nullptr : frame.stream.GetStream()->GetStream();
  const std::uint32_t length = stream != nullptr ? stream->GetSize() : 0;
  const auto* data = stream != nullptr ? reinterpret_cast<const std::uint8_t*>(stream->GetBuffer()) : nullptr;
  std::uint64_t padded = length;
  if (sector_size_ != 0) {
    const std::uint64_t s = static_cast<std::uint32_t>(sector_size_);
    padded = (padded + s - 1) / s * s;
  }
  bool written = false;
  std::string reason = "the minute's file would pass 4 GiB";
  // Offsets and sizes are 32-bit in the descriptor: a frame that would end past 4 GiB has no place.
  if (std::uint64_t{offset_} + padded <= std::numeric_limits<std::uint32_t>::max()) {
    try {
      try {
        WriteFrame(data, length, static_cast<std::uint32_t>(padded));
      } catch (const GWinFile::Exception& error) {
        // A disk whose unbuffered writes want more than the sector size gets buffered writes instead.
        if (error.GetCode() != EINVAL || !file_.IsUnbuffered()) throw;
        file_.SetBuffered();
        file_.SetLength(offset_);
        WriteFrame(data, length, static_cast<std::uint32_t>(padded));
      }
      written = true;
    } catch (const GWinFile::Exception& error) {
      reason = error.what();
      // Every record must frame its own bytes: what reached the file of this frame is cut off again.
      try {
        file_.SetLength(offset_);
      } catch (const GWinFile::Exception&) {
      }
    }
  }
  if (!written) {
    if (!frame_failure_reported_) {
      frame_failure_reported_ = true;
      Failed(WriteKind::kImage, kImageFileName, reason);
    }
    return;
  }
  ReportSuccess(WriteKind::kImage);
  Record record;
  record.ms = ms;
  record.offset = offset_;
  record.size = static_cast<std::uint32_t>(padded);
  if ((frame.flags & kFrameMotion) != 0) record.flags |= kMotionFlag;
  if ((frame.flags & kFrameModeMark) != 0) record.flags |= kSecondFlag;
  header_flags_ |= record.flags;
  offset_ += record.size;
  records_.push_back(record);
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
    file_.Close();
    return false;
  }
  descriptor_ = BuildDescriptor(header_flags_, records_);
  bool saved = false;
  for (int attempt = 1; attempt <= kSaveAttempts; ++attempt) {
    if (WriteDescriptor(FolderSync::kSync)) {
      saved = true;
      break;
    }
    if (attempt == kSaveAttempts || !wait_(kRetryPause)) break;
  }
  file_.Close();
  described_ = saved ? records_.size() : 0;
  return saved;
}

bool FileDescriptorReadSave::Checkpoint() {
  if (!file_.IsOpen() || records_.size() == described_) return false;
  descriptor_ = BuildDescriptor(header_flags_, records_);
  if (!WriteDescriptor(folder_synced_ ? FolderSync::kSkip : FolderSync::kSync)) return false;
  folder_synced_ = true;
  described_ = records_.size();
  return true;
}

bool FileDescriptorReadSave::WriteDescriptor(FolderSync sync) {
  // The frames reach the disk before any descriptor names them.
  try {
    file_.Flush();
  } catch (const GWinFile::Exception& error) {
    Failed(WriteKind::kImage, kImageFileName, error.what());
    return false;
  }
  try {
    ReplaceFileAtomically(path_ / kDescriptorFileName, {std::span<const std::uint8_t>(descriptor_)}, 0644, sync);
  } catch (const std::system_error& error) {
    Failed(WriteKind::kFolder, kDescriptorFileName, error.code().message());
    return false;
  }
  ReportSuccess(WriteKind::kFolder);
  return true;
}

void FileDescriptorReadSave::Reset() {
  Clear();
  offset_ = 0;
  described_ = 0;
}

void FileDescriptorReadSave::Failed(WriteKind kind, std::string_view file, const std::string& reason) {
  message_ = folder_ + std::string(file);
  ReportFailure(kind, reason);
}

void FileDescriptorReadSave::ReportFailure(WriteKind, const std::string&) {
  // The text travels in the event itself, so no reader depends on this writer still existing.
  Event report(std::string(kReportEvent), "pointer", message_, Event::kDefaultPriority);
  messages_.Send(report);
}

}  // namespace kd
