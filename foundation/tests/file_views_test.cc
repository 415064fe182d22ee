/*
 * Exercises read-only views of one open file: a full view that owns the file and part views that
 * Extract binds to a window of it. The fixture writes a file whose bytes follow from their
 * offsets, so a read is checked by computing the same range again. The views share one position
 * and one read error, so many cases act through one view and look at the result through another.
 * The full view has to be open before a window is extracted, and Close puts size, position and
 * error back to zero.
 */
#include "foundation/file_views.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/stream_exceptions.h"
#include "platform/fd/unique_fd.h"

namespace kd {
namespace {

constexpr std::uint32_t kFileSize = 1000;

// The factor 7 shares no divisor with 251, so the pattern repeats only after 251 bytes and a read
// that is off by a few bytes does not match. Offset 100 gives 700 % 251 = 198.
char ByteAt(std::uint32_t offset) { return static_cast<char>(offset * 7 % 251); }

std::string Expected(std::uint32_t from, std::uint32_t count) {
  std::string bytes;
  for (std::uint32_t i = from; i < from + count; ++i) bytes.push_back(ByteAt(i));
  return bytes;
}

// The string is cut to the count that Read returned, so one comparison checks both the length and
// the content, and a read that delivers nothing gives "".
std::string ReadString(GStream& view, std::uint32_t count) {
  std::string bytes(count, '\0');
  bytes.resize(view.Read(bytes.data(), count));
  return bytes;
}

// A refused window must throw and also leave the part view unbound, with no size, no position and
// nothing to read. This holds for a view that was bound before: the first refusal below gets one
// still bound to 900 + 100.
void ExpectExtractRefused(GSpecialFullFileStream& full, GSpecialPartFileStream& part, std::uint32_t shift,
                          std::uint32_t size) {
  try {
    full.Extract(part, shift, size);
    ADD_FAILURE() << "window " << shift << " + " << size << " accepted";
  } catch (const EStreamException& e) {
    EXPECT_STREQ(e.what(), "GSpecialFullFileStream::Extract: shift and/or size is not valid");
  }
  EXPECT_EQ(part.GetSize(), 0u);
  EXPECT_EQ(part.GetPosition(), 0u);
  char byte = 0;
  EXPECT_EQ(part.Read(&byte, 1), 0u);
}

// A 1000-byte "img.dat" in a folder of the test's own.
class FileViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep apart the folders of tests that run at the same time.
    dir_ = std::filesystem::temp_directory_path() / ("file_views_test_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "img.dat";
    std::ofstream out(path_, std::ios::binary);
    out << Expected(0, kFileSize);
  }
  // full_ may still hold the file open here, as members are destroyed after TearDown; POSIX allows
  // an open file to be removed.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::filesystem::path path_;
  GSpecialFullFileStream full_;
};

TEST_F(FileViewsTest, OpenGivesTheLengthAndPositionZero) {
  EXPECT_FALSE(full_.IsOpen());
  full_.Open(path_);
  EXPECT_TRUE(full_.IsOpen());
  EXPECT_EQ(full_.GetSize(), kFileSize);
  EXPECT_EQ(full_.GetPosition(), 0u);
  EXPECT_EQ(ReadString(full_, 10), Expected(0, 10));

  // Asked for more than remains, the full view delivers up to its size.
  full_.SetPosition(990);
  EXPECT_EQ(ReadString(full_, 100), Expected(990, 10));
  // The read stopped at 1000 after 10 of the 100 bytes, so the next one starts at the end and gets
  // nothing.
  EXPECT_EQ(full_.GetPosition(), kFileSize);
  EXPECT_EQ(ReadString(full_, 100), "");
}

// A failed Open names the path in its text and leaves the view closed but usable: the same object
// opens the real file afterwards.
TEST_F(FileViewsTest, MissingFileLeavesTheViewClosed) {
  const auto missing = dir_ / "none" / "img.dat";
  try {
    full_.Open(missing);
    ADD_FAILURE() << "opened a missing file";
  } catch (const EStreamException& e) {
    EXPECT_EQ(std::string(e.what()), "GSpecialStream: file: \"" + missing.string() + "\" + could not be opened");
    EXPECT_EQ(e.GetCode(), 0);
  }
  EXPECT_FALSE(full_.IsOpen());
  EXPECT_EQ(full_.GetSize(), 0u);
  full_.Open(path_);
  EXPECT_EQ(full_.GetSize(), kFileSize);
}

// A window may end exactly at the file's end: 900 + 100 = 1000 is accepted and 901 + 100 is not.
// An empty window at offset 1000 is accepted too.
TEST_F(FileViewsTest, ExtractChecksTheWindowAgainstTheFile) {
  full_.Open(path_);
  GSpecialPartFileStream part;
  full_.Extract(part, 900, 100);
  EXPECT_EQ(part.GetSize(), 100u);
  EXPECT_EQ(ReadString(part, 200), Expected(900, 100));

  ExpectExtractRefused(full_, part, 901, 100);
  full_.Extract(part, 0, kFileSize);
  full_.Extract(part, kFileSize, 0);
  // Offsets from a corrupted index must not wrap past the check.
  ExpectExtractRefused(full_, part, 0xFFFFFF00u, 0x200);
  // In 32 bits both sums wrap to 0x100, that is 256, which a plain comparison with 1000 would
  // accept.
  ExpectExtractRefused(full_, part, 0x200, 0xFFFFFF00u);
}

TEST_F(FileViewsTest, PartViewReadsOnlyItsWindow) {
  full_.Open(path_);
  GSpecialPartFileStream part;
  full_.Extract(part, 100, 50);
  // Positions are offsets in the file, not in the window, so a fresh view of 100 + 50 starts at
  // 100 and is used up at 150.
  EXPECT_EQ(part.GetPosition(), 100u);
  EXPECT_EQ(part.GetSize(), 50u);
  EXPECT_EQ(ReadString(part, 80), Expected(100, 50));
  EXPECT_EQ(part.GetPosition(), 150u);
  EXPECT_EQ(full_.GetPosition(), 150u);
  EXPECT_EQ(ReadString(part, 80), "");

  // Extracting again rebinds the view and moves the shared position.
  full_.Extract(part, 10, 5);
  EXPECT_EQ(full_.GetPosition(), 10u);
  EXPECT_EQ(ReadString(part, 80), Expected(10, 5));
}

// All views move one shared position; a view whose window does not hold it delivers nothing.
TEST_F(FileViewsTest, TwoPartViewsReadAlternately) {
  full_.Open(path_);
  GSpecialPartFileStream a;
  GSpecialPartFileStream b;
  full_.Extract(a, 100, 50);
  full_.Extract(b, 300, 50);
  // Extracting b moved the shared position to 300, outside a's window of 100 to 150.
  EXPECT_EQ(ReadString(a, 10), "");
  EXPECT_EQ(ReadString(b, 20), Expected(300, 20));
  EXPECT_EQ(a.GetPosition(), 320u);

  a.SetPosition(100);
  EXPECT_EQ(ReadString(a, 20), Expected(100, 20));
  EXPECT_EQ(ReadString(b, 20), "");
  EXPECT_EQ(b.GetPosition(), 120u);

  // A position behind a window, as the full view can leave it, delivers nothing either.
  full_.SetPosition(600);
  EXPECT_EQ(ReadString(a, 20), "");
  EXPECT_EQ(ReadString(b, 20), "");
  EXPECT_EQ(full_.GetPosition(), 600u);
  b.SetPosition(340);
  // The window of b ends at 350, so only 10 of the 20 bytes asked for are left from 340.
  EXPECT_EQ(ReadString(b, 20), Expected(340, 10));
}

// The views keep the sizes they took before the file was cut to 500 bytes. The window 400 to 600
// therefore delivers 100 bytes and stops. After that short read no view delivers anything, not
// even from offsets that still exist, until the file is closed and opened again.
TEST_F(FileViewsTest, ShortenedFileFailsUntilClose) {
  full_.Open(path_);
  GSpecialPartFileStream part;
  full_.Extract(part, 400, 200);
  std::filesystem::resize_file(path_, 500);

  EXPECT_EQ(ReadString(part, 200), Expected(400, 100));
  EXPECT_EQ(part.ReadError(), 0) << "the file only ended early";
  EXPECT_EQ(part.GetPosition(), 500u);
  part.SetPosition(400);
  EXPECT_EQ(ReadString(part, 10), "");
  full_.SetPosition(0);
  EXPECT_EQ(ReadString(full_, 10), "");

  full_.Close();
  EXPECT_FALSE(full_.IsOpen());
  EXPECT_EQ(full_.GetSize(), 0u);
  EXPECT_EQ(full_.GetPosition(), 0u);
  // A second Close on a closed view has no effect.
  full_.Close();
  full_.Open(path_);
  EXPECT_EQ(full_.GetSize(), 500u);
  EXPECT_EQ(ReadString(full_, 10), Expected(0, 10));
}

// A read the system refuses keeps its error, for the reader to tell a gone drive from a short file, until closed.
TEST_F(FileViewsTest, AFailedReadKeepsItsErrorUntilClose) {
  full_.Open(UniqueFd(::open(path_.c_str(), O_WRONLY | O_CLOEXEC)), path_);  // pread fails: EBADF
  GSpecialPartFileStream part;
  full_.Extract(part, 400, 200);
  // Opening and extracting succeed on the write-only descriptor, so the error stays 0 until the
  // first Read.
  EXPECT_EQ(part.ReadError(), 0);
  EXPECT_EQ(ReadString(part, 200), "");
  EXPECT_EQ(part.ReadError(), EBADF);
  EXPECT_EQ(full_.ReadError(), EBADF);
  full_.Close();
  EXPECT_EQ(full_.ReadError(), 0);
  full_.Open(path_);
  EXPECT_EQ(ReadString(full_, 10), Expected(0, 10));
  EXPECT_EQ(full_.ReadError(), 0);
}

// Each of these calls throws through the base interface whatever the state of the view: full, part
// or never opened. A count of 0 does not exempt CopyFrom.
TEST_F(FileViewsTest, WritingAndBufferOperationsAreForbidden) {
  full_.Open(path_);
  GSpecialPartFileStream part;
  full_.Extract(part, 0, 10);
  GSpecialFullFileStream closed;
  char byte = 0;
  struct Case {
    std::function<void(GStream&)> call;
    const char* text;
  };
  const Case cases[] = {
      {[&](GStream& s) { s.SetBuffer(&byte, 1); }, "GSpecialFileStream Failed: Function Buffer is forbidden"},
      {[](GStream& s) { s.GetBuffer(); }, "GSpecialFileStream Failed: Function Buffer is forbidden"},
      {[](GStream& s) { s.SetSize(1); }, "GSpecialFileStream Failed: Function Size is forbidden"},
      {[](GStream& s) { s.Write("a", 1); }, "GSpecialFileStream Failed: Function Write is forbidden"},
      {[](GStream& s) { s.Write("a"); }, "GSpecialFileStream Failed: Function Write is forbidden"},
      {[](GStream& s) { s.CopyFrom(s, 0); }, "GSpecialFileStream Failed: Function CopyFrom is forbidden"},
      {[](GStream& s) { s.GetCapacity(); }, "GSpecialFileStream Failed: Function Capacity is forbidden"},
      {[](GStream& s) { s.Clear(); }, "GSpecialFileStream Failed: Function Clear is forbidden"},
  };
  for (GStream* view : std::vector<GStream*>{&full_, &part, &closed}) {
    for (const Case& c : cases) {
      try {
        c.call(*view);
        ADD_FAILURE() << "allowed: " << c.text;
      } catch (const EStreamException& e) {
        EXPECT_STREQ(e.what(), c.text);
      }
    }
  }
  // The refused calls moved neither the shared position nor the window, so the part still reads
  // from its start.
  EXPECT_EQ(ReadString(part, 10), Expected(0, 10));
}

}  // namespace
}  // namespace kd
