/*
 * Makes repeatable pictures, encodes them with TurboJPEG and decodes them again as a reference to
 * compare a codec with. SyntheticPicture gives packed rows that EncodeJpeg turns into a JPEG;
 * ReferenceDecode first reads that JPEG's header to work out the size and stride of its output.
 * The TurboJPEG calls report failure by exception, with handles released by a smart pointer. The
 * remaining helpers alter a header or move bytes to and from disk.
 */
#include "platform/imcodec/tests/jpeg_test_pictures.h"

#include <stdlib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace kd::jpeg_test {

namespace {

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

// The message is copied into the exception before unwinding destroys the handle that owns it. A
// null handle asks TurboJPEG for its last global error, as needed when no handle could be made.
[[noreturn]] void Throw(const char* what, tjhandle handle) {
  throw std::runtime_error(std::string(what) + ": " + tjGetErrorStr2(handle));
}

}  // namespace

std::vector<std::uint8_t> SyntheticPicture(int width, int height, int components, unsigned seed) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * components);
  // Unsigned arithmetic wraps, so the same seed and dimensions give the same picture on each run.
  std::uint32_t noise = seed * 2654435761u + 1;
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Blocks with hard edges over two gradients, a bright disc, and noise on top.
      const bool block = ((x / 37) + (y / 29)) % 3 == 0;
      const int dx = x - width / 3;
      const int dy = y - height / 2;
      // Compares squares to avoid a root; the radius is a fifth of the height.
      const bool disc = dx * dx + dy * dy < (height / 5) * (height / 5);
      for (int c = 0; c < components; ++c) {
        noise = noise * 1664525u + 1013904223u;
        // Even components rise from left to right, odd ones from top to bottom. The max keeps a
        // picture one pixel wide or high from dividing by zero.
        int v = (c % 2 == 0 ? x * 255 / std::max(width - 1, 1) : y * 255 / std::max(height - 1, 1));
        if (block) v = 255 - v / 2;
        if (disc) v = 230 - 40 * c;
        // Takes the top byte, since the low bits of such a generator repeat quickly. The result is
        // -16..16, so v can leave the byte range (255 + 16 = 271) and is clamped below.
        v += static_cast<int>((noise >> 24) % 33) - 16;
        pixels[i++] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  return pixels;
}

std::vector<std::uint8_t> EncodeJpeg(std::span<const std::uint8_t> pixels, int width, int height, int pixel_format,
                                     int subsampling, int quality) {
  TjHandle handle(tjInitCompress());
  if (!handle) Throw("tjInitCompress", nullptr);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Pitch 0 means packed rows, and the null `jpeg` makes TurboJPEG allocate the output, which then
  // has to go back through tjFree.
  if (tjCompress2(handle.get(), pixels.data(), width, 0, height, pixel_format, &jpeg, &size, subsampling, quality, 0) !=
      0) {
    // Must come before Throw, which does not return; no guard owns this buffer.
    tjFree(jpeg);
    Throw("tjCompress2", handle.get());
  }
  std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return bytes;
}

Header ReadHeader(std::span<const std::uint8_t> jpeg) {
  TjHandle handle(tjInitDecompress());
  Header h;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &h.width, &h.height, &h.subsampling, &h.colorspace) !=
      0) {
    Throw("tjDecompressHeader3", handle.get());
  }
  return h;
}

Decoded ReferenceDecode(std::span<const std::uint8_t> jpeg, int scale, bool fast) {
  const Header h = ReadHeader(jpeg);
  TjHandle handle(tjInitDecompress());
  const tjscalingfactor factor{1, scale};
  Decoded d;
  // TJSCALED rounds up: width 100 at scale 8 gives 13, so a 3-byte row has 39 bytes and a stride
  // of 40. `scale` is a divisor here and must not be 0.
  d.width = TJSCALED(h.width, factor);
  d.height = TJSCALED(h.height, factor);
  d.components = h.colorspace == TJCS_GRAY ? 1 : 3;
  const int stride = (d.width * d.components + 3) / 4 * 4;
  d.bytes.assign(static_cast<std::size_t>(stride) * d.height, 0);
  const int flags = TJFLAG_BOTTOMUP | (fast ? TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE : 0);
  if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), d.bytes.data(), d.width, stride, d.height,
                    d.components == 1 ? TJPF_GRAY : TJPF_BGR, flags) != 0) {
    Throw("tjDecompress2", handle.get());
  }
  return d;
}

void PatchFrameSize(std::vector<std::uint8_t>& jpeg, int width, int height) {
  // Starts past the two-byte start marker and searches byte by byte, without parsing segments; the
  // first match is patched. The bound keeps all four size bytes inside the vector.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
      // Marker, length (2), precision (1), then height and width, big-endian.
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      // The cast keeps the low 8 bits: 300 is stored as 0x01, 0x2C. Each dimension has 16 bits, so
      // higher ones are dropped.
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return;
    }
  }
  throw std::runtime_error("no frame header");
}

void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream buffer iterators take raw bytes without skipping whitespace; the empty braces are the
  // end-of-stream iterator.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kd::jpeg_test
