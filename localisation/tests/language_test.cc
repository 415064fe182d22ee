/*
 * Pins how Language chooses a language and looks texts up in a loaded file. Load fills the word
 * table from the section headers, SetLang selects which line of a section counts, and Translate
 * returns that line's value, falls back to the English text or throws. The tables give languages
 * as plain numbers, so renumbering the LANG values breaks these tests.
 */
#include "localisation/language.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "localisation/tests/test_files.h"

namespace kd {
namespace {

// 14 and 255 have no code and become 0, while 5, English, is kept although the code table has no
// entry for it.
TEST(LanguageTest, SetLangKeepsOnlyLanguagesWithACodeAndEnglish) {
  const struct {
    int given;
    int stored;
  } cases[] = {{14, 0}, {5, 5}, {12, 12}, {0, 0}, {10, 10}, {1, 1}, {13, 13}, {255, 0}};
  Language language;
  EXPECT_EQ(language.GetLang(), Language::lgNONE);
  for (const auto& c : cases) {
    language.SetLang(Language::LANG(c.given));
    EXPECT_EQ(language.GetLang(), c.stored) << "given " << c.given;
  }
}

// These codes are the keys inside the file's sections, such as "ger=". Changing one would not
// raise an error: Translate would miss the line and quietly return the English text.
TEST(LanguageTest, CodesOfTheLanguages) {
  const auto& codes = Language::ConformityLangWstring();
  EXPECT_EQ(codes.size(), 12u);
  EXPECT_FALSE(codes.contains(Language::lgNONE));
  EXPECT_FALSE(codes.contains(Language::lgENGLISH));
  EXPECT_EQ(codes.at(Language::lgARABIC), u"Arabic");
  EXPECT_EQ(codes.at(Language::lgCHINESE_TRADITIONAL), u"twn");
  EXPECT_EQ(codes.at(Language::lgFINNISH), u"suomi");
  EXPECT_EQ(codes.at(Language::lgKOREAN), u"kor");
  EXPECT_EQ(codes.at(Language::lgSPANISH), u"esp");
}

// The low ten bits hold the language and the bits above them the region, and both decide: 0x1407
// is language 0x07 with region 5 and gives 7, but region 6, 0x1807, falls back to 5, as the
// unknown 0x0000 does.
TEST(LanguageTest, LanguageOfASystemIdentifier) {
  const struct {
    std::uint16_t id;
    int lang;
  } cases[] = {
      {0x040A, 5},  {0x0C04, 3},  {0x4001, 1},  {0x4401, 5}, {0x540A, 13}, {0x580A, 5}, {0x0401, 1},
      {0x0804, 2},  {0x0404, 3},  {0x1004, 3},  {0x1404, 5}, {0x0413, 4},  {0x0813, 5}, {0x040B, 6},
      {0x0407, 7},  {0x1407, 7},  {0x1807, 5},  {0x0410, 8}, {0x0810, 8},  {0x0411, 9}, {0x0412, 10},
      {0x0812, 10}, {0x0415, 11}, {0x0419, 12}, {0x0819, 5}, {0x080A, 13}, {0x0409, 5}, {0x0000, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Language::FromLangId(c.id), c.lang) << std::hex << "0x" << c.id;
  }
}

TEST(LanguageTest, TranslateOutcomes) {
  TempFolder folder;
  const auto file = folder.path() / "lang.ini";
  WriteBytes(file, "\xFF\xFE" + Utf16Le(u"[Open file]\r\nrus=Otkryt fajl\r\nger=Datei offnen\r\n"
                                        u"[Close]\r\nrus=Zakryt\r\n"
                                        u"[Empty]\r\nger=\r\n"
                                        u"[a=b]\r\nger=x\r\n"));
  Language language;
  ASSERT_TRUE(language.Load(file));

  const struct {
    int lang;
    std::u16string word;
    std::optional<std::u16string> result;  // none: an exception
    int code;
  } cases[] = {
      {7, u"Open file", u"Datei offnen", 0},
      {12, u"Open file", u"Otkryt fajl", 0},
      {7, u"Close", u"Close", 0},  // a section without the language's line gives the English text
      {7, u"Empty", std::nullopt, 2},
      {12, u"Empty", u"Empty", 0},
      {5, u"Open file", u"Open file", 0},
      {5, u"Zoom", std::nullopt, 1},
      {7, u"Zoom", std::nullopt, 1},
      // Headers are trimmed and split at '=' when read, so these never have a section.
      {7, u" Open file", std::nullopt, 1},
      {7, u"Open file ", std::nullopt, 1},
      {7, u"a = b", std::nullopt, 1},
      {7, u"a=b", u"x", 0},
      {7, u"Open\nfile", std::nullopt, 1},
      {7, u"open file", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "language " << c.lang << ", word of " << c.word.size() << " units");
    language.SetLang(Language::LANG(c.lang));
    if (c.result) {
      EXPECT_EQ(language.Translate(c.word), *c.result);
      continue;
    }
    // If Translate returns normally, ADD_FAILURE records it and the loop goes on to the next row;
    // without that line a missing exception would pass unnoticed.
    try {
      language.Translate(c.word);
      ADD_FAILURE() << "no exception";
    } catch (const Language::Exception& e) {
      EXPECT_EQ(e.GetCode(), c.code);
      EXPECT_STREQ(e.what(), c.code == 1 ? "word is absent" : "word is empty");
    }
  }
}

TEST(LanguageTest, LoadFailureKeepsTheWordTable) {
  TempFolder folder;
  Language language;
  EXPECT_FALSE(language.Load(folder.path() / "missing.ini"));
  EXPECT_THROW(language.Translate(u"Open file"), Language::Exception);

  // No byte order mark here, unlike the file in the test above, and Load must still accept it.
  WriteBytes(folder.path() / "lang.ini", Utf16Le(u"[Open file]\r\nger=Datei\r\n"));
  ASSERT_TRUE(language.Load(folder.path() / "lang.ini"));
  language.SetLang(Language::lgGERMAN);
  EXPECT_EQ(language.Translate(u"Open file"), u"Datei");
  // The file's lines are gone, the word table stays: the English text comes back.
  EXPECT_FALSE(language.Load(folder.path() / "missing.ini"));
  // German is still selected, and a known text no longer throws after the failed load, so only
  // Load's result tells a caller that the translations are lost.
  EXPECT_EQ(language.Translate(u"Open file"), u"Open file");
}

}  // namespace
}  // namespace kd
