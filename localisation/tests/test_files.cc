/*
 * Helpers for the localisation tests: they encode texts as language-file bytes, read noted missing
 * texts back as UTF-8 lines, and swap the three locale variables for the length of a test.
 * MissingTerms builds its lines in one string and asks LeftEnglishOnPurpose about the newest one,
 * which is cut off again if the answer is yes. LocaleEnvironment saves on construction, changes on
 * Apply and puts back on destruction, so it must outlive the code that is to see the changed
 * variables.
 */
#include "localisation/tests/test_files.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "localisation/wd_ini_file.h"

namespace kd {
namespace {

// The constructor and destructor pair these names with saved_ by index, so both must use the same
// order.
constexpr const char* kLocaleNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};

void SetVariable(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

}  // namespace

std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    // Low byte first: U+20AC becomes AC 20. A surrogate pair passes through as two units of two
    // bytes.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::string MissingTerms(const std::filesystem::path& data_folder) {
  const std::filesystem::path file = data_folder / "MissingTerms.dat";
  if (!std::filesystem::exists(file)) return {};
  WDIniFile template_file;
  template_file.Open(file);
  std::vector<std::u16string> sections;
  template_file.GetSections(sections);
  std::string lines;
  for (const std::u16string& section : sections) {
    const std::size_t start = lines.size();
    for (std::size_t at = 0; at < section.size(); ++at) {
      char32_t unit = section[at];
      if (unit >= 0xD800 && unit < 0xDC00 && at + 1 < section.size()) {
        // Joins a surrogate pair and steps over its second half: D83D DCF7 gives 0x10000 + (0x3D
        // << 10) + 0xF7 = 0x1F4F7.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (section[++at] - 0xDC00);
      }
      if (unit < 0x80) {
        lines.push_back(static_cast<char>(unit));
      } else if (unit < 0x800) {
        // The shift binds tighter than the '|': U+00DC gives 0xC0 | 3 = C3, then 0x80 | 0x1C = 9C.
        lines.push_back(static_cast<char>(0xC0 | unit >> 6));
        lines.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
      } else if (unit < 0x10000) {
        lines.push_back(static_cast<char>(0xE0 | unit >> 12));
        lines.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
        lines.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
      } else {
        lines.push_back(static_cast<char>(0xF0 | unit >> 18));
        lines.push_back(static_cast<char>(0x80 | (unit >> 12 & 0x3F)));
        lines.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
        lines.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
      }
    }
    if (LeftEnglishOnPurpose(std::string_view(lines).substr(start))) {
      lines.resize(start);
      continue;
    }
    lines.push_back('\n');
  }
  return lines;
}

bool LeftEnglishOnPurpose(std::string_view term) {
  // Warnings with a variable part (drive letters, camera numbers, an error's own text, the developer window's
  // running number) are looked up whole, so they stay English and are noted as missing.
  constexpr std::string_view kWarningPrefixes[] = {
      "Disks of archive were changed for cameras: ", "Disk(s): ", "User accounts cannot be read: "};
  for (std::string_view prefix : kWarningPrefixes) {
    if (term.starts_with(prefix)) return true;
  }
  // An empty term is not left out, so a section with an empty name still gives an empty line.
  return !term.empty() && term.find_first_not_of("0123456789") == std::string_view::npos;
}

LocaleEnvironment::LocaleEnvironment() {
  for (int i = 0; i < 3; ++i) {
    const char* value = std::getenv(kLocaleNames[i]);
    // An unset variable stays nullopt, apart from one set to an empty text, so the destructor can
    // unset the first and restore the second.
    if (value != nullptr) saved_[i] = value;
  }
}

LocaleEnvironment::~LocaleEnvironment() {
  for (int i = 0; i < 3; ++i) SetVariable(kLocaleNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
}

void LocaleEnvironment::Apply(const char* lc_all, const char* lc_messages, const char* lang) {
  SetVariable("LC_ALL", lc_all);
  SetVariable("LC_MESSAGES", lc_messages);
  SetVariable("LANG", lang);
}

}  // namespace kd
