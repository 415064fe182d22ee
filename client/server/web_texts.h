#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "localisation/language.h"

namespace kd {

// The client's translations as the web interface gives them: the language file loaded once, at its first use,
// and shared by both servers; the language picked per request from its Accept-Language.
class WebTexts {
 public:
  // `language_file` empty or unreadable: every text stays English.
  explicit WebTexts(std::filesystem::path language_file) : file_(std::move(language_file)) {}

  struct Choice {
    Language::LANG lang = Language::lgENGLISH;
    std::string code = "en";
  };
  // The first shipped language the header accepts ("*" and none that fits: English).
  static Choice Pick(std::string_view accept_language);
  // The UTF-8 text translated into `lang`; the text itself where the file has no translation.
  std::string Translate(Language::LANG lang, std::string_view english);
  // The console's text for a drive whose archive is still being read, translated, with the drive's letter.
  std::string BeingRead(Language::LANG lang, char drive);

 private:
  // The translation of `source`, or `source` itself.
  std::u16string Translated(Language::LANG lang, const std::u16string& source);

  const std::filesystem::path file_;
  std::mutex lock_;
  bool tried_ = false;   // guarded by lock_
  bool loaded_ = false;  // guarded by lock_
  Language language_;    // guarded by lock_
};

}  // namespace kd
