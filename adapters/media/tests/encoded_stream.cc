/*
 * Makes test input and reads results back. Generated pictures go through StreamEncoder to become
 * real coded frames, and payloads can be wrapped as RTP packets. A finished MP4 is examined in two
 * ways: ProbeMp4 runs ffprobe on the file and parses its text output, while WalkMp4 turns the raw
 * bytes into a tree of boxes for FindMp4Box to search. The big-endian readers throw on a read past
 * the end, so a truncated file fails the test.
 */
#include "adapters/media/tests/encoded_stream.h"

#include <sstream>
#include <stdexcept>

#include "adapters/media/stream_encoder.h"
#include "testing/run_program.h"

namespace kd::media::testing {

namespace {

// The key must start the line and be followed by '=', so "codec_name" cannot match a longer key. A
// missing field gives an empty string, which ProbeNumber turns into its fallback.
std::string ProbeField(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

// std::stod throws on an empty text and on the "N/A" ffprobe prints for an unknown value; both
// give the fallback.
double ProbeNumber(const std::string& text, double fallback) {
  try {
    return std::stod(text);
  } catch (const std::exception&) {
    return fallback;
  }
}

// Boxes that hold boxes (stsd and the sample entries hold some after fields of their own).
std::size_t ChildrenStart(const std::string& type) {
  if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" || type == "mvex" ||
      type == "moof" || type == "traf" || type == "dinf" || type == "edts")
    return 8;
  // The 8-byte box header, then 4 bytes of version and flags and 4 of entry count.
  if (type == "stsd") return 16;
  // The box header and the fixed fields of a video sample entry, after which boxes such as avcC or
  // hvcC follow.
  if (type == "avc1" || type == "hvc1") return 8 + 78;
  // No box starts at 0, so 0 marks a type whose content is not walked.
  return 0;
}

void WalkBoxes(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to, std::vector<Mp4Box>& out) {
  while (from < to) {
    if (to - from < 8) throw std::runtime_error("a piece shorter than a box header");
    Mp4Box box;
    box.offset = from;
    box.size = Mp4U32(bytes, from);
    box.type.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from + 4),
                    bytes.begin() + static_cast<std::ptrdiff_t>(from + 8));
    // A size under 8 would not even cover the header, and 0 would keep the loop in place.
    // Comparing with to - from avoids an overflowing sum: at 140 in a parent ending at 160, a size
    // of 24 exceeds the 20 left and throws.
    if (box.size < 8 || box.size > to - from) throw std::runtime_error("box " + box.type + " runs past its parent");
    if (const std::size_t start = ChildrenStart(box.type); start != 0 && start <= box.size)
      WalkBoxes(bytes, from + start, from + box.size, box.children);
    out.push_back(std::move(box));
    // The size is read from the stored box, since the local one has been moved from.
    from += out.back().size;
  }
}

}  // namespace

std::vector<std::uint8_t> ChangingPicture(int width, int height, int n) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The casts wrap at 256: x = 95 with n = 40 gives 295, stored as 39. The same arguments give
      // the same picture, so a test can make it again.
      auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(x + n * 5);
      p[1] = static_cast<std::uint8_t>(y * 2 + n);
      p[2] = static_cast<std::uint8_t>((x ^ y) + n * 3);
    }
  return rgb;
}

EncodedStream EncodeStream(Codec codec, int count, int key_interval, int width, int height, int b_frames) {
  StreamEncoder::Options options;
  options.codec = codec;
  options.width = width;
  options.height = height;
  options.key_interval = key_interval;
  options.max_b_frames = b_frames;
  StreamEncoder encoder(options);
  EncodedStream stream;
  for (int n = 0; n < count; ++n) encoder.Put(ChangingPicture(width, height, n), stream.frames);
  // Without this the frames still held for B-frames would be missing from the end. The format is
  // read after it, when the last key frame has been taken.
  encoder.Finish(stream.frames);
  stream.format = encoder.Format();
  return stream;
}

