// The language file, UTF-16 text that translators edit by hand. The first byte picks the language, the
// rest is the file. Whatever a regular file holds loads (an editor may leave the last line open, or another
// encoding leaves no section), in the reader, the language and the programs' loader alike. Every section the
// reader lists is a word the language knows: it translates to a text or is refused as empty, never as absent.

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "localisation/kd_language.h"
#include "localisation/language.h"
#include "localisation/wd_ini_file.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input({data, size});
  const auto lang = static_cast<Language::LANG>(input.Byte() % 15);
  const std::filesystem::path file = fuzz::Scratch() / "lang.ini";
  fuzz::PutFile(file, input.Rest());

  WDIniFile ini;
  ini.Open(file);  // a refusal escapes as a finding
  std::vector<std::u16string> sections;
  ini.GetSections(sections);

  Language language;
  Check(language.Load(file), "the language loads what the reader opens");
  KdLanguage service([] { return fuzz::Scratch() / "data"; });
  Check(!service.Load(file).has_value(), "the loader takes a regular file whatever it holds");
  language.SetLang(lang);
  service.SetLang(lang == Language::lgNONE ? Language::lgENGLISH : lang);
  const auto& keys = Language::ConformityLangWstring();
  for (std::size_t i = 0; i < sections.size() && i < 64; ++i) {
    const std::u16string& section = sections[i];
    for (const auto& [which, key] : keys) ini.GetValue(section, key, u"");
    try {
      Check(!language.Translate(section).empty(), "a translation is not empty");
    } catch (const Language::Exception& e) {
      Check(e.GetCode() == 2, "every section of the file is a known word");
    }
    Check(section.empty() || !service.Translate(section).empty(), "the service hands out a text");
  }
  return 0;
}
