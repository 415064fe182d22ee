#pragma once

// The byte layout shared by the fuzz targets that need more than one piece of input and by the seed
// writer that makes their seeds: a part is a 16-bit little-endian length and that many bytes; whatever
// is short reads as zeros or as the bytes that are left, so every input means something.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kd::fuzz {

class FuzzInput {
 public:
  explicit FuzzInput(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  bool Empty() const { return rest_.empty(); }

  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t value = rest_[0];
    rest_ = rest_.subspan(1);
    return value;
  }

  std::uint16_t Word() {
    const std::uint8_t low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
  }

  std::uint32_t Long() {
    const std::uint16_t low = Word();
    return low | static_cast<std::uint32_t>(Word()) << 16;
  }

  std::span<const std::uint8_t> Part() { return Take(Word()); }

  std::string Text() {
    const std::span<const std::uint8_t> part = Part();
    return {part.begin(), part.end()};
  }

  std::span<const std::uint8_t> Rest() { return Take(rest_.size()); }

 private:
  std::span<const std::uint8_t> Take(std::size_t count) {
    const std::span<const std::uint8_t> part = rest_.first(std::min(count, rest_.size()));
    rest_ = rest_.subspan(part.size());
    return part;
  }

  std::span<const std::uint8_t> rest_;
};

// Builds inputs in the layout FuzzInput reads.
class FuzzOutput {
 public:
  FuzzOutput& Byte(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  FuzzOutput& Word(std::uint16_t value) { return Byte(value & 0xFF).Byte(value >> 8); }
  FuzzOutput& Long(std::uint32_t value) { return Word(value & 0xFFFF).Word(value >> 16); }
  FuzzOutput& Part(std::span<const std::uint8_t> part) {
    Word(static_cast<std::uint16_t>(part.size()));
    return Raw(part.first(std::min<std::size_t>(part.size(), 0xFFFF)));
  }
  FuzzOutput& Text(std::string_view text) {
    return Part({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  FuzzOutput& Raw(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kd::fuzz