Mp4Probe ProbeMp4(const std::filesystem::path& file) {
  Mp4Probe probe;
  // -count_frames makes ffprobe decode the stream, so nb_read_frames counts frames that were
  // really read. The output is one key=value pair a line, the form ProbeField expects.
  const auto run =
      RunProgram({KD_FFPROBE, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=codec_name,codec_tag_string,width,height,nb_read_frames:format=duration:format_tags=comment",
                  "-of", "default=noprint_wrappers=1", file.string()});
  probe.errors = run.err;
  // An exit code alone also makes errors non-empty, so a test that checks for an empty string sees
  // a silent failure.
  if (run.exit_code != 0) probe.errors += "\nffprobe failed";
  probe.codec_name = ProbeField(run.out, "codec_name");
  probe.codec_tag = ProbeField(run.out, "codec_tag_string");
  probe.width = static_cast<int>(ProbeNumber(ProbeField(run.out, "width"), 0));
  probe.height = static_cast<int>(ProbeNumber(ProbeField(run.out, "height"), 0));
  probe.frames = static_cast<long>(ProbeNumber(ProbeField(run.out, "nb_read_frames"), -1));
  probe.duration = ProbeNumber(ProbeField(run.out, "duration"), -1);
  probe.comment = ProbeField(run.out, "TAG:comment");
  // p=0 drops the section name, so a line starts with the time: "0.040000,0.040000,K__" becomes
  // time 0.04, duration 0.04 and key true.
  const auto packets = RunProgram({KD_FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "packet=pts_time,duration_time,flags", "-of", "csv=p=0", file.string()});
  probe.errors += packets.err;
  if (packets.exit_code != 0) probe.errors += "\nffprobe failed on the packets";
  std::istringstream lines(packets.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string time, duration, flags;
    std::getline(fields, time, ',');
    std::getline(fields, duration, ',');
    std::getline(fields, flags, ',');
    probe.packets.push_back({ProbeNumber(time, -1), ProbeNumber(duration, -1), flags.find('K') != std::string::npos});
  }
  return probe;
}

std::vector<Mp4Box> WalkMp4(const std::vector<std::uint8_t>& bytes) {
  std::vector<Mp4Box> boxes;
  WalkBoxes(bytes, 0, bytes.size(), boxes);
  return boxes;
}

// Searches depth first and goes back: when the first trak lacks the rest of the path, the next
// trak is tried. The pointer lies inside boxes and lasts only as long as that vector is unchanged.
const Mp4Box* FindMp4Box(const std::vector<Mp4Box>& boxes, const std::string& path) {
  const std::size_t slash = path.find('/');
  const std::string first = path.substr(0, slash);
  for (const Mp4Box& box : boxes) {
    if (box.type != first) continue;
    if (slash == std::string::npos) return &box;
    if (const Mp4Box* found = FindMp4Box(box.children, path.substr(slash + 1))) return found;
  }
  return nullptr;
}

std::uint32_t Mp4U32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  if (at + 4 > bytes.size()) throw std::runtime_error("a field past the end");
  // Each byte is widened to 32 unsigned bits first; shifted as a plain int, a top byte of 0x80 or
  // more would reach the sign bit.
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// The high word comes first: words 1 and 2 give 4294967298.
std::uint64_t Mp4U64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint64_t{Mp4U32(bytes, at)} << 32 | Mp4U32(bytes, at + 4);
}

// The first byte, 0x80, is version 2 with no padding, extension or contributing sources, so the
// payload starts at byte 12. The marker shares a byte with the payload type: 0x80 | 96 is 0xE0.
// Numbers go high byte first, so sequence 0x1234 is sent as 0x12, 0x34.
std::vector<std::uint8_t> RtpPacketOf(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                                      const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> packet = {0x80,
                                      static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96),
                                      static_cast<std::uint8_t>(sequence >> 8),
                                      static_cast<std::uint8_t>(sequence),
                                      static_cast<std::uint8_t>(timestamp >> 24),
                                      static_cast<std::uint8_t>(timestamp >> 16),
                                      static_cast<std::uint8_t>(timestamp >> 8),
                                      static_cast<std::uint8_t>(timestamp),
                                      1,
                                      2,
                                      3,
                                      4};
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

}  // namespace kd::media::testing
