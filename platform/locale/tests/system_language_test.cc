/*
 * Checks the locale lookup through the real process environment, driven by a table of variable
 * settings and expected identifiers. A LocaleEnvironment saves the three variables when
 * constructed, Apply rewrites them for each case, and its destructor restores them. Because the
 * environment is shared by the whole process, the cases run one after another, and nothing else
 * may read or change these variables meanwhile.
 */
#include "platform/locale/system_language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kd {
namespace {

// Sets the three locale variables for one case and puts the caller's values back afterwards.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(kNames[i]);
      // Copied into a string because the pointer from getenv may not survive the later setenv and
      // unsetenv calls.
      if (value != nullptr) saved_[i] = value;
    }
  }
  ~LocaleEnvironment() {
    // A variable that was unset at the start is passed as null and so removed again, rather than
    // left behind as an empty one.
    for (int i = 0; i < 3; ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  // All three are written on every call, so no value from the previous case leaks into the next;
  // null unsets a variable, while "" sets it to empty.
  void Apply(const char* lc_all, const char* lc_messages, const char* lang) {
    Set("LC_ALL", lc_all);
    Set("LC_MESSAGES", lc_messages);
    Set("LANG", lang);
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      // The final 1 makes setenv replace an existing value; with 0 the earlier case's value would
      // stay.
      setenv(name, value, 1);
    }
  }
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // Indexed in step with kNames; an empty optional means unset, which differs from a saved empty
  // string.
  std::optional<std::string> saved_[3];
};

struct LocaleCase {
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  std::uint16_t id;
};

TEST(SystemLanguageTest, MapsTheMessageLocale) {
  const LocaleCase cases[] = {
      {"es_ES.UTF-8", nullptr, nullptr, 0x0C0A},
      // LC_ALL wins over the others, LC_MESSAGES over LANG; an empty value counts as unset.
      {"it_CH.UTF-8", "de_AT.UTF-8", "ru_RU.UTF-8", 0x0810},
      {nullptr, "de_AT.UTF-8", "ru_RU.UTF-8", 0x0C07},
      {"", "", "ru_RU.UTF-8", 0x0419},
      {nullptr, nullptr, "ru_MD", 0x0819},
      {nullptr, nullptr, "nl_BE", 0x0813},
      {nullptr, nullptr, "zh_MO", 0x1404},
      {nullptr, nullptr, "zh_TW.Big5", 0x0404},
      {nullptr, nullptr, "zh_HK", 0x0C04},
      {nullptr, nullptr, "zh_SG", 0x1004},
      {nullptr, nullptr, "ar_EG", 0x0C01},
      {nullptr, nullptr, "ar_QA", 0x4001},
      {nullptr, nullptr, "ko_KR", 0x0412},
      {nullptr, nullptr, "fi_FI@euro", 0x040B},
      {nullptr, nullptr, "es_US.UTF-8", 0x540A},
      // A language without a country, or with one not listed, takes the language's first identifier.
      {nullptr, nullptr, "es", 0x0C0A},
      {nullptr, nullptr, "de", 0x0407},
      {nullptr, nullptr, "zh.UTF-8", 0x0804},
      {nullptr, nullptr, "de_BE.UTF-8", 0x0407},
      {nullptr, nullptr, "ja", 0x0411},
      {nullptr, nullptr, "pl_PL.ISO-8859-2", 0x0415},
      // Everything else is English.
      {nullptr, nullptr, "pt_BR", 0x0409},
      {nullptr, nullptr, "en_GB.UTF-8", 0x0409},
      {nullptr, nullptr, "C", 0x0409},
      {nullptr, nullptr, "C.UTF-8", 0x0409},
      {nullptr, nullptr, "POSIX", 0x0409},
      {nullptr, nullptr, nullptr, 0x0409},
      {nullptr, nullptr, "DE_de", 0x0409},
  };
  // Lives outside the loop, so the caller's values are saved before the first Apply and restored
  // once, after the last case.
  LocaleEnvironment environment;
  for (const LocaleCase& c : cases) {
    environment.Apply(c.lc_all, c.lc_messages, c.lang);
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the message
    // shows which settings failed.
    EXPECT_EQ(SystemDefaultLangId(), c.id)
        << "LC_ALL=" << (c.lc_all ? c.lc_all : "(unset)")
        << " LC_MESSAGES=" << (c.lc_messages ? c.lc_messages : "(unset)") << " LANG=" << (c.lang ? c.lang : "(unset)");
  }
}

}  // namespace
}  // namespace kd
