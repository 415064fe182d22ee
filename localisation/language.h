#pragma once

// The loaded language file and the current language: one English text in, its translation out.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "foundation/gexception.h"
#include "localisation/wd_ini_file.h"

namespace kd {

class Language {
 public:
  enum LANG : std::uint8_t {
    lgNONE = 0,  // no language; given to KdLanguage::SetLang it means "detect"
    lgARABIC = 1,
    lgCHINESE_SIMPLIFIED = 2,
    lgCHINESE_TRADITIONAL = 3,
    lgDUTCH = 4,
    lgENGLISH = 5,  // texts are shown as written
    lgFINNISH = 6,
    lgGERMAN = 7,
    lgITALIAN = 8,
    lgJAPANESE = 9,
    lgKOREAN = 10,
    lgPOLISH = 11,
    lgRUSSIAN = 12,
    lgSPANISH = 13,
  };

  // Codes: 1 "word is absent" (no section for the text), 2 "word is empty" (an empty translation).
  class Exception : public GException {
   public:
    Exception(int code, const char* text) noexcept : GException(code, text, 0) {}
  };

  // Language -> its key in the language file; English and "none" have no row.
  static const std::map<LANG, std::u16string>& ConformityLangWstring();
  // The language of a Windows language identifier; identifiers no language claims give English.
  static LANG FromLangId(std::uint16_t lang_id);

  // Why a Load failed: the reader's errno-style code and its text, and for EPERM the refused folder.
  struct LoadError {
    int code = 0;
    std::string text;
    FolderRefusal folder;
  };

  // Loads the file, its folder judged against `anchor` where it lies below it (see WDIniFile::Open); false
  // (the word table unchanged, `error` filled when given) when it cannot be opened or is refused.
  bool Load(const std::filesystem::path& file_name, LoadError* error = nullptr,
            const std::filesystem::path& anchor = {});
  // Throws Exception with code 1 or 2.
  std::u16string Translate(const std::u16string& word) const;
  // English and the languages with a code are stored; any other value stores lgNONE.
  void SetLang(LANG lang);
  LANG GetLang() const { return lang_; }

 private:
  LANG lang_ = lgNONE;
  WDIniFile file_;
  std::set<std::u16string> section_texts_;
};

}  // namespace kd
