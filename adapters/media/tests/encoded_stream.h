#pragma once

// Real coded frames for tests of standard cameras' minutes and clips, and the real ffprobe's reading of an MP4.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "adapters/media/media_types.h"

namespace kd::media::testing {

// A picture that changes with n, 3 bytes a pixel.
std::vector<std::uint8_t> ChangingPicture(int width, int height, int n);

// `count` frames of `codec` from StreamEncoder, a key frame every `key_interval`, and the stream's format.
struct EncodedStream {
  StreamFormat format;
  std::vector<Frame> frames;
};
// With `b_frames`, the frames in decoding order, each with its pts and dts (in frames).
EncodedStream EncodeStream(Codec codec, int count, int key_interval, int width = 96, int height = 64, int b_frames = 0);

// An RTP packet of payload type 96 (RFC 3550's fixed header, SSRC 0x01020304) carrying `payload`.
std::vector<std::uint8_t> RtpPacketOf(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                                      const std::vector<std::uint8_t>& payload);

// What ffprobe reads of an MP4 file's video stream, and each packet's time and key flag.
struct Mp4Probe {
  std::string errors;  // ffprobe's error output and its failure; empty for a clean file
  std::string codec_name;
  std::string codec_tag;
  int width = 0;
  int height = 0;
  long frames = -1;      // frames decoded
  double duration = -1;  // the file's
  std::string comment;
  struct Packet {
    double time = 0;
    double duration = 0;
    bool key = false;
  };
  std::vector<Packet> packets;
};
Mp4Probe ProbeMp4(const std::filesystem::path& file);

// An MP4 box: its type, where it starts and its whole size; the children of the container boxes walked.
struct Mp4Box {
  std::string type;
  std::size_t offset = 0;
  std::size_t size = 0;
  std::vector<Mp4Box> children;
};
// The boxes of `bytes`; a box whose size runs past its parent's end is a failure of the test (thrown).
std::vector<Mp4Box> WalkMp4(const std::vector<std::uint8_t>& bytes);
// The first box of a path of types ("moov/trak/mdia/mdhd"); nullptr when there is none.
const Mp4Box* FindMp4Box(const std::vector<Mp4Box>& boxes, const std::string& path);
// The box found would point into a walk that ends with the statement: keep the walk in a variable.
const Mp4Box* FindMp4Box(std::vector<Mp4Box>&& boxes, const std::string& path) = delete;
std::uint32_t Mp4U32(const std::vector<std::uint8_t>& bytes, std::size_t at);
std::uint64_t Mp4U64(const std::vector<std::uint8_t>& bytes, std::size_t at);

}  // namespace kd::media::testing
