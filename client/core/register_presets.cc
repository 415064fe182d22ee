#include "client/core/register_presets.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/fd/durable_write.h"
#include "platform/fd/open_beneath.h"

namespace kd {

namespace {

constexpr char kEndOfText = '\x1A';

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Reads one line's items from the front; every reader skips the blanks before its item.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : line_(line) {}

  // A decimal signed 32-bit number; nothing when there is no digit or it does not fit.
  std::optional<std::int32_t> ReadCamera() {
    SkipBlanks();
    const bool negative = ReadSign();
    std::uint64_t magnitude = 0;
    if (!ReadDigits(10, std::uint64_t{1} << 31, magnitude)) return std::nullopt;
    const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }

  // An unsigned 32-bit word with its base taken from its prefix; nothing at text, end of line or overflow.
  std::optional<std::uint32_t> ReadWord() {
    SkipBlanks();
    const bool negative = ReadSign();
    int base = 10;
    if (Peek(0) == '0') {
      const char next = Peek(1);
      if ((next == 'x' || next == 'X') && DigitValue(Peek(2)) < 16) {
        base = 16;
        pos_ += 2;
      } else {
        base = 8;
      }
    }
    std::uint64_t value = 0;
    if (!ReadDigits(base, std::numeric_limits<std::uint32_t>::max(), value)) return std::nullopt;
    const auto word = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - word) : word;
  }

 private:
  char Peek(std::size_t ahead) const { return pos_ + ahead < line_.size() ? line_[pos_ + ahead] : '\0'; }

  void SkipBlanks() {
    while (pos_ < line_.size() && IsBlank(line_[pos_])) ++pos_;
  }

  bool ReadSign() {
    const char c = Peek(0);
    if (c != '+' && c != '-') return false;
    ++pos_;
    return c == '-';
  }

  // At least one digit of the base; false when there is none or the value passes `limit`.
  bool ReadDigits(int base, std::uint64_t limit, std::uint64_t& value) {
    const std::size_t start = pos_;
    bool overflow = false;
    while (pos_ < line_.size() && DigitValue(line_[pos_]) < base) {
      value = value * static_cast<unsigned>(base) + static_cast<unsigned>(DigitValue(line_[pos_]));
      if (value > limit) {
        overflow = true;
        value = limit + 1;  // keeps the product from wrapping on long digit runs
      }
      ++pos_;
    }
    return pos_ != start && !overflow;
  }

  std::string_view line_;
  std::size_t pos_ = 0;
};

}  // namespace

bool ParseRegistersIni(std::string_view text, RegisterPresets& presets) {
  if (const std::size_t end = text.find(kEndOfText); end != std::string_view::npos) text = text.substr(0, end);
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return true;
    LineReader reader(line);
    const std::optional<std::int32_t> camera = reader.ReadCamera();
    if (!camera) return false;
    std::vector<QVReg>& words = presets[*camera];
    while (const std::optional<std::uint32_t> word = reader.ReadWord()) words.emplace_back(*word);
  }
  return true;
}

bool LoadRegistersIni(const std::filesystem::path& anchor, const std::filesystem::path& file, RegisterPresets& presets,
                      int* error, FolderRefusal* refusal) {
  if (error != nullptr) *error = 0;
  const UniqueFd in = OpenFileBelow(anchor, file, O_RDONLY, 0, refusal);
  const std::optional<std::string> text = in.get() < 0 ? std::nullopt : ReadAll(in.get(), kMaxRegistersIniBytes);
  if (!text) {
    if (error != nullptr) *error = errno;
    return false;
  }
  return ParseRegistersIni(*text, presets);
}

}  // namespace kd
