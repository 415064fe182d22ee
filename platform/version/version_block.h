#pragma once

// A program's version block in the published Windows layout (VS_VERSIONINFO): a fixed file-information
// record, one string table per translation and the list of translations. The builder is constexpr so the
// build can place a block made at compile time into every program (cmake/version_block.cmake); the
// queries read any block, a damaged one included, without ever leaving its bounds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

// One entry of "\VarFileInfo\Translation": a language identifier and a code page.
struct VersionTranslation {
  std::uint16_t language = 0;
  std::uint16_t code_page = 0;
};

// A text of the block. It keeps its units in a vector, not a string: clang 14 cannot build a libstdc++ string
// in a constant expression, and the build makes every program's block at compile time.
class VersionText {
 public:
  constexpr VersionText() = default;
  constexpr VersionText(std::u16string_view text) : units_(text.begin(), text.end()) {}
  constexpr VersionText(const char16_t* text) : VersionText(std::u16string_view(text)) {}

  constexpr operator std::u16string_view() const { return {units_.data(), units_.size()}; }
  constexpr std::size_t size() const { return units_.size(); }
  constexpr VersionText& operator+=(std::u16string_view text) {
    units_.insert(units_.end(), text.begin(), text.end());
    return *this;
  }

 private:
  std::vector<char16_t> units_;
};

struct VersionString {
  VersionText key;
  VersionText value;
};

struct VersionStringTable {
  VersionTranslation translation;
  std::vector<VersionString> strings;
};

// What the builder writes. Every part may be left out or disagree with the others (a translation
// without a string table, a table no translation names) so that tests can make odd blocks.
struct VersionBlockFields {
  bool has_fixed_info = true;
  std::array<std::uint16_t, 4> file_version = {};     // major, minor, release, build
  std::array<std::uint16_t, 4> product_version = {};  // likewise
  std::vector<VersionStringTable> string_tables;
  std::vector<VersionTranslation> translations;
};

// The fixed file-information record (VS_FIXEDFILEINFO), 52 bytes in the block.
struct FixedFileInfo {
  static constexpr std::uint32_t kSignature = 0xFEEF04BD;
  static constexpr std::size_t kSize = 52;

  std::uint32_t signature = 0;
  std::uint32_t struc_version = 0;
  std::uint32_t file_version_ms = 0;
  std::uint32_t file_version_ls = 0;
  std::uint32_t product_version_ms = 0;
  std::uint32_t product_version_ls = 0;
  std::uint32_t file_flags_mask = 0;
  std::uint32_t file_flags = 0;
  std::uint32_t file_os = 0;
  std::uint32_t file_type = 0;
  std::uint32_t file_subtype = 0;
  std::uint32_t file_date_ms = 0;
  std::uint32_t file_date_ls = 0;
};

// The fixed record, when the block has one with the right signature.
std::optional<FixedFileInfo> QueryFixed(std::span<const std::uint8_t> block);

// The entries of "\VarFileInfo\Translation" in block order; empty when there is none.
std::vector<VersionTranslation> QueryTranslations(std::span<const std::uint8_t> block);

// The text at a sub-block path such as "\StringFileInfo\040904b0\CompanyName" (names compared without
// regard to ASCII case, as the Windows query does); none when any step of the path is missing or damaged.
std::optional<std::u16string> QueryString(std::span<const std::uint8_t> block, std::string_view sub_block);

namespace version_block_detail {

inline constexpr std::size_t kMaxNodeLength = 0xFFFF;

constexpr void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

constexpr void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(value >> 16));
}

constexpr void Align4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

constexpr void PutText(std::vector<std::uint8_t>& out, std::u16string_view text) {
  for (char16_t unit : text) Put16(out, static_cast<std::uint16_t>(unit));
  Put16(out, 0);
}

// Every node starts on a 32-bit boundary: length, value length, type (0 binary, 1 text), key, padding.
constexpr std::size_t BeginNode(std::vector<std::uint8_t>& out, std::uint16_t value_length, std::uint16_t type,
                                std::u16string_view key) {
  Align4(out);
  const std::size_t start = out.size();
  Put16(out, 0);
  Put16(out, value_length);
  Put16(out, type);
  PutText(out, key);
  Align4(out);
  return start;
}

// The length covers the node's children but not the padding after it.
constexpr void EndNode(std::vector<std::uint8_t>& out, std::size_t start) {
  const std::size_t length = out.size() - start;
  if (length > kMaxNodeLength) throw std::length_error("version block node longer than 65535 bytes");
  out[start] = static_cast<std::uint8_t>(length & 0xFF);
  out[start + 1] = static_cast<std::uint8_t>(length >> 8);
}

