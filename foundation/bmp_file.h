#pragma once

#include <cstdint>

namespace kd {

// The 14-byte header that starts a BMP file; little-endian, unpadded on disk.
struct BitmapFileHeader {
  std::uint16_t type = 0;
  std::uint32_t size = 0;
  std::uint16_t reserved1 = 0;
  std::uint16_t reserved2 = 0;
  std::uint32_t off_bits = 0;
};

constexpr int kBmpFileHeaderSize = 14;
constexpr int kBmpInfoOffset = kBmpFileHeaderSize;
constexpr int kBmpTableOffset = kBmpFileHeaderSize + 40;
// "BM" read as a little-endian word.
constexpr std::uint16_t kBmpType = 0x4D42;
// The only layout the bitmap reads and writes: uncompressed rows.
constexpr std::uint32_t kBmpUncompressed = 0;

}  // namespace kd
