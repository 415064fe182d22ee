// MP4 clips and fragmented MP4 of real H.264 and H.265 frames: their boxes walked and read back by ffprobe.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "adapters/media/fragmented_mp4.h"
#include "adapters/media/media_error.h"
#include "adapters/media/mp4_writer.h"
#include "adapters/media/tests/encoded_stream.h"
#include "platform/fd/unique_fd.h"
#include "testing/temp_folder.h"

namespace kd::media {
namespace {

using testing::EncodedStream;
using testing::EncodeStream;
using testing::FindMp4Box;
using testing::Mp4Box;
using testing::Mp4U32;
using testing::Mp4U64;
using testing::WalkMp4;

constexpr int kMp4TestFrames = 30;
constexpr int kMp4TestKeyInterval = 10;

// Frame i's time: 40 ms apart with a few milliseconds of a camera's jitter, from `first`.
std::int64_t JitteredMs(std::int64_t first, int i) { return first + 40LL * i + (i % 3) * 3; }

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& file) {
  const std::string text = ReadBytes(file);
  return {text.begin(), text.end()};
}

// The first NAL unit of the stream's parameter sets: what must not be among a sample's units.
std::vector<std::uint8_t> FirstParameterSet(const StreamFormat& format) {
  const auto units = NalUnitsOf(format.parameter_sets);
  return {units.front().begin(), units.front().end()};
}

bool Holds(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to,
           const std::vector<std::uint8_t>& piece) {
  return std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to),
                     piece.begin(), piece.end()) != bytes.begin() + static_cast<std::ptrdiff_t>(to);
}

// The sample entry's box type and its configuration box's.
const char* EntryOf(Codec codec) { return codec == Codec::kH264 ? "avc1" : "hvc1"; }
const char* ConfigurationOf(Codec codec) { return codec == Codec::kH264 ? "avcC" : "hvcC"; }

class Mp4Codecs : public ::testing::TestWithParam<Codec> {
 protected:
  EncodedStream stream_ = EncodeStream(GetParam(), kMp4TestFrames, kMp4TestKeyInterval);
  TempFolder folder_;
};

TEST_P(Mp4Codecs, AClipKeepsEveryFrameAtItsTimeWithTheIndexInFront) {
  const std::filesystem::path file = folder_ / "clip.mp4";
  {
    // Opened to write only, as a clip's file is made: the index's move reads it back all the same.
    const UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(out.get(), 0);
    Mp4Writer writer(out.get(), stream_.format, "first frame 10:00:03.280");
    for (int i = 0; i < kMp4TestFrames; ++i)
      writer.Add(stream_.frames[static_cast<std::size_t>(i)].bytes, i % kMp4TestKeyInterval == 0, JitteredMs(3280, i));
    writer.Finish(JitteredMs(3280, kMp4TestFrames));
    EXPECT_EQ(writer.Frames(), kMp4TestFrames);
  }
  const testing::Mp4Probe probe = testing::ProbeMp4(file);
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.codec_name, GetParam() == Codec::kH264 ? "h264" : "hevc");
  EXPECT_EQ(probe.codec_tag, EntryOf(GetParam()));
  EXPECT_EQ(probe.width, 96);
  EXPECT_EQ(probe.height, 64);
  EXPECT_EQ(probe.frames, kMp4TestFrames);
  EXPECT_EQ(probe.comment, "first frame 10:00:03.280");
  EXPECT_NEAR(probe.duration, (JitteredMs(0, kMp4TestFrames) - JitteredMs(0, 0)) / 1000.0, 1e-6);
  ASSERT_EQ(probe.packets.size(), static_cast<std::size_t>(kMp4TestFrames));
  for (int i = 0; i < kMp4TestFrames; ++i) {
    const auto& packet = probe.packets[static_cast<std::size_t>(i)];
    EXPECT_NEAR(packet.time, (JitteredMs(0, i) - JitteredMs(0, 0)) / 1000.0, 1e-6) << i;
    EXPECT_NEAR(packet.duration, (JitteredMs(0, i + 1) - JitteredMs(0, i)) / 1000.0, 1e-6) << i;
    EXPECT_EQ(packet.key, i % kMp4TestKeyInterval == 0) << i;
  }
  // +faststart: the index before the samples; the parameter sets in the sample entry alone.
  const std::vector<std::uint8_t> bytes = FileBytes(file);
  const std::vector<Mp4Box> boxes = WalkMp4(bytes);
  std::vector<std::string> top;
  for (const Mp4Box& box : boxes)
    if (box.type != "free") top.push_back(box.type);
  EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  const std::string entry = std::string("moov/trak/mdia/minf/stbl/stsd/") + EntryOf(GetParam());
  EXPECT_NE(FindMp4Box(boxes, entry + "/" + ConfigurationOf(GetParam())), nullptr);
  const Mp4Box* mdat = FindMp4Box(boxes, "mdat");
  ASSERT_NE(mdat, nullptr);
  EXPECT_FALSE(Holds(bytes, mdat->offset, mdat->offset + mdat->size, FirstParameterSet(stream_.format)));
}

