/*
 * Converts IP and Ethernet addresses between text and arrays of integers, with indexed access that
 * starts at 1. Both Parse operations share one splitter and differ in separator and number
 * conversion. A missing or out-of-range part gives false, while an exception from the conversion
 * is not caught here and reaches the caller, also from the constructors.
 */
#include "foundation/net_addresses.h"

#include <cstdio>

#include "foundation/class_library.h"
#include "foundation/conversions.h"

namespace kd {

namespace {

// The class library reads "0x" followed by hex digits as a hexadecimal integer and raises its conversion
// error for anything else.
int HexToInt(std::string_view part) {
  const std::string text = "0x" + std::string(part);
  // Eight digits are the most that fit in 32 bits.
  if (part.empty() || part.size() > 8) throw EConvertError("'" + text + "' is not a valid integer value");
  int value = 0;
  for (char c : part) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      throw EConvertError("'" + text + "' is not a valid integer value");
    }
    // Shifts as unsigned to avoid signed overflow. "1F" gives 1, then 1 * 16 + 15 = 31; "FFFFFFFF"
    // ends as -1, which ParseParts refuses as negative.
    value = static_cast<int>((static_cast<unsigned>(value) << 4) | static_cast<unsigned>(digit));
  }
  return value;
}

// Splits as both Parse operations do and stores each converted part; false at the first part missing or
// outside 0..255.
template <std::size_t N, typename Convert>
bool ParseParts(std::string_view text, char separator, std::array<int, N>& values, Convert convert) {
  std::string_view rest = text;
  for (std::size_t i = 0; i < N; ++i) {
    // Reached with nothing left when the text ends in a separator too early, as in "1.2.3.".
    if (rest.empty()) return false;
    std::string_view part = rest;
    // The last part takes the whole rest, so surplus parts go to the conversion: HexToInt throws
    // on the '-' in "06-07".
    if (i + 1 < N) {
      const std::size_t end = rest.find(separator);
      if (end == std::string_view::npos) return false;
      part = rest.substr(0, end);
      rest.remove_prefix(end + 1);
    }
    const int value = convert(part);
    if (value < 0 || value > 255) return false;
    values[i] = value;
  }
  return true;
}

// Position of the 1-based index among `count` values.
std::size_t Slot(int index, std::size_t count, const char* owner) {
  // Index 1 maps to position 0; 0 and count + 1 both throw, with the owner's name as the text.
  if (index < 1 || index > static_cast<int>(count)) throw EAccessViolation(owner);
  return static_cast<std::size_t>(index - 1);
}

}  // namespace

IP::IP(std::string_view text) {
  // Clears what a failed parse had already stored, so the address is all zeros rather than half
  // filled.
  if (!Parse(text)) octets_ = {};
}

bool IP::Parse(std::string_view text) { return ParseParts(text, '.', octets_, StrToInt); }

std::string IP::ToString() const {
  return std::to_string(octets_[0]) + "." + std::to_string(octets_[1]) + "." + std::to_string(octets_[2]) + "." +
         std::to_string(octets_[3]);
}

int& IP::operator[](int index) { return octets_[Slot(index, octets_.size(), "IP")]; }
int IP::operator[](int index) const { return octets_[Slot(index, octets_.size(), "IP")]; }

Ethernet::Ethernet(std::string_view text) {
  if (!Parse(text)) bytes_ = {};
}

bool Ethernet::Parse(std::string_view text) { return ParseParts(text, '-', bytes_, HexToInt); }

std::string Ethernet::ToString() const {
  std::string text;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Room for any 32-bit value in hex, at most eight digits and the terminator.
    char part[16];
    // Padded to two digits, so 10 becomes "0A".
    std::snprintf(part, sizeof part, "%02X", static_cast<unsigned>(bytes_[i]));
    if (i > 0) text += '-';
    text += part;
  }
  return text;
}

int& Ethernet::operator[](int index) { return bytes_[Slot(index, bytes_.size(), "Ethernet")]; }
int Ethernet::operator[](int index) const { return bytes_[Slot(index, bytes_.size(), "Ethernet")]; }

}  // namespace kd
