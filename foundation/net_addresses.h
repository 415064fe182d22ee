#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kd {

// An IPv4 address as the client carries a camera's: four octets in text order.
class IP {
 public:
  IP() = default;
  // The octets as given, unchecked.
  IP(int octet1, int octet2, int octet3, int octet4) : octets_{octet1, octet2, octet3, octet4} {}
  // Cleared (0.0.0.0) when the text is not four parts of 0..255.
  explicit IP(std::string_view text);

  // Reads up to four '.'-separated parts into the octets in turn: the first three end at a '.', the fourth
  // is the rest. True when four were stored; stops at a missing part or an octet outside 0..255, keeping the
  // octets stored so far. A part that is not a number raises EConvertError.
  bool Parse(std::string_view text);
  std::string ToString() const;

  // Octets 1 to 4; any other index raises EAccessViolation "IP".
  int& operator[](int index);
  int operator[](int index) const;

  // The "no address" value.
  bool IsZero() const { return octets_ == std::array<int, 4>{}; }

  friend bool operator==(const IP&, const IP&) = default;
  // Octet 1 first: the key order of sets of addresses.
  friend bool operator<(const IP& a, const IP& b) { return a.octets_ < b.octets_; }

 private:
  std::array<int, 4> octets_{};
};

// A MAC address: six bytes in text order.
class Ethernet {
 public:
  Ethernet() = default;
  // The first six bytes of `bytes`, in order.
  explicit Ethernet(const std::uint8_t* bytes) : bytes_{bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]} {}
  // Cleared when the text is not six '-'-separated hex parts of 0..255.
  explicit Ethernet(std::string_view text);

  // As IP::Parse with '-' and six hexadecimal parts ("0-1A-2b-3-4-5").
  bool Parse(std::string_view text);
  // Upper-case, two digits a byte: "00-1A-2B-03-04-05".
  std::string ToString() const;

  // Bytes 1 to 6; any other index raises EAccessViolation "Ethernet".
  int& operator[](int index);
  int operator[](int index) const;

  bool IsZero() const { return bytes_ == std::array<int, 6>{}; }

  friend bool operator==(const Ethernet&, const Ethernet&) = default;
  friend bool operator<(const Ethernet& a, const Ethernet& b) { return a.bytes_ < b.bytes_; }

 private:
  std::array<int, 6> bytes_{};
};

}  // namespace kd
