/*
 * Checks the stream descriptor's byte form and the minute reader on one small descriptor of two
 * stretches and four records. The parser tests alter the descriptor before Build or the bytes
 * after it and compare what Parse leaves in its output. The reader test writes the same descriptor
 * beside a 15-byte img.dat, so the offsets and sizes in TwoStretches must keep matching that text.
 */
#include "settings/archive_index/stream_minute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/archive_index/tests/archive_test_root.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using Record = StreamDescriptor::Record;
constexpr std::uint8_t kKey = StreamDescriptor::kKeyFlag;

// The refusal cases each break one thing that holds here: offsets run on without a gap (0+4, 4+6,
// 10+2, 12+3), and the second stretch begins at record 2, a key frame. The last record's 60020 ms
// lies past the minute and is still accepted.
StreamDescriptor TwoStretches() {
  StreamDescriptor descriptor;
  descriptor.header_flags = kKey | StreamDescriptor::kMotionFlag;
  descriptor.stretches = {{StreamCodec::kH264, 1920, 1080, 0, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}},
                          {StreamCodec::kH264, 640, 360, 2, {0, 0, 0, 1, 0x67, 0x4D, 0, 0, 0, 1, 0x68, 0xEE}}};
  descriptor.records = {{0, 0, 4, kKey}, {40, 4, 6, 0}, {80, 10, 2, kKey | 1}, {60'020, 12, 3, 0}};
  return descriptor;
}

TEST(StreamDescriptorTest, BuildsAndParsesBack) {
  const StreamDescriptor descriptor = TwoStretches();
  const std::vector<std::uint8_t> bytes = descriptor.Build();
  // Byte 6 is the version, here 1, the byte the later tests read and overwrite.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), std::string("KDSTRM\x01", 7) + '\0');
  StreamDescriptor parsed;
  ASSERT_TRUE(StreamDescriptor::Parse(bytes, parsed));
  EXPECT_EQ(parsed.header_flags, descriptor.header_flags);
  EXPECT_EQ(parsed.stretches, descriptor.stretches);
  EXPECT_EQ(parsed.records, descriptor.records);
  EXPECT_EQ(parsed.StretchOf(1), 0u);
  EXPECT_EQ(parsed.StretchOf(2), 1u);
  EXPECT_EQ(parsed.StretchOf(3), 1u);
  EXPECT_EQ(parsed.End(), 15u);
}

// A camera with B-frames: the second version, each record two bytes longer with its presentation delay; a
// minute without any delay stays the first version, byte for byte.
TEST(StreamDescriptorTest, PresentationDelaysTakeTheSecondVersionAndOnlyThen) {
  StreamDescriptor descriptor = TwoStretches();
  const std::vector<std::uint8_t> first = descriptor.Build();
  descriptor.records[1].presentation = 120;
  descriptor.records[3].presentation = StreamDescriptor::kMaxPresentationMs;
  const std::vector<std::uint8_t> second = descriptor.Build();
  EXPECT_EQ(second[6], StreamDescriptor::kReorderedVersion);
  EXPECT_EQ(second.size(), first.size() + 2 * descriptor.records.size());
  // Apart from the version and each record's last two bytes, the same bytes.
  const std::size_t records_at = first.size() - FileDescriptorRead::kRecordSize * descriptor.records.size();
  // Starts at 7 because byte 6 holds the version, and stops where the records begin, since from
  // there the longer records shift against the first version's.
  EXPECT_TRUE(
      std::equal(first.begin() + 7, first.begin() + static_cast<std::ptrdiff_t>(records_at), second.begin() + 7));
  // Skips one whole record to reach the second; its delay starts at byte 13, low byte first, so
  // 120 shows in this single byte.
  EXPECT_EQ(second[records_at + StreamDescriptor::kReorderedRecordSize + 13], 120);
  StreamDescriptor parsed;
  ASSERT_TRUE(StreamDescriptor::Parse(second, parsed));
  EXPECT_EQ(parsed.records, descriptor.records);
  EXPECT_EQ(parsed.stretches, descriptor.stretches);
  for (Record& record : descriptor.records) record.presentation = 0;
  EXPECT_EQ(descriptor.Build(), first);
  // A trailing piece shorter than a second version's record is ignored as in the first.
  std::vector<std::uint8_t> cut = second;
  // A record here is 15 bytes, so this leaves one byte of the fourth.
  cut.resize(cut.size() - 14);
  ASSERT_TRUE(StreamDescriptor::Parse(cut, parsed));
  EXPECT_EQ(parsed.records.size(), 3u);
}

// What a damaged or foreign file leaves: nothing for a header that is not one, the records before the first
// bad record otherwise.
TEST(StreamDescriptorTest, RefusesWhatBreaksTheForm) {
  using Bytes = std::vector<std::uint8_t>;
  // `change` sets what Build can still write, `damage` what only the finished bytes can show. With
  // a refused header, `records_kept` is not looked at.
  struct Case {
    const char* name;
    std::function<void(StreamDescriptor&)> change;  // before building
    std::function<void(Bytes&)> damage;             // after
    bool header_ok;
    std::size_t records_kept;
  };
  const auto none = [](auto&) {};
  const std::vector<Case> cases = {
      {"a JPEG minute's descriptor", none, [](Bytes& b) { b = {3, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0}; }, false, 0},
      {"another version", none, [](Bytes& b) { b[6] = 3; }, false, 0},
      {"no stretch", [](StreamDescriptor& d) { d.stretches.clear(); }, none, false, 0},
      {"an unknown codec", [](StreamDescriptor& d) { d.stretches[1].codec = static_cast<StreamCodec>(9); }, none, false,
       0},
      {"a first stretch after the first record", [](StreamDescriptor& d) { d.stretches[0].first_record = 1; }, none,
       false, 0},
      {"stretches out of order", [](StreamDescriptor& d) { d.stretches[1].first_record = 0; }, none, false, 0},
      {"parameter sets past the end", none, [](Bytes& b) { b.resize(30); }, false, 0},
      {"too many parameter bytes",
       [](StreamDescriptor& d) { d.stretches[0].parameter_sets.assign(StreamDescriptor::kMaxParameterBytes + 1, 0); },
       none, false, 0},
      {"a time past two minutes", [](StreamDescriptor& d) { d.records[3].ms = StreamDescriptor::kMaxMs + 1; }, none,
       true, 3},
      {"a gap in img.dat", [](StreamDescriptor& d) { d.records[1].offset = 5; }, none, true, 1},
      {"a stretch that starts without a key frame", [](StreamDescriptor& d) { d.records[2].flags = 0; }, none, true, 2},
      {"a trailing piece", none, [](Bytes& b) { b.resize(b.size() - 5); }, true, 3},
      {"a presentation delay past its bound",
       [](StreamDescriptor& d) {
         // An allowed delay on the record before: two records kept show that it is the bound, not
         // the delay itself, that stops the parse at record 2.
         d.records[1].presentation = 40;
         d.records[2].presentation = StreamDescriptor::kMaxPresentationMs + 1;
       },
       none, true, 2},
      // The second record's flags and time as the first one's delay: 10240 ms.
      {"a first version's records read as the second's", none, [](Bytes& b) { b[6] = 2; }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamDescriptor descriptor = TwoStretches();
    c.change(descriptor);
    Bytes bytes = descriptor.Build();
    c.damage(bytes);
    StreamDescriptor parsed;
    const bool whole = StreamDescriptor::Parse(bytes, parsed);
    if (!c.header_ok) {
      EXPECT_FALSE(whole);
      EXPECT_TRUE(parsed.records.empty());
      EXPECT_TRUE(parsed.stretches.empty());
      continue;
    }
    // A bad record makes Parse give false even though the records before it stay; only the cut
    // tail still counts as whole. The case is found by its name, so renaming it in the table means
    // renaming it here.
    EXPECT_EQ(whole, std::string(c.name) == "a trailing piece");
    EXPECT_EQ(parsed.records.size(), c.records_kept);
    ASSERT_FALSE(parsed.stretches.empty());
    // A stretch whose first record was not kept must go too: with the gap at record 1 only record
    // 0 stays, so a stretch left starting at 2 would fail here. With no records kept, the first
    // stretch, at 0, may stay.
    EXPECT_LE(parsed.stretches.back().first_record, parsed.records.empty() ? 0 : parsed.records.size() - 1);
  }
}

TEST(StreamMinuteReadTest, ReadsFramesAndIsNoJpegMinute) {
  testing::ArchiveTestRoot root;
  const fs::path folder = root.MakeMinute(5, MakeTm(2026, 12, 17, 9, 30, 0), 0);
  // Cut by the records' sizes 4, 6, 2 and 3: KEY0, delta0, KY, abc.
  testing::WriteFile(folder / "img.dat", "KEY0delta0KYabc");
  testing::WriteFile(folder / "streamdesc.dat", TwoStretches().Build());

  StreamMinuteRead reader;
  ASSERT_TRUE(reader.Open(folder, true));
  ASSERT_EQ(reader.Count(), 4);
  const std::vector<std::uint8_t> second = reader.Read(1);
  EXPECT_EQ(std::string(second.begin(), second.end()), "delta0");
  const std::vector<std::uint8_t> last = reader.Read(3);
  EXPECT_EQ(std::string(last.begin(), last.end()), "abc");
  // 4 is one past the last index; a wrong index throws, while a frame missing from img.dat gives
  // empty bytes.
  EXPECT_THROW(reader.Read(4), std::out_of_range);

  FileDescriptorRead jpeg;
  EXPECT_FALSE(jpeg.Open(folder, true)) << "a JPEG reader takes no standard camera's minute";

  // A frame described past img.dat's end (a crash between the two writes) is refused alone.
  testing::WriteFile(folder / "img.dat", "KEY0delta0KY");
  StreamMinuteRead shorter;
  ASSERT_TRUE(shorter.Open(folder, true));
  // Frame 2 ends at byte 12, exactly the new length, and is still read; frame 3 would need bytes
  // 12 to 14.
  EXPECT_FALSE(shorter.Read(2).empty());
  EXPECT_TRUE(shorter.Read(3).empty());
}

}  // namespace
}  // namespace kd
