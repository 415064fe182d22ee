// The language file the programs ship: every text in every language, loaded by the programs' own reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <set>
#include <string>

#include "localisation/language.h"
#include "localisation/language_source.h"
#include "localisation/tests/translation_calls.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

const fs::path kSources = KD_LANG_SOURCES;
const fs::path kSourceRoot = KD_SOURCE_ROOT;

std::string Printable(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return out;
}

// What a translation must carry over unchanged: the numbers, the percent signs, the one accelerator
// ampersand, and every double-quoted name (a folder, a file).
struct Marks {
  std::multiset<std::u16string> numbers;
  std::multiset<std::u16string> quoted;
  long percents = 0;
  long ampersands = 0;
  char ending = 0;

  bool operator==(const Marks&) const = default;
};

bool IsDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// The class of a text's last character; full-width and Arabic forms count as their ASCII mark.
char EndingOf(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  if (text.empty()) return 0;
  if (text.ends_with(u"...") || text.back() == u'\u2026') return 'e';
  switch (text.back()) {
    case u':':
    case u'\uFF1A':
      return ':';
    case u'.':
    case u'\u3002':
      return '.';
    case u'?':
    case u'\uFF1F':
    case u'\u061F':
      return '?';
    case u'!':
    case u'\uFF01':
      return '!';
    default:
      return 0;
  }
}

Marks MarksOf(const std::u16string& text) {
  Marks marks;
  for (std::size_t at = 0; at < text.size();) {
    if (IsDigit(text[at])) {
      std::size_t end = at;
      while (end < text.size() && IsDigit(text[end])) ++end;
      marks.numbers.insert(text.substr(at, end - at));
      at = end;
      continue;
    }
    if (text[at] == u'"') {
      const std::size_t close = text.find(u'"', at + 1);
      if (close == std::u16string::npos) break;
      marks.quoted.insert(text.substr(at, close - at + 1));
      at = close + 1;
      continue;
    }
    if (text[at] == u'%') ++marks.percents;
    if (text[at] == u'&') {
      if (at + 1 < text.size() && text[at + 1] == u'&') {
        at += 2;  // a shown ampersand, not an accelerator
        continue;
      }
      ++marks.ampersands;
    }
    ++at;
  }
  marks.ending = EndingOf(text);
  return marks;
}

// Lower-case ASCII letters, runs of blanks as one, no blanks at the ends.
std::u16string Folded(const std::u16string& text) {
  std::u16string out;
  for (char16_t unit : text) {
    if (unit == u' ' || unit == u'\t') {
      if (!out.empty() && out.back() != u' ') out.push_back(u' ');
      continue;
    }
    out.push_back(unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit);
  }
  if (!out.empty() && out.back() == u' ') out.pop_back();
  return out;
}

class LangFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sources_ = ReadSourceTexts(kSources / "sources.txt");
    for (const auto& entry : fs::directory_iterator(kSources)) {
      if (entry.path().extension() != ".txt" || entry.path().filename() == "sources.txt") continue;
      LanguageTranslations language = ReadTranslations(entry.path());
      for (auto& [source, translation] : language.entries) files_[language.code][source] = translation;
    }
    ASSERT_TRUE(language_.Load(KD_LANG_INI));
  }

  std::vector<std::u16string> sources_;
  std::map<std::u16string, std::map<std::u16string, std::u16string>> files_;  // code -> source -> translation
  Language language_;
};

TEST_F(LangFileTest, EveryTextInEveryLanguageReadsBackAsWritten) {
  ASSERT_FALSE(sources_.empty());
  for (const auto& [lang, code] : Language::ConformityLangWstring()) {
    ASSERT_TRUE(files_.contains(code)) << "no file for " << Printable(code);
    language_.SetLang(lang);
    for (const std::u16string& source : sources_) {
      SCOPED_TRACE(Printable(code) + " [" + Printable(source) + "]");
      const auto written = files_[code].find(source);
      ASSERT_NE(written, files_[code].end()) << "not translated";
      std::u16string loaded;
      EXPECT_NO_THROW(loaded = language_.Translate(source));
      EXPECT_FALSE(loaded.empty());
      EXPECT_EQ(loaded, written->second) << "the section or value does not survive the file's reader";
    }
  }
  EXPECT_EQ(files_.size(), Language::ConformityLangWstring().size()) << "a file for a language the programs lack";
}

