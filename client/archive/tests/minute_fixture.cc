/*
 * Builds frames whose content can be worked out again from camera, minute and index or second, and
 * records them as a minute folder. Raw frames come from a seeded generator, so a test compares a
 * frame read back with a fresh call instead of a stored copy. JPEG frames carry camera and second
 * in their colour, which survives lossy coding because the reading side rounds. Both kinds travel
 * as TestFrame, and WriteMinute turns each into a LoaderInfo for the writer.
 */
#include "client/archive/tests/minute_fixture.h"

#include "client/archive/file_descriptor_read_save.h"
#include "client/core/snd_message.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "settings/archive_index/archive_paths.h"

namespace kd::testing {

std::vector<std::uint8_t> KnownFrameBytes(int camera, const tm& minute, int index, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  const std::uint32_t seed =
      static_cast<std::uint32_t>(camera * 1000003 + minute.year * 10007 + minute.month * 1009 + minute.day * 101 +
                                 minute.hour * 61 + minute.minute * 7 + index);
  // Unsigned arithmetic wraps modulo 2^32, so large seeds are well defined here.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

std::vector<TestFrame> KnownFrames(int camera, const tm& minute, int count, std::size_t size) {
  std::vector<TestFrame> frames;
  for (int i = 0; i < count; ++i) {
    TestFrame frame;
    // Seconds wrap after 60 frames: frame 59 is at 59.590 and frame 60 at 0.600, so longer lists
    // are not in time order. The second and millisecond pair first repeats at frame 300.
    frame.time =
        DateTime::Encode(minute.year, minute.month, minute.day, minute.hour, minute.minute, i % 60, (10 * i) % 1000);
    frame.bytes = KnownFrameBytes(camera, minute, i, size + 37 * static_cast<std::size_t>(i));
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<std::uint8_t> FlatJpeg(int camera, int second) {
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  WinBitmap picture(nullptr, kWidth, kHeight, 24);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      // Pixels are stored blue, green, red. Blue fits its byte up to camera 6 (240); camera 7
      // would wrap to 24. Green reaches 236 at second 59.
      row[3 * x] = static_cast<std::uint8_t>(40 * camera);
      row[3 * x + 1] = static_cast<std::uint8_t>(4 * second);
      row[3 * x + 2] = 200;
    }
  }
  ImcodecImport codec;
  GMemoryStream stream;
  codec.Compress(picture, stream, 90, 0);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.At(0));
  // Copies the bytes out, since the stream that owns them ends with this function.
  return {bytes, bytes + stream.GetSize()};
}

std::vector<TestFrame> FlatJpegFrames(int camera, const tm& minute, const std::vector<int>& seconds,
                                      std::size_t comment_bytes) {
  std::vector<TestFrame> frames;
  for (const int second : seconds) {
    TestFrame frame;
    frame.time = DateTime::Encode(minute.year, minute.month, minute.day, minute.hour, minute.minute, second, 0);
    frame.bytes = FlatJpeg(camera, second);
    if (comment_bytes > 0) {
      // A COM segment right after the start of image: FF FE, its length (two bytes, counting themselves), text.
      const std::size_t length = comment_bytes + 2;
      // The length goes high byte first: 300 comment bytes give 302, stored as 01 2E. With 65533
      // bytes it is 65535, the most two bytes hold.
      std::vector<std::uint8_t> comment = {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8),
                                           static_cast<std::uint8_t>(length & 0xFF)};
      comment.resize(comment.size() + comment_bytes, 'c');
      // Offset 2 is just past FF D8, so the frame still begins with the marker that WholeFlatJpeg
      // and DecodeTestJpeg check.
      frame.bytes.insert(frame.bytes.begin() + 2, comment.begin(), comment.end());
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::pair<int, int> FlatJpegIdentity(const WinBitmap& picture) {
  const std::uint8_t* pixel = picture.ScanLine(picture.Height() / 2) + 3 * (picture.Width() / 2);
  // Adding half a step before dividing absorbs coding error: blue 60 to 99 reads as camera 2,
  // green 118 to 121 as second 30.
  return {(pixel[0] + 20) / 40, (pixel[1] + 2) / 4};
}

std::optional<std::pair<int, int>> WholeFlatJpeg(std::span<const std::uint8_t> bytes) {
  // The size is tested first, so the indexing is valid for an empty span and the two markers
  // cannot overlap.
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[bytes.size() - 2] != 0xFF ||
      bytes.back() != 0xD9) {
    return std::nullopt;
  }
  WinBitmap picture;
  if (!DecodeTestJpeg(bytes, picture)) return std::nullopt;
  return FlatJpegIdentity(picture);
}

bool DecodeTestJpeg(std::span<const std::uint8_t> bytes, WinBitmap& picture) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  GMemoryStream stream(static_cast<std::uint32_t>(bytes.size()));
  stream.Write(reinterpret_cast<const char*>(bytes.data()), stream.GetSize());
  // Back to the start, because the codec reads from the current position.
  stream.SetPosition(0);
  ImcodecImport codec;
  // The codec can report failure by returning zero or by throwing EIMCODEC; callers see false for
  // both.
  try {
    return codec.Decompress(stream, &picture, 0, 1, 1, 0) != 0;
  } catch (const EIMCODEC&) {
    return false;
  }
}

LoaderInfo MakeLoaderInfo(int camera, const TestFrame& frame) {
  LoaderInfo info;
  info.camera = camera;
  info.time = frame.time;
  info.flags = frame.flags;
  info.stream = KdStream(static_cast<int>(frame.bytes.size()));
  info.stream.GetStream()->Write(frame.bytes.data(), static_cast<std::int32_t>(frame.bytes.size()));
  return info;
}

bool WriteMinute(ArchiveTestRoot& root, int camera, const tm& minute, std::span<const TestFrame> frames,
                 int sector_size, char drive) {
  SndMessage messages;
  FileDescriptorReadSave writer(root.Drives(), messages, [](std::chrono::milliseconds) { return false; });
  // Open comes before the frames and Save after them, and frames are appended in the order given.
  // No index learns of the minute here; RecordingRig::WriteFrames does that as well.
  writer.Open(ArchiveFolderPath(drive, ArchiveTestRoot::kBase, camera, minute), sector_size);
  for (const TestFrame& frame : frames) writer.AppendFrame(MakeLoaderInfo(camera, frame));
  return writer.Save();
}

}  // namespace kd::testing
