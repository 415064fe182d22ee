/*
 * Checks the memory stream adaptors: seeking, copying from another stream, buffer growth, and a
 * read-only clone that shares its source's block. The adaptor works through an inner stream, so
 * tests compare the position, size and bytes of both. StringStream plays the foreign source,
 * including one that runs dry early. A clone gets its data through CloneFrom, which takes over
 * block, size and position as they are at that moment.
 */
#include "foundation/stream_adaptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>

#include "foundation/class_library.h"
#include "foundation/stream_exceptions.h"

namespace kd {
namespace {

// A class-library stream over a string; at most `deliverable` bytes can be read in all, like a socket
// that closes after that many.
class StringStream : public TStream {
 public:
  explicit StringStream(std::string bytes, std::int64_t deliverable = INT64_MAX)
      : bytes_(std::move(bytes)), deliverable_(deliverable) {}

  std::int32_t Read(void* buffer, std::int32_t count) override {
    const std::int64_t available = std::min<std::int64_t>(bytes_.size() - position_, deliverable_);
    // A short count is how the end shows. With 4000 bytes and 1500 deliverable, a read of 4000
    // returns 1500, and the next one returns 0 because the allowance is used up.
    const auto n = static_cast<std::int32_t>(std::clamp<std::int64_t>(available, 0, count));
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    deliverable_ -= n;
    return n;
  }
  // Accepts nothing, since the tests use this class only as a source.
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t base = origin == TSeekOrigin::kBeginning ? 0
                              : origin == TSeekOrigin::kCurrent ? position_
                                                                : static_cast<std::int64_t>(bytes_.size());
    position_ = base + offset;
    return position_;
  }
  void SetSize(std::int64_t) override {}

 private:
  std::string bytes_;
  std::int64_t deliverable_;
  std::int64_t position_ = 0;
};

// Takes the length from the inner stream because the block is larger than its contents and the
// bytes carry no terminator.
std::string AdaptorContents(const GHSTMemoryStream& stream) {
  return std::string(stream.GetBuffer(), stream.GetStream()->GetSize());
}

TEST(GHSTMemoryStreamTest, SeekOrigins) {
  GHSTMemoryStream stream;
  stream.Write("0123456789", 10);
  struct Case {
    std::int32_t offset;
    std::uint16_t origin;
    std::int32_t position;
  };
  // The rows share one stream and depend on their order, since origin 1 counts from where the
  // previous row stopped: 10 - 3 = 7, and later 4 + 20 = 24. Going past the end is allowed and
  // leaves the size at 10.
  const Case cases[] = {{0, 2, 10}, {-3, 1, 7}, {-2, 2, 8}, {4, 0, 4}, {20, 1, 24}};
  for (const Case& c : cases) {
    EXPECT_EQ(stream.Seek(c.offset, c.origin), c.position) << c.offset << " from " << c.origin;
    EXPECT_EQ(stream.GetStream()->GetPosition(), static_cast<std::uint32_t>(c.position));
  }
  EXPECT_EQ(stream.GetSize(), 10);
  EXPECT_EQ(stream.GetPosition(), 24);

  try {
    // An unknown origin throws before anything moves, so the position is still 24 afterwards.
    stream.Seek(0, 3);
    ADD_FAILURE() << "origin 3 accepted";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "seek not");
  }
  EXPECT_THROW(stream.Seek(std::int64_t{0}, static_cast<TSeekOrigin>(3)), EStreamError);
  EXPECT_EQ(stream.GetPosition(), 24);
}

TEST(GHSTMemoryStreamTest, SixtyFourBitSeekUsesTheLow32Bits) {
  GHSTMemoryStream stream;
  stream.Write("0123456789", 10);
  EXPECT_EQ(stream.Seek((std::int64_t{1} << 32) + 5, TSeekOrigin::kBeginning), 5);
  // The result's high half is 0, so a position past 2^31 stays positive.
  EXPECT_EQ(stream.Seek(std::int64_t{0xFFFFFFF0}, TSeekOrigin::kBeginning), std::int64_t{0xFFFFFFF0});
  // Cut to 32 bits, -1 becomes 0xFFFFFFFF; added to the end at 10 it wraps around to 9.
  EXPECT_EQ(stream.Seek(std::int64_t{-1}, TSeekOrigin::kEnd), 9);

  // The size is cut the same way, from 2^32 + 3 to 3, and the position, which stood at 9, is
  // pulled back to the new end.
  stream.SetSize((std::int64_t{1} << 32) + 3);
  EXPECT_EQ(stream.GetStream()->GetSize(), 3u);
  EXPECT_EQ(stream.GetPosition(), 3);
}

