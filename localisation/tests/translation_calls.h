#pragma once

// The texts the programs' code hands to translation, read from the C++ sources themselves, so that a test can
// check each against the shipped language file.
//
// What it sees: a call of one of the translation functions (kTranslationCalls: KdLanguage's Translate and the
// windows' wrappers around it) and each of its arguments that is
//   - one string literal, or adjacent literals that the compiler joins ("a" "b", over several lines), of any
//     encoding prefix (u"", u8"", "", L"", U""), raw ones (R"(...)") included, escapes decoded;
//   - a constant named k... that the same file, or the header of the same name beside it, defines as such a
//     literal (static constexpr char16_t kNotice[] = u"...";);
//   - a choice between two such literals (on ? u"Lock" : u"Unlock").
// Comments and the insides of literals are never read as calls.
//
// What it cannot see, so that no test can rely on it: a text reaching translation through any other
// expression (a variable, a parameter, a table row such as {Control::kLabel1, u"Name"}, a member of a
// record, a concatenation with a variable part, a text built at run time); a text shown in a box that
// translates it later (an exception's message, a line of a message area); a call through a function of
// another name, or through a macro.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

// The names under which the code calls for a translation.
inline constexpr std::string_view kTranslationCalls[] = {"Translate", "Translated", "TranslateText", "TranslateCaption",
                                                         "Tr",        "tr",         "translate"};

struct TranslatedText {
  std::u16string text;
  std::filesystem::path file;
  int line = 0;  // of the call
};

// The texts of one source file; `header` is the text of the header beside it (for its named constants), or
// empty. A literal whose bytes are no valid UTF-8 is left out.
std::vector<TranslatedText> CollectTranslatedTexts(std::string_view source, std::string_view header = {},
                                                   const std::filesystem::path& file = {});

// Every .cc and .h file below the folders, except those in a "tests" folder, in path order.
std::vector<TranslatedText> CollectTranslatedTextsIn(const std::vector<std::filesystem::path>& folders);

}  // namespace kd
