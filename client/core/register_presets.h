#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "platform/fd/make_folders.h"

namespace kd {

// One camera register write: select the page, then write the value into the register.
struct QVReg {
  QVReg() = default;
  // Unpacks a packed word: page from bits 24 to 27, register from bits 16 to 23, value from bits 0 to 15;
  // bits 28 to 31 are ignored.
  explicit QVReg(unsigned long packed)
      : page(static_cast<std::int32_t>((packed >> 24) & 0xF)),
        reg(static_cast<std::int32_t>((packed >> 16) & 0xFF)),
        value(static_cast<std::int32_t>(packed & 0xFFFF)) {}

  friend bool operator==(const QVReg&, const QVReg&) = default;

  std::int32_t page = 0;
  std::int32_t reg = 0;
  std::int32_t value = 0;
};

// Camera number -> its register words in file order.
using RegisterPresets = std::map<int, std::vector<QVReg>>;

// Reads the text of "registers.ini" into `presets`, which is not emptied first. Each line is a decimal camera
// number followed by packed words ("0x" hexadecimal, a leading 0 octal, else decimal); a word that is not a
// number or does not fit 32 bits ends its line. An empty line or a 0x1A byte ends the text. True when the
// text was read to its end; false at a line that does not begin with a camera number (what was added
// before stays).
bool ParseRegistersIni(std::string_view text, RegisterPresets& presets);

// The largest "registers.ini" read: some 90,000 words of "0x03010005 " (11 bytes each); a larger file is
// refused unread.
inline constexpr std::size_t kMaxRegistersIniBytes = 1024 * 1024;

// ParseRegistersIni on the file, opened through the one door in its folder judged against `anchor` where it
// lies below it (OpenFileBelow: a regular file of one link, a link followed only where it is the user's own
// choice, never waiting on a FIFO). False, nothing added, when it cannot be read: `error` (when given) then
// holds the errno (EFBIG when it holds more than kMaxRegistersIniBytes; EPERM for a refused folder, named in
// `refusal` when given), and 0 otherwise.
bool LoadRegistersIni(const std::filesystem::path& anchor, const std::filesystem::path& file, RegisterPresets& presets,
                      int* error = nullptr, FolderRefusal* refusal = nullptr);

}  // namespace kd
