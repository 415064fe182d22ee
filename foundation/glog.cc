#include "foundation/glog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/control_characters.h"
#include "foundation/conversions.h"
#include "foundation/start_failure.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"

namespace kd {
namespace {

void CopyCut(char (&target)[FatalErrorInfo::kTextSize + 1], std::string_view text) {
  const std::size_t n = std::min(text.size(), FatalErrorInfo::kTextSize);
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

void AppendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Bytes of the log as it stands, 0 when it cannot be read or is no regular file.
std::uint64_t ReadableSize(int folder, const std::string& name) {
  const UniqueFd fd = OpenFileIn(folder, name, O_RDONLY);
  struct stat info {};
  return fd.get() >= 0 && fstat(fd.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

constexpr std::size_t kKeptEscapeCapacity = 65536;

constexpr int kAppend = O_WRONLY | O_CREAT | O_APPEND;
constexpr mode_t kLogMode = 0644;

std::filesystem::path FolderOf(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

}  // namespace

void FatalErrorInfo::Set(std::string_view heading, std::string_view name, std::string_view description,
                         int code) noexcept {
  set_ = 1;
  CopyCut(heading_, heading);
  CopyCut(name_, name);
  CopyCut(description_, description);
  code_ = code;
}

void FatalErrorInfo::Clear() noexcept { *this = FatalErrorInfo{}; }

GLog::GLog(const std::filesystem::path& file, const Clock& clock, const std::filesystem::path& anchor)
    : clock_(clock),
      file_(file),
      folder_(OpenFolderToWrite(anchor, FolderOf(file), &refused_folder_)),
      name_(file.filename().string()) {
  if (folder_.get() < 0) {
    GoSilent(errno);
    return;
  }
  const bool full = ReadableSize(folder_.get(), name_) >= kCopyAsideSize;
  if (full) CopyAside();
  OpenFile(full ? kAppend | O_TRUNC : kAppend);
  if (fd_ < 0) {
    GoSilent(errno);
    return;
  }
  struct stat info {};
  if (fstat(fd_, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
  try {
    buffer_.reserve(256);
    buffer_ = "\n";
    ++line_number_;
    AppendNumber(buffer_, static_cast<std::int64_t>(line_number_));
    buffer_ += ". Log open/created";
    FinishLine();
  } catch (...) {
    // Out of memory for one line: the log goes on without it.
  }
}

GLog::~GLog() { Close(); }

void GLog::Close() noexcept {
  std::lock_guard guard(lock_);
  if (fd_ < 0) return;
  try {
    BeginLine();
    buffer_ += "Log closed";
    FinishLine();
  } catch (...) {
    // Nothing to report to at this point.
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void GLog::Write(const char* text) noexcept { Write(text == nullptr ? std::string_view{} : std::string_view{text}); }

void GLog::Write(std::string_view text) noexcept {
  try {
    // Escaped before the lock is taken, so that other threads wait only for the number, stamp and write.
    thread_local std::string escaped;
    escaped.clear();
    AppendEscapedControls(escaped, text);
    std::lock_guard guard(lock_);
    if (fd_ < 0) return;
    BeginLine();
    buffer_ += escaped;
    FinishLine();
    if (escaped.capacity() > kKeptEscapeCapacity) std::string().swap(escaped);  // no thread keeps a huge text
  } catch (...) {
    // Out of memory for one line: the log goes on without it.
  }
}

void GLog::WriteError(std::string_view object_name, const FatalErrorInfo& info) noexcept {
  std::lock_guard guard(lock_);
  if (fd_ < 0) return;
  try {
    BeginLine();
    if (!info.Heading().empty()) {
      AppendEscapedControls(buffer_, info.Heading());
      buffer_ += ", ";
    }
    if (!object_name.empty()) {
      buffer_ += "OBJECT: \"";
      AppendEscapedControls(buffer_, object_name);
      buffer_ += "\", ";
    }
    buffer_ += "NAME: \"";
    AppendEscapedControls(buffer_, info.Name());
    buffer_ += "\", DESCRIPTION: \"";
    AppendEscapedControls(buffer_, info.Description());
    buffer_ += "\", code: \"";
    AppendNumber(buffer_, info.Code());
    buffer_ += '"';
    FinishLine();
  } catch (...) {
    // Out of memory for one line: the log goes on without it.
  }
}

void GLog::WriteStack() noexcept { std::lock_guard guard(lock_); }

std::uint64_t GLog::LineNumberForTesting() const {
  std::lock_guard guard(lock_);
  return line_number_;
}

void GLog::BeginLine() {
  buffer_.clear();
  ++line_number_;
  AppendNumber(buffer_, static_cast<std::int64_t>(line_number_));
  buffer_ += ". ";
}

void GLog::AppendStamp() {
  using std::chrono::duration_cast;
  const auto since_epoch = duration_cast<std::chrono::milliseconds>(clock_.WallNow().time_since_epoch());
  std::int64_t seconds = since_epoch.count() / 1000;
  std::int64_t milliseconds = since_epoch.count() % 1000;
  if (milliseconds < 0) {
    milliseconds += 1000;
    --seconds;
  }
  if (!stamp_cached_ || stamp_second_ != seconds) {
    stamp_second_ = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&stamp_second_, &local);
    stamp_prefix_ = "   ";
    AppendNumber(stamp_prefix_, local.tm_year + 1900);
    stamp_prefix_ += '.';
    AppendNumber(stamp_prefix_, local.tm_mon + 1);
    stamp_prefix_ += '.';
    AppendNumber(stamp_prefix_, local.tm_mday);
    stamp_prefix_ += '@';
    AppendNumber(stamp_prefix_, local.tm_hour);
    stamp_prefix_ += '-';
    AppendNumber(stamp_prefix_, local.tm_min);
    stamp_prefix_ += '.';
    AppendNumber(stamp_prefix_, local.tm_sec);
    stamp_prefix_ += '.';
    stamp_cached_ = true;
  }
  buffer_ += stamp_prefix_;
  AppendNumber(buffer_, milliseconds);
  buffer_ += '\n';
}

void GLog::FinishLine() {
  AppendStamp();
  if (!WriteAll(buffer_.data(), buffer_.size())) return GoSilent(errno);
  size_ += buffer_.size();
  CopyAsideIfFull();
}

bool GLog::WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd_, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

void GLog::CopyAsideIfFull() {
  if (size_ < kCopyAsideSize) return;
  CopyAside();
  close(fd_);
  OpenFile(kAppend | O_TRUNC);
  size_ = 0;
  if (fd_ < 0) GoSilent(errno);
}

void GLog::GoSilent(int error) noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  try {
    SayOnStandardError(file_.string(), "log not written", FileRefusalReason(error, &refused_folder_));
  } catch (...) {
    // Out of memory for the line: the log is silent all the same.
  }
}

void GLog::OpenFile(int flags) {
  // Through the one door in the log's own folder: a regular file of one link, never held by a FIFO in its
  // place; a link is followed only in a folder of this account's and root's alone.
  fd_ = OpenFileIn(folder_.get(), name_, flags, kLogMode).release();
  // In a folder shared with its group every account of the group goes on writing the one log.
  if (fd_ >= 0) ShareFileIn(folder_.get(), fd_, kLogMode);
}

void GLog::CopyAside() {
  // The full log becomes the copy by a rename and a new log file follows, rather than copying it and
  // emptying it in place: on ext4 emptying a file first writes out the data it still holds in memory,
  // milliseconds per megabyte under the log's lock. Where the folder refuses the rename, opening with
  // O_TRUNC still empties the log.
  renameat(folder_.get(), name_.c_str(), folder_.get(), (name_ + "_").c_str());
}

}  // namespace kd
