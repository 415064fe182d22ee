/*
 * Finds the version section of an ELF file and returns its bytes, and writes a minimal 64-bit ELF
 * object that can hold one. Reading starts with the identification bytes, which choose the 32-bit
 * or 64-bit header types for FindSection, and that looks through the section headers by name. It
 * all goes through ElfFile, whose Read refuses a range outside the file. Writing builds the whole
 * file in memory and fills in the header last, when the offsets are known.
 */
#include "platform/version/version_section.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <string_view>

namespace kd {
namespace {

// A block's length field is 16 bits wide; a larger section is not a version block.
constexpr std::uint64_t kMaxBlockSize = 0xFFFF;

// The header fields used here, widened so that the 32-bit and 64-bit forms share the code that
// follows.
struct Section {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
};

class ElfFile {
 public:
  explicit ElfFile(const std::filesystem::path& path) : stream_(path, std::ios::binary) {
    if (stream_) {
      stream_.seekg(0, std::ios::end);
      size_ = static_cast<std::uint64_t>(stream_.tellg());
    }
  }

  // Reads `count` bytes at `offset`, refusing anything past the end of the file.
  bool Read(std::uint64_t offset, void* out, std::uint64_t count) {
    // Subtracting after the first comparison avoids offset + count, which could wrap round and
    // pass.
    if (!stream_ || offset > size_ || count > size_ - offset) return false;
    stream_.seekg(static_cast<std::streamoff>(offset));
    stream_.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<std::uint64_t>(stream_.gcount()) == count;
  }

 private:
  std::ifstream stream_;
  std::uint64_t size_ = 0;
};

template <typename Header, typename SectionHeader>
std::optional<std::vector<std::uint8_t>> FindSection(ElfFile& file, std::string_view wanted) {
  Header header;
  if (!file.Read(0, &header, sizeof header)) return std::nullopt;
  // Entries are found at index times the size of the struct, so a file that states another entry
  // size cannot be read this way.
  if (header.e_shentsize != sizeof(SectionHeader) || header.e_shoff == 0) return std::nullopt;
  auto read_section = [&](std::uint64_t index, Section& out) {
    SectionHeader raw;
    if (!file.Read(header.e_shoff + index * sizeof raw, &raw, sizeof raw)) return false;
    out = {raw.sh_name, raw.sh_type, raw.sh_offset, raw.sh_size, raw.sh_link};
    return true;
  };
  // Files with very many sections keep the count and the name table's index in section 0.
  Section first;
  if (!read_section(0, first)) return std::nullopt;
  const std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.size;
  const std::uint64_t names_index = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.link;
  Section names;
  if (names_index >= count || !read_section(names_index, names) || names.type != SHT_STRTAB) return std::nullopt;

  for (std::uint64_t i = 1; i < count; ++i) {
    Section section;
    if (!read_section(i, section)) return std::nullopt;
    // The name must fit with its terminator, 12 bytes for the 11 of .kd_version; comparing the
    // terminator too keeps a longer name with the same beginning from matching.
    if (section.name >= names.size || names.size - section.name < wanted.size() + 1) continue;
    std::string name(wanted.size() + 1, '\0');
    if (!file.Read(names.offset + section.name, name.data(), name.size())) continue;
    if (std::string_view(name.data(), name.size() - 1) != wanted || name.back() != '\0') continue;
    // The first section of that name decides. SHT_NOBITS occupies no bytes in the file, and the
    // size limit is checked before memory is taken for it.
    if (section.type == SHT_NOBITS || section.size == 0 || section.size > kMaxBlockSize) return std::nullopt;
    std::vector<std::uint8_t> bytes(section.size);
    if (!file.Read(section.offset, bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

void Append(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadVersionBlock(const std::filesystem::path& path) {
  ElfFile file(path);
  unsigned char ident[EI_NIDENT];
  if (!file.Read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  // The headers are copied into structs without swapping bytes, so big-endian files are turned
  // away.
  if (ident[EI_DATA] != ELFDATA2LSB) return std::nullopt;
  if (ident[EI_CLASS] == ELFCLASS64) return FindSection<Elf64_Ehdr, Elf64_Shdr>(file, kVersionSectionName);
  if (ident[EI_CLASS] == ELFCLASS32) return FindSection<Elf32_Ehdr, Elf32_Shdr>(file, kVersionSectionName);
  return std::nullopt;
}

bool WriteVersionBlockFile(const std::filesystem::path& path, std::span<const std::uint8_t> block) {
  // Layout: header, the block, the section-name table, then the section headers.
  const bool with_block = !block.empty();
  // Offset 0 must be an empty name, which the null section uses. The version name then starts at 1
  // and .shstrtab at 13, 23 bytes in all.
  std::string names("\0", 1);
  const auto version_name = static_cast<std::uint32_t>(names.size());
  names.append(kVersionSectionName).push_back('\0');
  const auto names_name = static_cast<std::uint32_t>(names.size());
  names.append(".shstrtab").push_back('\0');

  std::vector<std::uint8_t> out(sizeof(Elf64_Ehdr));
  const std::uint64_t block_offset = out.size();
  Append(out, block.data(), block.size());
  const std::uint64_t names_offset = out.size();
  Append(out, names.data(), names.size());
  while (out.size() % 8 != 0) out.push_back(0);
  // With a block of 100 bytes the names start at 164 and end at 187, so the headers start at 192,
  // a multiple of 8 as the 64-bit structs need.
  const std::uint64_t headers_offset = out.size();

  std::vector<Elf64_Shdr> sections(1, Elf64_Shdr{});
  if (with_block) {
    Elf64_Shdr version{};
    version.sh_name = version_name;
    version.sh_type = SHT_PROGBITS;
    version.sh_flags = SHF_ALLOC;
    version.sh_offset = block_offset;
    version.sh_size = block.size();
    version.sh_addralign = 4;
    sections.push_back(version);
  }
  Elf64_Shdr strings{};
  strings.sh_name = names_name;
  strings.sh_type = SHT_STRTAB;
  strings.sh_offset = names_offset;
  strings.sh_size = names.size();
  strings.sh_addralign = 1;
  sections.push_back(strings);
  for (const Elf64_Shdr& section : sections) Append(out, &section, sizeof section);

  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_REL;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shoff = headers_offset;
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = static_cast<std::uint16_t>(sections.size());
  // The name table was pushed last: index 2 with a block, 1 without.
  header.e_shstrndx = static_cast<std::uint16_t>(sections.size() - 1);
  std::memcpy(out.data(), &header, sizeof header);

  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // Buffered bytes may fail only when they reach the file, so the flush must come before the state
  // is read; a failed open shows there too.
  stream.flush();
  return static_cast<bool>(stream);
}

}  // namespace kd
