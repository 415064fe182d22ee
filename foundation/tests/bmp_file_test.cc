/*
 * Checks how WinBitmap saves and loads BMP images: the layout of the file, loading from disk and
 * from memory, and what survives when either direction fails. MakeBmp builds an image byte by
 * byte, and PutU16 and PutU32 then bend single header fields at their offsets. Snapshot records a
 * bitmap before a load that must be refused and is compared with it afterwards. Files live in a
 * directory made for each test, and the save tests that drop rights or limit file size do so in a
 * forked child, since the test process could not undo that.
 */
#include "foundation/bmp_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "foundation/win_bitmap.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, not an error, so callers see the failure as
// a wrong size.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates, so an image written over a longer one leaves no old tail. The length checks need
// this: 60 bytes are later written over a file of 102.
void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian. The top byte is made unsigned before the shift because 0x80 or more shifted by 24
// does not fit an int.
std::uint32_t U32At(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutU16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A BMP file image as the system writes one, with a colour table whose entry i is (i * 3, 255 - i, i, 0)
// and rows whose bytes count up from seed; gap bytes may follow the table.
Bytes MakeBmp(int width, int height, int depth, int seed = 0, int gap = 0) {
  // Depths above 8 have no table. With 8 bits the rows start at 54 + 4 * 256 = 1078, with 24 bits
  // at 54.
  const int entries = BitmapColourEntries(depth);
  // Rows are padded to a multiple of 4 bytes: 13 pixels of 24 bits take 39 bytes and a stride of
  // 40.
  const std::size_t stride = static_cast<std::size_t>(BitmapStride(width, depth));
  const std::size_t offset = 54 + 4 * entries + gap;
  Bytes b(offset + stride * height, 0);
  PutU16(b, 0, kBmpType);
  // The fields set from here are the pixel offset at 10, header size at 14, width at 18, height at
  // 22, planes at 26, bit count at 28, image size at 34 and colours used at 46. The others stay 0,
  // the file size at 2 and the compression at 30 among them.
  PutU32(b, 10, static_cast<std::uint32_t>(offset));
  PutU32(b, 14, 40);
  PutU32(b, 18, static_cast<std::uint32_t>(width));
  PutU32(b, 22, static_cast<std::uint32_t>(height));
  PutU16(b, 26, 1);
  PutU16(b, 28, static_cast<std::uint16_t>(depth));
  PutU32(b, 34, static_cast<std::uint32_t>(stride * height));
  PutU32(b, 46, static_cast<std::uint32_t>(entries));
  for (int i = 0; i < entries; ++i) {
    b[54 + 4 * i] = static_cast<std::uint8_t>(i * 3);
    b[55 + 4 * i] = static_cast<std::uint8_t>(255 - i);
    b[56 + 4 * i] = static_cast<std::uint8_t>(i);
  }
  // A fixed filler makes rows that were read from the gap stand out.
  for (std::size_t i = 0; i < static_cast<std::size_t>(gap); ++i) b[54 + 4 * entries + i] = 0xCC;
  // The step 7 is odd, so the values repeat only after 256 bytes and a row read from the wrong
  // place does not match.
  for (std::size_t i = 0; i < stride * height; ++i) b[offset + i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// Everything a failed load must leave as it was.
struct Snapshot {
  // Copies the pixels, because a load may overwrite them in place. A bitmap without bits gives an
  // empty list.
  explicit Snapshot(const WinBitmap& b)
      : handle(b.Handle()), width(b.Width()), height(b.Height()), depth(b.BitsPerPixel()), info(b.Info()) {
    if (b.Record().bits != nullptr) {
      pixels.assign(b.Record().bits, b.Record().bits + b.Record().width_bytes * b.Record().height);
    }
  }
  // Comparing the handle as well catches a section that was re-made with the same geometry and
  // contents.
  bool operator==(const Snapshot& o) const {
    return handle == o.handle && width == o.width && height == o.height && depth == o.depth &&
           std::memcmp(&info, &o.info, sizeof info) == 0 && pixels == o.pixels;
  }
  const void* handle;
  int width, height, depth;
  BitmapInfo info;
  Bytes pixels;
};

class BmpFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("bmp_file_test." + std::to_string(getpid()) + "." +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // A test may have changed the directory's rights, so they are opened up before the removal.
    fs::permissions(dir_, fs::perms::all);
    fs::remove_all(dir_);
  }

  // Gives code and text as one string, such as "0 file corrupted", or "loaded" when nothing was
  // thrown. Exceptions other than EWBitmap pass through.
  static std::string LoadError(WinBitmap& bitmap, const fs::path& path) {
    try {
      bitmap.LoadFromFile(path);
    } catch (const EWBitmap& e) {
      return std::to_string(e.GetCode()) + " " + e.what();
    }
    return "loaded";
  }

  static std::string MemoryError(WinBitmap& bitmap, const Bytes& image) {
    try {
      bitmap.LoadFromMemory(image);
    } catch (const EWBitmap& e) {
      return std::to_string(e.GetCode()) + " " + e.what();
    }
    return "loaded";
  }

  fs::path dir_;
};

TEST_F(BmpFileTest, SavedFileLayoutFollowsTheDepth) {
  struct Case {
    int width, height, depth;
    std::size_t size;
    std::uint32_t offset;
  };
  // The size is the offset plus the padded rows: 3x2x8 gives 1078 + 2 * 4 = 1086, and 8x2x1 has
  // two table entries, so 62 + 2 * 4 = 70.
  for (const Case& c : {Case{3, 2, 8, 1086, 1078}, Case{2, 2, 24, 70, 54}, Case{8, 2, 1, 70, 62},
                        Case{3, 1, 4, 122, 118}, Case{3, 2, 16, 70, 54}, Case{2, 1, 32, 62, 54}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.depth);
    WinBitmap bitmap(nullptr, c.width, c.height, c.depth);
    std::memset(bitmap.Record().bits, 0x42, bitmap.Record().width_bytes * c.height);
    const fs::path path = dir_ / "out.bmp";
    ASSERT_TRUE(bitmap.SaveToFile(path));
    const Bytes b = ReadFile(path);
    EXPECT_EQ(b.size(), c.size);
    // Stops here on a short file, since the reads below would run past the vector.
    ASSERT_GE(b.size(), 54u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    // The saver leaves the file size and the reserved fields at 0.
    EXPECT_EQ(U32At(b, 2), 0u);
    EXPECT_EQ(U32At(b, 6), 0u);
    EXPECT_EQ(U32At(b, 10), c.offset);
    // The info header and table follow the 14-byte file header just as they lie in memory, so one
    // comparison covers both.
    EXPECT_EQ(std::memcmp(b.data() + 14, &bitmap.Info(), c.offset - 14), 0);
    EXPECT_EQ(std::memcmp(b.data() + c.offset, bitmap.Record().bits, c.size - c.offset), 0);
  }
}

TEST_F(BmpFileTest, RoundTripKeepsGeometryTableRowsAndBytes) {
  for (int depth : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    // Width 13 needs row padding at every depth but 32, and the padding bytes must survive the
    // round trip too.
    const Bytes original = MakeBmp(13, 5, depth, depth);
    const fs::path first = dir_ / "first.bmp";
    WriteFile(first, original);
    WinBitmap loaded;
    loaded.LoadFromFile(first);
    EXPECT_EQ(loaded.Width(), 13);
    EXPECT_EQ(loaded.Height(), 5);
    EXPECT_EQ(loaded.BitsPerPixel(), depth);

    const fs::path second = dir_ / "second.bmp";
    ASSERT_TRUE(loaded.SaveToFile(second));
    WinBitmap reloaded;
    reloaded.LoadFromFile(second);
    const fs::path third = dir_ / "third.bmp";
    ASSERT_TRUE(reloaded.SaveToFile(third));
    const Bytes written = ReadFile(second);
    EXPECT_EQ(written, ReadFile(third));
    // The rows are the file's; only the 8-bit table was replaced by the grey ramp of the new section.
    const std::size_t table_end = 54 + 4 * BitmapColourEntries(depth);
    // Must hold before the comparison below, which would otherwise read past the end of original.
    ASSERT_EQ(written.size(), original.size());
    EXPECT_TRUE(std::equal(written.begin() + table_end, written.end(), original.begin() + table_end));
    if (depth != 8) {
      EXPECT_TRUE(std::equal(written.begin() + 54, written.end(), original.begin() + 54));
    }
  }
}

TEST_F(BmpFileTest, MissingShortAndTruncatedFilesAreRefused) {
  WinBitmap bitmap(nullptr, 4, 4, 24);
  const Snapshot before(bitmap);
  EXPECT_EQ(LoadError(bitmap, dir_ / "missing.bmp"), "0 file not found");
  // A directory exists but cannot be read as an image, so it gets the other message.
  EXPECT_EQ(LoadError(bitmap, dir_), "0 file corrupted");

  const fs::path path = dir_ / "bad.bmp";
  WriteFile(path, Bytes(10, 'B'));
  EXPECT_EQ(LoadError(bitmap, path), "0 file corrupted");

  // Rows one byte short: refused before the section is re-made.
  Bytes truncated = MakeBmp(7, 3, 24);
  truncated.pop_back();
  WriteFile(path, truncated);
  EXPECT_EQ(LoadError(bitmap, path), "0 file corrupted");
  // The same for a bitmap that already has the file's geometry.
  WinBitmap same(nullptr, 7, 3, 24);
  // With matching geometry the load keeps the section, so rows read before the length check would
  // already have overwritten live pixels.
  const Snapshot same_before(same);
  EXPECT_EQ(LoadError(same, path), "0 file corrupted");
  EXPECT_TRUE(Snapshot(same) == same_before);
  EXPECT_TRUE(Snapshot(bitmap) == before);
}

TEST_F(BmpFileTest, WrongTypeAndPixelOffsetFieldsStillLoad) {
  const fs::path path = dir_ / "odd.bmp";
  Bytes b = MakeBmp(3, 3, 24);
  b[0] = 'X';
  b[1] = 'Y';
  // LoadFromFile ignores this offset and takes the rows right after the headers and table;
  // LoadFromMemory follows it.
  PutU32(b, 10, 9999);
  PutU32(b, 2, 12345);
  WriteFile(path, b);
  WinBitmap bitmap;
  bitmap.LoadFromFile(path);
  EXPECT_EQ(bitmap.Width(), 3);
  // Three rows of 9 bytes, each padded to 12, make the 36.
  EXPECT_EQ(std::memcmp(bitmap.Record().bits, b.data() + 54, 36), 0);
}

TEST_F(BmpFileTest, EightBitTableStaysOnlyWhenTheSectionStays) {
  const fs::path path = dir_ / "table.bmp";
  WriteFile(path, MakeBmp(6, 4, 8));

  // Another geometry forces a new section, whose grey ramp stays in place of the file's table:
  // entry 10 is 10, 10, 10.
  WinBitmap recreated(nullptr, 10, 10, 24);
  recreated.LoadFromFile(path);
  EXPECT_EQ(recreated.Info().colors[10].blue, 10);
  EXPECT_EQ(recreated.Info().colors[10].green, 10);
  EXPECT_EQ(recreated.Info().colors[10].red, 10);

  // With the file's geometry the section is kept and takes the file's table. MakeBmp gives entry
  // 10 blue 10 * 3 = 30, green 255 - 10 = 245 and red 10.
  WinBitmap kept(nullptr, 6, 4, 8);
  const void* section = kept.Handle();
  kept.LoadFromFile(path);
  EXPECT_EQ(kept.Handle(), section);
  EXPECT_EQ(kept.Info().colors[10].blue, 30);
  EXPECT_EQ(kept.Info().colors[10].green, 245);
  EXPECT_EQ(kept.Info().colors[10].red, 10);
}

// Headers that would size the pixel memory from untrusted numbers are refused before anything changes.
TEST_F(BmpFileTest, HeadersTheBitmapCannotHoldAreRefusedBeforeAllocation) {
  // Each case overwrites one field at byte offset at, 32 bits when wide and 16 bits otherwise.
  struct Case {
    const char* name;
    std::size_t at;
    std::uint32_t value;
    bool wide;
  };
  // Width 30000 is refused for its length: four rows of 90000 bytes cannot come from a file of
  // 102.
  const Case cases[] = {{"width 0", 18, 0, true},           {"height -1", 22, 0xFFFFFFFF, true},
                        {"bit count 7", 28, 7, false},      {"compression 1", 30, 1, true},
                        {"width -4", 18, 0xFFFFFFFC, true}, {"30000 wide", 18, 30000, true}};
  WinBitmap bitmap(nullptr, 5, 5, 24);
  const Snapshot before(bitmap);
  const fs::path path = dir_ / "hostile.bmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = MakeBmp(4, 4, 24);
    if (c.wide) {
      PutU32(b, c.at, c.value);
    } else {
      PutU16(b, c.at, static_cast<std::uint16_t>(c.value));
    }
    WriteFile(path, b);
    EXPECT_EQ(LoadError(bitmap, path), "0 file corrupted");
    EXPECT_EQ(MemoryError(bitmap, b), "0 file corrupted");
    EXPECT_TRUE(Snapshot(bitmap) == before);
  }

  // 60 bytes claiming 30000 x 30000 x 24: an allocation would be refused with code 1, so "file corrupted"
  // with code 0 shows the length was checked first.
  Bytes claim = MakeBmp(1, 1, 24);
  claim.resize(60);
  PutU32(claim, 18, 30000);
  PutU32(claim, 22, 30000);
  WriteFile(path, claim);
  EXPECT_EQ(LoadError(bitmap, path), "0 file corrupted");
  EXPECT_EQ(MemoryError(bitmap, claim), "0 file corrupted");
  EXPECT_TRUE(Snapshot(bitmap) == before);

  // Rows claimed past what 64 bits hold must not wrap into a length the file seems to have.
  for (const int depth : {24, 32}) {
    SCOPED_TRACE(depth);
    // At 32 bits the rows come to 4 * (2^31 - 1)^2 bytes, just under 2^64. A signed 64-bit product
    // would turn negative and seem shorter than the file.
    PutU32(claim, 18, 0x7FFFFFFF);
    PutU32(claim, 22, 0x7FFFFFFF);
    PutU16(claim, 28, static_cast<std::uint16_t>(depth));
    WriteFile(path, claim);
    EXPECT_EQ(LoadError(bitmap, path), "0 file corrupted");
    EXPECT_EQ(MemoryError(bitmap, claim), "0 file corrupted");
    EXPECT_TRUE(Snapshot(bitmap) == before);
  }
}

TEST_F(BmpFileTest, ImageInMemoryTakesRowsFromItsPixelOffsetAndNoTable) {
  const Bytes gap = MakeBmp(5, 3, 8, 1, 12);
  WinBitmap bitmap(nullptr, 2, 2, 24);
  bitmap.LoadFromMemory(gap);
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(bitmap.BitsPerPixel(), 8);
  // The rows start at 54 + 1024 + 12 = 1090, behind the gap, with a stride of 8 for 5 pixels.
  EXPECT_EQ(std::memcmp(bitmap.Record().bits, gap.data() + 54 + 1024 + 12, 8 * 3), 0);
  EXPECT_EQ(bitmap.Info().colors[10].green, 10);  // the grey ramp of the new section

  Bytes short_rows = gap;
  short_rows.pop_back();
  EXPECT_EQ(MemoryError(bitmap, short_rows), "0 file corrupted");
  Bytes past_end = MakeBmp(5, 3, 8);
  // The offset equals the image's length, so no byte is left for the rows.
  PutU32(past_end, 10, static_cast<std::uint32_t>(past_end.size()));
  EXPECT_EQ(MemoryError(bitmap, past_end), "0 file corrupted");
  // One byte less than the two headers take together.
  EXPECT_EQ(MemoryError(bitmap, Bytes(53, 0)), "0 file corrupted");
  EXPECT_EQ(bitmap.Width(), 5);

  // A 4-bit image keeps whatever table the bitmap held.
  WinBitmap grey(nullptr, 1, 1, 8);
  grey.LoadFromMemory(MakeBmp(4, 2, 4));
  EXPECT_EQ(grey.BitsPerPixel(), 4);
  EXPECT_EQ(grey.Info().colors[5].red, 5);
  // Blue decides here: the image's own entry 5 has blue 15, while red is 5 in both tables.
  EXPECT_EQ(grey.Info().colors[5].blue, 5);
}

TEST_F(BmpFileTest, ClearHeaderReportsEmptyUntilADepthIsSet) {
  WinBitmap bitmap(nullptr, 8, 6, 24);
  const void* section = bitmap.Handle();
  bitmap.ClearHeader();
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 0);
  EXPECT_EQ(bitmap.BitsPerPixel(), 0);
  EXPECT_EQ(bitmap.Info().header.size, 0u);
  EXPECT_EQ(bitmap.Handle(), section);
  bitmap.SetSize(8, 6);
  // The new size is stored in the header, but Width reports 0 as long as the depth is 0.
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Info().header.width, 8);
  bitmap.SetBitsPerPixel(24);
  EXPECT_EQ(bitmap.Width(), 8);
  EXPECT_EQ(bitmap.Height(), 6);
  EXPECT_EQ(bitmap.Info().header.size, 40u);
}

