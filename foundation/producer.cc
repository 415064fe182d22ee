/*
 * Takes the company name and the file version out of a program file's version block, once, at
 * construction. Both constructors hand a path to the same reader, which fetches the block, takes
 * the numbers from its fixed record and then looks for a company name under each translation in
 * turn. The name is trimmed as UTF-16 and stored as UTF-8. Later questions are answered from those
 * stored fields, without touching the file again.
 */
#include "foundation/producer.h"

#include <cstdio>
#include <optional>
#include <system_error>

#include "foundation/class_library.h"
#include "platform/version/version_block.h"
#include "platform/version/version_section.h"

namespace kd {
namespace {

// The class library's trim: blanks and control characters at both ends.
std::u16string Trim(std::u16string text) {
  while (!text.empty() && text.back() <= u' ') text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && text[first] <= u' ') ++first;
  return text.substr(first);
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Consumes the second half too, so the loop's own step moves past the whole pair: D83D DE00
      // gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Changes A to Z alone, whatever the locale, so the bytes of a multi-byte UTF-8 character pass
// through unaltered.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::filesystem::path RunningProgram() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The error_code overload does not throw on a failed read of the link, so callers see the class
  // library's exception instead of a filesystem_error.
  if (ec || program.empty()) throw Exception("GetModuleFileName");
  return program;
}

}  // namespace

Producer::Producer() { ReadVersionInfo(RunningProgram()); }

Producer::Producer(const std::filesystem::path& program_file) { ReadVersionInfo(program_file); }

void Producer::ReadVersionInfo(const std::filesystem::path& file_name) {
  const std::optional<std::vector<std::uint8_t>> block = ReadVersionBlock(file_name);
  // Without a block both fields stay empty, and construction still succeeds.
  if (!block) return;
  if (const std::optional<FixedFileInfo> fixed = QueryFixed(*block)) {
    // Each 32-bit half carries two 16-bit parts, the higher one first: 0x00020005 gives 2 and 5.
    // The cast keeps the low 8 bits, so a part of 300 is stored as 44.
    version_ = {static_cast<std::uint8_t>(fixed->file_version_ms >> 16),
                static_cast<std::uint8_t>(fixed->file_version_ms & 0xFFFF),
                static_cast<std::uint8_t>(fixed->file_version_ls >> 16),
                static_cast<std::uint8_t>(fixed->file_version_ls & 0xFFFF)};
  }
  for (const VersionTranslation& translation : QueryTranslations(*block)) {
    char path[64];
    // Language 0x0409 with code page 0x04b0 asks for \StringFileInfo\040904b0\CompanyName.
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\CompanyName", translation.language,
                  translation.code_page);
    if (const std::optional<std::u16string> company = QueryString(*block, path)) {
      company_name_ = ToUtf8(Trim(*company));
      // The first translation that has the string wins, even when trimming leaves nothing of it.
      break;
    }
  }
}

bool Producer::IsDefault() const {
  // Equal lengths are settled first, so the loop can index both names with one counter.
  if (company_name_.size() != default_name_.size() || company_name_.empty()) return false;
  for (std::size_t i = 0; i < company_name_.size(); ++i) {
    if (AsciiLower(company_name_[i]) != AsciiLower(default_name_[i])) return false;
  }
  return true;
}

std::string Producer::GetShortName() const { return IsDefault() ? "QV" : company_name_; }

}  // namespace kd