// A camera with B-frames: frames in decoding order at their decoding times, each shown its delay later. The
// clip holds every frame, its duration is the range's, and its frames play in presentation order 40 ms apart
// from the first frame's time.
TEST_P(Mp4Codecs, AClipOfBFramesPlaysItsFramesInPresentationOrder) {
  const EncodedStream stream = EncodeStream(GetParam(), kMp4TestFrames, kMp4TestKeyInterval, 96, 64, 2);
  ASSERT_EQ(stream.frames.size(), static_cast<std::size_t>(kMp4TestFrames));
  const std::filesystem::path file = folder_ / "reordered.mp4";
  const std::int64_t first_dts = stream.frames.front().dts;
  {
    const UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(out.get(), 0);
    Mp4Writer writer(out.get(), stream.format);
    for (const Frame& frame : stream.frames)
      writer.Add(frame.bytes, frame.key, 5000 + (frame.dts - first_dts) * 40, (frame.pts - frame.dts) * 40);
    EXPECT_THROW(writer.Add(stream.frames[1].bytes, false, 9000, 1001), MediaError);
    writer.Finish(5000 + (stream.frames.back().dts - first_dts + 1) * 40);
  }
  const testing::Mp4Probe probe = testing::ProbeMp4(file);
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.frames, kMp4TestFrames);
  EXPECT_NEAR(probe.duration, kMp4TestFrames * 0.04, 1e-6);
  ASSERT_EQ(probe.packets.size(), static_cast<std::size_t>(kMp4TestFrames));
  std::vector<double> shown;
  int back = 0;
  for (std::size_t i = 0; i < probe.packets.size(); ++i) {
    shown.push_back(probe.packets[i].time);
    if (i > 0 && probe.packets[i].time < probe.packets[i - 1].time) ++back;
    EXPECT_EQ(probe.packets[i].key, stream.frames[i].key) << i;
  }
  EXPECT_GE(back, 5) << "packets in decoding order, their times in presentation order";
  std::sort(shown.begin(), shown.end());
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(shown[i], 0.04 * static_cast<double>(i), 1e-6) << i;
  const std::vector<Mp4Box> boxes = WalkMp4(FileBytes(file));
  EXPECT_NE(FindMp4Box(boxes, "moov/trak/mdia/minf/stbl/ctts"), nullptr) << "composition offsets";
}

