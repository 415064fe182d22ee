/*
 * Checks how Producer reads the company name and version out of a program file's version block.
 * Cases builds blocks, some incomplete or damaged, and the fixture writes each into a file in a
 * scratch directory, from which a Producer is constructed and its four getters compared. A last
 * test feeds it paths that are no programs at all.
 */
#include "foundation/producer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/version/version_block.h"
#include "platform/version/version_section.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

class ProducerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs in parallel apart; a directory left by an earlier run
    // with the same id is cleared first.
    dir_ = fs::temp_directory_path() / ("kd_producer_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Wraps the block in a file that Producer can open; an empty block stands for a program without
  // one.
  fs::path Program(const std::string& name, const std::vector<std::uint8_t>& block) {
    const fs::path file = dir_ / name;
    EXPECT_TRUE(WriteVersionBlockFile(file, block));
    return file;
  }

  fs::path dir_;
};

VersionBlockFields Company(std::u16string name, std::array<std::uint16_t, 4> version = {4, 7, 1, 1}) {
  return ProgramVersionBlockFields(name, version);
}

struct ProducerCase {
  const char* name;
  std::vector<std::uint8_t> block;
  std::string company;
  bool is_default;
  // The maker's own name shortens to "QV"; any other company keeps its full name here.
  std::string short_name;
  // Stays empty when the block lacks the fixed record or cannot be read.
  std::vector<std::uint8_t> version;
};

std::vector<ProducerCase> Cases() {
  // The first table has strings but no company name, so the lookup must go on to the second
  // translation.
  VersionBlockFields second_has_it;
  second_has_it.file_version = {1, 2, 3, 4};
  second_has_it.string_tables = {{{0x0407, 0x04E4}, {{u"FileDescription", u"no company"}}},
                                 {{0x0409, 0x04B0}, {{u"CompanyName", u"Acme"}}}};
  second_has_it.translations = {{0x0407, 0x04E4}, {0x0409, 0x04B0}};

  VersionBlockFields no_fixed = Company(u"Acme Vision");
  no_fixed.has_fixed_info = false;

  // The string table stays in the block, but without a translation pointing to it the name is not
  // found; the version still is, as it sits in the fixed record.
  VersionBlockFields no_translation = Company(u"Quovant Optics");
  no_translation.translations.clear();

  std::vector<std::uint8_t> damaged = BuildVersionBlock(Company(u"Quovant Optics"));
  // The two bytes form a little-endian length of 0x7FFF, or 32767, far beyond the real block.
  damaged[0] = 0xFF;  // the root claims more bytes than the block has
  damaged[1] = 0x7F;

  // Names are trimmed at both ends and compared with the maker's regardless of case, but reported
  // in their own spelling. Version parts are 16 bits wide and only their low byte is kept: 260
  // gives 4, 513 gives 1, 65535 gives 255 and 256 gives 0.
  return {
      {"blanks and controls round the maker's name",
       BuildVersionBlock(Company(u" Quovant Optics\t")),
       "Quovant Optics",
       true,
       "QV",
       {4, 7, 1, 1}},
      {"the maker in lower case",
       BuildVersionBlock(Company(u"quovant optics")),
       "quovant optics",
       true,
       "QV",
       {4, 7, 1, 1}},
      {"first translation without a company", BuildVersionBlock(second_has_it), "Acme", false, "Acme", {1, 2, 3, 4}},
      {"a version part above 255 wraps",
       BuildVersionBlock(Company(u"Quovant Optics", {260, 7, 1, 1})),
       "Quovant Optics",
       true,
       "QV",
       {4, 7, 1, 1}},
      {"each part keeps its own low byte",
       BuildVersionBlock(Company(u"Quovant Optics", {1, 513, 65535, 256})),
       "Quovant Optics",
       true,
       "QV",
       {1, 1, 255, 0}},
      {"no fixed record", BuildVersionBlock(no_fixed), "Acme Vision", false, "Acme Vision", {}},
      {"a company name beyond ASCII",
       BuildVersionBlock(Company(u"Optik M\u00FCller \u5149\u5B66")),
       "Optik M\xC3\xBCller \xE5\x85\x89\xE5\xAD\xA6",
       false,
       "Optik M\xC3\xBCller \xE5\x85\x89\xE5\xAD\xA6",
       {4, 7, 1, 1}},
      {"a longer name is not the maker",
       BuildVersionBlock(Company(u"Quovant Optics Ltd")),
       "Quovant Optics Ltd",
       false,
       "Quovant Optics Ltd",
       {4, 7, 1, 1}},
      {"no translation list", BuildVersionBlock(no_translation), "", false, "", {4, 7, 1, 1}},
      {"no block at all", {}, "", false, "", {}},
      {"damaged block", damaged, "", false, "", {}},
  };
}

TEST_F(ProducerTest, ReadsTheBlockOfAProgramFile) {
  int n = 0;
  for (const ProducerCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The counter gives each case a file of its own.
    const Producer producer(Program("program" + std::to_string(n++), c.block));
    EXPECT_EQ(producer.GetName(), c.company);
    EXPECT_EQ(producer.IsDefault(), c.is_default);
    EXPECT_EQ(producer.GetShortName(), c.short_name);
    EXPECT_EQ(producer.GetVersion(), c.version);
  }
}

TEST_F(ProducerTest, FilesThatAreNoProgramsGiveNothing) {
  const fs::path text = dir_ / "text";
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // Producer reads it. It holds the maker's name as plain bytes, which must not count.
  std::ofstream(text) << "Quovant Optics";
  // A plain file, a path that does not exist and a directory must all give empty results without
  // an exception.
  for (const fs::path& file : {text, dir_ / "missing", dir_}) {
    const Producer producer(file);
    EXPECT_EQ(producer.GetName(), "");
    EXPECT_FALSE(producer.IsDefault());
    EXPECT_EQ(producer.GetShortName(), "");
    EXPECT_TRUE(producer.GetVersion().empty());
  }
}

}  // namespace
}  // namespace kd
