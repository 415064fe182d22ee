/*
 * Checks an in-memory byte stream through its visible state: block address, capacity, size,
 * position and contents. Capacity gained by growth comes in whole steps of 8192, and the position
 * may lie beyond the size; the tests follow writes, cuts, copies and buffer hand-overs through
 * these values. The last group works on a clone that points at another stream's block, so it can
 * read and resize within that block but neither write nor grow.
 */
#include "foundation/memory_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/stream_exceptions.h"

namespace kd {
namespace {

std::string MemoryContents(const GBaseMemoryStream& stream) {
  return std::string(stream.GetBuffer(), stream.GetSize());
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Raises the given exception type with exactly the given text, code 0 and flag 1.
template <class E, class F>
void ExpectStreamError(F&& call, const char* text) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << text;
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), text);
    EXPECT_EQ(e.GetCode(), 0);
    EXPECT_EQ(e.GetFlag(), 1);
  }
}

TEST(GMemoryStreamTest, GrowsInStepsOf8192KeepingTheWrittenBytes) {
  GMemoryStream stream;
  EXPECT_EQ(stream.GetBuffer(), nullptr);
  stream.Write("a", 1);
  EXPECT_EQ(stream.GetCapacity(), 8192u);
  EXPECT_EQ(stream.GetSize(), 1u);
  EXPECT_EQ(stream.GetPosition(), 1u);

  // One byte is already stored, so 8192 more make 8193, one past the first block: the capacity
  // must step to 2 * 8192 = 16384 and the first byte must survive the move.
  const std::string rest(8192, 'b');
  stream.Write(rest.data(), static_cast<std::uint32_t>(rest.size()));
  EXPECT_EQ(stream.GetCapacity(), 16384u);
  EXPECT_EQ(stream.GetSize(), 8193u);
  EXPECT_EQ(MemoryContents(stream), "a" + rest);
}

TEST(GMemoryStreamTest, ReserveWithinTheCapacityChangesNothing) {
  GMemoryStream stream(100);
  char* block = stream.GetBuffer();
  // The argument is a total capacity, not extra room: with 100 bytes stored, 8192 still fits the
  // present block.
  for (std::uint32_t n : {0u, 1u, 8191u, 8192u}) {
    stream.Reserve(n);
    EXPECT_EQ(stream.GetBuffer(), block) << n;
    EXPECT_EQ(stream.GetCapacity(), 8192u) << n;
    EXPECT_EQ(stream.GetSize(), 100u) << n;
  }
  stream.Reserve(8193);
  EXPECT_EQ(stream.GetCapacity(), 16384u);
  EXPECT_EQ(stream.GetSize(), 100u);
}

TEST(GMemoryStreamTest, SizedConstructorRoundsTheCapacityUp) {
  struct Case {
    std::uint32_t size, capacity;
  };
  // 600000 / 8192 is a little over 73, so 74 steps are needed: 74 * 8192 = 606208. Size 0 gets no
  // block at all, and 8192 and 8193 sit on either side of a step.
  for (const Case& c : {Case{0, 0}, Case{1, 8192}, Case{8192, 8192}, Case{8193, 16384}, Case{600000, 606208}}) {
    GMemoryStream stream(c.size);
    EXPECT_EQ(stream.GetSize(), c.size);
    EXPECT_EQ(stream.GetCapacity(), c.capacity);
    EXPECT_EQ(stream.GetPosition(), 0u);
    EXPECT_EQ(stream.GetBuffer() == nullptr, c.size == 0);
  }
}

TEST(GMemoryStreamTest, PositionPastTheSize) {
  GMemoryStream stream;
  stream.Write("xxxxxxxxxxxxxxxxxxxx");
  stream.SetSize(5);
  EXPECT_EQ(stream.GetPosition(), 5u);

  EXPECT_EQ(stream.SetPosition(10), 10u);
  char byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), 0u);
  EXPECT_EQ(stream.GetPosition(), 10u);

  // The gap between the old size and the position keeps what the block held.
  EXPECT_EQ(stream.Write("yy"), 2u);
  // Writing 2 bytes at 10 ends at 12. Bytes 0 to 4 were data, 5 to 9 are leftovers of the first
  // write, and 10 and 11 are new.
  EXPECT_EQ(stream.GetSize(), 12u);
  EXPECT_EQ(MemoryContents(stream), "xxxxxxxxxxyy");
}

