#include "foundation/glog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "foundation/conversions.h"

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

// Bytes of the file as it stands, 0 when it cannot be read.
std::uint64_t ReadableSize(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info {};
  const bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  return ok ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::filesystem::path AsidePath(const std::filesystem::path& path) {
  std::filesystem::path aside = path;
  aside += "_";
  return aside;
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

GLog::GLog(const std::filesystem::path& file, const Clock& clock) : clock_(clock), path_(file) {
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  if (ReadableSize(path_) >= kCopyAsideSize) {
    CopyWholeFile(AsidePath(path_), path_);  // a failed copy still empties the log
    flags |= O_TRUNC;
  }
  fd_ = open(path_.c_str(), flags, 0666);
  if (fd_ < 0) return;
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

GLog::~GLog() {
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
}

void GLog::Write(const char* text) noexcept { Write(text == nullptr ? std::string_view{} : std::string_view{text}); }

void GLog::Write(std::string_view text) noexcept {
  std::lock_guard guard(lock_);
  if (fd_ < 0) return;
  try {
    BeginLine();
    AppendEscaped(text);
    FinishLine();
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
      AppendEscaped(info.Heading());
      buffer_ += ", ";
    }
    if (!object_name.empty()) {
      buffer_ += "OBJECT: \"";
      AppendEscaped(object_name);
      buffer_ += "\", ";
    }
    buffer_ += "NAME: \"";
    AppendEscaped(info.Name());
    buffer_ += "\", DESCRIPTION: \"";
    AppendEscaped(info.Description());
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

void GLog::AppendEscaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      buffer_ += c;
    } else if (c == '\r') {
      buffer_ += "\\r";
    } else if (c == '\n') {
      buffer_ += "\\n";
    } else {
      const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
      buffer_.append(escape, sizeof escape);
    }
  }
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
    localtime_r(&stamp_second_, &stamp_local_);
    stamp_cached_ = true;
  }
  buffer_ += "   ";
  AppendNumber(buffer_, stamp_local_.tm_year + 1900);
  buffer_ += '.';
  AppendNumber(buffer_, stamp_local_.tm_mon + 1);
  buffer_ += '.';
  AppendNumber(buffer_, stamp_local_.tm_mday);
  buffer_ += '@';
  AppendNumber(buffer_, stamp_local_.tm_hour);
  buffer_ += '-';
  AppendNumber(buffer_, stamp_local_.tm_min);
  buffer_ += '.';
  AppendNumber(buffer_, stamp_local_.tm_sec);
  buffer_ += '.';
  AppendNumber(buffer_, milliseconds);
  buffer_ += '\n';
}

void GLog::FinishLine() {
  AppendStamp();
  if (!WriteAll(buffer_.data(), buffer_.size())) {
    close(fd_);
    fd_ = -1;
    return;
  }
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
  CopyWholeFile(AsidePath(path_), path_);  // a failed copy still empties the log
  // Appending writes go to the new end, so the next line starts the emptied file. A file that cannot be
  // emptied keeps growing; counting from zero all the same retries a megabyte later, not after every line.
  [[maybe_unused]] const int emptied = ftruncate(fd_, 0);
  size_ = 0;
}

}  // namespace kd
