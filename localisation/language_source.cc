/*
 * Parses the UTF-8 source texts and translations and assembles the UTF-16LE bytes of the language
 * file from them. ReadSourceTexts and ReadTranslations share one path: ReadLines numbers the
 * lines, IsComment drops the ones to skip, and Decode converts the rest. Their results go to
 * MakeLanguageFile, which matches translations to sections by the exact English text and returns
 * the bytes without writing a file. Errors found on the way are thrown as LanguageSourceError, so
 * a caller gets a whole result or none.
 */
#include "localisation/language_source.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace kd {
namespace {

// For error messages only: each UTF-16 unit outside ASCII becomes one '?', so a character stored
// as a surrogate pair shows as two.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return out;
}

// Numbers start at 1 and count comment lines too, so that a message points at the line an editor
// shows.
struct Line {
  int number;
  std::string text;
};

// The file's lines without their line ends; a CR before the LF is dropped too.
std::vector<Line> ReadLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw LanguageSourceError(file.string() + ": cannot be read");
  std::vector<Line> lines;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // Moving leaves `text` unspecified, which is harmless because getline clears it before it
    // reads the next line.
    lines.push_back({number, std::move(text)});
  }
  return lines;
}

// Works on the raw bytes, so a comment is never decoded and may hold invalid UTF-8. '#' counts
// only in the first column: " # x" is an entry.
bool IsComment(std::string_view line) {
  return line.empty() || line.front() == '#' || line.find_first_not_of(" \t") == std::string_view::npos;
}

// [[noreturn]] lets Decode end in a call to this without a return value.
[[noreturn]] void Fail(const std::filesystem::path& file, int line, const std::string& why) {
  throw LanguageSourceError(file.string() + ":" + std::to_string(line) + ": " + why);
}

std::u16string Decode(const std::filesystem::path& file, const Line& line) {
  try {
    return Utf8ToUtf16(line.text);
  } catch (const LanguageSourceError& error) {
    // The byte offset in the inner message counts from the start of this line, starting at 0, not
    // from the start of the file.
    Fail(file, line.number, error.what());
  }
}

// Low byte first whatever the host's byte order: U+00F6 becomes F6 00.
void Append(std::string& bytes, std::u16string_view text) {
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: one to three bytes yield one unit, four bytes yield two.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    int length = 0;
    char32_t value = 0;
    // The smallest value that needs a sequence of this length; anything below it was encoded too
    // long.
    char32_t least = 0;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
      least = 0x10000;
    } else {
      throw LanguageSourceError("invalid UTF-8 at byte " + std::to_string(at));
    }
    // Must precede the loop, which reads the continuation bytes without a check of its own.
    if (at + length > text.size()) throw LanguageSourceError("UTF-8 sequence cut at the end");
    for (int i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) throw LanguageSourceError("invalid UTF-8 at byte " + std::to_string(at + i));
      // Each continuation byte adds six bits: C3 B6 starts with 3 and becomes 3 << 6 | 0x36, which
      // is 0xF6.
      value = value << 6 | (next & 0x3F);
    }
    // C0 80 yields 0, below the 0x80 a two-byte sequence must reach; ED A0 80 yields the surrogate
    // 0xD800.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      throw LanguageSourceError("invalid UTF-8 value at byte " + std::to_string(at));
    }
    if (value >= 0x10000) {
      // The remaining 20 bits are split ten and ten: U+1F600 leaves 0xF600, giving 0xD83D and
      // 0xDE00.
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    at += length;
  }
  return out;
}

// Keeps the file's order, which becomes the order of the sections. Duplicates pass here and are
// refused by MakeLanguageFile.
std::vector<std::u16string> ReadSourceTexts(const std::filesystem::path& file) {
  std::vector<std::u16string> texts;
  for (const Line& line : ReadLines(file)) {
    if (IsComment(line.text)) continue;
    texts.push_back(Decode(file, line));
  }
  return texts;
}

