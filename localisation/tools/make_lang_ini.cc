// make_lang_ini OUTPUT SOURCES LANGUAGE...: writes the language file the programs load from its UTF-8 source
// form (localisation/language_source.h).

#include <sys/stat.h>

#include <exception>
#include <iostream>

#include "localisation/language_source.h"
#include "platform/fd/durable_write.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_lang_ini OUTPUT SOURCES LANGUAGE...\n";
    return 2;
  }
  try {
    std::vector<kd::LanguageTranslations> languages;
    for (int i = 3; i < argc; ++i) languages.push_back(kd::ReadTranslations(argv[i]));
    const std::string bytes = kd::MakeLanguageFile(kd::ReadSourceTexts(argv[2]), languages);
    kd::ReplaceFileAtomically(argv[1], bytes, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH, kd::FolderSync::kSkip);
  } catch (const std::exception& error) {
    std::cerr << "make_lang_ini: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