// Texts whose double-quoted name is a translated caption (Camseeder's button "Install Selected"): the
// translation quotes that caption as the window shows it.
const std::set<std::u16string> kQuotesACaption = {
    u"Click \"Install Selected\" to obtain camera model and version information"};

TEST_F(LangFileTest, TranslationsKeepNumbersNamesAcceleratorsAndEndings) {
  for (const auto& [code, entries] : files_) {
    for (const auto& [source, translation] : entries) {
      const Marks expected = MarksOf(source);
      const Marks got = MarksOf(translation);
      SCOPED_TRACE(Printable(code) + " [" + Printable(source) + "]");
      EXPECT_LE(expected.ampersands, 1) << "a caption has one accelerator";
      EXPECT_EQ(got.numbers, expected.numbers);
      if (kQuotesACaption.contains(source)) {
        EXPECT_EQ(got.quoted.size(), expected.quoted.size());
      } else {
        EXPECT_EQ(got.quoted, expected.quoted);
      }
      EXPECT_EQ(got.percents, expected.percents);
      EXPECT_EQ(got.ampersands, expected.ampersands);
      EXPECT_EQ(got.ending, expected.ending);
      EXPECT_EQ(translation.find_first_not_of(u' '), 0u) << "leading blank";
    }
  }
}

TEST_F(LangFileTest, NoTwoTextsDifferOnlyInCaseOrBlanks) {
  // Texts the windows themselves hold in more than one spelling, each looked up as it stands (the reader
  // tells them apart): the camera editor's "disabled", "max", "Max" and "unknown", the general settings'
  // "Disabled", the iris statuses "DISABLED" and "UNKNOWN", its "MAX", the chooser's "Motion Detection" and
  // the tools menu's "Motion detection", the client's "WARNING" and Camseeder's "Warning", the developer
  // panel's "success" and Camseeder's "Success", the iris status "CLOSING" and the launcher's "Closing", the
  // camera editor's "Ok" and Camseeder's edit dialog's "OK". Any other pair is a slip.
  const std::set<std::u16string> held_twice = {u"disabled", u"max",     u"unknown", u"motion detection",
                                               u"warning",  u"success", u"closing", u"ok"};
  std::map<std::u16string, std::u16string> seen;
  for (const std::u16string& source : sources_) {
    if (held_twice.contains(Folded(source))) continue;
    const auto [at, added] = seen.emplace(Folded(source), source);
    EXPECT_TRUE(added) << "[" << Printable(source) << "] and [" << Printable(at->second) << "]";
  }
}

// Every text the programs' code hands to translation in a form the collector reads (translation_calls.h says
// which) is in the file; the test above then holds it for every language.
TEST_F(LangFileTest, EveryTextTheCodeAsksToTranslateIsInTheFile) {
  std::vector<fs::path> folders;
  for (const char* folder : {"client", "setuptool", "clipexport", "launcher", "inicopy", "programs", "platform",
                             "localisation", "settings", "foundation"}) {
    folders.push_back(kSourceRoot / folder);
  }
  const std::vector<TranslatedText> asked = CollectTranslatedTextsIn(folders);
  EXPECT_GT(asked.size(), 100u) << "the collector no longer sees the calls";
  const std::set<std::u16string> known(sources_.begin(), sources_.end());
  for (const TranslatedText& text : asked) {
    EXPECT_TRUE(known.contains(text.text)) << ::testing::PrintToString(text.text) << " asked at "
                                           << text.file.lexically_relative(kSourceRoot).string() << ":" << text.line;
  }
}

}  // namespace
}  // namespace kd
