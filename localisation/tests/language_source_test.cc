/*
 * Joins small UTF-8 text files into the UTF-16 language file and has Language load the result, so
 * the writing and reading sides are checked against each other. ReadSourceTexts gives the list of
 * texts, ReadTranslations one language's code and entries, and MakeLanguageFile turns both into
 * bytes. Malformed input has to end in LanguageSourceError.
 */
#include "localisation/language_source.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "localisation/language.h"
#include "localisation/tests/test_files.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

TEST(LanguageSourceTest, Utf8Decoding) {
  EXPECT_EQ(Utf8ToUtf16("Datei"), u"Datei");
  EXPECT_EQ(Utf8ToUtf16("\xC3\xB6\xE6\x96\x87"), u"\u00F6\u6587");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x93\xB7"), u"\U0001F4F7");  // a surrogate pair
  // Besides cut-off sequences and stray bytes, three look complete: C0 AF is an overlong "/", ED
  // A0 80 would give the surrogate D800, and F4 90 80 80 gives 0x110000, one past the last code
  // point.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xFF", "a\xE6\x96"}) {
    EXPECT_THROW(Utf8ToUtf16(bad), LanguageSourceError) << bad;
  }
}

TEST(LanguageSourceTest, MakesTheFileTheProgramsLoad) {
  TempFolder folder;
  WriteBytes(folder.path() / "sources.txt", "# comment\nFile\r\n\nA \"quoted\" text\nUntranslated\n");
  WriteBytes(folder.path() / "ger.txt",
             "# German\ncode=ger\n\n[File]\nDatei\n[A \"quoted\" text]\nEin \"quoted\" Text\n");
  WriteBytes(folder.path() / "rus.txt", "code=rus\n[File]\r\n\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB\r\n");
  const std::string bytes =
      MakeLanguageFile(ReadSourceTexts(folder.path() / "sources.txt"),
                       {ReadTranslations(folder.path() / "ger.txt"), ReadTranslations(folder.path() / "rus.txt")});
  // Sections keep the order of sources.txt. A missing translation leaves out the line, since an
  // empty value would make Translate throw; the bare [Untranslated] header still lets it return
  // the English text.
  EXPECT_EQ(bytes, "\xFF\xFE" + Utf16Le(u"[File]\r\nger=Datei\r\nrus=\u0424\u0430\u0439\u043B\r\n"
                                        u"[A \"quoted\" text]\r\nger=Ein \"quoted\" Text\r\n"
                                        u"[Untranslated]\r\n"));

  WriteBytes(folder.path() / "lang.ini", bytes);
  Language language;
  ASSERT_TRUE(language.Load(folder.path() / "lang.ini"));
  language.SetLang(Language::lgRUSSIAN);
  EXPECT_EQ(language.Translate(u"File"), u"\u0424\u0430\u0439\u043B");
  language.SetLang(Language::lgGERMAN);
  EXPECT_EQ(language.Translate(u"A \"quoted\" text"), u"Ein \"quoted\" Text");
}

TEST(LanguageSourceTest, RefusesFilesThatBreakTheForm) {
  const struct {
    const char* sources;
    const char* language;
    const char* why;
  } cases[] = {
      {"File\n", "[File]\nDatei\n", "no code line"},
      {"File\n", "code=\n[File]\nDatei\n", "empty code"},
      {"File\n", "code=ger\nFile\nDatei\n", "no brackets"},
      {"File\n", "code=ger\n[File]\n", "translation missing at the end"},
      {"File\nView\n", "code=ger\n[File]\n[View]\nAnsicht\n", "translation missing before the next text"},
      {"File\n", "code=ger\n[Fiel]\nDatei\n", "a text sources.txt lacks"},
      {"File\n", "code=ger\n[File]\nDatei\n[File]\nDatei\n", "translated twice"},
      {"File\nFile\n", "code=ger\n[File]\nDatei\n", "listed twice"},
      {"File\n", "code=ger\n[File]\nDat\xC3\n", "broken UTF-8"},
  };
  // Reading and joining share one expression, so a row fixes that the input is refused, not which
  // step refuses it.
  for (const auto& c : cases) {
    TempFolder folder;
    WriteBytes(folder.path() / "sources.txt", c.sources);
    WriteBytes(folder.path() / "ger.txt", c.language);
    EXPECT_THROW(
        MakeLanguageFile(ReadSourceTexts(folder.path() / "sources.txt"), {ReadTranslations(folder.path() / "ger.txt")}),
        LanguageSourceError)
        << c.why;
  }
  TempFolder folder;
  WriteBytes(folder.path() / "ger.txt", "code=ger\n");
  // A code line without entries is a valid file, so the throw below comes from joining the same
  // code twice.
  const LanguageTranslations german = ReadTranslations(folder.path() / "ger.txt");
  EXPECT_THROW(MakeLanguageFile({u"File"}, {german, german}), LanguageSourceError) << "a language twice";
  EXPECT_THROW(ReadSourceTexts(folder.path() / "absent.txt"), LanguageSourceError);
}

}  // namespace
}  // namespace kd
