#include "localisation/tests/translation_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kd {
namespace {

std::vector<std::pair<std::u16string, int>> Found(std::string_view source, std::string_view header = {}) {
  std::vector<std::pair<std::u16string, int>> found;
  for (const TranslatedText& text : CollectTranslatedTexts(source, header)) found.emplace_back(text.text, text.line);
  return found;
}

using Texts = std::vector<std::pair<std::u16string, int>>;

TEST(TranslationCallsTest, TakesEveryLiteralArgumentOfEveryCallForm) {
  // The delimiter src is needed because the source itself contains )", which would end a plain raw
  // string. Escapes reach the collector undecoded here, while the compiler decodes those in the
  // expected texts.
  const std::string source = R"src(
    language_.Translate(u"Plain");
    language_.Translate(KdLanguage::KeyOf(&caption), u"Keyed");
    language_.Translate(key, 2, u"Item");
    label->setText(Translated(u"too many errors"));
    TranslateCaption(label1_, label1_, u"Begin");
    engine.ShowStatus(Tr(u"Joined " u"over "
                         u"lines"), pause);
    Translate("Narrow");
    Translate(u8"\u00dcber \xC3\xA4");
    tr(u"Wide \u00e4\x263A\U0001F4F7 \"quoted\" \\ end");
    translate(R"(C:\raw "folder")");
    Tr(on ? u"Lock Selected" : u"Unlock Selected");
    Translate(Nested(a, b), f(u"not an argument of Translate"), u"Last");
  )src";
  EXPECT_EQ(Found(source), (Texts{{u"Plain", 2},
                                  {u"Keyed", 3},
                                  {u"Item", 4},
                                  {u"too many errors", 5},
                                  {u"Begin", 6},
                                  {u"Joined over lines", 7},
                                  {u"Narrow", 9},
                                  {u"\u00dcber \u00e4", 10},
                                  {u"Wide \u00e4\u263A\U0001F4F7 \"quoted\" \\ end", 11},
                                  {u"C:\\raw \"folder\"", 12},
                                  {u"Lock Selected", 13},
                                  {u"Unlock Selected", 13},
                                  {u"Last", 14}}));
}

TEST(TranslationCallsTest, ResolvesConstantsOfTheFileAndItsHeader) {
  const std::string header = "inline constexpr char16_t kFromHeader[] = u\"From the header\";\n";
  // ReportMessage receives a known constant but is no translation call, and kUnknown has no
  // definition, so neither adds an entry. kNotice also shows that a constant may be joined from
  // literals on two lines.
  const std::string source = R"src(
    static constexpr char16_t kNotice[] = u"Port will not be changed "
                                          u"until program is restarted.";
    constexpr char kSized[12] = "Sized";
    ReportMessage(kNotice, MessageKind::kNotice, false);
    dialogs_.Warning(Translate(kNotice), Translate(u"WARNING"));
    view_.ShowWarning(Tr(kSized), Tr(kFromHeader));
    Translate(kUnknown);
  )src";
  EXPECT_EQ(Found(source, header), (Texts{{u"Port will not be changed until program is restarted.", 6},
                                          {u"WARNING", 6},
                                          {u"Sized", 7},
                                          {u"From the header", 7}}));
}

// Calls the collector cannot read are left out rather than guessed at, and nothing outside a call's own
// arguments is taken.
TEST(TranslationCallsTest, LeavesCommentsLiteralsAndOtherExpressionsAlone) {
  const std::string source = R"src(
    // Translate(u"in a line comment");
    /* Translate(u"in a block comment")
       Tr(u"still in it"); */
    const char* text = "Translate(u\"inside a literal\")";
    auto raw = R"x(Tr(u"inside a raw literal"))x";
    Translate(text);
    Translate(u"Prefix " + name);
    Translate(std::u16string(u"wrapped"));
    Translate(row->text);
    Translated(caption.c_str());
    Translate;
    std::u16string Translate(const std::u16string& text) { return text; }
    char c = '"'; int n = 1'000; Translate(u"After a quote character");
    Translate(u"\xFF not UTF-8 in a narrow sense", "\xFF");
    painter.translate(10, 20);
  )src";
  EXPECT_EQ(Found(source), (Texts{{u"After a quote character", 14}, {u"\u00FF not UTF-8 in a narrow sense", 15}}));
}

}  // namespace
}  // namespace kd
