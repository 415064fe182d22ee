#include "platform/version/version_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kd {
namespace {

// The build places such a block into every program, so the builder must run at compile time.
constexpr std::size_t kProgramBlockSize =
    BuildVersionBlock(ProgramVersionBlockFields(u"Quovant Optics", {4, 7, 1, 1})).size();
static_assert(kProgramBlockSize > FixedFileInfo::kSize);

std::uint16_t Word(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(VersionBlockTest, ProgramBlockHasTheWindowsLayout) {
  const std::vector<std::uint8_t> block = BuildVersionBlock(ProgramVersionBlockFields(u"Quovant Optics", {4, 7, 1, 1}));
  ASSERT_EQ(block.size(), kProgramBlockSize);
  EXPECT_EQ(Word(block, 0), block.size());  // the root's length covers the whole block
  EXPECT_EQ(Word(block, 2), 52);            // its value is the fixed record
  EXPECT_EQ(Word(block, 4), 0);
  const std::u16string key = u"VS_VERSION_INFO";
  for (std::size_t i = 0; i < key.size(); ++i) EXPECT_EQ(Word(block, 6 + 2 * i), key[i]);
  EXPECT_EQ(Word(block, 6 + 2 * key.size()), 0);
  // The key ends at byte 38; the record starts at the next 32-bit boundary with its signature.
  const std::vector<std::uint8_t> signature(block.begin() + 40, block.begin() + 44);
  EXPECT_EQ(signature, (std::vector<std::uint8_t>{0xBD, 0x04, 0xEF, 0xFE}));

  const std::optional<FixedFileInfo> fixed = QueryFixed(block);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->file_version_ms, 0x00040007u);
  EXPECT_EQ(fixed->file_version_ls, 0x00010001u);
  EXPECT_EQ(fixed->product_version_ms, 0x00040007u);

  const std::vector<VersionTranslation> translations = QueryTranslations(block);
  ASSERT_EQ(translations.size(), 1u);
  EXPECT_EQ(translations[0].language, 0x0409);
  EXPECT_EQ(translations[0].code_page, 0x04B0);

  EXPECT_EQ(QueryString(block, "\\StringFileInfo\\040904b0\\CompanyName"), u"Quovant Optics");
  EXPECT_EQ(QueryString(block, "\\StringFileInfo\\040904b0\\FileVersion"), u"4.7.1.1");
  // Names are matched without regard to ASCII case, as the Windows query does.
  EXPECT_EQ(QueryString(block, "\\STRINGFILEINFO\\040904B0\\companyname"), u"Quovant Optics");
}

TEST(VersionBlockTest, QueriesOfOddBlocks) {
  VersionBlockFields spec;
  spec.has_fixed_info = false;
  spec.string_tables = {{{0x0407, 0x04E4}, {{u"FileDescription", u"no company here"}}},
                        {{0x0409, 0x04B0}, {{u"CompanyName", u"Acme"}, {u"Empty", u""}}}};
  spec.translations = {{0x0407, 0x04E4}, {0x0409, 0x04B0}, {0x0C0A, 0x04B0}};
  const std::vector<std::uint8_t> block = BuildVersionBlock(spec);

  EXPECT_FALSE(QueryFixed(block));
  const std::vector<VersionTranslation> translations = QueryTranslations(block);
  ASSERT_EQ(translations.size(), 3u);
  EXPECT_EQ(translations[2].language, 0x0C0A);
  EXPECT_FALSE(QueryString(block, "\\StringFileInfo\\040704e4\\CompanyName"));
  EXPECT_EQ(QueryString(block, "\\StringFileInfo\\040704e4\\FileDescription"), u"no company here");
  EXPECT_EQ(QueryString(block, "\\StringFileInfo\\040904b0\\CompanyName"), u"Acme");
  EXPECT_EQ(QueryString(block, "\\StringFileInfo\\040904b0\\Empty"), u"");
  EXPECT_FALSE(QueryString(block, "\\StringFileInfo\\0c0a04b0\\CompanyName"));
  EXPECT_FALSE(QueryString(block, "\\"));

  VersionBlockFields bare;
  bare.file_version = {260, 7, 1, 1};
  const std::vector<std::uint8_t> bare_block = BuildVersionBlock(bare);
  ASSERT_TRUE(QueryFixed(bare_block));
  EXPECT_EQ(QueryFixed(bare_block)->file_version_ms, 0x01040007u);
  EXPECT_TRUE(QueryTranslations(bare_block).empty());
  EXPECT_FALSE(QueryString(bare_block, "\\StringFileInfo\\040904b0\\CompanyName"));
}

TEST(VersionBlockTest, WrongSignatureIsNoFixedRecord) {
  std::vector<std::uint8_t> block = BuildVersionBlock(ProgramVersionBlockFields(u"Quovant Optics", {1, 2, 3, 4}));
  block[40] ^= 1;
  EXPECT_FALSE(QueryFixed(block));
  EXPECT_EQ(QueryString(block, "\\StringFileInfo\\040904b0\\CompanyName"), u"Quovant Optics");
}

// Every cut and every damaged byte must read as missing fields or as the intact value, never past the
// block: each variant is copied into a buffer of its exact size so that the sanitizer sees any overrun.
TEST(VersionBlockTest, DamagedBlocksStayInBounds) {
  VersionBlockFields spec = ProgramVersionBlockFields(u"Quovant Optics", {4, 7, 1, 1});
  spec.translations.push_back({0x0407, 0x04E4});
  const std::vector<std::uint8_t> intact = BuildVersionBlock(spec);
  const char* kCompany = "\\StringFileInfo\\040904b0\\CompanyName";

  auto query_all = [&](std::span<const std::uint8_t> bytes) {
    const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    const std::optional<FixedFileInfo> fixed = QueryFixed(exact);
    const std::vector<VersionTranslation> translations = QueryTranslations(exact);
    const std::optional<std::u16string> company = QueryString(exact, kCompany);
    EXPECT_LE(translations.size(), 2u);
    if (company) {
      EXPECT_LE(company->size(), exact.size() / 2);
    }
    return fixed.has_value() || company.has_value();
  };

  for (std::size_t size = 0; size < intact.size(); ++size) {
    // A cut block has a root longer than itself: nothing at all is found.
    EXPECT_FALSE(query_all(std::span(intact).first(size))) << "cut at " << size;
  }
  for (std::size_t at = 0; at < intact.size(); ++at) {
    for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      std::vector<std::uint8_t> damaged = intact;
      damaged[at] = value;
      query_all(damaged);
    }
  }

  // A string whose value length runs past its node.
  std::vector<std::uint8_t> overlong = intact;
  const std::size_t company_at = 40 + FixedFileInfo::kSize + 36 + 24;  // root, record, StringFileInfo, table
  ASSERT_EQ(Word(overlong, company_at + 4), 1);                        // a text node
  overlong[company_at + 2] = 0xFF;
  overlong[company_at + 3] = 0x7F;
  EXPECT_FALSE(QueryString(overlong, kCompany));
  EXPECT_TRUE(QueryFixed(overlong));
}

}  // namespace
}  // namespace kd
