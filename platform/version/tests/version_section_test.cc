/*
 * Writes version blocks into files with WriteVersionBlockFile and reads them back with
 * ReadVersionBlock, on good, foreign and damaged files. Each test works in its own temporary
 * folder, which the fixture makes before it and removes after it. The damage test takes one good
 * file as its pattern and rewrites a second file for each variant.
 */
#include "platform/version/version_section.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/version/version_block.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

class VersionSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart; a folder left by an earlier run
    // with the same id is removed first.
    dir_ = fs::temp_directory_path() / ("kd_version_section_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Stream buffer iterators copy raw bytes, whereas istream_iterator would skip whitespace. A file
  // that cannot be opened reads as empty.
  static std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void WriteAll(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // Truncation matters because the damage test writes the same path repeatedly: the tail of a
    // longer variant must not remain.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
};

TEST_F(VersionSectionTest, WrittenFileReadsBack) {
  const std::vector<std::uint8_t> block = BuildVersionBlock(ProgramVersionBlockFields(u"Quovant Optics", {4, 7, 1, 1}));
  const fs::path file = dir_ / "program";
  ASSERT_TRUE(WriteVersionBlockFile(file, block));
  // Comparing the optional with the vector also fails when nothing was read.
  EXPECT_EQ(ReadVersionBlock(file), block);
}

TEST_F(VersionSectionTest, NoBlockReadsAsNone) {
  const fs::path without = dir_ / "without_section";
  // An empty block still writes a file successfully, but reading finds no block in it.
  ASSERT_TRUE(WriteVersionBlockFile(without, {}));
  EXPECT_FALSE(ReadVersionBlock(without));

  const fs::path text = dir_ / "text";
  const std::uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
  WriteAll(text, hello);
  EXPECT_FALSE(ReadVersionBlock(text));
  EXPECT_FALSE(ReadVersionBlock(dir_ / "missing"));
  EXPECT_FALSE(ReadVersionBlock(dir_));
  // This test program is built without the version step.
  EXPECT_FALSE(ReadVersionBlock("/proc/self/exe"));
}

TEST_F(VersionSectionTest, CannotWriteBelowAFile) {
  const fs::path plain = dir_ / "plain";
  WriteAll(plain, {});
  const std::uint8_t block[] = {1, 2, 3, 4};
  // `plain` is a regular file, so nothing can be created below it.
  EXPECT_FALSE(WriteVersionBlockFile(plain / "program", block));
  // Linux fails writes to /dev/full for lack of space, so this covers a failed write rather than a
  // bad path.
  EXPECT_FALSE(WriteVersionBlockFile("/dev/full", block));
}

// A cut file and damaged section offsets, sizes and name indexes read as none or as bytes of the file,
// never past its end.
TEST_F(VersionSectionTest, DamagedFilesStayInBounds) {
  const std::vector<std::uint8_t> block = BuildVersionBlock(ProgramVersionBlockFields(u"Quovant Optics", {4, 7, 1, 1}));
  const fs::path good = dir_ / "good";
  ASSERT_TRUE(WriteVersionBlockFile(good, block));
  const std::vector<std::uint8_t> intact = ReadAll(good);
  const fs::path damaged = dir_ / "damaged";

  // The section headers end the file, so even losing the last byte must make the read fail.
  for (std::size_t size = 0; size < intact.size(); ++size) {
    WriteAll(damaged, std::span(intact).first(size));
    EXPECT_FALSE(ReadVersionBlock(damaged)) << "cut at " << size;
  }
  // Every byte of the header and the section headers set to 0xFF in turn.
  const std::size_t headers_at = intact.size() - 3 * 64;
  // Damages the first 64 bytes and the last 3 * 64 = 192: in a file of 1000 bytes, offsets 0 to 63
  // and 808 to 999.
  for (std::size_t at = 0; at < intact.size(); ++at) {
    if (at >= 64 && at < headers_at) continue;  // the block and the name table
    std::vector<std::uint8_t> copy = intact;
    copy[at] = 0xFF;
    WriteAll(damaged, copy);
    const std::optional<std::vector<std::uint8_t>> read = ReadVersionBlock(damaged);
    // Both outcomes pass, since a damaged byte may be one the reader does not need; a block larger
    // than the file does not.
    if (read) {
      EXPECT_LE(read->size(), copy.size());
    }
  }
}

}  // namespace
}  // namespace kd
