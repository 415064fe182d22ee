#include "localisation/wd_ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/fd/durable_write.h"
#include "platform/fd/open_beneath.h"

namespace kd {
namespace {

constexpr char16_t kLineFeed = u'\n';
constexpr char16_t kByteOrderMark = 0xFEFF;

// The C locale's whitespace; every unit above U+007F is not.
bool IsSpace(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

bool IsHeader(std::u16string_view line) { return line.size() >= 2 && line.front() == u'[' && line.back() == u']'; }

const char* OpenErrorText(int error) {
  switch (error) {
    case ENOENT:
      return "No such file or directory.";
    case EMFILE:
      return "Too many open files.";
    case EACCES:
      return "Permission denied.";
    case EINVAL:
      return "Is not a regular file.";
    case ELOOP:
      return "Is a symbolic link in a folder that other accounts may write.";
    case EMLINK:
      return "Has more than one link.";
    case EPERM:
      return "Its folder is refused.";
    case EIO:
      return "Input/output error.";
    default:
      return "Unknown error!!!";
  }
}

[[noreturn]] void Refuse(int code, const char* text) { throw WDIniFile::Exception(code, text); }

}  // namespace

WDIniFile::~WDIniFile() {
  if (fd_ >= 0) ::close(fd_);
}

void WDIniFile::Open(const std::filesystem::path& path, const std::filesystem::path& anchor, FolderRefusal* refusal) {
  lines_.clear();
  first_header_.clear();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // Read-only: the file is never written, and a shared or packaged file may not be writable. A FIFO or a
  // device in its place must neither hold the program nor feed it without end.
  fd_ = OpenFileBelow(anchor, path, O_RDONLY, 0, refusal).release();
  if (fd_ < 0) {
    const int error = errno;
    Refuse(error, OpenErrorText(error));
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) Refuse(errno, OpenErrorText(errno));
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes) Refuse(EFBIG, "Is larger than 16 MiB.");
  // Bounded again while reading: the file may grow after the fstat.
  const std::optional<std::string> bytes = ReadAll(fd_, kMaxFileBytes);
  if (!bytes) {
    if (errno == EFBIG) Refuse(EFBIG, "Is larger than 16 MiB.");
    Refuse(errno, OpenErrorText(errno));
  }
  ReadLines(*bytes);
  Normalize();
}

void WDIniFile::ReadLines(std::string_view bytes) {
  lines_.clear();
  // Little-endian units; an odd last byte is half a unit and is dropped. A line keeps its line feed.
  std::u16string line;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const auto unit =
        static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
    line.push_back(unit);
    if (unit == kLineFeed) {
      lines_.push_back(std::move(line));
      line.clear();
    }
  }
  if (!line.empty()) lines_.push_back(std::move(line));
}

void WDIniFile::Trim(std::u16string& text) {
  while (!text.empty() && IsSpace(text.back())) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && IsSpace(text[first])) ++first;
  text.erase(0, first);
}

void WDIniFile::Normalize() {
  for (std::u16string& line : lines_) {
    // Section pass: only a line that is '[' ... ']' once trimmed (a byte-order mark in front allowed) is a
    // header, so a value holding brackets stays a key line.
    std::u16string candidate = line;
    if (!candidate.empty() && candidate.front() == kByteOrderMark) candidate.erase(0, 1);
    Trim(candidate);
    if (IsHeader(candidate)) {
      std::u16string name = candidate.substr(1, candidate.size() - 2);
      Trim(name);
      line = u"[" + name + u"]";
    }
    // Key pass, section lines included.
    const std::size_t equals = line.find(u'=');
    if (equals != std::u16string::npos) {
      std::u16string key = line.substr(0, equals);
      std::u16string value = line.substr(equals + 1);
      Trim(key);
      Trim(value);
      line = key + u"=" + value;
    }
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::u16string& line = lines_[i];
    if (IsHeader(line)) first_header_.emplace(line.substr(1, line.size() - 2), i);
  }
}

void WDIniFile::GetSections(std::vector<std::u16string>& sections) const {
  for (const std::u16string& line : lines_) {
    if (IsHeader(line)) sections.push_back(line.substr(1, line.size() - 2));
  }
}

std::u16string WDIniFile::GetValue(std::u16string_view section, std::u16string_view key,
                                   std::u16string_view fallback) const {
  const auto header = first_header_.find(section);
  if (header == first_header_.end()) return std::u16string(fallback);
  for (std::size_t i = header->second + 1; i < lines_.size(); ++i) {
    const std::u16string_view line = lines_[i];
    if (!line.empty() && line.front() == u'[') break;
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == u'=') {
      return std::u16string(line.substr(key.size() + 1));
    }
  }
  return std::u16string(fallback);
}

}  // namespace kd