TEST(GMemoryStreamTest, SetSizeCutsThePositionResizeDoesNot) {
  GMemoryStream stream;
  stream.Write("0123456789");
  stream.Resize(4);
  EXPECT_EQ(stream.GetSize(), 4u);
  EXPECT_EQ(stream.GetPosition(), 10u);
  stream.SetPosition(10);
  stream.SetSize(4);
  EXPECT_EQ(stream.GetSize(), 4u);
  EXPECT_EQ(stream.GetPosition(), 4u);
}

TEST(GMemoryStreamTest, ClearKeepsTheBlockFreeBufferKeepsThePosition) {
  GMemoryStream stream;
  stream.Write("abc");
  char* block = stream.GetBuffer();
  stream.Clear();
  EXPECT_EQ(stream.GetSize(), 0u);
  EXPECT_EQ(stream.GetPosition(), 0u);
  const std::string full(8192, 'z');
  stream.Write(full.data(), 8192);
  EXPECT_EQ(stream.GetBuffer(), block);
  EXPECT_EQ(stream.GetCapacity(), 8192u);

  stream.SetPosition(17);
  // FreeBuffer resets size and capacity, but a caller who wants to start again at 0 has to move
  // the position itself.
  stream.FreeBuffer();
  EXPECT_EQ(stream.GetBuffer(), nullptr);
  EXPECT_EQ(stream.GetSize(), 0u);
  EXPECT_EQ(stream.GetCapacity(), 0u);
  EXPECT_EQ(stream.GetPosition(), 17u);
}

TEST(GMemoryStreamTest, SetBufferCutsSizeAndPositionAndAdoptsTheBlock) {
  GMemoryStream stream;
  stream.Write("0123456789");
  const auto free_block = [](char* block) { GMemoryStream::FreeBlock(block); };
  // SetBuffer does not release the block it replaces, so the test takes charge of the old one here
  // and hands it back through FreeBlock.
  std::unique_ptr<char[], decltype(free_block)> old(stream.GetBuffer(), free_block);
  std::unique_ptr<char[], decltype(free_block)> fresh(GMemoryStream::NewBlock(4), free_block);
  std::memcpy(fresh.get(), "wxyz", 4);
  // release() gives the block up to the stream, since two owners would free it twice. Size and
  // position, both 10 before, are cut to the new capacity of 4.
  stream.SetBuffer(fresh.release(), 4);
  EXPECT_EQ(stream.GetCapacity(), 4u);
  EXPECT_EQ(stream.GetSize(), 4u);
  EXPECT_EQ(stream.GetPosition(), 4u);
  EXPECT_EQ(MemoryContents(stream), "wxyz");
}

TEST(GMemoryStreamTest, CopyFromWithCountZeroTakesTheWholeSource) {
  GMemoryStream source;
  source.Write("0123456789");
  source.SetPosition(3);
  GMemoryStream target;
  target.Write("ab");
  // Count 0 copies from the start, not from the source's position 3: 10 bytes arrive behind the 2
  // already there, giving 12, and the source ends at its own size.
  EXPECT_EQ(target.CopyFrom(source, 0), 10u);
  EXPECT_EQ(MemoryContents(target), "ab0123456789");
  EXPECT_EQ(target.GetPosition(), 12u);
  EXPECT_EQ(source.GetPosition(), 10u);
}

TEST(GMemoryStreamTest, CopyFromPlacesCountBytesAtThePosition) {
  GMemoryStream source;
  source.Write("0123456789");
  source.SetPosition(2);
  GMemoryStream target;
  target.Write("abcdefgh");
  target.SetPosition(3);
  // Bytes 2 to 5 of the source replace bytes 3 to 6 of the target. The copy ends at 7, inside the
  // old data, so the size stays 8 and "h" survives.
  EXPECT_EQ(target.CopyFrom(source, 4), 4u);
  EXPECT_EQ(MemoryContents(target), "abc2345h");
  EXPECT_EQ(target.GetPosition(), 7u);
  EXPECT_EQ(target.GetSize(), 8u);
}

// A source that runs out early must not leave the block's earlier bytes inside the data.
TEST(GMemoryStreamTest, CopyFromAShortSourceAdvancesByWhatCame) {
  GMemoryStream source;
  source.Write("0123456789");
  source.SetPosition(6);

  GMemoryStream target;
  // Filling and clearing first leaves 100 recognisable bytes in the block. Only 10 - 6 = 4 bytes
  // can come, so a size of 10 would expose six of them.
  const std::string stale(100, 'S');
  target.Write(stale.data(), 100);
  target.Clear();
  EXPECT_EQ(target.CopyFrom(source, 10), 4u);
  EXPECT_EQ(target.GetSize(), 4u);
  EXPECT_EQ(target.GetPosition(), 4u);
  EXPECT_EQ(MemoryContents(target), "6789");
}

