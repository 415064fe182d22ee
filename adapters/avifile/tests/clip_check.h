#pragma once

// Checks of written clips through the real ffprobe and ffmpeg, a RIFF walker for the header fields players
// need, and test pictures that carry their identity in their pixels.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "adapters/avifile/fourcc.h"
#include "foundation/win_bitmap.h"

namespace kd::clip_test {

struct Probe {
  std::string errors;  // ffprobe's error output; empty for a clean clip
  std::string codec_name;
  std::string codec_tag;
  int width = 0;
  int height = 0;
  long frames = -1;  // frames actually decoded
  std::string frame_rate;
  double duration = -1;
};
Probe ProbeClip(const std::filesystem::path& clip);

// Every frame of the clip as top-down blue-green-red rows.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::vector<std::uint8_t>> frames;
  std::string errors;
  const std::uint8_t* Pixel(std::size_t frame, int x, int y) const {
    return frames[frame].data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};
Decoded DecodeClip(const std::filesystem::path& clip, int width, int height);

// A flat colour per frame number, far apart so that lossy compression keeps them apart, and a white 16 × 16
// marker (`marker` pixels wide) in the top-left corner.
struct Colour {
  std::uint8_t b, g, r;
};
Colour FrameColour(int frame);
void PaintFrame(GBBitmap& bitmap, int frame, int marker = 16);
// The frame number whose colour is nearest the pixel at the picture's centre; -1 when none is near.
int IdentifyFrame(const Decoded& clip, std::size_t frame);
bool MarkerTopLeft(const Decoded& clip, std::size_t frame);

struct RiffChunk {
  FourCC id = 0;
  FourCC list_type = 0;      // RIFF and LIST only
  std::uint64_t offset = 0;  // of the chunk header
  std::uint32_t size = 0;
  std::vector<RiffChunk> children;
};
// The top-level chunks with their lists walked; reads headers only, so large files cost little.
std::vector<RiffChunk> WalkRiff(const std::filesystem::path& file);
const RiffChunk* FindChunk(const std::vector<RiffChunk>& chunks, FourCC id);
std::vector<std::uint8_t> ReadAt(const std::filesystem::path& file, std::uint64_t offset, std::size_t size);
std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at);

}  // namespace kd::clip_test
