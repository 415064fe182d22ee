/*
 * Maps the POSIX message locale to a Windows language identifier by table lookup. The locale
 * string is cut into a language and a country; the language selects a row of kLanguages, and the
 * country selects an identifier from that row's table. An unmatched country falls back to the
 * row's first identifier, an unmatched language to kEnglishUs, so a lookup always yields some
 * identifier.
 */
#include "platform/locale/system_language.h"

#include <cstdlib>
#include <string_view>

namespace kd {
namespace {

constexpr std::uint16_t kEnglishUs = 0x0409;

struct CountryId {
  std::string_view country;
  std::uint16_t id;
};

struct LanguageIds {
  std::string_view language;
  const CountryId* countries;  // the first row also serves a missing or unlisted country
  std::size_t count;
};

// Identifiers in one table share their low 10 bits: EG is sublanguage 3, so 3 << 10 plus primary
// language 1 gives 0x0C01.
constexpr CountryId kArabic[] = {{"SA", 0x0401}, {"IQ", 0x0801}, {"EG", 0x0C01}, {"LY", 0x1001},
                                 {"DZ", 0x1401}, {"MA", 0x1801}, {"TN", 0x1C01}, {"OM", 0x2001},
                                 {"YE", 0x2401}, {"SY", 0x2801}, {"JO", 0x2C01}, {"LB", 0x3001},
                                 {"KW", 0x3401}, {"AE", 0x3801}, {"BH", 0x3C01}, {"QA", 0x4001}};
constexpr CountryId kChinese[] = {{"CN", 0x0804}, {"TW", 0x0404}, {"HK", 0x0C04}, {"SG", 0x1004}, {"MO", 0x1404}};
constexpr CountryId kDutch[] = {{"NL", 0x0413}, {"BE", 0x0813}};
constexpr CountryId kFinnish[] = {{"FI", 0x040B}};
constexpr CountryId kGerman[] = {{"DE", 0x0407}, {"CH", 0x0807}, {"AT", 0x0C07}, {"LU", 0x1007}, {"LI", 0x1407}};
constexpr CountryId kItalian[] = {{"IT", 0x0410}, {"CH", 0x0810}};
constexpr CountryId kJapanese[] = {{"JP", 0x0411}};
constexpr CountryId kKorean[] = {{"KR", 0x0412}};
constexpr CountryId kPolish[] = {{"PL", 0x0415}};
constexpr CountryId kRussian[] = {{"RU", 0x0419}, {"MD", 0x0819}};
// ES leads although MX has a lower identifier, because position 0 is the fallback; sorting this
// table would change what plain "es" returns.
constexpr CountryId kSpanish[] = {{"ES", 0x0C0A}, {"MX", 0x080A}, {"GT", 0x100A}, {"CR", 0x140A}, {"PA", 0x180A},
                                  {"DO", 0x1C0A}, {"VE", 0x200A}, {"CO", 0x240A}, {"PE", 0x280A}, {"AR", 0x2C0A},
                                  {"EC", 0x300A}, {"CL", 0x340A}, {"UY", 0x380A}, {"PY", 0x3C0A}, {"BO", 0x400A},
                                  {"SV", 0x440A}, {"HN", 0x480A}, {"NI", 0x4C0A}, {"PR", 0x500A}, {"US", 0x540A}};

template <std::size_t N>
constexpr LanguageIds Row(std::string_view language, const CountryId (&countries)[N]) {
  // N is deduced from the array, so the count cannot drift from the table, and the pointer stays
  // valid because the tables have static storage.
  return {language, countries, N};
}

constexpr LanguageIds kLanguages[] = {Row("ar", kArabic),   Row("zh", kChinese), Row("nl", kDutch),
                                      Row("fi", kFinnish),  Row("de", kGerman),  Row("it", kItalian),
                                      Row("ja", kJapanese), Row("ko", kKorean),  Row("pl", kPolish),
                                      Row("ru", kRussian),  Row("es", kSpanish)};

// POSIX: an empty variable counts as unset.
std::string_view MessageLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The view points into the environment's own storage, so it must be used before anything
    // changes that variable.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

std::uint16_t SystemDefaultLangId() {
  // ll[_CC][.codeset][@modifier]
  std::string_view locale = MessageLocale();
  // Without a codeset or modifier the search gives npos and substr keeps the whole string;
  // "zh_TW.Big5" becomes "zh_TW".
  locale = locale.substr(0, locale.find_first_of(".@"));
  const std::size_t underscore = locale.find('_');
  const std::string_view language = locale.substr(0, underscore);
  // The npos check matters: npos + 1 wraps to 0, which would make the language double as the
  // country.
  const std::string_view country =
      underscore == std::string_view::npos ? std::string_view{} : locale.substr(underscore + 1);
  for (const LanguageIds& row : kLanguages) {
    // The comparison is exact and case-sensitive, so "DE_de" matches no row and ends as English.
    if (row.language != language) continue;
    for (std::size_t i = 0; i < row.count; ++i) {
      if (row.countries[i].country == country) return row.countries[i].id;
    }
    return row.countries[0].id;
  }
  return kEnglishUs;
}

}  // namespace kd