// Gives each test a folder of its own, named after the process and the test so that parallel runs
// do not meet, and removes it with its contents afterwards.
class SaveToFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("memory_stream_test_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(SaveToFileTest, WritesFromThePositionToTheSize) {
  const auto path = dir_ / "photo.jpg";
  { std::ofstream(path) << "an older and longer content"; }
  GMemoryStream stream;
  stream.Write("0123456789");
  stream.SetPosition(4);
  stream.SaveToFile(path);
  EXPECT_EQ(ReadText(path), "456789");
  EXPECT_EQ(stream.GetPosition(), 10u);

  // With the position at the end there is nothing left to save, yet the file is still made. The
  // existence check is needed because ReadText returns "" for a missing file too.
  stream.SaveToFile(path);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ReadText(path), "");
  EXPECT_EQ(stream.GetPosition(), 10u);
}

TEST_F(SaveToFileTest, FailuresRaiseSaveErrorAndKeepThePosition) {
  { std::ofstream(dir_ / "plain") << "x"; }
  // The first two cannot be opened. The third opens and fails only when data is written, so the
  // position must be kept after a late failure as well.
  const std::filesystem::path targets[] = {
      dir_ / "missing" / "photo.jpg",  // folder does not exist
      dir_ / "plain" / "photo.jpg",    // below a regular file
      "/dev/full",                     // every write fails
  };
  GMemoryStream stream;
  stream.Write("0123456789");
  stream.SetPosition(2);
  for (const auto& target : targets) {
    SCOPED_TRACE(target.string());
    ExpectStreamError<EStreamSome>([&] { stream.SaveToFile(target); }, "save error");
    EXPECT_EQ(stream.GetPosition(), 2u);
  }
}

// Clones source_ at position 4. The clone uses source_'s block, so source_ is declared first and
// thus destroyed after the clone.
class GCloneMemoryStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.Write("0123456789");
    source_.SetPosition(4);
    clone_.CloneFrom(source_);
  }

  GMemoryStream source_;
  GCloneMemoryStream clone_;
};

TEST_F(GCloneMemoryStreamTest, SharesTheBlockAndMovesItsOwnPosition) {
  EXPECT_EQ(clone_.GetBuffer(), source_.GetBuffer());
  EXPECT_EQ(clone_.GetCapacity(), 8192u);
  char bytes[16] = {};
  EXPECT_EQ(clone_.Read(bytes, sizeof bytes), 6u);
  EXPECT_EQ(std::string(bytes, 6), "456789");
  EXPECT_EQ(clone_.GetPosition(), 10u);
  EXPECT_EQ(source_.GetPosition(), 4u);
  clone_.SetSize(2);
  EXPECT_EQ(clone_.GetPosition(), 2u);
  EXPECT_EQ(source_.GetSize(), 10u);
}

TEST_F(GCloneMemoryStreamTest, SizeBeyondTheCapacityIsRefused) {
  const char* text = "GCloneMemoryStream Error On Set Size: new size is larger then capacity";
  // The limit is the shared block's capacity of 8192, not the size of 10. A refused call must
  // leave size and position as they were.
  ExpectStreamError<EStreamOutOfRange>([&] { clone_.SetSize(8193); }, text);
  EXPECT_EQ(clone_.GetSize(), 10u);
  ExpectStreamError<EStreamOutOfRange>([&] { clone_.Resize(8193); }, text);
  EXPECT_EQ(clone_.GetSize(), 10u);
  EXPECT_EQ(clone_.GetPosition(), 4u);

  clone_.Resize(8192);
  EXPECT_EQ(clone_.GetSize(), 8192u);
  EXPECT_EQ(clone_.GetBuffer(), source_.GetBuffer());
}

TEST_F(GCloneMemoryStreamTest, WritingIsForbidden) {
  const char* write_text = "GCloneMemoryStream Error: function Write is forbideen";
  ExpectStreamError<EStreamException>([&] { clone_.Write("ab", 2); }, write_text);
  ExpectStreamError<EStreamException>([&] { clone_.Write(""); }, write_text);
  GMemoryStream other;
  other.Write("q");
  ExpectStreamError<EStreamException>([&] { clone_.CopyFrom(other, 1); },
                                      "GCloneMemoryStream Error: function CopyFrom is forbideen");
  EXPECT_EQ(clone_.GetSize(), 10u);
  EXPECT_EQ(clone_.GetPosition(), 4u);
  EXPECT_EQ(MemoryContents(source_), "0123456789");
}

}  // namespace
}  // namespace kd
