/*
 * Each parser turns kernel text into typed values: it splits a line at blanks, checks the word
 * count and converts the words it needs strictly, so a line that fails a check gives nothing
 * instead of a half-filled result. FdinfoLockLines and EffectiveUidOf walk a whole text through
 * AnyLine, while the other two take a single line.
 */
#include "platform/fd/proc_text.h"

#include <algorithm>
#include <charconv>

namespace kd {

namespace {

// The number must fill the whole text: a blank, a leading '+' or a value too large for the type is
// refused. On false `value` may still have changed ("12x" stores 12), so callers drop it.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The words are views into `text`, valid only as long as its characters are.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    // The last word has no blank after it; min turns npos into the text's length.
    const auto end = std::min(text.find_first_of(" \t"), text.size());
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

// "MAJOR:MINOR", both hexadecimal in the lock lines and decimal in mountinfo.
bool ParseDevice(std::string_view text, unsigned& major, unsigned& minor, int base) {
  const auto colon = text.find(':');
  return colon != std::string_view::npos && ParseNumber(text.substr(0, colon), major, base) &&
         ParseNumber(text.substr(colon + 1), minor, base);
}

}  // namespace

std::optional<LockLine> ParseLockLine(std::string_view text) {
  // A waiter's "->" is a ninth word, so the count alone refuses it.
  const std::vector<std::string_view> words = Words(text);
  // "N:" TYPE CLASS ACCESS PID MAJ:MIN:INO START END
  if (words.size() != 8) return std::nullopt;
  LockLine line;
  line.type = words[1];
  line.write = words[3] == "WRITE";
  if (!ParseNumber(words[4], line.pid)) return std::nullopt;
  const std::string_view device = words[5];
  // The last colon parts the decimal inode from the hexadecimal device: "fe:00:10954114" gives
  // major 254, minor 0, inode 10954114.
  const auto last = device.rfind(':');
  if (last == std::string_view::npos || !ParseDevice(device.substr(0, last), line.file.major, line.file.minor, 16) ||
      !ParseNumber(device.substr(last + 1), line.file.inode)) {
    return std::nullopt;
  }
  if (!ParseNumber(words[6], line.start) || line.start < 0) return std::nullopt;
  // "EOF" leaves `end` at -1. As `start` is not negative, a written -1 is refused here.
  if (words[7] != "EOF" && (!ParseNumber(words[7], line.end) || line.end < line.start)) return std::nullopt;
  return line;
}

std::vector<LockLine> FdinfoLockLines(std::string_view fdinfo) {
  std::vector<LockLine> lines;
  AnyLine(fdinfo, [&](std::string_view line) {
    constexpr std::string_view kLock = "lock:";
    if (!line.starts_with(kLock)) return false;
    if (std::optional<LockLine> lock = ParseLockLine(line.substr(kLock.size()))) lines.push_back(std::move(*lock));
    return false;
  });
  return lines;
}

std::optional<uid_t> EffectiveUidOf(std::string_view status) {
  std::optional<uid_t> account;
  AnyLine(status, [&](std::string_view line) {
    if (!line.starts_with("Uid:")) return false;
    // Real, effective, saved and file-system ids: files and locks are the effective one's.
    const std::vector<std::string_view> ids = Words(line.substr(4));
    uid_t effective = 0;
    if (ids.size() == 4 && ParseNumber(ids[1], effective)) account = effective;
    // Stops at the first "Uid:" line, even a malformed one, which leaves the result empty.
    return true;
  });
  return account;
}

std::optional<MountLine> ParseMountInfoLine(std::string_view text) {
  // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
  const std::vector<std::string_view> words = Words(text);
  // An empty source shows as nothing, so the words after the separator may be two.
  if (words.size() < 9 || std::find(words.begin() + 6, words.end(), "-") == words.end()) return std::nullopt;
  MountLine line;
  // Checked for form only, not kept.
  long long parent = 0;
  if (!ParseNumber(words[0], line.id) || line.id < 0 || !ParseNumber(words[1], parent) ||
      !ParseDevice(words[2], line.major, line.minor, 10)) {
    return std::nullopt;
  }
  return line;
}

}  // namespace kd
