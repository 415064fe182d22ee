// The language file, UTF-16 text that translators edit by hand. The first byte picks the language, the
// rest is the file. The reader either refuses a file for its content (no section, or cut off) and keeps no
// line, or loads it; the programs' loader agrees with it and says why it refused. Every section the reader
// lists is a word the language knows: it translates to a text or is refused as empty, never as absent.

#include <cerrno>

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
  bool opened = true;
  try {
    ini.Open(file);
  } catch (const WDIniFile::Exception& e) {
    opened = false;
    Check(e.GetCode() == EILSEQ, "a regular file is refused for its content only");
    Check(ini.LinesForTesting().empty(), "a refused file leaves no line");
  }
  std::vector<std::u16string> sections;
  ini.GetSections(sections);
  Check(opened != sections.empty(), "a file is loaded exactly when it has a section");

  Language language;
  Check(language.Load(file) == opened, "the language loads what the reader opens");
  KdLanguage service([] { return fuzz::Scratch() / "data"; });
  const std::optional<KdLanguage::LoadProblem> problem = service.Load(file);
  Check(problem.has_value() != opened, "the loader says why exactly when it refuses");
  Check(!problem || (!problem->missing && problem->line.find(file.string()) != std::string::npos),
        "the loader's line names the file");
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
