/*
 * Checks finished clips for the tests in two ways: ffprobe and ffmpeg run as outside programs to
 * report and decode the streams, and the RIFF structure is read straight from the file. PaintFrame
 * gives a frame a colour that depends on its number, so that IdentifyFrame can recognise it after
 * decoding, and MarkerTopLeft shows whether the picture kept its orientation. Tool failures are
 * gathered in the errors text, while a short file read throws.
 */
#include "adapters/avifile/tests/clip_check.h"

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/run_program.h"

namespace kd::clip_test {
namespace {

// The key must start the line and be followed by an equals sign, so width does not match a line
// such as coded_width=64. A missing key gives an empty text.
std::string Field(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

// stoi throws on an empty text or one like N/A, and the fallback then stands in.
int Number(const std::string& text, int fallback) {
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

Probe ProbeClip(const std::filesystem::path& clip) {
  const auto run = RunProgram({KD_FFPROBE, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               "stream=codec_name,codec_tag_string,width,height,nb_read_frames,r_frame_rate,duration",
                               "-of", "default=noprint_wrappers=1", clip.string()});
  Probe probe;
  probe.errors = run.err;
  if (run.exit_code != 0) probe.errors += "\nffprobe failed";
  probe.codec_name = Field(run.out, "codec_name");
  probe.codec_tag = Field(run.out, "codec_tag_string");
  probe.width = Number(Field(run.out, "width"), 0);
  probe.height = Number(Field(run.out, "height"), 0);
  // -1 tells a missing count from a clip with 0 frames.
  probe.frames = Number(Field(run.out, "nb_read_frames"), -1);
  probe.frame_rate = Field(run.out, "r_frame_rate");
  try {
    probe.duration = std::stod(Field(run.out, "duration"));
  } catch (const std::exception&) {
  }
  return probe;
}

Decoded DecodeClip(const std::filesystem::path& clip, int width, int height) {
  const auto run =
      RunProgram({KD_FFMPEG, "-v", "error", "-i", clip.string(), "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
  Decoded decoded;
  decoded.width = width;
  decoded.height = height;
  decoded.errors = run.err;
  if (run.exit_code != 0) decoded.errors += "\nffmpeg failed";
  // bgr24 has 3 bytes a pixel and no row padding, so 64 x 48 gives 9216 bytes. The size must be
  // the clip's own, or the cuts fall in the wrong places; an incomplete last frame is dropped.
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 3;
  for (std::size_t at = 0; frame_bytes > 0 && at + frame_bytes <= run.out.size(); at += frame_bytes)
    decoded.frames.emplace_back(run.out.begin() + at, run.out.begin() + at + frame_bytes);
  return decoded;
}

// Reads the number as three base-3 digits, lowest first. Frame 5 is 2 + 1 * 3, so its levels are
// 192, 96 and 0; frame 27 looks like frame 0 again.
Colour FrameColour(int frame) {
  // Levels 0, 96, 192 on three channels (27 colours), far apart even after 5-bit quantisation.
  const int n = frame % 27;
  auto level = [](int v) { return static_cast<std::uint8_t>(v * 96); };
  return {level(n % 3), level(n / 3 % 3), level(n / 9 % 3)};
}

void PaintFrame(GBBitmap& bitmap, int frame, int marker) {
  const Colour c = FrameColour(frame);
  const int bytes = bitmap.BitsPerPixel() / 8;
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      const bool in_marker = x < marker && y < marker;
      std::uint8_t* p = row + x * bytes;
      if (bytes == 1) {
        // Grey loses the distinction between some frames: 1, 3 and 9 all become 32.
        p[0] = in_marker ? 255 : static_cast<std::uint8_t>((c.b + c.g + c.r) / 3);
      } else {
        p[0] = in_marker ? 255 : c.b;
        p[1] = in_marker ? 255 : c.g;
        p[2] = in_marker ? 255 : c.r;
      }
    }
  }
}

int IdentifyFrame(const Decoded& clip, std::size_t frame) {
  const std::uint8_t* p = clip.Pixel(frame, clip.width / 2, clip.height / 2);
  int best = -1;
  // Limit for a match: a pixel off by 40 on all three channels is no longer accepted and gives -1.
  // The result is the frame number modulo 27, so frame 30 comes back as 3.
  int best_distance = 40 * 40 * 3;
  for (int n = 0; n < 27; ++n) {
    const Colour c = FrameColour(n);
    const int db = p[0] - c.b, dg = p[1] - c.g, dr = p[2] - c.r;
    const int distance = db * db + dg * dg + dr * dr;
    if (distance < best_distance) {
      best_distance = distance;
      best = n;
    }
  }
  return best;
}

bool MarkerTopLeft(const Decoded& clip, std::size_t frame) {
  auto white = [&](int x, int y) {
    const std::uint8_t* p = clip.Pixel(frame, x, y);
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
  };
  // The marker must cover at least 4 x 4 pixels. A picture flipped vertically would show it at the
  // bottom left, a mirrored one at the top right. Frame colours reach 192 at most, below the
  // threshold of 200.
  return white(1, 1) && white(3, 3) && !white(1, clip.height - 2) && !white(clip.width - 2, 1);
}

std::vector<std::uint8_t> ReadAt(const std::filesystem::path& file, std::uint64_t offset, std::size_t size) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (static_cast<std::size_t>(in.gcount()) != size) throw std::runtime_error("short read of " + file.string());
  return bytes;
}

// Copies in the machine's own byte order, so RIFF fields come out right on a little-endian host.
// The caller must leave 4 bytes from at.
std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

namespace {

std::vector<RiffChunk> WalkRange(const std::filesystem::path& file, std::uint64_t begin, std::uint64_t end) {
  std::vector<RiffChunk> chunks;
  for (std::uint64_t at = begin; at + 8 <= end;) {
    const auto header = ReadAt(file, at, 8);
    RiffChunk chunk;
    chunk.id = U32At(header, 0);
    chunk.offset = at;
    chunk.size = U32At(header, 4);
    if (chunk.id == MakeFourCC("RIFF") || chunk.id == MakeFourCC("LIST")) {
      chunk.list_type = U32At(ReadAt(file, at + 8, 4), 0);
      // The frame chunks of movi lists are many; only their indexes are walked into.
      chunk.children = WalkRange(file, at + 12, at + 8 + chunk.size);
      // The whole list has been walked by here. Dropping the frame chunks means FindChunk cannot
      // find a 00dc or 00db chunk in the tree.
      if (chunk.list_type == MakeFourCC("movi")) {
        std::vector<RiffChunk> indexes;
        for (auto& c : chunk.children)
          if (c.id == MakeFourCC("ix00")) indexes.push_back(c);
        chunk.children = std::move(indexes);
      }
    }
    chunks.push_back(std::move(chunk));
    // Reads the size from chunks.back() because chunk was moved from. Widening it first keeps the
    // sum from wrapping, and an odd size skips its pad byte: 1001 advances by 1010.
    at += 8 + static_cast<std::uint64_t>(chunks.back().size) + (chunks.back().size & 1);
  }
  return chunks;
}

}  // namespace

std::vector<RiffChunk> WalkRiff(const std::filesystem::path& file) {
  return WalkRange(file, 0, std::filesystem::file_size(file));
}

// Searches depth first, so the match is the earliest in file order. A list matches by its type as
// well, so movi finds the LIST that holds it. The pointer is valid as long as the vector searched
// stays unchanged.
const RiffChunk* FindChunk(const std::vector<RiffChunk>& chunks, FourCC id) {
  for (const auto& c : chunks) {
    if (c.id == id || (c.list_type == id && c.list_type != 0)) return &c;
    if (const RiffChunk* inner = FindChunk(c.children, id)) return inner;
  }
  return nullptr;
}

}  // namespace kd::clip_test
