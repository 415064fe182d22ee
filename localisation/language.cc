/*
 * Translates English texts through a loaded language file, in which each section is named by an
 * English text and holds one line per language. Load opens the file and copies its section names
 * into section_texts_, and Translate consults that set before it asks file_ for the line of the
 * current language. ConformityLangWstring supplies the key for that line and also decides which
 * languages SetLang accepts. Until a Load has succeeded the set is empty, so Translate throws code
 * 1 for whatever text it gets.
 */
#include "localisation/language.h"

#include <vector>

namespace kd {

const std::map<Language::LANG, std::u16string>& Language::ConformityLangWstring() {
  // Built on the first call and kept for the life of the program, so references to it stay valid.
  // Iteration runs by enum value, beginning with lgARABIC, not in the order written here.
  static const std::map<LANG, std::u16string> table = {{lgRUSSIAN, u"rus"},
                                                       {lgJAPANESE, u"jpn"},
                                                       {lgARABIC, u"Arabic"},
                                                       {lgFINNISH, u"suomi"},
                                                       {lgCHINESE_TRADITIONAL, u"twn"},
                                                       {lgCHINESE_SIMPLIFIED, u"chn"},
                                                       {lgITALIAN, u"ita"},
                                                       {lgDUTCH, u"dutch"},
                                                       {lgKOREAN, u"kor"},
                                                       {lgPOLISH, u"pol"},
                                                       {lgSPANISH, u"esp"},
                                                       {lgGERMAN, u"ger"}};
  return table;
}

Language::LANG Language::FromLangId(std::uint16_t lang_id) {
  // The low ten bits are the primary language, the upper six the sublanguage: 0x0C07 splits into
  // 0x07 and 3, which is German, while 0x0813 splits into 0x13 and 2, which gives English.
  const unsigned primary = lang_id & 0x3FF;
  const unsigned sub = lang_id >> 10;
  switch (primary) {
    case 0x01:
      return sub >= 1 && sub <= 16 ? lgARABIC : lgENGLISH;
    case 0x04:
      if (sub == 2) return lgCHINESE_SIMPLIFIED;
      return sub == 1 || sub == 3 || sub == 4 ? lgCHINESE_TRADITIONAL : lgENGLISH;
    case 0x13:
      return sub == 1 ? lgDUTCH : lgENGLISH;
    case 0x0B:
      return sub == 1 ? lgFINNISH : lgENGLISH;
    case 0x07:
      return sub >= 1 && sub <= 5 ? lgGERMAN : lgENGLISH;
    case 0x10:
      return sub == 1 || sub == 2 ? lgITALIAN : lgENGLISH;
    case 0x11:
      return sub == 1 ? lgJAPANESE : lgENGLISH;
    case 0x12:
      return sub == 1 || sub == 2 ? lgKOREAN : lgENGLISH;
    case 0x15:
      return sub == 1 ? lgPOLISH : lgENGLISH;
    case 0x19:
      return sub == 1 ? lgRUSSIAN : lgENGLISH;
    case 0x0A:
      return sub >= 2 && sub <= 21 ? lgSPANISH : lgENGLISH;
    default:
      return lgENGLISH;
  }
}

bool Language::Load(const std::filesystem::path& file_name, LoadError* error, const std::filesystem::path& anchor) {
  // Declared outside the try so that the handler can still read what Open put there.
  FolderRefusal refusal;
  try {
    file_.Open(file_name, anchor, &refusal);
  } catch (const GException& e) {
    if (error != nullptr) *error = {e.GetCode(), e.what(), refusal};
    return false;  // the caller leaves translation off
  }
  std::vector<std::u16string> sections;
  file_.GetSections(sections);
  // Reached only after Open succeeded; replaces the names of an earlier file instead of adding to
  // them.
  section_texts_ = std::set<std::u16string>(sections.begin(), sections.end());
  return true;
}

std::u16string Language::Translate(const std::u16string& word) const {
  if (!section_texts_.contains(word)) throw Exception(1, "word is absent");
  const auto& codes = ConformityLangWstring();
  const auto row = codes.find(lang_);
  // English and lgNONE have no row and ask with an empty key. The view points into the static
  // table, so it outlives the call.
  const std::u16string_view code = row == codes.end() ? std::u16string_view{} : std::u16string_view(row->second);
  std::u16string value = file_.GetValue(word, code, word);
  // A section that merely lacks the language's line gives the English text back; this catches a
  // line with nothing after its "=".
  if (value.empty()) throw Exception(2, "word is empty");
  return value;
}

void Language::SetLang(LANG lang) {
  // English has no row in the table, so it is tested by name; otherwise choosing it would store
  // lgNONE.
  lang_ = lang == lgENGLISH || ConformityLangWstring().contains(lang) ? lang : lgNONE;
}

}  // namespace kd