// A browser's stream of a camera with B-frames: fragments in decoding order whose trun gives each sample's
// composition offset; read back whole by ffprobe, every frame decodes and the frames are shown a frame apart.
TEST_P(Mp4Codecs, FragmentsOfBFramesCarryCompositionOffsets) {
  const EncodedStream stream = EncodeStream(GetParam(), kMp4TestFrames, kMp4TestKeyInterval, 96, 64, 2);
  FragmentedMp4 fragmented(stream.format);
  std::vector<std::uint8_t> whole = fragmented.InitSegment();
  const std::int64_t first_dts = stream.frames.front().dts;
  for (int first = 0; first < kMp4TestFrames; first += kMp4TestKeyInterval) {
    std::vector<FragmentedMp4::Sample> group;
    for (int i = first; i < first + kMp4TestKeyInterval; ++i) {
      const Frame& frame = stream.frames[static_cast<std::size_t>(i)];
      group.push_back({frame.bytes, frame.key, 5000 + (frame.dts - first_dts) * 40, (frame.pts - frame.dts) * 40});
    }
    const std::vector<std::uint8_t> bytes = fragmented.Fragment(group, 5000 + (first + kMp4TestKeyInterval) * 40);
    const std::vector<Mp4Box> boxes = WalkMp4(bytes);
    const Mp4Box* trun = FindMp4Box(boxes, "moof/traf/trun");
    ASSERT_NE(trun, nullptr);
    EXPECT_EQ(Mp4U32(bytes, trun->offset + 8) & 0xffffffu, 0x000F01u) << "with composition offsets";
    for (std::size_t s = 0; s < group.size(); ++s)
      EXPECT_EQ(Mp4U32(bytes, trun->offset + 20 + 16 * s + 12),
                static_cast<std::uint32_t>(group[s].presentation_ms * 90));
    whole.insert(whole.end(), bytes.begin(), bytes.end());
  }
  std::vector<FragmentedMp4::Sample> late = {{stream.frames[1].bytes, false, 99'000, 1001}};
  EXPECT_THROW(fragmented.Fragment(late, 99'040), MediaError);
  const std::filesystem::path file = folder_ / "fragments.mp4";
  WriteBytes(file, std::string(whole.begin(), whole.end()));
  const testing::Mp4Probe probe = testing::ProbeMp4(file);
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.frames, kMp4TestFrames);
  ASSERT_EQ(probe.packets.size(), static_cast<std::size_t>(kMp4TestFrames));
  std::vector<double> shown;
  for (const auto& packet : probe.packets) shown.push_back(packet.time);
  EXPECT_FALSE(std::is_sorted(shown.begin(), shown.end())) << "packets in decoding order";
  std::sort(shown.begin(), shown.end());
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_NEAR(shown[i] - shown[i - 1], 0.04, 1e-6) << i;
}

TEST_P(Mp4Codecs, AClipRefusesWhatItCannotHoldExactly) {
  const std::filesystem::path file = folder_ / "clip.mp4";
  const UniqueFd out(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_GE(out.get(), 0);
  Mp4Writer writer(out.get(), stream_.format);
  EXPECT_THROW(writer.Finish(), MediaError) << "no frames";
  EXPECT_THROW(writer.Add(stream_.frames[1].bytes, false, 0), MediaError) << "a first frame not a key frame";
  EXPECT_THROW(writer.Add(std::vector<std::uint8_t>{1, 2, 3}, true, 0), MediaError) << "no NAL unit";
  EXPECT_TRUE(writer.Continues(stream_.format));
  StreamFormat other = stream_.format;
  other.width = 128;
  EXPECT_FALSE(writer.Continues(other));
  other = stream_.format;
  other.parameter_sets.back() ^= 1;
  EXPECT_FALSE(writer.Continues(other));
  StreamFormat jpeg{Codec::kMjpeg, 96, 64, {}};
  EXPECT_THROW(Mp4Writer(out.get(), jpeg), MediaError);
  StreamFormat bare = stream_.format;
  bare.parameter_sets.clear();
  EXPECT_THROW(FragmentedMp4{bare}, MediaError);
}

TEST_P(Mp4Codecs, FragmentsCarryTheFramesTimesAndKeyFlagsAfterAnInitSegment) {
  FragmentedMp4 fragmented(stream_.format);
  const std::vector<std::uint8_t>& init = fragmented.InitSegment();
  const std::vector<Mp4Box> init_boxes = WalkMp4(init);
  ASSERT_EQ(init_boxes.size(), 2u);
  EXPECT_EQ(init_boxes[0].type, "ftyp");
  EXPECT_EQ(init_boxes[1].type, "moov");
  EXPECT_NE(FindMp4Box(init_boxes, "moov/mvex/trex"), nullptr);
  const Mp4Box* mdhd = FindMp4Box(init_boxes, "moov/trak/mdia/mdhd");
  ASSERT_NE(mdhd, nullptr);
  const bool long_times = init[mdhd->offset + 8] == 1;
  EXPECT_EQ(Mp4U32(init, mdhd->offset + (long_times ? 28 : 20)), 90'000u) << "the time scale";
  const Mp4Box* tkhd = FindMp4Box(init_boxes, "moov/trak/tkhd");
  ASSERT_NE(tkhd, nullptr);
  EXPECT_EQ(Mp4U32(init, tkhd->offset + (init[tkhd->offset + 8] == 1 ? 28 : 20)), FragmentedMp4::kTrackId);
  const std::string entry = std::string("moov/trak/mdia/minf/stbl/stsd/") + EntryOf(GetParam());
  EXPECT_NE(FindMp4Box(init_boxes, entry + "/" + ConfigurationOf(GetParam())), nullptr);

  // A group of pictures a fragment, then the last group a frame a fragment.
  std::vector<std::vector<FragmentedMp4::Sample>> groups;
  for (int first = 0; first < 20; first += kMp4TestKeyInterval) groups.emplace_back();
  for (int i = 20; i < kMp4TestFrames; ++i) groups.emplace_back();
  for (int i = 0; i < kMp4TestFrames; ++i) {
    const std::size_t group =
        i < 20 ? static_cast<std::size_t>(i / kMp4TestKeyInterval) : static_cast<std::size_t>(i - 18);
    groups[group].push_back(
        {stream_.frames[static_cast<std::size_t>(i)].bytes, i % kMp4TestKeyInterval == 0, JitteredMs(5000, i)});
  }
  std::vector<std::uint8_t> whole = init;
  const std::vector<std::uint8_t> parameter_set = FirstParameterSet(stream_.format);
  std::uint32_t sequence = 0;
  int index = 0;
  for (const auto& group : groups) {
    const std::int64_t end = JitteredMs(5000, index + static_cast<int>(group.size()));
    const std::vector<std::uint8_t> bytes = fragmented.Fragment(group, end);
    const std::vector<Mp4Box> boxes = WalkMp4(bytes);
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_EQ(boxes[0].type, "moof");
    ASSERT_EQ(boxes[1].type, "mdat");
    const Mp4Box* mfhd = FindMp4Box(boxes, "moof/mfhd");
    const Mp4Box* tfhd = FindMp4Box(boxes, "moof/traf/tfhd");
    const Mp4Box* tfdt = FindMp4Box(boxes, "moof/traf/tfdt");
    const Mp4Box* trun = FindMp4Box(boxes, "moof/traf/trun");
    ASSERT_TRUE(mfhd && tfhd && tfdt && trun);
    EXPECT_EQ(Mp4U32(bytes, mfhd->offset + 12), ++sequence);
    EXPECT_EQ(Mp4U32(bytes, tfhd->offset + 8) & 0x020000u, 0x020000u) << "based at its moof";
    EXPECT_EQ(Mp4U32(bytes, tfhd->offset + 12), FragmentedMp4::kTrackId);
    ASSERT_EQ(bytes[tfdt->offset + 8], 1) << "a 64-bit tfdt";
    EXPECT_EQ(Mp4U64(bytes, tfdt->offset + 12), static_cast<std::uint64_t>(JitteredMs(5000, index) * 90));
    EXPECT_EQ(Mp4U32(bytes, trun->offset + 8) & 0xffffffu, 0x000701u);
    ASSERT_EQ(Mp4U32(bytes, trun->offset + 12), group.size());
    EXPECT_EQ(boxes[0].offset + Mp4U32(bytes, trun->offset + 16), boxes[1].offset + 8) << "the data offset";
    std::size_t payload = 0;
    std::size_t at = boxes[1].offset + 8;
    for (std::size_t s = 0; s < group.size(); ++s, ++index) {
      const std::size_t field = trun->offset + 20 + 12 * s;
      EXPECT_EQ(Mp4U32(bytes, field),
                static_cast<std::uint32_t>((JitteredMs(0, index + 1) - JitteredMs(0, index)) * 90))
          << index;
      const std::uint32_t size = Mp4U32(bytes, field + 4);
      EXPECT_EQ(Mp4U32(bytes, field + 8),
                group[s].key ? FragmentedMp4::kKeySampleFlags : FragmentedMp4::kOtherSampleFlags)
          << index;
      // Length-prefixed NAL units filling the sample exactly, none of them a parameter set.
      const std::size_t end_of_sample = at + size;
      while (at < end_of_sample) {
        const std::uint32_t length = Mp4U32(bytes, at);
        ASSERT_LE(at + 4 + length, end_of_sample) << index;
        EXPECT_FALSE(IsParameterSet(GetParam(), std::span(bytes).subspan(at + 4, length))) << index;
        at += 4 + length;
      }
      payload += size;
    }
    EXPECT_EQ(payload + 8, boxes[1].size);
    EXPECT_FALSE(Holds(bytes, 0, bytes.size(), parameter_set));
    whole.insert(whole.end(), bytes.begin(), bytes.end());
  }
  const std::filesystem::path file = folder_ / "fragmented.mp4";
  WriteBytes(file, std::string(whole.begin(), whole.end()));
  const testing::Mp4Probe probe = testing::ProbeMp4(file);
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.codec_tag, EntryOf(GetParam()));
  EXPECT_EQ(probe.frames, kMp4TestFrames);
  ASSERT_EQ(probe.packets.size(), static_cast<std::size_t>(kMp4TestFrames));
  for (int i = 0; i < kMp4TestFrames; ++i) {
    EXPECT_NEAR(probe.packets[static_cast<std::size_t>(i)].time, JitteredMs(5000, i) / 1000.0, 1e-6) << i;
    EXPECT_EQ(probe.packets[static_cast<std::size_t>(i)].key, i % kMp4TestKeyInterval == 0) << i;
  }
}

TEST_P(Mp4Codecs, AFragmentIsBoundedAndItsTimesOnlyGrow) {
  FragmentedMp4 fragmented(stream_.format);
  const std::span<const std::uint8_t> key = stream_.frames[0].bytes;
  EXPECT_THROW(fragmented.Fragment({}, 0), MediaError);
  const std::vector<FragmentedMp4::Sample> too_many(FragmentedMp4::kMostSamples + 1, {key, true, 0});
  EXPECT_THROW(fragmented.Fragment(too_many, 40), MediaError);
  const std::vector<FragmentedMp4::Sample> before_zero{{key, true, -1}};
  EXPECT_THROW(fragmented.Fragment(before_zero, 40), MediaError);
  // Times that stand still or go back become a tick after the one before, also in the next fragment.
  const std::vector<FragmentedMp4::Sample> still{{key, true, 1000}, {stream_.frames[1].bytes, false, 1000}};
  const std::vector<std::uint8_t> first = fragmented.Fragment(still, 900);
  const std::vector<Mp4Box> first_boxes = WalkMp4(first);
  const Mp4Box* trun = FindMp4Box(first_boxes, "moof/traf/trun");
  ASSERT_NE(trun, nullptr);
  EXPECT_EQ(Mp4U32(first, trun->offset + 20), 1u);
  EXPECT_EQ(Mp4U32(first, trun->offset + 32), 1u) << "an end not after the last frame gives it one tick";
  const std::vector<FragmentedMp4::Sample> back{{stream_.frames[2].bytes, false, 500}};
  const std::vector<std::uint8_t> second = fragmented.Fragment(back, 540);
  const std::vector<Mp4Box> second_boxes = WalkMp4(second);
  const Mp4Box* tfdt = FindMp4Box(second_boxes, "moof/traf/tfdt");
  ASSERT_NE(tfdt, nullptr);
  EXPECT_EQ(Mp4U64(second, tfdt->offset + 12), 1000u * 90 + 2);
  // A stream's next stretch numbers its fragments on from the last one of the stretch before.
  EXPECT_EQ(fragmented.Sequence(), 2u);
  FragmentedMp4 next(stream_.format, fragmented.Sequence());
  const std::vector<std::uint8_t> third = next.Fragment(still, 1100);
  const std::vector<Mp4Box> third_boxes = WalkMp4(third);
  const Mp4Box* mfhd = FindMp4Box(third_boxes, "moof/mfhd");
  ASSERT_NE(mfhd, nullptr);
  EXPECT_EQ(Mp4U32(third, mfhd->offset + 12), 3u);
}

INSTANTIATE_TEST_SUITE_P(StandardCodecs, Mp4Codecs, ::testing::Values(Codec::kH264, Codec::kH265),
                         [](const auto& info) { return std::string(CodecName(info.param)); });

}  // namespace
}  // namespace kd::media