constexpr std::uint32_t High(const std::array<std::uint16_t, 4>& v) {
  return static_cast<std::uint32_t>(v[0]) << 16 | v[1];
}
constexpr std::uint32_t Low(const std::array<std::uint16_t, 4>& v) {
  return static_cast<std::uint32_t>(v[2]) << 16 | v[3];
}

constexpr char16_t HexDigit(unsigned value) {
  return static_cast<char16_t>(value < 10 ? u'0' + value : u'a' + (value - 10));
}

// "%04x%04x" of language and code page, the name of a string table.
constexpr std::array<char16_t, 8> TableName(VersionTranslation t) {
  std::array<char16_t, 8> name = {};
  std::size_t at = 0;
  for (std::uint16_t word : {t.language, t.code_page}) {
    for (int shift = 12; shift >= 0; shift -= 4) name[at++] = HexDigit((word >> shift) & 0xF);
  }
  return name;
}

constexpr VersionText Decimal(unsigned value) {
  std::array<char16_t, 10> digits = {};
  std::size_t first = digits.size();
  do {
    digits[--first] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return std::u16string_view(digits.data() + first, digits.size() - first);
}

}  // namespace version_block_detail

constexpr std::vector<std::uint8_t> BuildVersionBlock(const VersionBlockFields& spec) {
  using namespace version_block_detail;
  std::vector<std::uint8_t> out;
  const std::size_t root =
      BeginNode(out, spec.has_fixed_info ? static_cast<std::uint16_t>(FixedFileInfo::kSize) : 0, 0, u"VS_VERSION_INFO");
  if (spec.has_fixed_info) {
    Put32(out, FixedFileInfo::kSignature);
    Put32(out, 0x00010000);  // record version 1.0
    Put32(out, High(spec.file_version));
    Put32(out, Low(spec.file_version));
    Put32(out, High(spec.product_version));
    Put32(out, Low(spec.product_version));
    Put32(out, 0x3F);     // flags mask
    Put32(out, 0);        // flags
    Put32(out, 0x40004);  // VOS_NT_WINDOWS32, what readers of this layout expect
    Put32(out, 1);        // VFT_APP
    Put32(out, 0);        // subtype
    Put32(out, 0);        // date
    Put32(out, 0);
  }
  if (!spec.string_tables.empty()) {
    const std::size_t info = BeginNode(out, 0, 1, u"StringFileInfo");
    for (const VersionStringTable& table : spec.string_tables) {
      const std::array<char16_t, 8> name = TableName(table.translation);
      const std::size_t table_node = BeginNode(out, 0, 1, std::u16string_view(name.data(), name.size()));
      for (const VersionString& string : table.strings) {
        // A text's value length counts 16-bit units, its terminator included.
        const std::size_t node = BeginNode(out, static_cast<std::uint16_t>(string.value.size() + 1), 1, string.key);
        PutText(out, string.value);
        EndNode(out, node);
      }
      EndNode(out, table_node);
    }
    EndNode(out, info);
  }
  if (!spec.translations.empty()) {
    const std::size_t info = BeginNode(out, 0, 1, u"VarFileInfo");
    const std::size_t var = BeginNode(out, static_cast<std::uint16_t>(spec.translations.size() * 4), 0, u"Translation");
    for (const VersionTranslation& t : spec.translations) {
      Put16(out, t.language);
      Put16(out, t.code_page);
    }
    EndNode(out, var);
    EndNode(out, info);
  }
  EndNode(out, root);
  return out;
}

// The block a program of this system carries: one table for US English in Unicode with the company,
// the file version as text and the product version, and the version numbers in the fixed record.
constexpr VersionBlockFields ProgramVersionBlockFields(std::u16string_view company,
                                                       std::array<std::uint16_t, 4> version) {
  using version_block_detail::Decimal;
  VersionText text = Decimal(version[0]);
  for (std::size_t i = 1; i < version.size(); ++i) {
    text += u".";
    text += Decimal(version[i]);
  }
  VersionBlockFields spec;
  spec.file_version = version;
  spec.product_version = version;
  const VersionTranslation us_english{0x0409, 0x04B0};
  spec.string_tables.push_back(
      VersionStringTable{us_english,
                         {VersionString{u"CompanyName", company}, VersionString{u"FileVersion", text},
                          VersionString{u"ProductVersion", text}}});
  spec.translations.push_back(us_english);
  return spec;
}

// The block as an array whose size is known at compile time; N must be BuildVersionBlock(spec).size().
template <std::size_t N>
constexpr std::array<std::uint8_t, N> VersionBlockArray(const VersionBlockFields& spec) {
  const std::vector<std::uint8_t> bytes = BuildVersionBlock(spec);
  std::array<std::uint8_t, N> block = {};
  if (bytes.size() != N) throw std::length_error("version block size differs from its array");
  for (std::size_t i = 0; i < N; ++i) block[i] = bytes[i];
  return block;
}

}  // namespace kd