LanguageTranslations ReadTranslations(const std::filesystem::path& file) {
  const std::vector<Line> lines = ReadLines(file);
  LanguageTranslations language;
  std::size_t at = 0;
  while (at < lines.size() && IsComment(lines[at].text)) ++at;
  if (at == lines.size() || !lines[at].text.starts_with("code=") || lines[at].text.size() == 5) {
    Fail(file, at < lines.size() ? lines[at].number : 0, "the first entry must be \"code=<key>\"");
  }
  language.code = Decode(file, lines[at]).substr(5);
  for (++at; at < lines.size(); ++at) {
    const Line& header = lines[at];
    if (IsComment(header.text)) continue;
    // Three bytes are the brackets and at least one byte of text, so "[]" is refused.
    if (header.text.size() < 3 || header.text.front() != '[' || header.text.back() != ']') {
      Fail(file, header.number, "expected \"[English text]\"");
    }
    // The very next line is the translation, even when it is blank or starts with '#'. One that
    // starts with "[" is taken for the next header, so a translation cannot begin with that
    // character.
    if (at + 1 == lines.size() || lines[at + 1].text.starts_with("[")) {
      Fail(file, header.number, "the translation's line is missing");
    }
    std::u16string source = Decode(file, header);
    language.entries.emplace_back(source.substr(1, source.size() - 2), Decode(file, lines[at + 1]));
    // Steps over the translation's line; the loop's own increment then reaches the next entry.
    ++at;
  }
  return language;
}

std::string MakeLanguageFile(const std::vector<std::u16string>& sources,
                             const std::vector<LanguageTranslations>& languages) {
  std::map<std::u16string, std::size_t> index;
  for (const std::u16string& source : sources) {
    // The size is taken before the insertion, so the first text gets 0. As duplicates throw, the
    // number equals the text's position in `sources`.
    if (!index.emplace(source, index.size()).second) {
      throw LanguageSourceError("sources.txt lists \"" + Narrow(source) + "\" twice");
    }
  }
  // translations[language][section]
  std::vector<std::vector<const std::u16string*>> translations(languages.size(),
                                                               std::vector<const std::u16string*>(sources.size()));
  std::set<std::u16string> codes;
  for (std::size_t l = 0; l < languages.size(); ++l) {
    const LanguageTranslations& language = languages[l];
    if (!codes.insert(language.code).second) {
      throw LanguageSourceError("language \"" + Narrow(language.code) + "\" given twice");
    }
    for (const auto& [source, translation] : language.entries) {
      const auto found = index.find(source);
      if (found == index.end()) {
        throw LanguageSourceError(Narrow(language.code) + ": \"" + Narrow(source) + "\" is not in sources.txt");
      }
      // A reference to the table's pointer, so that the assignment below fills the table. Null
      // means not translated; an empty translation is not null and still counts as given.
      const std::u16string*& slot = translations[l][found->second];
      if (slot != nullptr) {
        throw LanguageSourceError(Narrow(language.code) + ": \"" + Narrow(source) + "\" is translated twice");
      }
      // Points into the caller's `languages`, which stays unchanged until the bytes are built.
      slot = &translation;
    }
  }
  std::string bytes = "\xFF\xFE";
  for (std::size_t s = 0; s < sources.size(); ++s) {
    // The section is written even when no language translates it, since Language::Translate tells
    // a known text from an absent one by its section.
    Append(bytes, u"[");
    Append(bytes, sources[s]);
    Append(bytes, u"]\r\n");
    for (std::size_t l = 0; l < languages.size(); ++l) {
      if (translations[l][s] == nullptr) continue;
      Append(bytes, languages[l].code);
      Append(bytes, u"=");
      Append(bytes, *translations[l][s]);
      Append(bytes, u"\r\n");
    }
  }
  return bytes;
}

}  // namespace kd