// Each test starts with a small valid file at path_ and tries to save a larger bitmap over it. A
// save that fails must leave that file byte for byte.
class SaveFailureTest : public BmpFileTest {
 protected:
  void SetUp() override {
    BmpFileTest::SetUp();
    old_ = MakeBmp(4, 4, 24, 9);
    path_ = dir_ / "Snapshot.bmp";
    WriteFile(path_, old_);
    bitmap_.Fill(1, 2, 3);
  }

  // The save runs in a child that first applies the restriction; its exit code is the save's result.
  template <typename Restrict>
  int SaveInChild(Restrict restrict) {
    const pid_t child = fork();
    if (child == 0) {
      // Exit code 2 means the restriction could not be applied, which keeps it apart from 0 for a
      // failed save and 1 for a good one. _exit skips TearDown and destructors, so the child does
      // not delete the parent's directory.
      if (!restrict()) _exit(2);
      _exit(bitmap_.SaveToFile(path_) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which matches none of the exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void ExpectOldFileWhole() {
    EXPECT_EQ(ReadFile(path_), old_);
    // Any other entry, such as a partly written temporary file, counts as a failure too.
    for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_EQ(entry.path(), path_) << "left behind";
  }

  WinBitmap bitmap_{nullptr, 64, 64, 24};
  Bytes old_;
  fs::path path_;
};

TEST_F(SaveFailureTest, UnprivilegedWriterCannotReplaceTheFile) {
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  // The group goes first, because after setuid the process may no longer change it. Both calls
  // need root; without it the child exits with 2 and the test fails.
  EXPECT_EQ(SaveInChild([] { return setgid(65534) == 0 && setuid(65534) == 0; }), 0);
  ExpectOldFileWhole();
}

TEST_F(SaveFailureTest, WriteThatRunsOutOfRoomLeavesTheOldFile) {
  EXPECT_EQ(SaveInChild([] {
              // By default this signal kills the process at the limit. Ignored, it lets the write
              // fail with an error that SaveToFile can report.
              std::signal(SIGXFSZ, SIG_IGN);
              // 1000 bytes are far below the 12342 the image needs, so the write fails partway.
              const rlimit limit{1000, 1000};
              return setrlimit(RLIMIT_FSIZE, &limit) == 0;
            }),
            0);
  ExpectOldFileWhole();
}

TEST_F(SaveFailureTest, PathBelowARegularFileFails) {
  EXPECT_FALSE(bitmap_.SaveToFile(path_ / "inner.bmp"));
  // A missing parent directory is not created.
  EXPECT_FALSE(bitmap_.SaveToFile(dir_ / "missing" / "a.bmp"));
  ExpectOldFileWhole();
  // The same bitmap and path save well here, so the failures above come from the paths alone. The
  // size is 54 plus 64 rows of 64 * 3 = 192 bytes.
  ASSERT_TRUE(bitmap_.SaveToFile(path_));
  EXPECT_EQ(ReadFile(path_).size(), 54u + 64 * 192);
}

}  // namespace
}  // namespace kd
