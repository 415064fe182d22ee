#pragma once

// The language file as the repository keeps it: UTF-8 text that reviews one language at a time, turned into
// the UTF-16 "lang.ini" the programs load when the programs are built.
//
//   sources.txt    the English texts, one a line, in the order of the file's sections
//   <code>.txt     one language: a "code=<key>" line naming its key in lang.ini, then for each text a line
//                  "[English text]" followed by the line of its translation
//
// In both, blank lines and lines starting with '#' between entries are comments.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kd {

// A file that cannot be read or breaks the form above; the text names the file and line.
class LanguageSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LanguageTranslations {
  std::u16string code;
  std::vector<std::pair<std::u16string, std::u16string>> entries;  // English text, translation
};

// Strict UTF-8: an invalid or overlong sequence, a surrogate or a value above U+10FFFF throws.
std::u16string Utf8ToUtf16(std::string_view text);

std::vector<std::u16string> ReadSourceTexts(const std::filesystem::path& file);
LanguageTranslations ReadTranslations(const std::filesystem::path& file);

// The bytes of lang.ini: byte-order mark, UTF-16LE, CR LF, one section per source text holding the
// languages' translations in the order given. Throws for a translation of a text that sources.txt lacks,
// a text translated twice for one language, a source text listed twice, or a language named twice; a text a
// language has not translated yet simply has no line for it.
std::string MakeLanguageFile(const std::vector<std::u16string>& sources,
                             const std::vector<LanguageTranslations>& languages);

}  // namespace kd
