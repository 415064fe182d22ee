/*
 * Checks the functions that turn raw request text into values: form bodies, cookies, host names,
 * language lists, dates, times and camera numbers. The tests pass strings straight in, mostly from
 * tables of input and expected result, and need no server or shared state. Refused input is
 * expected as std::nullopt, kept apart from a valid but empty result such as a form without pairs.
 */
#include "client/server/web_input.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/server/web_texts.h"

namespace kd {
namespace {

using FormPairs = std::map<std::string, std::string>;

TEST(WebInputTest, FormsAreDecodedAndBounded) {
  struct Case {
    std::string text;
    std::optional<FormPairs> pairs;
  };
  // A repeated key keeps its first value, an empty piece between two & is skipped, and a key
  // without = gets an empty value. One broken escape, in a name or a value, refuses the whole
  // form.
  const std::vector<Case> cases = {
      {"name=u&password=a%26b%3Dc+d", FormPairs{{"name", "u"}, {"password", "a&b=c d"}}},
      {"a=1&a=2&&b", FormPairs{{"a", "1"}, {"b", ""}}},
      {"", FormPairs{}},
      {"a=%4", std::nullopt},
      {"a=%zz", std::nullopt},
      {"%=1", std::nullopt},
      {std::string(web_input::kMostBody + 1, 'a'), std::nullopt},
      {[] {
         std::string many;
         // The inclusive bound makes one pair too many, and distinct keys keep the pairs from
         // folding into one map entry.
         for (std::size_t i = 0; i <= web_input::kMostPairs; ++i) many += "k" + std::to_string(i) + "=v&";
         return many;
       }(),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(web_input::ParseForm(c.text), c.pairs) << c.text;
}

TEST(WebInputTest, CookiesAreFoundByNameEachTimeTheyCome) {
  using Values = std::vector<std::string>;
  struct Case {
    const char* header;
    Values values;
  };
  // The name must match whole, so xkd_session does not count, while an empty value still counts as
  // one occurrence.
  for (const Case& c : {Case{"kd_session=abc", {"abc"}}, Case{"a=1; kd_session=\"x\"; b=2", {"x"}},
                        Case{"xkd_session=1; kd_sessionx=2", {}}, Case{"", {}}, Case{" kd_session = v ;", {"v"}},
                        Case{"kd_session=a; kd_session=b", {"a", "b"}}, Case{"kd_session=; x=1", {""}}}) {
    EXPECT_EQ(web_input::CookieValues(c.header, "kd_session"), c.values) << c.header;
  }
  std::string many;
  for (std::size_t i = 0; i < web_input::kMostCookies; ++i) many += "c=" + std::to_string(i) + "; ";
  EXPECT_EQ(web_input::CookieValues(many + "kd_session=late", "kd_session"), std::nullopt)
      << "a cookie past the bound could be a second one";
  // Even a cookie found first is given up when the header exceeds the bound.
  EXPECT_EQ(web_input::CookieValues("kd_session=early; " + many, "kd_session"), std::nullopt);
}

TEST(WebInputTest, AHostIsItsNameWithoutThePort) {
  struct Case {
    std::string header;
    std::optional<std::string> name;
  };
  // A port needs one to five digits, so host:123456 fails on length.
  const std::vector<Case> cases = {
      {"127.0.0.1:4250", "127.0.0.1"},
      {"LocalHost", "localhost"},
      {"cams.example.:80", "cams.example"},
      {"[::1]:4253", "::1"},
      {"[FE80::1]", "fe80::1"},
      {"evil.example:24250", "evil.example"},
      {"", std::nullopt},
      {":80", std::nullopt},
      {"host:", std::nullopt},
      {"host:123456", std::nullopt},
      {"host:8x", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
      {"[::1%eth0]", std::nullopt},
      {"a b", std::nullopt},
      {"a@b", std::nullopt},
      {"a/b", std::nullopt},
      {std::string(300, 'a'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(web_input::HostName(c.header), c.name) << c.header;
}

TEST(WebInputTest, LanguagesAreOrderedByTheirWeight) {
  // No weight means 1, so de-at leads; fr and ru tie at 0.5 and keep the header's order; weights 0
  // and 2 drop their entries.
  EXPECT_EQ(web_input::AcceptedLanguages("fr;q=0.5, DE-at, ja;q=0.8, ko;q=0, x;q=2, ru;q=0.500"),
            (std::vector<std::string>{"de-at", "ja", "fr", "ru"}));
  EXPECT_EQ(web_input::AcceptedLanguages(""), std::vector<std::string>{});
  struct Case {
    const char* header;
    const char* code;
  };
  for (const Case& c : {Case{"de-CH", "de"}, Case{"zh-TW, de", "zh-TW"}, Case{"zh", "zh-CN"}, Case{"fr, *", "en"},
                        Case{"fr, pl;q=0.1", "pl"}, Case{"", "en"}, Case{"es-419", "es"}}) {
    EXPECT_EQ(WebTexts::Pick(c.header).code, c.code) << c.header;
  }
}

TEST(WebInputTest, DatesTimesAndCamerasAreStrict) {
  EXPECT_EQ(web_input::ParseDate("2024-02-29"),
            std::chrono::year_month_day(std::chrono::year(2024), std::chrono::month(2), std::chrono::day(29)));
  // "+024-01-01" has the right length, so only a check for digits refuses it.
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "2024-01-01x", "+024-01-01", ""}) {
    EXPECT_EQ(web_input::ParseDate(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(web_input::ParseMillis("1709632800000"), 1709632800000);
  for (const char* bad : {"", "-1", "1e3", "1234567890123456", " 1"})
    EXPECT_EQ(web_input::ParseMillis(bad), std::nullopt);
  EXPECT_EQ(web_input::ParseCamera("16"), 16);
  for (const char* bad : {"", "12345", "1a", "-1"}) EXPECT_EQ(web_input::ParseCamera(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kd
