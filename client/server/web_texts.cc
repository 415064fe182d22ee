/*
 * Matches a request's Accept-Language against a fixed table and translates the web interface's
 * texts into the language found. Pick needs no object; the language it returns is handed to
 * Translate or BeingRead, which both go through Translated. There the language file is loaded for
 * the first text that needs it, and one Language object serves all threads in turn under lock_. A
 * text without a translation comes back as it was given.
 */
#include "client/server/web_texts.h"

#include <array>
#include <utility>

#include "client/core/archive_services.h"
#include "client/core/window_helpers.h"
#include "client/server/web_input.h"
#include "localisation/language_source.h"

namespace kd {

namespace {

struct Tag {
  std::string_view tag;
  Language::LANG lang;
  std::string_view code;
};

// Longer tags first, so "zh-tw" is taken before "zh".
constexpr std::array<Tag, 19> kTags{{{"zh-tw", Language::lgCHINESE_TRADITIONAL, "zh-TW"},
                                     {"zh-hk", Language::lgCHINESE_TRADITIONAL, "zh-TW"},
                                     {"zh-mo", Language::lgCHINESE_TRADITIONAL, "zh-TW"},
                                     {"zh-hant", Language::lgCHINESE_TRADITIONAL, "zh-TW"},
                                     {"zh-cn", Language::lgCHINESE_SIMPLIFIED, "zh-CN"},
                                     {"zh-sg", Language::lgCHINESE_SIMPLIFIED, "zh-CN"},
                                     {"zh-hans", Language::lgCHINESE_SIMPLIFIED, "zh-CN"},
                                     {"zh", Language::lgCHINESE_SIMPLIFIED, "zh-CN"},
                                     {"ar", Language::lgARABIC, "ar"},
                                     {"nl", Language::lgDUTCH, "nl"},
                                     {"en", Language::lgENGLISH, "en"},
                                     {"fi", Language::lgFINNISH, "fi"},
                                     {"de", Language::lgGERMAN, "de"},
                                     {"it", Language::lgITALIAN, "it"},
                                     {"ja", Language::lgJAPANESE, "ja"},
                                     {"ko", Language::lgKOREAN, "ko"},
                                     {"pl", Language::lgPOLISH, "pl"},
                                     {"ru", Language::lgRUSSIAN, "ru"},
                                     {"es", Language::lgSPANISH, "es"}}};

// Whether `longer` is `shorter` or begins with it and a '-'.
bool Matches(std::string_view longer, std::string_view shorter) {
  // The '-' test keeps a tag from matching part of a word: "de-ch" matches "de", but "deu" does
  // not. The sizes are compared first, so longer[shorter.size()] is read only where that character
  // exists.
  return longer.size() >= shorter.size() && longer.substr(0, shorter.size()) == shorter &&
         (longer.size() == shorter.size() || longer[shorter.size()] == '-');
}

}  // namespace

WebTexts::Choice WebTexts::Pick(std::string_view accept_language) {
  for (const std::string& range : web_input::AcceptedLanguages(accept_language)) {
    // Ranges after a "*" have no say: the search ends here with the default Choice.
    if (range == "*") break;
    // The tag itself or a shorter one ("de" for "de-ch") first; only then a longer one ("zh-tw" for "zh").
    for (const bool longer : {false, true}) {
      for (const Tag& tag : kTags) {
        // The two arguments swap roles between the passes. For "zh-hant-hk" the first pass goes by
        // "zh-tw" and stops at "zh-hant", which gives "zh-TW".
        if (Matches(longer ? tag.tag : range, longer ? range : tag.tag)) return Choice{tag.lang, std::string(tag.code)};
      }
    }
  }
  return Choice{};
}

std::string WebTexts::Translate(Language::LANG lang, std::string_view english) {
  // Leaving before the conversion gives the text back byte for byte and does not load the file.
  if (lang == Language::lgENGLISH || file_.empty()) return std::string(english);
  std::u16string source;
  try {
    source = Utf8ToUtf16(english);
  } catch (const std::exception&) {
    return std::string(english);
  }
  return ToUtf8(Translated(lang, source));
}

std::string WebTexts::BeingRead(Language::LANG lang, char drive) {
  // The letter is put in after the translation, so the lookup uses the same source text for every
  // drive.
  return ToUtf8(ArchiveBeingReadText(Translated(lang, std::u16string(kArchiveBeingRead)), drive));
}

std::u16string WebTexts::Translated(Language::LANG lang, const std::u16string& source) {
  if (lang == Language::lgENGLISH || file_.empty()) return source;
  // Held until the translation is returned: SetLang changes the shared object, and another
  // thread's call between it and Translate would answer in the wrong language.
  const std::lock_guard lock(lock_);
  // tried_ is set whatever Load answers, so a file that failed to load is not tried again during
  // this object's life.
  if (!std::exchange(tried_, true)) loaded_ = language_.Load(file_);
  if (!loaded_) return source;
  language_.SetLang(lang);
  try {
    return language_.Translate(source);
  } catch (const Language::Exception&) {
    return source;
  }
}

}  // namespace kd