TEST(GHSTMemoryStreamTest, CopyFromCountZeroTakesTheWholeSource) {
  StringStream source("0123456789");
  // Starting in the middle proves that count 0 rewinds the source first: 10 bytes arrive, not the
  // 5 that remain.
  source.SetPosition(5);
  GHSTMemoryStream stream;
  EXPECT_EQ(stream.CopyFrom(source, 0), 10);
  EXPECT_EQ(AdaptorContents(stream), "0123456789");
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());

  source.SetPosition(2);
  // A count above 0 copies from the source's current position. The bytes 234 overwrite offsets 4
  // to 6, the rest stays, and the position ends at 7.
  stream.Seek(4, 0);
  EXPECT_EQ(stream.CopyFrom(source, 3), 3);
  EXPECT_EQ(AdaptorContents(stream), "0123234789");
  EXPECT_EQ(stream.GetPosition(), 7);
}

TEST(GHSTMemoryStreamTest, CopyFromAClosedSourceAdvancesByWhatCame) {
  GHSTMemoryStream stream;
  const std::string stale(5000, 'S');
  stream.Write(stale.data(), 5000);
  stream.GetStream()->Clear();

  // The source promises 4000 bytes but yields 1500. Size and position must follow what arrived, or
  // the contents would include bytes that no read delivered.
  StringStream socket(std::string(4000, 'j'), 1500);
  EXPECT_EQ(stream.CopyFrom(socket, 4000), 1500);
  EXPECT_EQ(stream.GetSize(), 1500);
  EXPECT_EQ(stream.GetPosition(), 1500);
  EXPECT_EQ(AdaptorContents(stream), std::string(1500, 'j'));
}

TEST(GHSTMemoryStreamTest, ReadsAndWritesThroughTheInnerStream) {
  GHSTMemoryStream stream;
  EXPECT_EQ(stream.Write("abcdef", 6), 6);
  // Capacity grows in steps of 8192: 6 bytes take one step, and the 20000 reserved below take
  // three, 24576.
  EXPECT_EQ(stream.GetCapacity(), 8192u);
  stream.SetPosition(1);
  char bytes[8] = {};
  EXPECT_EQ(stream.Read(bytes, 3), 3);
  EXPECT_EQ(std::string(bytes, 3), "bcd");
  EXPECT_EQ(stream.Read(bytes, -1), 0);
  stream.Reserve(20000);
  EXPECT_EQ(stream.GetCapacity(), 24576u);
  EXPECT_EQ(AdaptorContents(stream), "abcdef");
  // Freeing the block leaves the position alone: it was set to 1 and the read of 3 bytes moved it
  // to 4.
  stream.FreeBuffer();
  EXPECT_EQ(stream.GetCapacity(), 0u);
  EXPECT_EQ(stream.GetPosition(), 4);
}

TEST(GHSTCloneMemoryStreamTest, SharesTheSourceBlock) {
  GHSTMemoryStream source;
  source.Write("0123456789", 10);
  source.SetPosition(4);
  GHSTCloneMemoryStream clone;
  clone.CloneFrom(source);
  // Equal pointers show that the block is shared and not copied.
  EXPECT_EQ(clone.GetBuffer(), source.GetBuffer());
  EXPECT_EQ(clone.GetCapacity(), source.GetCapacity());
  EXPECT_EQ(clone.GetPosition(), 4);
  EXPECT_EQ(clone.GetSize(), 10);

  char bytes[16] = {};
  // Asks for 16 bytes but gets the 6 between position 4 and the end. The source's position does
  // not move with the clone's.
  EXPECT_EQ(clone.Read(bytes, sizeof bytes), 6);
  EXPECT_EQ(std::string(bytes, 6), "456789");
  EXPECT_EQ(source.GetPosition(), 4);
  EXPECT_EQ(clone.Seek(0, 0), 0);
  EXPECT_EQ(clone.Read(bytes, 2), 2);
  EXPECT_EQ(std::string(bytes, 2), "01");
}

TEST(GHSTCloneMemoryStreamTest, WritingIsForbiddenEvenForZeroBytes) {
  GHSTMemoryStream source;
  source.Write("01", 2);
  GHSTCloneMemoryStream clone;
  clone.CloneFrom(source);
  // A count of 0 must throw as well, so the refusal cannot depend on there being bytes to write.
  for (std::int32_t count : {0, 2}) {
    try {
      clone.Write("ab", count);
      ADD_FAILURE() << "write of " << count << " accepted";
    } catch (const EStreamError& e) {
      EXPECT_EQ(e.Message(), "GCloneMemoryStream Error: function Write is forbideen");
    }
  }
  // One byte more than the 8192-byte block holds; the clone refuses to grow and keeps its size.
  EXPECT_THROW(clone.SetSize(8193), EStreamOutOfRange);
  EXPECT_EQ(clone.GetSize(), 2);
}

TEST(GHSTCloneMemoryStreamTest, OnlyAMemoryStreamAdaptorCanBeCloned) {
  GHSTMemoryStream source;
  GHSTCloneMemoryStream first;
  first.CloneFrom(source);
  GHSTCloneMemoryStream second;
  // The source must be the memory stream adaptor itself. Another clone is refused just like an
  // unrelated stream.
  EXPECT_THROW(second.CloneFrom(first), std::bad_cast);
  StringStream other("abc");
  EXPECT_THROW(second.CloneFrom(other), std::bad_cast);
}

}  // namespace
}  // namespace kd
