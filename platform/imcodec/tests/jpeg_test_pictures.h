#pragma once

// Real JPEG files for the codec tests and benchmarks, made and decoded by TurboJPEG itself.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "testing/temp_folder.h"

namespace kd::jpeg_test {

// A scene with gradients, hard edges and noise, top row first, rows packed (width × components bytes),
// blue-green-red for 3 components, blue-green-red-unused for 4 (CMYK for a CMYK encode), grey for 1.
std::vector<std::uint8_t> SyntheticPicture(int width, int height, int components, unsigned seed);

// TurboJPEG pixel format and subsampling of the picture above; quality 1..100.
std::vector<std::uint8_t> EncodeJpeg(std::span<const std::uint8_t> pixels, int width, int height, int pixel_format,
                                     int subsampling, int quality);

// What the library itself makes of a JPEG: rows bottom row first at the bitmap's stride, 1 byte grey or
// 3 bytes blue-green-red, scaled by 1/scale, with the fast DCT and upsampling when `fast`.
struct Decoded {
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<std::uint8_t> bytes;
};
Decoded ReferenceDecode(std::span<const std::uint8_t> jpeg, int scale, bool fast);

struct Header {
  int width = 0;
  int height = 0;
  int subsampling = -1;
  int colorspace = -1;
};
// Throws std::runtime_error when TurboJPEG cannot read the header.
Header ReadHeader(std::span<const std::uint8_t> jpeg);

// Writes the frame header's height and width: a picture that claims another size.
void PatchFrameSize(std::vector<std::uint8_t>& jpeg, int width, int height);

void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);

}  // namespace kd::jpeg_test
